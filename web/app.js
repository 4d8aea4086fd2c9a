// The page: files picked or dropped are read here and decoded by a small pool
// of module workers (worker.js); each gets a card with its progress, facts,
// waveform, player and download. Nothing is sent anywhere.
import { zipFiles } from "./zip.js";

const input = document.getElementById("file-input");
const dropZone = document.getElementById("drop-zone");
const list = document.getElementById("files");
const template = document.getElementById("file-card");
const saveAll = document.getElementById("save-all");
const clear = document.getElementById("clear");
const summary = document.getElementById("summary");

const WORKERS = Math.max(1, Math.min(4, (navigator.hardwareConcurrency || 2) - 1));
const jobs = new Map(); // id -> job
const queue = [];
const idle = [];
let nextId = 1;

for (let i = 0; i < WORKERS; i++) {
  const worker = new Worker(new URL("worker.js", import.meta.url), { type: "module" });
  worker.onmessage = (event) => onWorkerMessage(worker, event.data);
  worker.onerror = (event) => {
    event.preventDefault();
    const job = worker.job;
    worker.job = null;
    if (job) finish(job, { status: "error", problem: event.message || "the decoder failed" }, null, []);
    idle.push(worker);
    pump();
  };
  idle.push(worker);
}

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

function formatRate(rate) {
  return `${rate.toLocaleString("en-US")} Hz`;
}

function formatChannels(channels) {
  if (channels === 1) return "1 (mono)";
  if (channels === 2) return "2 (stereo)";
  return String(channels);
}

const STATUS_TEXT = {
  ok: "Converted",
  damaged: "Damaged",
  refused: "Refused",
  error: "Error",
};

function addFiles(files) {
  for (const file of files) {
    const id = nextId++;
    const card = template.content.firstElementChild.cloneNode(true);
    const job = { id, file, card, wav: null, url: null, peaks: [], channels: 0, name: wavName(file.name) };
    card.querySelector(".name").textContent = file.name;
    card.querySelector(".progress").setAttribute("aria-label", `Progress of ${file.name}`);
    card.querySelector(".waveform").setAttribute("aria-label", `Waveform of ${file.name}`);
    card.dataset.status = "waiting";
    jobs.set(id, job);
    list.append(card);
    queue.push(job);
  }
  clear.disabled = jobs.size === 0;
  updateSummary();
  pump();
}

async function pump() {
  while (idle.length > 0 && queue.length > 0) {
    const worker = idle.pop();
    const job = queue.shift();
    worker.job = job;
    setStatus(job, "Reading…");
    let bytes;
    try {
      bytes = await job.file.arrayBuffer();
    } catch (error) {
      worker.job = null;
      idle.push(worker);
      finish(job, { status: "error", problem: `cannot read the file: ${error.message}` }, null, []);
      continue;
    }
    job.card.dataset.status = "decoding";
    setStatus(job, "Decoding… 0%");
    worker.postMessage({ id: job.id, bytes }, [bytes]);
  }
}

function setStatus(job, text) {
  job.card.querySelector(".status").textContent = text;
}

function onWorkerMessage(worker, message) {
  const job = jobs.get(message.id);
  if (message.type === "progress") {
    if (!job) return;
    job.card.querySelector(".progress").value = message.fraction;
    // Whole tens only, so that a screen reader is not flooded.
    const tens = Math.floor(message.fraction * 10) * 10;
    if (tens !== job.lastTens) {
      job.lastTens = tens;
      setStatus(job, `Decoding… ${tens}%`);
    }
    return;
  }
  worker.job = null;
  idle.push(worker);
  if (job) finish(job, message.facts, message.wav, message.peaks);
  pump();
}

