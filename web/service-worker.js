// Keeps the page working offline: its own files are cached when it is first
// loaded, and every request for them goes to the server first (so an update
// is seen at once) and to the cache when the server cannot be reached.
const CACHE = "tamrak-site-1";
const FILES = [
  "./",
  "index.html",
  "style.css",
  "app.js",
  "zip.js",
  "worker.js",
  "tamrak.js",
  "tamrak_plain.wasm",
  "tamrak_simd.wasm",
  "icon.svg",
  "manifest.webmanifest",
];

self.addEventListener("install", (event) => {
  event.waitUntil(
    caches
      .open(CACHE)
      .then((cache) => cache.addAll(FILES))
      .then(() => self.skipWaiting()),
  );
});

self.addEventListener("activate", (event) => {
  event.waitUntil(
    caches
      .keys()
      .then((names) => Promise.all(names.filter((name) => name !== CACHE).map((name) => caches.delete(name))))
      .then(() => self.clients.claim()),
  );
});

self.addEventListener("fetch", (event) => {
  const request = event.request;
  if (request.method !== "GET" || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith(
    fetch(request)
      .then((response) => {
        if (response.ok) {
          const copy = response.clone();
          caches.open(CACHE).then((cache) => cache.put(request, copy));
        }
        return response;
      })
      .catch(() =>
        caches.match(request, { ignoreSearch: true }).then((cached) => cached || Response.error()),
      ),
  );
});
