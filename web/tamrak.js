// Tamrak in JavaScript: decodes MIO audio streams to 16-bit PCM with the
// decoding library built to WebAssembly, and writes the WAV file the `tamrak`
// converter writes, byte for byte. An ES module for browsers, workers and
// node; nothing is fetched but the WebAssembly module (beside this file, or
// wherever the `wasm` option says).
//
//   const result = await decode(fileOrBytes, {onProgress, signal});
//   // {sampleRate, channels, frames, duration, samples: Int16Array, status, stoppedAt, problem, info}
//   const wav = toWav(result);                   // Uint8Array
//   const {wav: blob} = await decodeToWav(file); // a Blob, the samples never held at once
//
// `status` is "ok" (decoded to the end), "damaged" (decoding stopped early;
// `stoppedAt` = {record, byte}: the record's index from 0 and the byte
// offset of its header), "refused" (not a stream this decoder decodes; no
// samples; `notMio` when it is no MIO stream at all) or "error" (the decoder
// itself failed, e.g. out of memory; no WAV). Inputs: a Uint8Array, an
// ArrayBuffer, a Blob or File (read in slices), or a ReadableStream of bytes
// (read once, front to back; give its `size` when it is known).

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
  STATUS: 12,
  PROBLEM_RECORD: 13,
  PROBLEM_OFFSET: 14,
  RECORD_INDEX: 15,
  RECORD_OFFSET: 16,
  NEXT_OFFSET: 17,
  VALUES: 18,
  RECORD_END: 19,
  KIND: 20,
  PROBLEM: 21,
  CLAIMS_KNOWN: 22,
  COUNT: 23,
};

// The library's problems that lie at no record, and those of a cut file
// (TAMRAK_PROBLEM_*, include/tamrak/tamrak.h).
const PROBLEMS_WITHOUT_PLACE = [0, 1, 2, 10]; // none, not MIO, refused kind, refused block
const CUT_PROBLEMS = [3, 4, 5]; // inside the information block, a record's headers, a payload

const WAV_HEADER_SIZE = 44;
const WAV_LARGEST_DATA = 0xffffffff - 36;
// The sample buffer of decode(): room for what the records claim up to this
// many values (a damaged header may claim far more than decodes); beyond
// that, or when nothing is claimed yet, it grows as needed.
const INITIAL_VALUES_LIMIT = 1 << 28;
const UNKNOWN_START_VALUES = 1 << 16;
const RECORD_HEADERS = 24; // a record header and its packet header
// The library reads its input in 32 KiB pieces, which may pass a record's
// end; bytes are kept ready this far beyond the record being decoded.
const READ_AHEAD = 1 << 16;
const SLICE = 1 << 20; // bytes read from a Blob at once
const KIND_NOT_MIO = 0; // TAMRAK_KIND_NOT_MIO: the information block names no MIO stream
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

/** The error a decode stopped by its AbortSignal rejects with (the signal's reason). */
function abortError(signal) {
  if (signal.reason !== undefined) return signal.reason;
  return typeof DOMException === "function"
    ? new DOMException("the decode was aborted", "AbortError")
    : Object.assign(new Error("the decode was aborted"), { name: "AbortError" });
}

function throwIfAborted(signal) {
  if (signal?.aborted) throw abortError(signal);
}

const compiled = new Map(); // kernels or a location -> Promise<WebAssembly.Module>

function chooseKernels(kernels) {
  if (kernels === "plain" || kernels === "simd") return kernels;
  if (kernels !== undefined && kernels !== "best") {
    throw new TypeError(`kernels: "plain", "simd" or "best", not ${JSON.stringify(kernels)}`);
  }
  return simdSupported() ? "simd" : "plain";
}

function defaultWasmUrl(kernels) {
  return new URL(kernels === "simd" ? "tamrak_simd.wasm" : "tamrak_plain.wasm", import.meta.url);
}

async function fetchModule(url) {
  if (url.protocol === "file:") {
    const { readFile } = await import("node:fs/promises");
    return WebAssembly.compile(await readFile(url));
  }
  const response = await fetch(url);
  if (!response.ok) throw new Error(`cannot load ${url.href}: HTTP ${response.status}`);
  return WebAssembly.compile(await response.arrayBuffer());
}

