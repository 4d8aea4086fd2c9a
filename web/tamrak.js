// Tamrak in JavaScript: decodes MIO streams (lossy lapped-transform method)
// to 16-bit PCM with the decoding library built to WebAssembly, and writes
// the WAV file the `tamrak` converter writes, byte for byte. An ES module for
// browsers, workers and node; nothing is fetched but the module's own .wasm.
//
//   const result = await decode(bytes, {onProgress: (fraction) => ...});
//   // {sampleRate, channels, frames, samples: Int16Array, status, stoppedAt, problem}
//   const wav = toWav(result);  // Uint8Array
//
// `status` is "ok" (decoded to the end), "damaged" (decoding stopped early;
// `stoppedAt` = {record, byte}: the record's index from 0 and the byte
// offset of its header), "refused" (a kind of stream this decoder does not
// decode; no samples) or "error" (the decoder itself failed, e.g. out of
// memory; no WAV).

// Library results (include/tamrak/tamrak.h).
const RESULT = { OK: 0 };

// Positions in the module's facts table (web/wasm/tamrak_web.cpp).
const FACT = {
  OPEN_RESULT: 0,
  DECODABLE: 1,
  SAMPLE_RATE: 2,
  CHANNEL_COUNT: 3,
  TRANSFORM_CODE: 4,
  CODER_CODE: 5,
  POSITION_DEGREE: 6,
  LAP_FACTOR: 7,
  BITS_PER_SAMPLE: 8,
  INPUT_SIZE: 9,
  RECORDS: 10,
  FRAMES_CLAIMED: 11,
  CLAIMS_KNOWN: 12,
  KIND: 13,
  STATUS: 14,
  PROBLEM: 15,
  PROBLEM_RECORD: 16,
  PROBLEM_OFFSET: 17,
  RECORD_INDEX: 18,
  RECORD_OFFSET: 19,
  NEXT_OFFSET: 20,
  VALUES: 21,
  COUNT: 22,
};

// The kind that is no MIO stream, and the problems that lie at no record
// (include/tamrak/tamrak.h).
const KIND_NOT_MIO = 0;
const PROBLEMS_WITHOUT_PLACE = [0, 1, 2, 10]; // none, not MIO, refused block, refused kind

const WAV_HEADER_SIZE = 44;
const INITIAL_VALUES_LIMIT = 1 << 28;
const HUFFMAN_CODERS = [-1, -4];
const CODER_NEMESIS = -16;

// The smallest module with a SIMD instruction: validates where the engine
// runs WebAssembly SIMD.
const SIMD_PROBE = new Uint8Array([
  0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8, 0, 65, 0,
  253, 15, 253, 98, 11,
]);

/** Whether this engine runs WebAssembly SIMD. */
export function simdSupported() {
  return typeof WebAssembly === "object" && WebAssembly.validate(SIMD_PROBE);
}

const compiled = new Map(); // kernels -> Promise<WebAssembly.Module>

function wasmUrl(kernels) {
  return new URL(kernels === "simd" ? "tamrak_simd.wasm" : "tamrak_plain.wasm", import.meta.url);
}

async function fetchModule(kernels) {
  const url = wasmUrl(kernels);
  if (url.protocol === "file:") {
    const { readFile } = await import("node:fs/promises");
    return WebAssembly.compile(await readFile(url));
  }
  const response = await fetch(url);
  if (!response.ok) throw new Error(`cannot load ${url.pathname}: HTTP ${response.status}`);
  return WebAssembly.compile(await response.arrayBuffer());
}

function chooseKernels(kernels) {
  if (kernels === "plain" || kernels === "simd") return kernels;
  return simdSupported() ? "simd" : "plain";
}

/**
 * Compiles the WebAssembly module once (later calls reuse it). `kernels`:
 * "plain", "simd", or "best" (the default: SIMD where the engine has it).
 * Both give the same samples.
 */
export function load(kernels = "best") {
  const chosen = chooseKernels(kernels);
  if (!compiled.has(chosen)) {
    const promise = fetchModule(chosen);
    promise.catch(() => compiled.delete(chosen));
    compiled.set(chosen, promise);
  }
  return compiled.get(chosen);
}

// A fresh instance per input: its memory is dropped with it, and a trap (an
// exhausted heap aborts) leaves no instance behind in an unknown state.
async function instantiate(kernels) {
  const module = await load(kernels);
  const imports = {
    env: { emscripten_notify_memory_growth() {} },
    wasi_snapshot_preview1: {
      proc_exit(code) {
        throw new Error(`the decoder aborted (${code})`);
      },
      fd_close: () => 8, // EBADF: the module opens no file
      fd_pread: () => 8,
    },
  };
  const instance = await WebAssembly.instantiate(module, imports);
  const exports = instance.exports;
  exports._initialize();
  return { exports, memory: exports.memory };
}

