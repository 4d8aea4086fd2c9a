// The page's decoding worker (a module worker): takes {id, bytes} messages,
// decodes with tamrak.js, and answers with progress messages and one "done"
// message holding the facts, the WAV file's bytes and the waveform's peaks
// (so that the page never touches the samples themselves).
import { decode, toWav } from "./tamrak.js";

const PEAK_COLUMNS = 1200;

// Per channel, the lowest and highest sample of each of `columns` equal
// stretches: Float32Array [min0, max0, min1, max1, ...] scaled to -1..1.
function peaks(samples, channels, columns) {
  const frames = channels > 0 ? samples.length / channels : 0;
  const out = [];
  for (let c = 0; c < channels; c++) {
    const lanes = new Float32Array(2 * columns);
    for (let x = 0; x < columns; x++) {
      const from = Math.floor((x * frames) / columns);
      const to = Math.max(from + 1, Math.floor(((x + 1) * frames) / columns));
      let low = 0;
      let high = 0;
      for (let f = from; f < to && f < frames; f++) {
        const v = samples[f * channels + c];
        if (v < low) low = v;
        if (v > high) high = v;
      }
      lanes[2 * x] = low / 32768;
      lanes[2 * x + 1] = high / 32767;
    }
    out.push(lanes);
  }
  return out;
}

async function convert(id, bytes) {
  const result = await decode(new Uint8Array(bytes), {
    onProgress: (fraction) => self.postMessage({ id, type: "progress", fraction }),
  });
  const facts = {
    sampleRate: result.sampleRate,
    channels: result.channels,
    frames: result.frames,
    duration: result.duration,
    status: result.status,
    stoppedAt: result.stoppedAt,
    problem: result.problem,
  };
  if (result.status === "error") {
    self.postMessage({ id, type: "done", facts, wav: null, peaks: [] });
    return;
  }
  const wav = toWav(result);
  const columns = Math.min(PEAK_COLUMNS, Math.max(1, result.frames));
  const lanes = result.frames > 0 ? peaks(result.samples, result.channels, columns) : [];
  self.postMessage({ id, type: "done", facts, wav: wav.buffer, peaks: lanes }, [
    wav.buffer,
    ...lanes.map((lane) => lane.buffer),
  ]);
}

self.onmessage = async (event) => {
  const { id, bytes } = event.data;
  try {
    await convert(id, bytes);
  } catch (error) {
    // A WAV too large to describe, or memory exhausted here: the file fails, the page goes on.
    const facts = { status: "error", problem: String(error?.message ?? error), sampleRate: 0, channels: 0 };
    self.postMessage({ id, type: "done", facts, wav: null, peaks: [] });
  }
};
