// The JavaScript module alone under node, on every conformance vector, with
// both WebAssembly modules (plain and SIMD): toWav(decode(file)) must be the
// vector's expected WAV byte for byte, and the status, the place where
// decoding stopped, the problem text and the sample counts must be those
// `miotool test --json` reports for the file. Also info() against the claimed
// samples, and the progress reports. Then the same against `tamrak`'s WAV and
// miotool's report for the demo stream and for damaged copies of it (cut
// short, bytes changed at seeded random places).
//
// Usage: node module_test.mjs SITE_DIR VECTORS_DIR MIOTOOL TAMRAK DEMO SCRATCH_DIR
import { mkdir, readFile, rm, writeFile } from "node:fs/promises";
import { spawnSync } from "node:child_process";
import { pathToFileURL } from "node:url";
import path from "node:path";

const [site, vectors, miotool, tamrakProgram, demo, scratch] = process.argv.slice(2);
const tamrak = await import(pathToFileURL(path.resolve(site, "tamrak.js")).href);
const manifest = JSON.parse(await readFile(path.join(vectors, "manifest.json"), "utf8"));
const manifestCases = manifest.cases.filter((c) => c.file && c.wav);
const cases = [...manifestCases];

let passed = 0;
let failed = 0;
function check(name, condition, detail) {
  if (condition) return true;
  console.log(`FAIL ${name}: ${detail}`);
  failed++;
  return false;
}

function firstDifference(a, b) {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) if (a[i] !== b[i]) return `byte ${i}: ${a[i]} instead of ${b[i]}`;
  return a.length === b.length ? null : `${a.length} bytes instead of ${b.length}`;
}

// The demo stream and damaged copies of it, with tamrak's output as the
// expected WAV (seeded, so every run checks the same files).
await rm(scratch, { recursive: true, force: true });
await mkdir(scratch, { recursive: true });
const demoBytes = new Uint8Array(await readFile(demo));
let seed = 20261220;
const random = (n) => {
  seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
  return seed % n;
};
const made = [{ name: "demo", bytes: demoBytes }];
for (let k = 0; k < 6; k++) {
  made.push({ name: `demo_cut_${k}`, bytes: demoBytes.slice(0, 188 + random(demoBytes.length - 188)) });
}
// The record offsets (the payload length is the record header's third word).
const view = new DataView(demoBytes.buffer, demoBytes.byteOffset, demoBytes.length);
const records = [];
for (let at = 188; at + 24 <= demoBytes.length; at += 16 + view.getUint32(at + 8, true)) records.push(at);
// The last packet claims 2^32 - 1 samples: too large to decode, after the
// others decoded (the claimed total is no size to allocate for).
const tooLarge = demoBytes.slice();
new DataView(tooLarge.buffer).setUint32(records.at(-1) + 16 + 4, 0xffffffff, true);
made.push({ name: "demo_claims_too_much", bytes: tooLarge });
for (let k = 0; k < 12; k++) {
  const bytes = demoBytes.slice();
  for (let changes = 1 + random(3); changes > 0; changes--) {
    // Every other copy has a changed record or packet header.
    const at = k % 2 ? records[random(records.length)] + random(24) : 188 + random(bytes.length - 188);
    bytes[at] ^= 1 + random(255);
  }
  made.push({ name: `demo_changed_${k}`, bytes });
}
for (const m of made) {
  const file = path.join(scratch, `${m.name}.mio`);
  await writeFile(file, m.bytes);
  const out = path.join(scratch, `${m.name}.wav`);
  const converted = spawnSync(tamrakProgram, [file, out], { stdio: "ignore" });
  check(m.name, converted.status === 0, `tamrak exited with ${converted.status}`);
  cases.push({ name: m.name, path: file, wav: out });
}
for (const c of manifestCases) c.path = path.join(vectors, c.file);
for (const c of manifestCases) c.wav = path.join(vectors, c.wav);

const files = cases.map((c) => c.path);
// Exit code 2: some of the vectors are refused (and others damaged), as they should be.
const run = spawnSync(miotool, ["test", "--json", ...files], { encoding: "utf8" });
check("miotool", run.status === 2, `miotool test exited with ${run.status}: ${run.stderr}`);
const reports = run.stdout.trim().split("\n").map((line) => JSON.parse(line));
check("miotool", reports.length === cases.length, `${reports.length} reports for ${cases.length} files`);

for (const kernels of ["plain", "simd"]) {
  for (const [i, c] of cases.entries()) {
    const name = `${c.name} (${kernels})`;
    const bytes = new Uint8Array(await readFile(c.path));
    const expected = new Uint8Array(await readFile(c.wav));
    const fractions = [];
    const result = await tamrak.decode(bytes, { kernels, onProgress: (f) => fractions.push(f) });
    const wav = tamrak.toWav(result);
    let ok = check(name, firstDifference(wav, expected) === null, `WAV differs at ${firstDifference(wav, expected)}`);

    const report = reports[i];
    ok &&= check(name, result.status === report.status, `status ${result.status}, miotool ${report.status}`);
    ok &&= check(name, result.problem === (report.problem ?? ""), `problem "${result.problem}", miotool "${report.problem}"`);
    const stopped = report.stopped_at_record === null ? null
      : { record: report.stopped_at_record, byte: report.stopped_at_byte };
    ok &&= check(name, JSON.stringify(result.stoppedAt) === JSON.stringify(stopped),
      `stopped at ${JSON.stringify(result.stoppedAt)}, miotool ${JSON.stringify(stopped)}`);
    ok &&= check(name, result.frames === report.decoded_samples,
      `${result.frames} frames, miotool ${report.decoded_samples}`);
    if (report.sample_rate !== null) {
      ok &&= check(name, result.sampleRate === report.sample_rate && result.channels === report.channels,
        `${result.sampleRate} Hz ${result.channels} ch, miotool ${report.sample_rate} Hz ${report.channels} ch`);
    }
    const facts = await tamrak.info(bytes, { kernels });
    // miotool walks the records only of a stream whose information block is whole.
    ok &&= check(name, report.claimed_samples === null ||
                       (facts.framesClaimed === report.claimed_samples && facts.records === report.records),
      `info claims ${facts.framesClaimed} frames, miotool ${report.claimed_samples}`);
    const refused = report.status === "refused";
    ok &&= check(name, facts.decodable === !refused && facts.problem === (refused ? report.problem : ""),
      `info says decodable ${facts.decodable}, "${facts.problem}"; miotool ${report.status} "${report.problem}"`);
    const rising = fractions.every((f, k) => f >= 0 && f <= 1 && (k === 0 || f >= fractions[k - 1]));
    ok &&= check(name, fractions.length > 0 && rising && fractions.at(-1) === 1,
      `progress ${JSON.stringify(fractions)}`);
    if (ok) passed++;
  }
}

// Inputs the page may be handed that are no stream at all.
const notStream = await tamrak.decode(new TextEncoder().encode("RIFF....WAVEfmt not a MIO file"), { kernels: "plain" });
if (check("text input", notStream.status === "refused" && notStream.samples.length === 0 &&
          notStream.problem === "not a MIO stream: 30 bytes, too short for the information block",
          JSON.stringify({ status: notStream.status, problem: notStream.problem }))) passed++;
let typeError = null;
try {
  await tamrak.info([1, 2, 3]);
} catch (error) {
  typeError = error;
}
if (check("array input", typeError instanceof TypeError, String(typeError))) passed++;

console.log(`web module: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);
