// The page's decoding worker (a module worker): tamrak.js's decodeToWav()
// served to the page, which gets the facts, the WAV as a Blob and the
// waveform's peaks, and never touches the samples themselves.
import { serveWorker } from "./tamrak.js";

serveWorker();