/**
 * Compiles the WebAssembly module once (later calls with the same choice
 * reuse it). `kernels`: "plain", "simd", or "best" (the default: SIMD where
 * the engine has it); both give the same samples. `wasm` replaces the module
 * beside this file: a URL (or its text) to fetch, the module's bytes
 * (ArrayBuffer or typed array), or a compiled WebAssembly.Module.
 */
export function load(kernels = "best", wasm = undefined) {
  if (wasm instanceof WebAssembly.Module) return Promise.resolve(wasm);
  if (wasm instanceof ArrayBuffer || ArrayBuffer.isView(wasm)) return WebAssembly.compile(wasm);
  let url;
  if (wasm === undefined || wasm === null) {
    url = defaultWasmUrl(chooseKernels(kernels));
  } else if (typeof wasm === "string" || wasm instanceof URL) {
    url = new URL(wasm, import.meta.url);
  } else {
    return Promise.reject(new TypeError("wasm: a URL, the module's bytes or a WebAssembly.Module"));
  }
  const key = url.href;
  if (!compiled.has(key)) {
    const promise = fetchModule(url);
    promise.catch(() => compiled.delete(key));
    compiled.set(key, promise);
  }
  return compiled.get(key);
}

// ---- Inputs ----------------------------------------------------------------

// Every input is a size and bytes addressed by position. Bytes in memory and
// Blobs where FileReaderSync exists (workers) are read when the library asks
// (`sync`); other Blobs and streams are read ahead by ensure(start, end)
// before each step, into pieces kept from `keepFrom` on.
class Pieces {
  constructor() {
    this.list = []; // {start, bytes}, by start
  }

  add(start, bytes) {
    this.list.push({ start, bytes });
    this.list.sort((a, b) => a.start - b.start);
  }

  // Whether [start, end) is held.
  covers(start, end) {
    let at = start;
    for (const { start: s, bytes } of this.list) {
      if (s <= at && s + bytes.length > at) at = s + bytes.length;
      if (at >= end) return true;
    }
    return at >= end;
  }

  // The first byte from `start` on not held.
  firstMissing(start) {
    let at = start;
    for (const { start: s, bytes } of this.list) if (s <= at && s + bytes.length > at) at = s + bytes.length;
    return at;
  }

  copy(position, target) {
    let done = 0;
    while (done < target.length) {
      const at = position + done;
      const piece = this.list.find((p) => p.start <= at && p.start + p.bytes.length > at);
      if (!piece) return -1;
      const from = at - piece.start;
      const n = Math.min(piece.bytes.length - from, target.length - done);
      target.set(piece.bytes.subarray(from, from + n), done);
      done += n;
    }
    return done;
  }

  dropBefore(position) {
    this.list = this.list.filter((p) => p.start + p.bytes.length > position);
  }
}

function memorySource(bytes) {
  return {
    size: bytes.length,
    sync: true,
    random: true,
    read: (position, target) => {
      target.set(bytes.subarray(position, position + target.length));
      return target.length;
    },
  };
}

function syncBlobSource(blob) {
  const reader = new FileReaderSync();
  let start = 0;
  let slice = new Uint8Array(0);
  return {
    size: blob.size,
    sync: true,
    random: true,
    read: (position, target) => {
      let done = 0;
      while (done < target.length) {
        const at = position + done;
        if (at < start || at >= start + slice.length) {
          start = at;
          slice = new Uint8Array(reader.readAsArrayBuffer(blob.slice(at, Math.min(blob.size, at + SLICE))));
          if (slice.length === 0) return -1;
        }
        const from = at - start;
        const n = Math.min(slice.length - from, target.length - done);
        target.set(slice.subarray(from, from + n), done);
        done += n;
      }
      return done;
    },
  };
}

function asyncBlobSource(blob) {
  const pieces = new Pieces();
  return {
    size: blob.size,
    sync: false,
    random: true,
    read: (position, target) => pieces.copy(position, target),
    async ensure(start, end) {
      end = Math.min(end, blob.size);
      const from = pieces.firstMissing(start);
      if (from >= end) return;
      const to = Math.min(blob.size, Math.max(end, from + SLICE));
      pieces.add(from, new Uint8Array(await blob.slice(from, to).arrayBuffer()));
    },
    keepFrom: (position) => pieces.dropBefore(position),
  };
}

