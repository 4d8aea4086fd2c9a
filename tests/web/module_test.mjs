// The JavaScript module alone under node, on every conformance vector, with
// both WebAssembly modules (plain and SIMD): toWav(decode(file)) must be the
// vector's expected WAV byte for byte, and the status, the place where
// decoding stopped, the problem text and the sample counts must be those
// `miotool test --json` reports for the file. Also info() against the claimed
// samples, and the progress reports. Then the same against `tamrak`'s WAV and
// miotool's report for the demo stream and for damaged copies of it (cut
// short, bytes changed at seeded random places).
//
// The inputs a long file comes as are checked too: each case once more as a
// Blob (read in slices) and as a ReadableStream in odd-sized chunks (with
// and without its size: without, nothing is claimed ahead and decode()'s
// sample buffer grows from a small start), the WAV compared by hash, and
// decodeToWav()'s Blob the same bytes. Then inputs that are no MIO stream,
// an AbortSignal, a module that traps, the ZIP64 fields of zip.js on a
// member larger than 4 GiB (a sparse file read by Python's zipfile), and the
// module sizes docs/browser.md states against the built files.
//
// Usage: node module_test.mjs SITE_DIR VECTORS_DIR MIOTOOL TAMRAK DEMO SCRATCH_DIR SOURCE_DIR
import { mkdir, readFile, rm, stat, writeFile } from "node:fs/promises";
import { closeSync, openSync, writeSync } from "node:fs";
import { createHash } from "node:crypto";
import { spawnSync } from "node:child_process";
import { pathToFileURL } from "node:url";
import path from "node:path";

const [site, vectors, miotool, tamrakProgram, demo, scratch, source] = process.argv.slice(2);
const tamrak = await import(pathToFileURL(path.resolve(site, "tamrak.js")).href);
const zip = await import(pathToFileURL(path.resolve(site, "zip.js")).href);
const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

// A ReadableStream of `bytes` in chunks of 1, 7, 4096+3, ... bytes.
function chunked(bytes) {
  const sizes = [1, 7, 4099, 65537, 1 << 20];
  let at = 0;
  let k = 0;
  return new ReadableStream({
    type: "bytes",
    pull(controller) {
      if (at >= bytes.length) {
        controller.close();
        return;
      }
      const n = sizes[k++ % sizes.length];
      controller.enqueue(bytes.slice(at, at + n));
      at += n;
    },
  });
}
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
    if (kernels === "simd") {
      const want = sha256(expected);
      const fromBlob = await tamrak.decode(new Blob([bytes]), { kernels });
      ok &&= check(name, sha256(tamrak.toWav(fromBlob)) === want && fromBlob.status === result.status,
        `decoded from a Blob: ${fromBlob.status} ${fromBlob.problem}`);
      const fromStream = await tamrak.decode(chunked(bytes), { kernels, size: bytes.length });
      ok &&= check(name, sha256(tamrak.toWav(fromStream)) === want && fromStream.problem === result.problem,
        `decoded from a ReadableStream of known size: ${fromStream.status} ${fromStream.problem}`);
      const gathered = await tamrak.decode(chunked(bytes), { kernels });
      ok &&= check(name, sha256(tamrak.toWav(gathered)) === want, "decoded from a ReadableStream without its size");
      const toBlob = await tamrak.decodeToWav(new Blob([bytes]), { kernels, peaks: 100 });
      const blobBytes = toBlob.wav ? new Uint8Array(await toBlob.wav.arrayBuffer()) : null;
      ok &&= check(name, (blobBytes ? sha256(blobBytes) : null) === (toBlob.notMio ? null : want),
        `decodeToWav's Blob differs (${toBlob.status}, notMio ${toBlob.notMio})`);
      // The waveform's peaks are each channel's extremes over the whole length.
      if (result.frames > 0) {
        const lanes = toBlob.peaks.lanes;
        let low = 0;
        let high = 0;
        for (const v of result.samples) {
          low = Math.min(low, v);
          high = Math.max(high, v);
        }
        const min = Math.min(...lanes.map((lane) => Math.min(...lane.filter((_, i) => i % 2 === 0))));
        const max = Math.max(...lanes.map((lane) => Math.max(...lane.filter((_, i) => i % 2 === 1))));
        const spans = lanes[0].length / 2 * toBlob.peaks.framesPerColumn >= result.frames;
        [low, high] = [Math.fround(low / 32768), Math.fround(high / 32767)];
        ok &&= check(name, lanes.length === result.channels && spans && min === low && max === high,
          `peaks: ${lanes.length} lanes, ${min}..${max}, samples ${low}..${high}`);
      }
    }
    if (ok) passed++;
  }
}

