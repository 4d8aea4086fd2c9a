// Decodes one MIO stream with the WebAssembly module under node, RUNS times,
// timing decode() and toWav() together (the module compiled beforehand), and
// prints the mean and the fastest run's seconds and the SHA-256 of the WAV.
//
// Usage: node bench/wasm_decode.mjs SITE_DIR STREAM [RUNS] [plain|simd|best]
import { readFile } from "node:fs/promises";
import { createHash } from "node:crypto";
import { pathToFileURL } from "node:url";
import path from "node:path";

const [site, stream, runsText = "5", kernels = "best"] = process.argv.slice(2);
const tamrak = await import(pathToFileURL(path.resolve(site, "tamrak.js")).href);
const bytes = new Uint8Array(await readFile(stream));
await tamrak.load(kernels);
const times = [];
let wav;
for (let run = 0; run < Number(runsText); run++) {
  const start = performance.now();
  wav = tamrak.toWav(await tamrak.decode(bytes, { kernels }));
  times.push((performance.now() - start) / 1000);
}
const mean = times.reduce((a, b) => a + b, 0) / times.length;
const digest = createHash("sha256").update(wav).digest("hex");
console.log(`${mean.toFixed(3)} ${Math.min(...times).toFixed(3)} ${digest}`);
