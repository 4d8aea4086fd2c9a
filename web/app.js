// The page: files picked or dropped are decoded by a small pool of module
// workers (tamrak.js's TamrakWorker over worker.js), which read each file in
// slices and hand back the WAV as a Blob; each file gets a card with its
// progress, facts, waveform, player and download. Nothing is sent anywhere.
import { TamrakWorker } from "./tamrak.js";

const input = document.getElementById("file-input");
const dropZone = document.getElementById("drop-zone");
const list = document.getElementById("files");
const template = document.getElementById("file-card");
const saveAll = document.getElementById("save-all");
const cancelAll = document.getElementById("cancel-all");
const clear = document.getElementById("clear");
const summary = document.getElementById("summary");

const WORKERS = Math.max(1, Math.min(4, (navigator.hardwareConcurrency || 2) - 1));
const PEAK_COLUMNS = 1200;
const jobs = new Map(); // id -> job
const queue = [];
const idle = Array.from({ length: WORKERS }, () => new TamrakWorker());
let nextId = 1;

if ("serviceWorker" in navigator) {
  navigator.serviceWorker.register("service-worker.js").catch(() => {});
}

function wavName(name) {
  const stem = name.replace(/\.mio$/i, "");
  return `${stem || "audio"}.wav`;
}

// "4.00 s", "9:59.99 min": rounded to hundredths before it is split, so
// that 599.999 s reads 10:00.00, not 9:60.00.
function formatDuration(seconds) {
  if (!Number.isFinite(seconds)) return "–";
  const hundredths = Math.round(seconds * 100);
  const minutes = Math.floor(hundredths / 6000);
  const rest = ((hundredths - 6000 * minutes) / 100).toFixed(2);
  return minutes > 0 ? `${minutes}:${rest.padStart(5, "0")} min` : `${rest} s`;
}

