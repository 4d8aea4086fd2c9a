// A page of another origin using the module from the site's origin (given
// as ?site=URL): decode() on the page, decodeToWav() and info() in a TamrakWorker, the
// WebAssembly module given as a URL and as bytes, a progress callback, an
// AbortSignal and an AudioBuffer. Leaves its findings in window.findings.
const site = new URL(location.search.slice("?site=".length));
const findings = {};
try {
  const tamrak = await import(new URL("tamrak.js", site).href);
  const file = await (await fetch("demo.mio")).blob();
  const digest = async (bytes) =>
    [...new Uint8Array(await crypto.subtle.digest("SHA-256", bytes))].map((b) => b.toString(16).padStart(2, "0")).join("");

  const progress = [];
  const onPage = await tamrak.decode(file, { onProgress: (f) => progress.push(f) });
  findings.page = { status: onPage.status, sha256: await digest(tamrak.toWav(onPage)), progress: progress.at(-1) };

  const bytes = await (await fetch(new URL("tamrak_plain.wasm", site))).arrayBuffer();
  const fromBytes = await tamrak.decode(file, { wasm: bytes });
  findings.wasmBytes = await digest(tamrak.toWav(fromBytes));

  const worker = new tamrak.TamrakWorker({ wasm: new URL("tamrak_simd.wasm", site).href });
  let head = null;
  const inWorker = await worker.decodeToWav(file, { onHead: (info) => (head = info) });
  findings.worker = { status: inWorker.status, sha256: await digest(await inWorker.wav.arrayBuffer()),
                      headDuration: head?.duration };
  const facts = await worker.info(file);
  findings.workerInfo = { status: facts.status, duration: facts.duration, records: facts.records };
  const abort = new AbortController();
  const pending = worker.decodeToWav(file, { signal: abort.signal });
  abort.abort();
  findings.aborted = await pending.then(() => "resolved", (error) => error.name);
  const again = await worker.decodeToWav(file);
  findings.afterAbort = again.status;
  worker.terminate();

  const context = new OfflineAudioContext(onPage.channels, onPage.frames, onPage.sampleRate);
  const buffer = tamrak.toAudioBuffer(onPage, context);
  findings.audioBuffer = { channels: buffer.numberOfChannels, frames: buffer.length,
                           first: buffer.getChannelData(1)[1000] * 32768, sample: onPage.samples[2001] };
} catch (error) {
  findings.error = String(error?.stack ?? error);
}
window.findings = findings;
document.getElementById("result").textContent = "done";