// Inputs that are no MIO stream: refused as such at once, nothing to save.
const png = new Uint8Array(3000);
png.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
for (const [what, bytes] of [["empty", new Uint8Array(0)], ["text", new TextEncoder().encode("hello\n".repeat(60))],
                             ["png", png]]) {
  const result = await tamrak.decodeToWav(new Blob([bytes]));
  const head = await tamrak.info(bytes);
  const expected = bytes.length < 172 ? `not a MIO stream: ${bytes.length} bytes, too short for the information block`
    : "not a lapped-transform MIO stream";
  if (check(`${what} input`, result.status === "refused" && result.notMio && result.wav === null &&
            result.problem === expected && head.notMio && head.status === "refused",
            JSON.stringify({ status: result.status, notMio: result.notMio, problem: result.problem }))) passed++;
}

// An AbortSignal: an aborted decode rejects with the signal's reason, at once or under way.
{
  const before = new AbortController();
  before.abort();
  const early = await tamrak.decode(demoBytes, { signal: before.signal }).then(() => null, (e) => e);
  const during = new AbortController();
  let reports = 0;
  const late = await tamrak.decode(chunked(demoBytes), {
    size: demoBytes.length,
    signal: during.signal,
    onProgress: () => ++reports === 3 && during.abort(),
  }).then(() => null, (e) => e);
  if (check("abort", early?.name === "AbortError" && late?.name === "AbortError" && reports === 3,
            `${early}, ${late} after ${reports} progress reports`)) passed++;
}

// A module that traps (its tamrak_web_open is `unreachable`): reported as a crash, not as memory.
{
  const section = (id, bytes) => [id, bytes.length, ...bytes];
  const name = (text) => [text.length, ...new TextEncoder().encode(text)];
  const trap = new Uint8Array([
    0, 97, 115, 109, 1, 0, 0, 0,
    ...section(1, [2, 0x60, 0, 0, 0x60, 1, 0x7c, 1, 0x7f]),
    ...section(3, [2, 0, 1]),
    ...section(5, [1, 0, 1]),
    ...section(7, [3, ...name("memory"), 2, 0, ...name("_initialize"), 0, 0, ...name("tamrak_web_open"), 0, 1]),
    ...section(10, [2, 2, 0, 0x0b, 3, 0, 0x00, 0x0b]),
  ]);
  const result = await tamrak.decode(demoBytes, { wasm: trap });
  const head = await tamrak.info(demoBytes, { wasm: await WebAssembly.compile(trap) });
  if (check("trap", result.status === "error" && result.problem === "the decoder crashed (WebAssembly: unreachable)" &&
            head.status === "error" && head.problem === result.problem, `${result.problem} / ${head.problem}`)) passed++;
}

// Errors are consistent: a wrong input type throws a TypeError from info() and decode() alike.
for (const call of ["info", "decode", "decodeToWav"]) {
  const error = await tamrak[call]([1, 2, 3]).then(() => null, (e) => e);
  if (check(`${call} of an array`, error instanceof TypeError, String(error))) passed++;
}

// ZIP64: a member of 5 GiB (its bytes a hole of a sparse file) between two small ones.
{
  const small = (text) => {
    const bytes = new TextEncoder().encode(text);
    return { size: bytes.length, crc: zip.crc32(bytes), data: bytes };
  };
  const huge = { name: "huge.wav", size: 5 * 2 ** 30, crc: 0, data: "HOLE" };
  const parts = zip.zipParts([{ name: "a.wav", ...small("first") }, huge, { name: "b.wav", ...small("after the hole") }]);
  const file = path.join(scratch, "zip64.zip");
  const fd = openSync(file, "w");
  let at = 0;
  for (const part of parts) {
    if (part === "HOLE") {
      at += huge.size;
      continue;
    }
    writeSync(fd, part, 0, part.length, at);
    at += part.length;
  }
  closeSync(fd);
  const read = spawnSync("python3", ["-c", `
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for i in z.infolist():
        print(i.filename, i.file_size, i.header_offset)
    print(z.read("a.wav").decode(), "|", z.read("b.wav").decode())
`, file], { encoding: "utf8" });
  const expected = `a.wav 5 0\nhuge.wav ${huge.size} 40\nb.wav 14 ${40 + 30 + 8 + 20 + huge.size}\nfirst | after the hole\n`;
  if (check("zip64", read.status === 0 && read.stdout === expected && (await stat(file)).size === at,
            `${read.stdout}${read.stderr}`)) passed++;
}

// The module sizes the manual states are those of the built files.
{
  const manual = await readFile(path.join(source, "docs", "browser.md"), "utf8");
  for (const kernels of ["plain", "simd"]) {
    const file = `tamrak_${kernels}.wasm`;
    const size = Math.round((await stat(path.join(site, file))).size / 1000);
    const stated = manual.match(new RegExp(`\`${file}\`[^\n]*?(\\d+) KB`));
    if (check(`${file} size`, stated && Math.abs(Number(stated[1]) - size) <= 2,
              `docs/browser.md says ${stated?.[1]} KB, the built file is ${size} KB`)) passed++;
  }
}


console.log(`web module: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);