function readFacts(wasm, session) {
  const at = wasm.exports.tamrak_web_facts(session);
  return new Float64Array(wasm.memory.buffer, at, FACT.COUNT);
}

function cString(wasm, pointer) {
  const bytes = new Uint8Array(wasm.memory.buffer, pointer);
  const end = bytes.indexOf(0);
  return new TextDecoder().decode(bytes.subarray(0, end));
}

// Opens `bytes` in a new instance: {wasm, session, input} (free with close()).
async function openSession(bytes, kernels) {
  if (!(bytes instanceof Uint8Array)) throw new TypeError("decode: the input must be a Uint8Array");
  const wasm = await instantiate(kernels);
  const input = wasm.exports.malloc(Math.max(bytes.length, 1));
  if (input === 0) throw new Error("out of memory for the input");
  new Uint8Array(wasm.memory.buffer, input, bytes.length).set(bytes);
  const session = wasm.exports.tamrak_web_open(input, bytes.length);
  if (session === 0) throw new Error("out of memory");
  return { wasm, session, input };
}

function closeSession({ wasm, session, input }) {
  wasm.exports.tamrak_web_close(session);
  wasm.exports.free(input);
}

// The library's status of the session's stream as the facts now hold it:
// {status, problem, stoppedAt} (stoppedAt: the record and byte the problem
// lies at, or null).
function statusOf(wasm, session, facts) {
  const status = cString(wasm, wasm.exports.tamrak_web_status_name(facts[FACT.STATUS]));
  const placed = !PROBLEMS_WITHOUT_PLACE.includes(facts[FACT.PROBLEM]);
  return {
    status,
    problem: cString(wasm, wasm.exports.tamrak_web_status_text(session)),
    stoppedAt: placed ? { record: facts[FACT.PROBLEM_RECORD], byte: facts[FACT.PROBLEM_OFFSET] } : null,
  };
}

function coderName(code) {
  if (HUFFMAN_CODERS.includes(code)) return "huffman";
  if (code === CODER_NEMESIS) return "NEMESIS";
  return "unknown";
}

function infoFromFacts(wasm, facts) {
  // The numbers of a file that is not a MIO stream mean nothing: 0.
  const known = facts[FACT.KIND] !== KIND_NOT_MIO;
  const sampleRate = known ? facts[FACT.SAMPLE_RATE] : 0;
  const framesClaimed = known ? facts[FACT.FRAMES_CLAIMED] : 0;
  return {
    sampleRate,
    channels: known ? facts[FACT.CHANNEL_COUNT] : 0,
    kind: cString(wasm, wasm.exports.tamrak_web_kind_name(facts[FACT.KIND])),
    transformCode: facts[FACT.TRANSFORM_CODE],
    coder: coderName(facts[FACT.CODER_CODE]),
    coderCode: facts[FACT.CODER_CODE],
    positionDegree: facts[FACT.POSITION_DEGREE],
    lapFactor: facts[FACT.LAP_FACTOR],
    bitsPerSample: facts[FACT.BITS_PER_SAMPLE],
    inputSize: facts[FACT.INPUT_SIZE],
    records: known ? facts[FACT.RECORDS] : 0,
    framesClaimed,
    duration: sampleRate > 0 ? framesClaimed / sampleRate : 0,
  };
}

/**
 * What the stream's headers say, without decoding audio: {sampleRate,
 * channels, kind, coder, records, framesClaimed, duration (seconds, from the
 * claimed frames), decodable (its packets decode: not a refused kind),
 * problem (why it is refused, in the library's words, as every interface
 * says it), ...}. A file that is not a MIO stream (kind "not_mio") has its
 * numbers 0.
 */
export async function info(bytes, { kernels = "best" } = {}) {
  const opened = await openSession(bytes, kernels);
  try {
    const facts = readFacts(opened.wasm, opened.session);
    const result = infoFromFacts(opened.wasm, facts);
    result.decodable = facts[FACT.DECODABLE] === 0;
    const status = statusOf(opened.wasm, opened.session, facts);
    result.problem = status.status === "refused" ? status.problem : "";
    return result;
  } finally {
    closeSession(opened);
  }
}

// Grows `samples` (an Int16Array) to hold at least `needed` values.
function ensureRoom(samples, needed) {
  if (needed <= samples.length) return samples;
  const grown = new Int16Array(Math.max(needed, Math.ceil(samples.length * 1.5)));
  grown.set(samples);
  return grown;
}