// A stream read front to back: what ensure() asks for must not lie before
// the pieces kept.
function streamSource(stream, size) {
  const pieces = new Pieces();
  const reader = stream.getReader();
  let read = 0;
  return {
    size,
    sync: false,
    random: false,
    read: (position, target) => pieces.copy(position, target),
    async ensure(start, end) {
      end = Math.min(end, size);
      while (read < end) {
        const { done, value } = await reader.read();
        if (done) break;
        const bytes = value instanceof Uint8Array ? value : new Uint8Array(value);
        pieces.add(read, bytes);
        read += bytes.length;
      }
    },
    keepFrom: (position) => pieces.dropBefore(position),
    close: () => reader.cancel().catch(() => {}),
  };
}

async function gather(stream) {
  const parts = [];
  const reader = stream.getReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    parts.push(value);
  }
  return new Blob(parts);
}

function isStream(input) {
  return typeof ReadableStream === "function" && input instanceof ReadableStream;
}

async function sourceOf(input, size) {
  if (input instanceof Uint8Array) return memorySource(input);
  if (input instanceof ArrayBuffer) return memorySource(new Uint8Array(input));
  if (ArrayBuffer.isView(input)) return memorySource(new Uint8Array(input.buffer, input.byteOffset, input.byteLength));
  if (typeof Blob === "function" && input instanceof Blob) {
    return typeof FileReaderSync === "function" ? syncBlobSource(input) : asyncBlobSource(input);
  }
  if (isStream(input)) {
    if (Number.isSafeInteger(size) && size >= 0) return streamSource(input, size);
    return sourceOf(await gather(input));
  }
  throw new TypeError("the input must be a Uint8Array, an ArrayBuffer, a Blob or a ReadableStream");
}

function checkInput(input) {
  const ok = input instanceof ArrayBuffer || ArrayBuffer.isView(input) || isStream(input) ||
    (typeof Blob === "function" && input instanceof Blob);
  if (!ok) throw new TypeError("the input must be a Uint8Array, an ArrayBuffer, a Blob or a ReadableStream");
}

// ---- Sessions --------------------------------------------------------------