function finish(job, facts, wav, peaks) {
  const card = job.card;
  job.facts = facts;
  job.done = true;
  card.dataset.status = facts.status;
  card.querySelector(".progress").value = 1;
  const statusText = STATUS_TEXT[facts.status] || facts.status;
  const rate = facts.sampleRate ?? 0;
  const channels = facts.channels ?? 0;
  card.querySelector(".rate").textContent = facts.status === "error" ? "–" : formatRate(rate);
  card.querySelector(".channels").textContent = facts.status === "error" ? "–" : formatChannels(channels);
  card.querySelector(".duration").textContent =
    facts.status === "error" || rate === 0 ? "–" : formatDuration(facts.duration);
  card.querySelector(".state").textContent = statusText;
  const problem = card.querySelector(".problem");
  if (facts.problem) {
    let text = facts.problem;
    if (facts.status === "damaged") {
      text = `${facts.problem.charAt(0).toUpperCase()}${facts.problem.slice(1)}; the WAV holds the ${formatDuration(facts.duration)} decoded before that point.`;
    } else if (facts.status === "refused") {
      text = `Not decoded: ${facts.problem}. The WAV file has no samples, as tamrak writes it.`;
    } else {
      text = `Not converted: ${facts.problem}.`;
    }
    problem.textContent = text;
    problem.hidden = false;
  }
  setStatus(job, facts.status === "ok" ? "Converted" : `${statusText}${facts.problem ? `: ${facts.problem}` : ""}`);

  if (wav) {
    job.wav = new Uint8Array(wav);
    job.url = URL.createObjectURL(new Blob([job.wav], { type: "audio/wav" }));
    const link = card.querySelector(".download");
    link.href = job.url;
    link.download = job.name;
    link.textContent = `Save ${job.name}`;
    link.hidden = false;
    if (facts.frames > 0) {
      const player = card.querySelector(".player");
      player.src = job.url;
      player.hidden = false;
      player.setAttribute("aria-label", `Play ${job.name}`);
    }
  }
  job.peaks = peaks;
  job.channels = channels;
  drawWaveform(job);
  resizeObserver.observe(card.querySelector(".waveform"));
  updateSummary();
}

function drawWaveform(job) {
  const canvas = job.card.querySelector(".waveform");
  const scale = window.devicePixelRatio || 1;
  const width = Math.max(1, Math.round(canvas.clientWidth * scale));
  const height = Math.max(1, Math.round(canvas.clientHeight * scale));
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext("2d");
  context.clearRect(0, 0, width, height);
  const lanes = job.peaks;
  const style = getComputedStyle(document.documentElement);
  context.fillStyle = style.getPropertyValue("--line").trim() || "#ccc";
  if (lanes.length === 0) {
    context.fillRect(0, Math.floor(height / 2), width, Math.max(1, scale));
    return;
  }
  const laneHeight = height / lanes.length;
  for (let c = 0; c < lanes.length; c++) {
    const middle = laneHeight * c + laneHeight / 2;
    context.fillStyle = style.getPropertyValue("--line").trim() || "#ccc";
    context.fillRect(0, Math.floor(middle), width, 1);
    context.fillStyle = style.getPropertyValue("--wave").trim() || "#1f5f99";
    const peaks = lanes[c];
    const columns = peaks.length / 2;
    for (let x = 0; x < width; x++) {
      const from = Math.floor((x * columns) / width);
      const to = Math.max(from + 1, Math.floor(((x + 1) * columns) / width));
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
}

const resizeObserver = new ResizeObserver((entries) => {
  for (const entry of entries) {
    const card = entry.target.closest(".card");
    for (const job of jobs.values()) {
      if (job.card === card && job.done) drawWaveform(job);
    }
  }
});

function updateSummary() {
  const all = [...jobs.values()];
  const done = all.filter((job) => job.done);
  const saved = done.filter((job) => job.wav);
  saveAll.disabled = saved.length === 0;
  if (all.length === 0) {
    summary.textContent = "";
    return;
  }
  const counts = {};
  for (const job of done) counts[job.facts.status] = (counts[job.facts.status] || 0) + 1;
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

saveAll.addEventListener("click", () => {
  const saved = [...jobs.values()].filter((job) => job.wav);
  const names = uniqueNames(saved.map((job) => job.name));
  const archive = zipFiles(saved.map((job, i) => ({ name: names[i], bytes: job.wav })));
  saveBlob(archive, "tamrak-wav.zip");
});

clear.addEventListener("click", () => {
  for (const [id, job] of jobs) {
    if (!job.done) continue;
    if (job.url) URL.revokeObjectURL(job.url);
    resizeObserver.unobserve(job.card.querySelector(".waveform"));
    job.card.remove();
    jobs.delete(id);
  }
  clear.disabled = jobs.size === 0;
  updateSummary();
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