// A time axis label: "0:00", "1:30", "1:02:00".
function formatClock(seconds) {
  const s = Math.round(seconds);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const rest = String(s % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${rest}` : `${m}:${rest}`;
}

function formatRate(rate) {
  return `${rate.toLocaleString("en-US")} Hz`;
}

function formatChannels(channels) {
  if (channels === 1) return "1 (mono)";
  if (channels === 2) return "2 (stereo)";
  return String(channels);
}

// The file name with its extension kept whole when the name wraps.
function showName(element, name) {
  const dot = name.lastIndexOf(".");
  element.textContent = "";
  if (dot <= 0) {
    element.textContent = name;
    return;
  }
  const ext = document.createElement("span");
  ext.className = "ext";
  ext.textContent = name.slice(dot);
  element.append(name.slice(0, dot), ext);
}

function addFiles(files) {
  for (const file of files) {
    const id = nextId++;
    const card = template.content.firstElementChild.cloneNode(true);
    const job = { id, file, card, wav: null, url: null, peaks: null, name: wavName(file.name), done: false };
    showName(card.querySelector(".name"), file.name);
    card.querySelector(".progress").setAttribute("aria-label", `Progress of ${file.name}`);
    card.querySelector(".waveform").setAttribute("aria-label", `Waveform of ${file.name}`);
    const cancel = card.querySelector(".cancel");
    cancel.setAttribute("aria-label", `Cancel ${file.name}`);
    cancel.addEventListener("click", () => cancelJob(job));
    card.dataset.status = "waiting";
    jobs.set(id, job);
    list.append(card);
    queue.push(job);
  }
  updateToolbar();
  pump();
}

function pump() {
  while (idle.length > 0 && queue.length > 0) run(idle.pop(), queue.shift());
}

async function run(worker, job) {
  job.abort = new AbortController();
  job.card.dataset.status = "decoding";
  setStatus(job, "Decoding… 0%");
  try {
    const result = await worker.decodeToWav(job.file, {
      peaks: PEAK_COLUMNS,
      signal: job.abort.signal,
      onHead: (head) => showHead(job, head),
      onProgress: (fraction) => showProgress(job, fraction),
      onPeaks: (peaks) => {
        if (job.done) return;
        job.peaks = peaks;
        drawWaveform(job);
      },
    });
    finish(job, result);
  } catch (error) {
    if (!job.abort.signal.aborted) {
      finish(job, { status: "error", problem: error.message, sampleRate: 0, channels: 0, frames: 0 });
    }
  } finally {
    idle.push(worker);
    pump();
  }
}

function cancelJob(job) {
  if (job.done) return;
  const at = queue.indexOf(job);
  if (at >= 0) queue.splice(at, 1);
  job.abort?.abort();
  job.done = true;
  job.cancelled = true;
  job.card.dataset.status = "cancelled";
  job.card.querySelector(".waveform").hidden = true;
  job.card.querySelector(".progress").value = 0;
  setStatus(job, "Cancelled");
  updateToolbar();
}

function setStatus(job, text) {
  job.card.querySelector(".status").textContent = text;
}

// Rate, channels and the claimed duration, from the headers, while decoding goes on.
function showHead(job, head) {
  if (job.done) return;
  job.head = head;
  const card = job.card;
  if (head.notMio) return;
  card.querySelector(".rate").textContent = formatRate(head.sampleRate);
  card.querySelector(".channels").textContent = formatChannels(head.channels);
  if (head.duration !== null) card.querySelector(".duration").textContent = formatDuration(head.duration);
}

function showProgress(job, fraction) {
  if (job.done) return;
  job.card.querySelector(".progress").value = fraction;
  // Whole tens only, so that a screen reader is not flooded.
  const tens = Math.floor(fraction * 10) * 10;
  if (tens !== job.lastTens) {
    job.lastTens = tens;
    setStatus(job, `Decoding… ${tens}%`);
  }
}

// One plain statement of the result, and the technical details on demand.
function describe(result, claimed) {
  switch (result.status) {
    case "ok":
      return { text: "Converted", details: "" };
    case "damaged": {
      const of = claimed > result.duration ? ` of the ${formatDuration(claimed)} it claims` : "";
      return {
        text: `Damaged: the WAV holds the first ${formatDuration(result.duration)}${of}, the sound before the damage`,
        details: result.problem,
      };
    }
    case "refused":
      if (result.notMio) return { text: "Not a MIO stream: nothing to convert", details: result.problem };
      return { text: "Not converted: this kind of MIO file is not supported; the WAV has no sound", details: result.problem };
    default:
      return { text: "Failed: the file could not be converted", details: result.problem };
  }
}

function finish(job, result) {
  if (job.done) return;
  const card = job.card;
  job.result = result;
  job.done = true;
  card.dataset.status = result.status;
  const usable = result.status !== "error" && !result.notMio;
  card.querySelector(".progress").value = usable && result.status !== "refused" ? 1 : 0;
  card.querySelector(".rate").textContent = usable ? formatRate(result.sampleRate) : "–";
  card.querySelector(".channels").textContent = usable ? formatChannels(result.channels) : "–";
  const claimed = job.head?.duration ?? result.duration;
  card.querySelector(".duration").textContent =
    usable && result.sampleRate > 0 ? formatDuration(result.duration) : "–";
  const { text, details } = describe(result, claimed);
  setStatus(job, text);
  if (details) {
    card.querySelector(".details").hidden = false;
    card.querySelector(".problem").textContent = details;
  }
  if (result.wav) {
    job.wav = result.wav;
    job.url = URL.createObjectURL(result.wav);
    const link = card.querySelector(".download");
    link.href = job.url;
    link.download = job.name;
    link.textContent = `Save ${job.name}`;
    link.hidden = false;
    if (result.frames > 0) {
      const player = card.querySelector(".player");
      player.src = job.url;
      player.hidden = false;
      player.setAttribute("aria-label", `Play ${job.name}`);
      player.addEventListener("timeupdate", () => drawWaveform(job));
    }
  }
  job.peaks = result.peaks ?? null;
  const canvas = card.querySelector(".waveform");
  canvas.hidden = !usable; // nothing to draw for a file that is no MIO stream, or failed
  canvas.addEventListener("click", (event) => seek(job, event));
  drawWaveform(job);
  resizeObserver.observe(canvas);
  updateToolbar();
}

// The seconds the waveform spans: the claimed length when more was claimed
// than decoded (a damaged file's sound is drawn at its true length in it).
function span(job) {
  const decoded = job.result?.duration ?? 0;
  const claimed = job.head?.duration ?? 0;
  return Math.max(decoded || 0, claimed || 0);
}

function seek(job, event) {
  const player = job.card.querySelector(".player");
  if (player.hidden || !job.result) return;
  const box = event.currentTarget.getBoundingClientRect();
  const seconds = ((event.clientX - box.left) / box.width) * span(job);
  player.currentTime = Math.min(seconds, job.result.duration);
}

const AXIS = 16; // CSS pixels below the waveform for the time axis

function drawWaveform(job) {
  const canvas = job.card.querySelector(".waveform");
  const scale = window.devicePixelRatio || 1;
  const width = Math.max(1, Math.round(canvas.clientWidth * scale));
  const height = Math.max(1, Math.round(canvas.clientHeight * scale));
  if (canvas.width !== width) canvas.width = width;
  if (canvas.height !== height) canvas.height = height;
  const context = canvas.getContext("2d");
  context.clearRect(0, 0, width, height);
  const style = getComputedStyle(document.documentElement);
  const color = (name, fallback) => style.getPropertyValue(name).trim() || fallback;
  const lanes = job.peaks?.lanes ?? [];
  const waveHeight = height - AXIS * scale;
  context.fillStyle = color("--line", "#ccc");
  if (lanes.length === 0 || lanes[0].length === 0) {
    context.fillRect(0, Math.floor(waveHeight / 2), width, Math.max(1, scale));
    return;
  }
  const total = span(job);
  if (!(total > 0)) return; // a stream whose length is not known until it ends
  const rate = (job.result ?? job.head).sampleRate;
  const framesPerColumn = job.peaks.framesPerColumn;
  // Columns per pixel: the waveform is laid over the whole span.
  const spanFrames = Math.max(1, total * rate);
  const laneHeight = waveHeight / lanes.length;
  for (let c = 0; c < lanes.length; c++) {
    const middle = laneHeight * c + laneHeight / 2;
    context.fillStyle = color("--line", "#ccc");
    context.fillRect(0, Math.floor(middle), width, 1);
    context.fillStyle = color("--wave", "#1f5f99");
    const peaks = lanes[c];
    const columns = peaks.length / 2;
    for (let x = 0; x < width; x++) {
      const from = Math.floor((x * spanFrames) / width / framesPerColumn);
      if (from >= columns) break;
      const to = Math.max(from + 1, Math.floor(((x + 1) * spanFrames) / width / framesPerColumn));
      let low = 0;
      let high = 0;
      for (let i = from; i < to && i < columns; i++) {
        low = Math.min(low, peaks[2 * i]);
        high = Math.max(high, peaks[2 * i + 1]);
      }
      const top = middle - (high * laneHeight) / 2;
      const bottom = middle - (low * laneHeight) / 2;
      context.fillRect(x, top, 1, Math.max(1, bottom - top));
    }
  }
  // What was claimed but not decoded (once decoding ended): tinted.
  const decodedWidth = job.result ? Math.round((job.result.duration / total) * width) : width;
  if (decodedWidth < width) {
    context.fillStyle = color("--missing", "rgba(150, 40, 30, 0.15)");
    context.fillRect(decodedWidth, 0, width - decodedWidth, waveHeight);
  }
  // The time axis.
  context.fillStyle = color("--muted", "#555");
  context.font = `${11 * scale}px system-ui, sans-serif`;
  context.textBaseline = "top";
  const steps = [0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600];
  const step = steps.find((s) => (s / total) * width >= 70 * scale) ?? 3600;
  for (let k = 0; k * step <= total; k++) {
    const t = k * step;
    const x = Math.round((t / total) * width);
    context.fillRect(x, waveHeight, 1, 4 * scale);
    const label = step < 1 ? `${t.toFixed(step < 0.1 ? 2 : 1)} s` : formatClock(t);
    const w = context.measureText(label).width;
    context.fillText(label, Math.min(Math.max(0, x - w / 2), width - w), waveHeight + 4 * scale);
  }
  // The playhead.
  const player = job.card.querySelector(".player");
  if (!player.hidden && player.currentTime > 0) {
    context.fillStyle = color("--accent", "#b34a12");
    context.fillRect(Math.round((player.currentTime / total) * width), 0, Math.max(1, scale), waveHeight);
  }
}

const resizeObserver = new ResizeObserver((entries) => {
  for (const entry of entries) {
    const card = entry.target.closest(".card");
    for (const job of jobs.values()) {
      if (job.card === card && job.result) drawWaveform(job);
    }
  }
});

function updateToolbar() {
  const all = [...jobs.values()];
  const done = all.filter((job) => job.done);
  saveAll.disabled = !all.some((job) => job.wav);
  cancelAll.disabled = done.length === all.length;
  clear.disabled = all.length === 0;
  if (all.length === 0) {
    summary.textContent = "";
    return;
  }
  const counts = {};
  for (const job of done) {
    const status = job.cancelled ? "cancelled" : job.result.status;
    counts[status] = (counts[status] || 0) + 1;
  }
  const parts = Object.entries(counts).map(([status, count]) => `${count} ${status}`);
  summary.textContent =
    done.length === all.length
      ? `${all.length} ${all.length === 1 ? "file" : "files"} done: ${parts.join(", ")}.`
      : `${done.length} of ${all.length} files done…`;
}

// Distinct names inside one archive: "a.wav", "a (2).wav", ...
function uniqueNames(names) {
  const seen = new Map();
  return names.map((name) => {
    const count = (seen.get(name) || 0) + 1;
    seen.set(name, count);
    return count === 1 ? name : name.replace(/\.wav$/, ` (${count}).wav`);
  });
}

function saveBlob(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

// The archive is built in a worker: the page's thread never reads the WAVs.
saveAll.addEventListener("click", () => {
  const saved = [...jobs.values()].filter((job) => job.wav);
  const names = uniqueNames(saved.map((job) => job.name));
  saveAll.disabled = true;
  const worker = new Worker(new URL("zip-worker.js", import.meta.url), { type: "module" });
  worker.onmessage = (event) => {
    worker.terminate();
    saveAll.disabled = false;
    saveBlob(event.data.archive, "tamrak-wav.zip");
  };
  worker.onerror = (event) => {
    event.preventDefault();
    worker.terminate();
    saveAll.disabled = false;
    summary.textContent = `The archive could not be made: ${event.message || "its worker failed"}.`;
  };
  worker.postMessage({ files: saved.map((job, i) => ({ name: names[i], blob: job.wav })) });
});

cancelAll.addEventListener("click", () => {
  for (const job of jobs.values()) cancelJob(job);
});

// The WAVs let go of are freed when the page's garbage collector next runs,
// which an idle page with a small heap may put off for long: memory taken
// and dropped at once (a few times what the collector lets grow outside its
// heap) makes it run now.
function releaseSoon() {
  setTimeout(() => {
    for (let i = 0; i < 8; i++) new Uint8Array(32 << 20).fill(1);
  }, 0);
}

// Clear stops what is still running and lets go of every WAV.
clear.addEventListener("click", () => {
  for (const job of jobs.values()) {
    cancelJob(job);
    if (job.url) URL.revokeObjectURL(job.url);
    const player = job.card.querySelector(".player");
    player.removeAttribute("src");
    player.load();
    job.wav = null;
    job.peaks = null;
    resizeObserver.unobserve(job.card.querySelector(".waveform"));
    job.card.remove();
  }
  jobs.clear();
  // An idle worker's heap may still hold the last WAV's parts until it
  // collects garbage, which an idle thread need not do soon: it is ended
  // instead (a new one starts with the next file).
  for (const worker of idle) worker.terminate();
  releaseSoon();
  updateToolbar();
  input.focus();
});

input.addEventListener("change", () => {
  addFiles([...input.files]);
  input.value = "";
});

for (const type of ["dragenter", "dragover"]) {
  dropZone.addEventListener(type, (event) => {
    event.preventDefault();
    dropZone.classList.add("dragging");
  });
}
for (const type of ["dragleave", "drop"]) {
  dropZone.addEventListener(type, () => dropZone.classList.remove("dragging"));
}
dropZone.addEventListener("drop", (event) => {
  event.preventDefault();
  addFiles([...event.dataTransfer.files]);
});
// A file dropped beside the zone is taken too, instead of the browser opening it.
document.addEventListener("dragover", (event) => event.preventDefault());
document.addEventListener("drop", (event) => {
  event.preventDefault();
  if (!dropZone.contains(event.target)) addFiles([...event.dataTransfer.files]);
});
