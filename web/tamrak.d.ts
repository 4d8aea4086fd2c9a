// Types of tamrak.js: decoding MIO audio streams with WebAssembly.

export type Input = Uint8Array | ArrayBuffer | ArrayBufferView | Blob | ReadableStream<Uint8Array>;
export type Kernels = "plain" | "simd" | "best";
export type WasmSource = string | URL | ArrayBuffer | ArrayBufferView | WebAssembly.Module;
export type Status = "ok" | "damaged" | "refused" | "error";

export interface Info {
  sampleRate: number;
  channels: number;
  /** The library's name of the kind. */
  kind: "not_mio" | "lapped" | "lossless" | "stereo_0x105" | "nemesis";
  transformCode: number;
  coder: "huffman" | "NEMESIS" | "unknown";
  coderCode: number;
  positionDegree: number;
  lapFactor: number;
  bitsPerSample: number;
  inputSize: number;
  /** Null where the records were not walked (a stream read front to back). */
  records: number | null;
  framesClaimed: number | null;
  /** Seconds, from the claimed frames. */
  duration: number | null;
  cut: boolean | null;
  decodable: boolean;
  notMio: boolean;
  problem: string;
}

export interface InfoResult extends Info {
  status: "ok" | "refused" | "error";
}

export interface Options {
  kernels?: Kernels;
  wasm?: WasmSource;
  /** The size of a ReadableStream, when known. */
  size?: number;
  signal?: AbortSignal;
  onProgress?: (fraction: number) => void;
  onHead?: (info: Info) => void;
}

export interface Result {
  sampleRate: number;
  channels: number;
  frames: number;
  duration: number;
  status: Status;
  /** Where decoding stopped: the record's index from 0 and its header's byte offset. */
  stoppedAt: { record: number; byte: number } | null;
  problem: string;
  notMio: boolean;
  info: Info | null;
}

export interface DecodeResult extends Result {
  /** Interleaved samples. */
  samples: Int16Array;
}

export interface Peaks {
  framesPerColumn: number;
  /** Per channel: [min0, max0, min1, max1, ...] scaled to -1..1. */
  lanes: Float32Array[];
}

export interface WavResult extends Result {
  /** Null for an error, or for an input that is no MIO stream. */
  wav: Blob | null;
  peaks: Peaks;
}

export function simdSupported(): boolean;
export function load(kernels?: Kernels, wasm?: WasmSource): Promise<WebAssembly.Module>;
export function info(input: Input, options?: Options): Promise<InfoResult>;
export function decodeEach(
  input: Input,
  options?: Options & { onSamples?: (samples: Int16Array) => void },
): Promise<Result>;
export function decode(input: Input, options?: Options): Promise<DecodeResult>;
export function decodeToWav(
  input: Input,
  options?: Options & { peaks?: number; onPeaks?: (peaks: Peaks) => void },
): Promise<WavResult>;
export function wavHeader(channels: number, sampleRate: number, dataSize: number): Uint8Array;
export function toWav(result: { channels: number; sampleRate: number; samples: Int16Array }): Uint8Array;
export function toAudioBuffer(result: DecodeResult, context: BaseAudioContext): AudioBuffer;
export function serveWorker(scope?: unknown): void;

export class TamrakWorker {
  constructor(options?: { url?: string | URL; kernels?: Kernels; wasm?: string | URL | ArrayBuffer | WebAssembly.Module });
  decodeToWav(
    input: Input,
    options?: Omit<Options, "wasm" | "kernels"> & { peaks?: number; onPeaks?: (peaks: Peaks) => void },
  ): Promise<WavResult>;
  /** info() in the worker: a Blob's headers are read there, not the whole Blob. */
  info(input: Input, options?: Omit<Options, "wasm" | "kernels">): Promise<InfoResult>;
  terminate(): void;
}
