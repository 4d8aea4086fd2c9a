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
const RESULT = {
  OK: 0,
  PACKET_FAILED: 1,
  END_OF_STREAM: 2,
  PACKET_TOO_LARGE: 3,
  NOT_LAPPED_STREAM: 6,
};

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
  CUT: 12,
  CUT_RECORD: 13,
  CUT_OFFSET: 14,
  RECORD_INDEX: 15,
  RECORD_OFFSET: 16,
  NEXT_OFFSET: 17,
  VALUES: 18,
  COUNT: 19,
};

const WAV_HEADER_SIZE = 44;
const INITIAL_VALUES_LIMIT = 1 << 28;
const INFO_END = 132 + 40; // the information block's last byte + 1
const TRANSFORM_LAPPED = 5;
const TRANSFORM_LAPPED_0X105 = 0x105;
const TRANSFORM_LOSSLESS = 0x03020000;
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

function streamKind(transformCode) {
  switch (transformCode) {
    case TRANSFORM_LAPPED:
      return "lapped";
    case TRANSFORM_LAPPED_0X105:
      return "lapped_0x105";
    case TRANSFORM_LOSSLESS:
      return "lossless";
    default:
      return "unknown";
  }
}

// Why a stream is refused, in miotool's words ("" when it is not).
function refusalReason(facts, result) {
  switch (result) {
    case -1:
      return "lossless stream";
    case -2:
      return "stereo stream with transform code 0x105";
    case -3:
      return "NEMESIS-coded stream";
    case RESULT.NOT_LAPPED_STREAM:
      break;
    default:
      return "";
  }
  const inputSize = facts[FACT.INPUT_SIZE];
  if (inputSize < INFO_END) {
    return `not a MIO stream: ${inputSize} bytes, too short for the information block`;
  }
  const kind = streamKind(facts[FACT.TRANSFORM_CODE]);
  const coder = facts[FACT.CODER_CODE];
  const channels = facts[FACT.CHANNEL_COUNT];
  const bits = facts[FACT.BITS_PER_SAMPLE];
  const degree = facts[FACT.POSITION_DEGREE];
  const lap = facts[FACT.LAP_FACTOR];
  if (kind === "unknown") return "not a lapped-transform MIO stream";
  if (kind === "lossless") return "lossless stream";
  if (!HUFFMAN_CODERS.includes(coder) && coder !== CODER_NEMESIS) return `unknown coder code ${coder}`;
  if (channels < 1 || channels > 2) return `channel count ${channels} (1 or 2 only)`;
  if (bits !== 16) return `${bits} bits per sample (16 only)`;
  if (degree < 8 || degree > 12) return `position degree ${degree} (8 to 12 only)`;
  if (lap !== 1) return `lap factor ${lap} (1 only)`;
  return "information block refused";
}

function coderName(code) {
  if (HUFFMAN_CODERS.includes(code)) return "huffman";
  if (code === CODER_NEMESIS) return "NEMESIS";
  return "unknown";
}

function infoFromFacts(facts) {
  const sampleRate = facts[FACT.SAMPLE_RATE];
  const framesClaimed = facts[FACT.FRAMES_CLAIMED];
  return {
    sampleRate,
    channels: facts[FACT.CHANNEL_COUNT],
    kind: streamKind(facts[FACT.TRANSFORM_CODE]),
    transformCode: facts[FACT.TRANSFORM_CODE],
    coder: coderName(facts[FACT.CODER_CODE]),
    coderCode: facts[FACT.CODER_CODE],
    positionDegree: facts[FACT.POSITION_DEGREE],
    lapFactor: facts[FACT.LAP_FACTOR],
    bitsPerSample: facts[FACT.BITS_PER_SAMPLE],
    inputSize: facts[FACT.INPUT_SIZE],
    records: facts[FACT.RECORDS],
    framesClaimed,
    duration: sampleRate > 0 ? framesClaimed / sampleRate : 0,
    cut: facts[FACT.CUT] !== 0,
  };
}

/**
 * What the stream's headers say, without decoding audio: {sampleRate,
 * channels, kind, coder, records, framesClaimed, duration (seconds, from the
 * claimed frames), decodable (its packets decode: not a refused kind),
 * problem (why it is refused, in miotool's words), ...}.
 */
export async function info(bytes, { kernels = "best" } = {}) {
  const opened = await openSession(bytes, kernels);
  try {
    const facts = readFacts(opened.wasm, opened.session);
    const result = infoFromFacts(facts);
    const decodable = facts[FACT.DECODABLE];
    result.decodable = decodable === 0;
    result.problem = refusalReason(facts, decodable);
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
    const head = infoFromFacts(facts);
    const channels = head.channels;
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
      sampleRate: head.sampleRate,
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
    const record = facts[FACT.RECORD_INDEX];
    const byte = facts[FACT.RECORD_OFFSET];
    if (result === RESULT.END_OF_STREAM) {
      if (head.cut) {
        out.status = "damaged";
        out.stoppedAt = { record: facts[FACT.CUT_RECORD], byte: facts[FACT.CUT_OFFSET] };
        out.problem = `the file ends inside record ${out.stoppedAt.record} (byte ${out.stoppedAt.byte})`;
      }
    } else if (result === RESULT.PACKET_FAILED || result === RESULT.PACKET_TOO_LARGE) {
      out.status = "damaged";
      out.stoppedAt = { record, byte };
      out.problem = `decoding stopped at record ${record} (byte ${byte})`;
      if (result === RESULT.PACKET_TOO_LARGE) out.problem += ": a packet too large to decode";
    } else if (result < 0 || result === RESULT.NOT_LAPPED_STREAM) {
      out.status = "refused";
      out.problem = refusalReason(facts, result) || "refused kind of stream";
    } else {
      out.status = "error";
      out.problem = cString(wasm, wasm.exports.tamrak_web_result_text(result));
    }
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