/**
 * Decodes a whole stream. `onProgress(fraction)` (0..1, by the input's bytes)
 * is called after packets, at most about a hundred times. Gives
 * {sampleRate, channels, frames, duration, samples: Int16Array (interleaved),
 * status, stoppedAt, problem, info}.
 */
export async function decode(bytes, { onProgress, kernels = "best" } = {}) {
  let opened;
  try {
    opened = await openSession(bytes, kernels);
  } catch (error) {
    return failed(error);
  }
  const { wasm, session } = opened;
  try {
    let facts = readFacts(wasm, session);
    const head = infoFromFacts(wasm, facts);
    const channels = facts[FACT.CHANNEL_COUNT];
    const inputSize = head.inputSize;
    // Room for what the records claim, up to 512 MiB: a damaged header may
    // claim far more than decodes, so beyond that the buffer grows as needed.
    const claimed = channels >= 1 && channels <= 2 ? head.framesClaimed * channels : 0;
    let samples = new Int16Array(Math.min(claimed, INITIAL_VALUES_LIMIT));
    let used = 0;
    let result;
    let reported = -1;
    for (;;) {
      result = wasm.exports.tamrak_web_decode_next(session);
      facts = readFacts(wasm, session); // the memory may have grown
      if (result !== RESULT.OK) break;
      const values = facts[FACT.VALUES];
      if (values > 0) {
        samples = ensureRoom(samples, used + values);
        const at = wasm.exports.tamrak_web_samples(session);
        samples.set(new Int16Array(wasm.memory.buffer, at, values), used);
        used += values;
      }
      if (onProgress && inputSize > 0) {
        const fraction = Math.min(1, facts[FACT.NEXT_OFFSET] / inputSize);
        const percent = Math.floor(fraction * 100);
        if (percent !== reported) {
          reported = percent;
          onProgress(fraction);
        }
      }
    }
    const out = {
      // The information block's own, as tamrak's WAV header has them.
      sampleRate: facts[FACT.SAMPLE_RATE],
      channels,
      frames: channels > 0 ? used / channels : 0,
      duration: 0,
      samples: samples.length === used ? samples : samples.slice(0, used),
      status: "ok",
      stoppedAt: null,
      problem: "",
      info: head,
    };
    if (out.sampleRate > 0) out.duration = out.frames / out.sampleRate;
    // The stream decoded to its end or its stop: the library's status says
    // how it ended.
    Object.assign(out, statusOf(wasm, session, facts));
    if (onProgress && reported !== 100) onProgress(1);
    return out;
  } catch (error) {
    return failed(error);
  } finally {
    try {
      closeSession(opened);
    } catch {
      // a trapped instance is dropped as it is
    }
  }
}

function failed(error) {
  return {
    sampleRate: 0,
    channels: 0,
    frames: 0,
    duration: 0,
    samples: new Int16Array(0),
    status: "error",
    stoppedAt: null,
    problem: error instanceof WebAssembly.RuntimeError ? "the decoder ran out of memory" : String(error.message ?? error),
    info: null,
  };
}

const LITTLE_ENDIAN = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

/**
 * The WAV file `tamrak` writes for a decode result: the 44-byte header (PCM,
 * 16 bits, the information block's channel count and sample rate as they
 * are, even for a refused stream) and the samples, little-endian.
 */
export function toWav(result) {
  const samples = result.samples;
  const dataSize = samples.length * 2;
  if (dataSize + 36 > 0xffffffff) throw new RangeError("the output reached the largest size a WAV file can describe");
  const bytes = new Uint8Array(WAV_HEADER_SIZE + dataSize);
  const view = new DataView(bytes.buffer);
  const channels = result.channels >>> 0;
  const rate = result.sampleRate >>> 0;
  const ascii = (at, text) => {
    for (let i = 0; i < text.length; i++) bytes[at + i] = text.charCodeAt(i);
  };
  ascii(0, "RIFF");
  view.setUint32(4, dataSize + 36, true);
  ascii(8, "WAVE");
  ascii(12, "fmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, channels & 0xffff, true);
  view.setUint32(24, rate, true);
  view.setUint32(28, Math.imul(Math.imul(rate, channels), 2) >>> 0, true); // 32-bit, as the field holds it
  view.setUint16(32, (channels * 2) & 0xffff, true);
  view.setUint16(34, 16, true);
  ascii(36, "data");
  view.setUint32(40, dataSize, true);
  const data = new Uint8Array(samples.buffer, samples.byteOffset, dataSize);
  if (LITTLE_ENDIAN) {
    bytes.set(data, WAV_HEADER_SIZE);
  } else {
    for (let i = 0; i < samples.length; i++) view.setInt16(WAV_HEADER_SIZE + 2 * i, samples[i], true);
  }
  return bytes;
}