// A fresh instance per input: its memory is dropped with it, and a trap
// leaves no instance behind in an unknown state.
async function instantiate(options, source) {
  const module = await load(options.kernels, options.wasm);
  const wasm = { exports: null, memory: null, source };
  const imports = {
    env: {
      emscripten_notify_memory_growth() {},
      tamrak_web_read(position, buffer, count) {
        const target = new Uint8Array(wasm.memory.buffer, buffer, count);
        try {
          return source.read(position, target);
        } catch {
          return -1;
        }
      },
    },
    wasi_snapshot_preview1: {
      proc_exit(code) {
        throw new Error(`the decoder aborted (${code})`);
      },
      fd_close: () => 8, // EBADF: the module opens no file
      fd_pread: () => 8,
    },
  };
  const instance = await WebAssembly.instantiate(module, imports);
  wasm.exports = instance.exports;
  wasm.memory = instance.exports.memory;
  wasm.exports._initialize();
  return wasm;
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

// Opens `source` in a new instance: {wasm, session}, freed by closeSession.
async function openSession(source, options) {
  const wasm = await instantiate(options, source);
  if (!source.sync) await source.ensure(0, READ_AHEAD);
  const session = wasm.exports.tamrak_web_open(source.size);
  if (session === 0) throw new Error("out of memory");
  return { wasm, session };
}

function closeSession(opened) {
  try {
    opened?.wasm.exports.tamrak_web_close(opened.session);
  } catch {
    // a trapped instance is dropped as it is
  }
  opened?.wasm.source.close?.();
}

// The library's status of the session's stream as the facts now hold it
// (after a survey, or once decoding ended): {status, problem, stoppedAt},
// stoppedAt being the record and byte the problem lies at, or null.
function statusOf(wasm, session, facts) {
  const placed = !PROBLEMS_WITHOUT_PLACE.includes(facts[FACT.PROBLEM]);
  return {
    status: cString(wasm, wasm.exports.tamrak_web_status_name(facts[FACT.STATUS])),
    problem: cString(wasm, wasm.exports.tamrak_web_status_text(session)),
    stoppedAt: placed ? { record: facts[FACT.PROBLEM_RECORD], byte: facts[FACT.PROBLEM_OFFSET] } : null,
  };
}

function coderName(code) {
  if (HUFFMAN_CODERS.includes(code)) return "huffman";
  if (code === CODER_NEMESIS) return "NEMESIS";
  return "unknown";
}

// What the headers say; the status facts are there after a survey.
function infoFromFacts(wasm, session, facts, surveyed) {
  const sampleRate = facts[FACT.SAMPLE_RATE];
  const framesClaimed = surveyed ? facts[FACT.FRAMES_CLAIMED] : null;
  const decodable = facts[FACT.DECODABLE];
  const mio = facts[FACT.KIND] !== KIND_NOT_MIO;
  return {
    sampleRate,
    channels: facts[FACT.CHANNEL_COUNT],
    kind: cString(wasm, wasm.exports.tamrak_web_kind_name(facts[FACT.KIND])),
    transformCode: facts[FACT.TRANSFORM_CODE],
    coder: coderName(facts[FACT.CODER_CODE]),
    coderCode: facts[FACT.CODER_CODE],
    positionDegree: facts[FACT.POSITION_DEGREE],
    lapFactor: facts[FACT.LAP_FACTOR],
    bitsPerSample: facts[FACT.BITS_PER_SAMPLE],
    inputSize: facts[FACT.INPUT_SIZE],
    records: surveyed ? facts[FACT.RECORDS] : null,
    framesClaimed,
    duration: framesClaimed !== null && sampleRate > 0 ? framesClaimed / sampleRate : null,
    cut: surveyed ? CUT_PROBLEMS.includes(facts[FACT.PROBLEM]) : null,
    decodable: decodable === 0,
    notMio: !mio,
    problem: surveyed && decodable !== 0 ? statusOf(wasm, session, facts).problem : "",
  };
}

// What a WebAssembly trap or a JavaScript failure inside the decoder was.
function failureText(error) {
  if (error instanceof WebAssembly.RuntimeError) return `the decoder crashed (WebAssembly: ${error.message})`;
  if (error instanceof RangeError && /memory/i.test(error.message)) return `out of memory (${error.message})`;
  return String(error?.message ?? error);
}

function failed(error, head = null) {
  return {
    sampleRate: head?.sampleRate ?? 0,
    channels: head?.channels ?? 0,
    frames: 0,
    duration: 0,
    samples: new Int16Array(0),
    status: "error",
    stoppedAt: null,
    problem: failureText(error),
    notMio: false,
    info: head,
  };
}

/**
 * What the stream's headers say, without decoding audio: {sampleRate,
 * channels, kind, coder, records, framesClaimed, duration (seconds, from the
 * claimed frames), cut, decodable (its packets decode: not a refused kind),
 * notMio, problem (why it is refused, in miotool's words), status ("ok",
 * "refused", or "error" with `problem` when the decoder failed)}. The
 * records are walked, so a ReadableStream without a size is gathered first.
 * Throws a TypeError for an input of another type, like decode().
 */
export async function info(input, options = {}) {
  checkInput(input);
  throwIfAborted(options.signal);
  let opened;
  try {
    const source = await sourceOf(isStream(input) ? await gather(input) : input);
    if (!source.sync) await source.ensure(0, source.size); // the walk reads every record header
    opened = await openSession(source, options);
    const { wasm, session } = opened;
    wasm.exports.tamrak_web_survey(session);
    const out = infoFromFacts(wasm, session, readFacts(wasm, session), true);
    // A file that is no MIO stream has no rate or channels: its block's bytes
    // are not taken for numbers (the library walks none of its records).
    if (out.notMio) Object.assign(out, { sampleRate: 0, channels: 0 });
    out.status = out.decodable ? "ok" : "refused";
    return out;
  } catch (error) {
    if (options.signal?.aborted) throw abortError(options.signal);
    return { ...failed(error), status: "error", decodable: false };
  } finally {
    closeSession(opened);
  }
}

// A turn of the event loop, without the few milliseconds browsers add to
// timers set from timers.
function nextTurn() {
  if (typeof setImmediate === "function") return new Promise((resolve) => setImmediate(resolve));
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

// Yields to the event loop now and then, so that an AbortSignal and the
// caller's page are heard during a long decode of bytes already at hand.
function yielder() {
  let last = Date.now();
  return async () => {
    const now = Date.now();
    if (now - last < 50) return;
    last = now;
    await nextTurn();
  };
}

/**
 * The decoding loop under decode() and decodeToWav(): `onHead(info)` once
 * the headers are read (with the claimed duration where the input can be
 * walked), `onSamples(Int16Array)` per packet (a view valid during the call
 * only), `onProgress(fraction)` (0..1 by the input's bytes, at most about a
 * hundred times). Gives the result without samples.
 */
export async function decodeEach(input, options = {}) {
  checkInput(input);
  const { onHead, onSamples, onProgress, signal } = options;
  throwIfAborted(signal);
  let opened;
  let head = null;
  try {
    const source = await sourceOf(input, options.size);
    opened = await openSession(source, options);
    const { wasm, session } = opened;
    if (source.sync) wasm.exports.tamrak_web_survey(session);
    let facts = readFacts(wasm, session);
    head = infoFromFacts(wasm, session, facts, source.sync);
    onHead?.(head);
    const channels = head.channels;
    const inputSize = head.inputSize;
    const pause = yielder();
    let frames = 0;
    let result;
    let reported = -1;
    for (;;) {
      throwIfAborted(signal);
      if (source.sync) {
        await pause();
      } else {
        const at = facts[FACT.NEXT_OFFSET];
        source.keepFrom(Math.max(0, at - READ_AHEAD));
        await source.ensure(at, at + RECORD_HEADERS + READ_AHEAD);
        facts = readFacts(wasm, session);
        if (wasm.exports.tamrak_web_record(session, at) === RESULT.OK) {
          await source.ensure(at, readFacts(wasm, session)[FACT.RECORD_END] + READ_AHEAD);
        }
      }
      result = wasm.exports.tamrak_web_decode_next(session);
      facts = readFacts(wasm, session); // the memory may have grown
      if (result !== RESULT.OK) break;
      const values = facts[FACT.VALUES];
      if (values > 0) {
        const at = wasm.exports.tamrak_web_samples(session);
        onSamples?.(new Int16Array(wasm.memory.buffer, at, values));
        frames += values / channels;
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
      frames,
      duration: head.sampleRate > 0 ? frames / head.sampleRate : 0,
      status: "ok",
      stoppedAt: null,
      problem: "",
      notMio: head.notMio,
      info: head,
    };
    // Decoding ended: the library's status says how.
    Object.assign(out, statusOf(wasm, session, facts));
    if (!head.decodable) head.problem = out.problem;
    if (onProgress && reported !== 100) onProgress(1);
    return out;
  } catch (error) {
    if (signal?.aborted) throw abortError(signal);
    return failed(error, head);
  } finally {
    closeSession(opened);
  }
}

// Grows `samples` (an Int16Array) to hold at least `needed` values, keeping
// the first `used`.
function ensureRoom(samples, used, needed) {
  if (needed <= samples.length) return samples;
  const grown = new Int16Array(Math.max(needed, Math.ceil(samples.length * 1.5)));
  grown.set(samples.subarray(0, used));
  return grown;
}

/**
 * Decodes a whole stream into memory. Options: onProgress(fraction),
 * signal (an AbortSignal: the promise rejects with its reason), kernels,
 * wasm (see load), size (of a ReadableStream). Gives {sampleRate, channels,
 * frames, duration, samples: Int16Array (interleaved), status, stoppedAt,
 * problem, notMio, info}.
 */
export async function decode(input, options = {}) {
  let samples = new Int16Array(0);
  let used = 0;
  const result = await decodeEach(input, {
    ...options,
    onHead(head) {
      // Room for what the records claim, up to INITIAL_VALUES_LIMIT.
      const channels = head.channels >= 1 && head.channels <= 2 ? head.channels : 0;
      const claimed = head.framesClaimed === null ? UNKNOWN_START_VALUES : head.framesClaimed * channels;
      samples = new Int16Array(Math.min(claimed, INITIAL_VALUES_LIMIT));
      options.onHead?.(head);
    },
    onSamples(values) {
      samples = ensureRoom(samples, used, used + values.length);
      samples.set(values, used);
      used += values.length;
    },
  });
  result.samples = result.status === "error" ? new Int16Array(0) : samples.length === used ? samples : samples.slice(0, used);
  return result;
}

/** The 44-byte header of the WAV file `tamrak` writes for `dataSize` bytes of samples. */
export function wavHeader(channels, sampleRate, dataSize) {
  if (dataSize > WAV_LARGEST_DATA) throw new RangeError("the output reached the largest size a WAV file can describe");
  const bytes = new Uint8Array(WAV_HEADER_SIZE);
  const view = new DataView(bytes.buffer);
  channels >>>= 0;
  const rate = sampleRate >>> 0;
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
  return bytes;
}

const LITTLE_ENDIAN = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

function littleEndianBytes(samples) {
  if (LITTLE_ENDIAN) return new Uint8Array(samples.buffer, samples.byteOffset, samples.length * 2);
  const bytes = new Uint8Array(samples.length * 2);
  const view = new DataView(bytes.buffer);
  for (let i = 0; i < samples.length; i++) view.setInt16(2 * i, samples[i], true);
  return bytes;
}

/**
 * The WAV file `tamrak` writes for a decode result: the 44-byte header (PCM,
 * 16 bits, the information block's channel count and sample rate as they
 * are, even for a refused stream) and the samples, little-endian.
 */
export function toWav(result) {
  const data = littleEndianBytes(result.samples);
  const bytes = new Uint8Array(WAV_HEADER_SIZE + data.length);
  bytes.set(wavHeader(result.channels, result.sampleRate, data.length));
  bytes.set(data, WAV_HEADER_SIZE);
  return bytes;
}

// The peaks of a waveform, gathered while decoding: per channel the lowest
// and highest sample of each column of `per` frames; when the columns run
// out (more frames than claimed), neighbours are merged.
class Peaks {
  constructor(channels, columns, framesClaimed) {
    this.channels = channels;
    this.columns = columns;
    this.per = Math.max(1, Math.ceil((framesClaimed || columns * 1024) / columns));
    this.lanes = Array.from({ length: channels }, () => new Int16Array(2 * columns)); // [min, max] pairs
    this.frame = 0;
  }

  add(values) {
    const channels = this.channels;
    let i = 0;
    while (i < values.length) {
      const column = Math.floor(this.frame / this.per);
      if (column >= this.columns) {
        this.merge();
        continue;
      }
      // The frames of `values` that fall in this column.
      const frames = Math.min((values.length - i) / channels, (column + 1) * this.per - this.frame);
      const end = i + frames * channels;
      for (let c = 0; c < channels; c++) {
        const lane = this.lanes[c];
        let low = lane[2 * column];
        let high = lane[2 * column + 1];
        for (let k = i + c; k < end; k += channels) {
          const v = values[k];
          if (v < low) low = v;
          else if (v > high) high = v;
        }
        lane[2 * column] = low;
        lane[2 * column + 1] = high;
      }
      this.frame += frames;
      i = end;
    }
  }

  merge() {
    for (const lane of this.lanes) {
      for (let x = 0; x < this.columns / 2; x++) {
        lane[2 * x] = Math.min(lane[4 * x], lane[4 * x + 2]);
        lane[2 * x + 1] = Math.max(lane[4 * x + 1], lane[4 * x + 3]);
      }
      lane.fill(0, this.columns);
    }
    this.per *= 2;
  }

  // {framesPerColumn, lanes: [Float32Array [min0, max0, ...]] scaled to -1..1} over the columns used.
  result() {
    const used = Math.min(this.columns, Math.ceil(this.frame / this.per));
    const lanes = this.lanes.map((lane) => {
      const out = new Float32Array(2 * used);
      for (let x = 0; x < used; x++) {
        out[2 * x] = lane[2 * x] / 32768;
        out[2 * x + 1] = lane[2 * x + 1] / 32767;
      }
      return out;
    });
    return { framesPerColumn: this.per, lanes };
  }
}

const BLOB_PART = 8 << 20; // bytes of samples gathered before they become a Blob part

/**
 * Decodes a stream into a WAV file held as a Blob (parts of a few MiB, so
 * the browser may keep them out of the page's memory), the header written
 * last with the sizes. Options as decode(), and `peaks` (columns of a
 * waveform to gather) with `onPeaks(peaks)`, the waveform so far at every
 * tenth of the input. Gives the result of decode() without samples, with
 * `wav` (a Blob, null on an error) and `peaks` ({framesPerColumn, lanes}).
 */
export async function decodeToWav(input, options = {}) {
  const parts = [];
  const pending = new Uint8Array(BLOB_PART);
  let filled = 0;
  let dataSize = 0;
  let peaks = null;
  let shownTenth = 0;
  let tooLarge = false;
  const result = await decodeEach(input, {
    ...options,
    onHead(head) {
      if (options.peaks > 0 && head.channels >= 1 && head.channels <= 2) {
        peaks = new Peaks(head.channels, options.peaks, head.framesClaimed);
      }
      options.onHead?.(head);
    },
    onProgress(fraction) {
      // The waveform so far, with every tenth of the input.
      const tenth = Math.floor(fraction * 10);
      if (peaks && options.onPeaks && tenth > shownTenth && fraction < 1) {
        shownTenth = tenth;
        options.onPeaks(peaks.result());
      }
      options.onProgress?.(fraction);
    },
    onSamples(values) {
      peaks?.add(values);
      const bytes = littleEndianBytes(values);
      if (dataSize + bytes.length > WAV_LARGEST_DATA) tooLarge = true;
      if (tooLarge) return;
      dataSize += bytes.length;
      for (let done = 0; done < bytes.length; ) {
        const n = Math.min(bytes.length - done, pending.length - filled);
        pending.set(bytes.subarray(done, done + n), filled);
        filled += n;
        done += n;
        if (filled === pending.length) {
          parts.push(new Blob([pending])); // a copy: the buffer is used again
          filled = 0;
        }
      }
    },
  });
  if (filled > 0) parts.push(new Blob([pending.subarray(0, filled)]));
  result.peaks = peaks ? peaks.result() : { framesPerColumn: 1, lanes: [] };
  if (tooLarge && result.status !== "error") {
    return { ...result, status: "error", problem: "the output reached the largest size a WAV file can describe", wav: null };
  }
  result.wav = result.status === "error" || result.notMio ? null
    : new Blob([wavHeader(result.channels, result.sampleRate, dataSize), ...parts], { type: "audio/wav" });
  return result;
}

/**
 * An AudioBuffer of a decode result for Web Audio: `context` is an
 * AudioContext (or OfflineAudioContext); samples scaled to -1..1 by 32768.
 */
export function toAudioBuffer(result, context) {
  const { channels, frames, samples } = result;
  if (!(channels >= 1) || !(frames >= 1)) throw new RangeError("the result holds no samples to play");
  const buffer = context.createBuffer(channels, frames, result.sampleRate);
  for (let c = 0; c < channels; c++) {
    const lane = buffer.getChannelData(c);
    for (let f = 0; f < frames; f++) lane[f] = samples[f * channels + c] / 32768;
  }
  return buffer;
}

// ---- Workers ----------------------------------------------------------------

/**
 * Serves decodeToWav() (and info(), for messages with op "info") to the page
 * that started this worker: messages
 * {id, input, options: {kernels, wasm, peaks, size}} are answered with
 * {id, type: "head", info}, {id, type: "progress", fraction} and one
 * {id, type: "done", result} (or {id, type: "failed", message}). A worker
 * script is this call alone (worker.js beside this file).
 */
export function serveWorker(scope = globalThis) {
  scope.onmessage = async (event) => {
    const { id, op, input, options = {} } = event.data;
    try {
      if (op === "info") {
        scope.postMessage({ id, type: "done", result: await info(input, options) });
        return;
      }
      const result = await decodeToWav(input, {
        ...options,
        onHead: (info) => scope.postMessage({ id, type: "head", info }),
        onProgress: (fraction) => scope.postMessage({ id, type: "progress", fraction }),
        onPeaks: options.livePeaks
          ? (peaks) => scope.postMessage({ id, type: "peaks", peaks }, peaks.lanes.map((lane) => lane.buffer))
          : undefined,
      });
      scope.postMessage({ id, type: "done", result }, result.peaks.lanes.map((lane) => lane.buffer));
    } catch (error) {
      scope.postMessage({ id, type: "failed", message: failureText(error) });
    }
  };
  scope.postMessage({ type: "ready" });
}

/**
 * A decoding worker, so that the caller's thread never blocks:
 * `await worker.decodeToWav(input, {onHead, onProgress, signal, peaks})`
 * gives what decodeToWav() gives. One decode at a time; an aborted decode
 * ends the worker's thread at once (a new one starts for the next decode).
 * `url`: the worker script (worker.js beside this file by default; from a
 * page of another origin a small module worker importing this file is
 * made instead). A worker that cannot start rejects its decode.
 */
export class TamrakWorker {
  constructor({ url, kernels, wasm } = {}) {
    this.url = url ? new URL(url, import.meta.url) : new URL("worker.js", import.meta.url);
    this.defaults = { kernels, wasm: wasm instanceof URL ? wasm.href : wasm };
    this.worker = null;
    this.busy = false;
    this.nextId = 1;
  }

  start() {
    const sameOrigin = typeof location === "undefined" || this.url.origin === location.origin;
    let url = this.url;
    if (!sameOrigin) {
      const source = `import { serveWorker } from ${JSON.stringify(import.meta.url)}; serveWorker();`;
      url = URL.createObjectURL(new Blob([source], { type: "text/javascript" }));
    }
    this.worker = new Worker(url, { type: "module" });
    this.ready = new Promise((resolve, reject) => {
      this.worker.addEventListener("message", (event) => event.data?.type === "ready" && resolve(), { once: false });
      this.worker.addEventListener("error", (event) => {
        event.preventDefault?.();
        reject(new Error(`the decoding worker could not start (${event.message || this.url.href})`));
      });
    });
    this.ready.catch(() => {});
  }

  /** What info() gives, found in the worker: a Blob's headers are read there without the rest. */
  info(input, options = {}) {
    return this.run("info", input, options);
  }

  decodeToWav(input, options = {}) {
    return this.run("decode", input, options);
  }

  run(op, input, options) {
    checkInput(input);
    if (this.busy) return Promise.reject(new Error("this worker is busy with another decode"));
    throwIfAborted(options.signal);
    if (!this.worker) this.start();
    const worker = this.worker;
    const id = this.nextId++;
    this.busy = true;
    return new Promise((resolve, reject) => {
      const done = (settle, value) => {
        worker.removeEventListener("message", onMessage);
        worker.removeEventListener("error", onError);
        options.signal?.removeEventListener("abort", onAbort);
        this.stop = null;
        this.busy = false;
        settle(value);
      };
      const onMessage = (event) => {
        const message = event.data;
        if (message.id !== id) return;
        if (message.type === "head") options.onHead?.(message.info);
        else if (message.type === "progress") options.onProgress?.(message.fraction);
        else if (message.type === "peaks") options.onPeaks?.(message.peaks);
        else if (message.type === "done") done(resolve, message.result);
        else if (message.type === "failed") done(reject, new Error(message.message));
      };
      const onError = (event) => {
        event.preventDefault?.();
        this.stop = null;
        this.terminate();
        done(reject, new Error(`the decoding worker failed (${event.message || "it could not be loaded"})`));
      };
      const onAbort = () => {
        this.stop = null;
        this.terminate();
        done(reject, abortError(options.signal));
      };
      worker.addEventListener("message", onMessage);
      worker.addEventListener("error", onError);
      options.signal?.addEventListener("abort", onAbort);
      this.stop = () => done(reject, new Error("the decoding worker was ended"));
      const { onHead, onProgress, onPeaks, signal, ...rest } = options;
      rest.livePeaks = Boolean(onPeaks);
      worker.postMessage({ id, op, input, options: { ...this.defaults, ...rest } }, isStream(input) ? [input] : []);
    });
  }

  /** Ends the worker's thread (a decode under way rejects). */
  terminate() {
    this.worker?.terminate();
    this.worker = null;
    const stop = this.stop;
    this.stop = null;
    stop?.();
  }
}
