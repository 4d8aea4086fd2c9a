// Keeps the page working offline: its own files are cached when it is first
// loaded, and every request for them goes to the server first (so an update
// is seen at once) and to the cache when the server cannot be reached. The
// scripts it hands out carry the page's Content-Security-Policy, so that a
// worker started from them may reach nothing but this site even where the
// server sends no such header (a worker does not inherit the page's <meta>).
const CACHE = "tamrak-site-2";
const FILES = [
  "./",
  "index.html",
  "style.css",
  "app.js",
  "zip.js",
  "zip-worker.js",
  "worker.js",
  "tamrak.js",
  "tamrak_plain.wasm",
  "tamrak_simd.wasm",
  "icon.svg",
  "manifest.webmanifest",
];
const POLICY =
  "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; worker-src 'self'; connect-src 'self'; " +
  "media-src 'self' blob:; img-src 'self' blob: data:; style-src 'self'; object-src 'none'; " +
  "base-uri 'none'; form-action 'none'";

// The response with the policy added, where the server sent none.
function withPolicy(response) {
  if (response.type === "opaque" || response.headers.has("Content-Security-Policy")) return response;
  const headers = new Headers(response.headers);
  headers.set("Content-Security-Policy", POLICY);
  return new Response(response.body, { status: response.status, statusText: response.statusText, headers });
}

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
      )
      .then(withPolicy),
  );
});
