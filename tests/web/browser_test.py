"""The web page in a real headless Chromium, driven through chromedriver.

The built site is served on 127.0.0.1 (a free port) the way `python3 -m
http.server` serves it. Through the page's file input go the demo stream, a
damaged vector and a refused one, all at once; the test waits for the worker
and checks, against `tamrak` run on the same files: each downloaded WAV's
SHA-256, the facts shown (rate, channels and duration from tamrak's WAV
header), the damaged file's message (tamrak's record and byte offset), the
refused file's reason; that the waveform canvas is drawn, the player loads the
WAV, the "save all" archive holds every WAV, and a file dropped on the page
converts too. It saves screenshots (wide
and phone width) into the output folder, checks that the page fits a phone
screen, that it requests nothing but its own files, and that after the
server is stopped a reload still converts (the service worker's cache).

Beyond that: inputs that are no MIO stream (text, empty, an image, a 2 GB
sparse file) are said to be none with nothing to save; no Save button shows
before there is a WAV; a long stream (records repeated, 40 min) shows its
facts, a moving progress and a growing waveform before it ends, and
cancelling it, or "Clear list", ends its worker; the Content-Security-Policy binds the document and
the workers (a probe worker cannot reach a third origin, also when only the
service worker adds the header), and that origin hears nothing all along;
a decoding worker that cannot load fails its files; and a page of a second
origin uses the module (CORS) on the page and in a TamrakWorker.

Usage: browser_test.py SITE_DIR TAMRAK SOURCE_DIR OUTPUT_DIR
Chromium and chromedriver are found on PATH, or through TAMRAK_CHROMIUM and
TAMRAK_CHROMEDRIVER.
"""

import base64
import functools
import hashlib
import http.server
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

SITE_FILES = {
    "/", "/index.html", "/style.css", "/app.js", "/zip.js", "/zip-worker.js", "/worker.js", "/tamrak.js",
    "/tamrak_plain.wasm", "/tamrak_simd.wasm", "/service-worker.js", "/icon.svg",
    "/manifest.webmanifest",
}


def find_program(env_name, names):
    path = os.environ.get(env_name)
    if path:
        return path
    for name in names:
        found = shutil.which(name)
        if found:
            return found
    sys.exit(f"browser_test: none of {', '.join(names)} on PATH (or set {env_name})")


# The headers the manual tells a server to send (docs/browser.md).
POLICY = ("default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; worker-src 'self'; "
          "connect-src 'self'; media-src 'self' blob:; img-src 'self' blob: data:; style-src 'self'; "
          "object-src 'none'; base-uri 'none'; form-action 'none'")


class Site:
    """A folder on 127.0.0.1, a free port, in a thread; records the paths asked for.

    `headers`: send the manual's headers (CSP, nosniff, CORS), except for a
    query holding "bare"; `broken`: paths answered with 500; `extra`: paths
    served from other files."""

    def __init__(self, folder, headers=True, extra=None):
        self.paths = []
        self.broken = set()
        site = self
        extra = extra or {}

        class Handler(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                site.paths.append(self.path.split("?")[0])

            def translate_path(self, path):
                bare = path.split("?")[0]
                return extra.get(bare) or super().translate_path(path)

            def do_GET(self):
                if self.path.split("?")[0] in site.broken:
                    self.send_error(500)
                    return
                super().do_GET()

            def end_headers(self):
                self.send_header("Cache-Control", "no-cache")
                if headers and "bare" not in self.path:
                    self.send_header("Content-Security-Policy", POLICY)
                    self.send_header("X-Content-Type-Options", "nosniff")
                    self.send_header("Access-Control-Allow-Origin", "*")
                super().end_headers()

        self.server = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(Handler, directory=folder))
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()


def tamrak_reference(tamrak, stream, scratch):
    """What tamrak makes of `stream`: its WAV's SHA-256, rate, channels, frames, stderr."""
    out = os.path.join(scratch, os.path.basename(stream) + ".wav")
    run = subprocess.run([tamrak, stream, out], capture_output=True, text=True, check=True)
    with open(out, "rb") as f:
        data = f.read()
    channels, rate = struct.unpack_from("<HI", data, 22)
    (data_size,) = struct.unpack_from("<I", data, 40)
    return {
        "sha256": hashlib.sha256(data).hexdigest(),
        "rate": rate,
        "channels": channels,
        "frames": data_size // (2 * channels) if channels else 0,
        "stderr": run.stderr,
    }


def wait_for_file(folder, name, timeout=30):
    path = os.path.join(folder, name)
    deadline = time.time() + timeout
    while time.time() < deadline:
        if os.path.exists(path) and not os.path.exists(path + ".crdownload"):
            with open(path, "rb") as f:
                data = f.read()
            if data:
                return data
        time.sleep(0.1)
    raise AssertionError(f"{name} was not downloaded within {timeout} s")


class Checks:
    def __init__(self):
        self.failures = []
        self.count = 0

    def expect(self, condition, what):
        self.count += 1
        if not condition:
            self.failures.append(what)
            print(f"FAIL {what}")


def card_of(driver, name):
    for card in driver.find_elements(By.CSS_SELECTOR, "#files .card"):
        if card.find_element(By.CSS_SELECTOR, ".name").text == name:
            return card
    raise AssertionError(f"no card for {name}")


def text_of(card, selector):
    return card.find_element(By.CSS_SELECTOR, selector).text.strip()


# Pixels drawn on a canvas (its background is the element's CSS, not drawn).
DRAWN_PIXELS = """
const canvas = arguments[0];
const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
let drawn = 0;
for (let i = 3; i < data.length; i += 4) if (data[i] !== 0) drawn++;
return [drawn, canvas.width, canvas.height];
"""


# Per lane of `lanes` and quarter of the width, above the time axis: the
# pixels drawn, and the quarter's width (what a bare centre line draws).
LANE_INK = """
const [canvas, lanes] = arguments;
const axis = 16 * (window.devicePixelRatio || 1);
const height = canvas.height - axis;
const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, height).data;
const out = [];
for (let lane = 0; lane < lanes; lane++) {
  for (let q = 0; q < 4; q++) {
    const x0 = Math.floor(q * canvas.width / 4), x1 = Math.floor((q + 1) * canvas.width / 4);
    let ink = 0;
    for (let y = Math.floor(lane * height / lanes); y < Math.floor((lane + 1) * height / lanes); y++)
      for (let x = x0; x < x1; x++) if (data[4 * (y * canvas.width + x) + 3] !== 0) ink++;
    out.push([ink, x1 - x0]);
  }
}
return out;
"""


# Pixels of a canvas in the waveform's colour.
WAVE_PIXELS = """
const canvas = arguments[0];
const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
let count = 0;
for (let i = 0; i < data.length; i += 4)
  if (data[i] === 0x1f && data[i + 1] === 0x5f && data[i + 2] === 0x99 && data[i + 3] === 255) count++;
return count;
"""


# Where (0..1 of the width) the accent-coloured playhead column is, or false.
PLAYHEAD = """
const canvas = arguments[0];
const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, 1).data;
for (let x = 0; x < canvas.width; x++) {
  const [r, g, b] = data.slice(4 * x, 4 * x + 3);
  if (r === 0xb3 && g === 0x4a && b === 0x12) return x / canvas.width;
}
return false;
"""


# Along the middle row of a damaged file's waveform: the last column of
# sound (wave colour) and the first tinted column, as shares of the width,
# and whether the tint reaches the right edge.
DAMAGED_SPAN = """
const canvas = arguments[0];
const axis = 16 * (window.devicePixelRatio || 1);
const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height - axis).data;
let lastWave = -1, firstTint = -1, tintedToEnd = true;
for (let x = 0; x < canvas.width; x++) {
  let wave = false, tint = false;
  for (let y = 0; y < canvas.height - axis; y++) {
    const i = 4 * (y * canvas.width + x);
    if (data[i + 3] === 255 && data[i] === 0x1f && data[i + 1] === 0x5f && data[i + 2] === 0x99) wave = true;
    else if (data[i + 3] > 0 && data[i + 3] < 255 && data[i] > data[i + 2] + 60) tint = true;  // reddish
  }
  if (wave) lastWave = x;
  if (tint && firstTint < 0) firstTint = x;
  if (x === canvas.width - 1) tintedToEnd = tint;
}
return {lastWave: lastWave / canvas.width, firstTint: firstTint / canvas.width, tintedToEnd};
"""


DROP_FILE = """
const [zone, base64, name] = arguments;
const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
const transfer = new DataTransfer();
transfer.items.add(new File([bytes], name));
for (const type of ["dragenter", "dragover", "drop"]) {
  zone.dispatchEvent(new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }));
}
"""


def convert_files(driver, streams):
    driver.find_element(By.ID, "file-input").send_keys("\n".join(streams))
    WebDriverWait(driver, 120).until(lambda d: d.execute_script(
        "const cards = [...document.querySelectorAll('#files .card')];"
        f"return cards.length >= {len(streams)} &&"
        " cards.every(c => ['ok', 'damaged', 'refused', 'error'].includes(c.dataset.status));"))


def long_stream(source, copies, out):
    """`source`'s records `copies` times over: a long stream made at once."""
    with open(source, "rb") as f:
        data = f.read()
    with open(out, "wb") as f:
        f.write(data[:188] + data[188:] * copies)
    return out


def wait_until(driver, script, timeout=60, *args):
    return WebDriverWait(driver, timeout).until(lambda d: d.execute_script(script, *args))


# The page's dedicated workers that are running (decoding or idle).
def worker_count(driver):
    targets = driver.execute_cdp_cmd("Target.getTargets", {})["targetInfos"]
    return sum(1 for t in targets if t["type"] == "worker")


# Status texts of a card as they change.
WATCH_STATUS = """
const card = arguments[0];
card.seen = [];
new MutationObserver(() => card.seen.push(card.querySelector('.status').textContent))
  .observe(card.querySelector('.status'), {childList: true, characterData: true, subtree: true});
"""


def format_duration(seconds):
    """As the page shows a duration: "4.00 s", "1:02.50 min"."""
    hundredths = int(seconds * 100 + 0.5)
    minutes, rest = divmod(hundredths, 6000)
    if minutes == 0:
        return f"{rest / 100:.2f} s"
    return f"{minutes}:{rest // 100:02d}.{rest % 100:02d} min"


def main():
    site_dir, tamrak, source_dir, output_dir = (os.path.abspath(a) for a in sys.argv[1:5])
    os.makedirs(output_dir, exist_ok=True)
    streams = {
        "demo.mio": os.path.join(source_dir, "examples", "demo.mio"),
        "e16_first_marker_1.mio": os.path.join(source_dir, "tests", "vectors", "e16_first_marker_1.mio"),
        "e01_lossless.mio": os.path.join(source_dir, "tests", "vectors", "e01_lossless.mio"),
    }
    scratch = tempfile.mkdtemp(prefix="tamrak-web-")
    downloads = os.path.join(scratch, "downloads")
    profile = os.path.join(scratch, "profile")
    os.makedirs(downloads)
    os.makedirs(profile)
    reference = {name: tamrak_reference(tamrak, path, scratch) for name, path in streams.items()}
    stop = re.search(r"decoding stopped at record (\d+) \(byte (\d+)\)",
                     reference["e16_first_marker_1.mio"]["stderr"])
    if not stop:
        sys.exit("browser_test: tamrak did not say where e16_first_marker_1.mio stopped")

    options = webdriver.ChromeOptions()
    options.binary_location = find_program("TAMRAK_CHROMIUM", ["chromium", "chromium-browser"])
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-default-apps", "--disable-extensions", "--mute-audio",
                 "--disable-dev-shm-usage",  # containers give /dev/shm little room
                 f"--user-data-dir={profile}", "--window-size=1000,1650"]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    options.add_experimental_option("prefs", {
        "download.default_directory": downloads,
        "download.prompt_for_download": False,
        "profile.default_content_setting_values.automatic_downloads": 1,
    })
    service = Service(find_program("TAMRAK_CHROMEDRIVER", ["chromedriver"]))
    here = os.path.dirname(os.path.abspath(__file__))
    probe = os.path.join(here, "probe_worker.js")
    site = Site(site_dir, extra={"/test/probe_worker.js": probe})
    elsewhere = Site(scratch, headers=False)  # must hear nothing from the page or its workers
    other = Site(scratch, headers=False, extra={
        "/other_origin.html": os.path.join(here, "other_origin.html"),
        "/other_origin.js": os.path.join(here, "other_origin.js"),
        "/demo.mio": streams["demo.mio"]})
    driver = webdriver.Chrome(service=service, options=options)
    checks = Checks()
    try:
        driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                               {"behavior": "allow", "downloadPath": downloads})
        driver.get(site.url)
        checks.expect(driver.title.startswith("Tamrak"), f"page title {driver.title!r}")
        # The service worker controls the page before any file is given, so
        # that the offline check below has the whole site cached.
        WebDriverWait(driver, 30).until(
            lambda d: d.execute_script("return navigator.serviceWorker.controller !== null"))

        # The drop zone is its label's box: shown, of a size to drop on, not hidden away.
        zone = driver.find_element(By.CSS_SELECTOR, "#drop-zone label")
        shown = driver.execute_script(
            "const s = getComputedStyle(arguments[0]); return s.visibility === 'visible' && s.opacity !== '0'", zone)
        checks.expect(zone.is_displayed() and shown and zone.size["height"] > 40 and zone.size["width"] > 200,
                      f"the drop zone is not visible: {zone.size}, visible {shown}")

        convert_files(driver, list(streams.values()))

        for name, ref in reference.items():
            card = card_of(driver, name)
            status = card.get_attribute("data-status")
            expected_status = {"demo.mio": "ok", "e16_first_marker_1.mio": "damaged",
                               "e01_lossless.mio": "refused"}[name]
            checks.expect(status == expected_status, f"{name}: status {status}")
            checks.expect(text_of(card, ".rate") == f"{ref['rate']:,} Hz",
                          f"{name}: rate {text_of(card, '.rate')!r}, tamrak {ref['rate']}")
            channels = {1: "1 (mono)", 2: "2 (stereo)"}[ref["channels"]]
            checks.expect(text_of(card, ".channels") == channels,
                          f"{name}: channels {text_of(card, '.channels')!r}")
            duration = format_duration(ref["frames"] / ref["rate"])
            checks.expect(text_of(card, ".duration") == duration,
                          f"{name}: duration {text_of(card, '.duration')!r}, tamrak {duration}")

            link = card.find_element(By.CSS_SELECTOR, ".download")
            wav_name = name[:-4] + ".wav"
            checks.expect(link.get_attribute("download") == wav_name, f"{name}: download name")
            link.click()
            data = wait_for_file(downloads, wav_name)
            checks.expect(hashlib.sha256(data).hexdigest() == ref["sha256"],
                          f"{name}: downloaded WAV differs from tamrak's")

            drawn, width, height = driver.execute_script(
                DRAWN_PIXELS, card.find_element(By.CSS_SELECTOR, ".waveform"))
            if ref["frames"] > 0:
                # More than the centre line: the waveform itself.
                checks.expect(drawn > 4 * width, f"{name}: waveform {drawn} pixels of {width}x{height}")
            else:
                checks.expect(drawn > 0, f"{name}: the empty waveform's line is not drawn")

        demo = card_of(driver, "demo.mio")
        checks.expect(text_of(demo, ".status") == "Converted", f"demo status {text_of(demo, '.status')!r}")
        # The waveform shows both channels over the whole length: ink in each
        # lane's every quarter, well beyond its centre line.
        lanes = driver.execute_script(LANE_INK, demo.find_element(By.CSS_SELECTOR, ".waveform"), 2)
        checks.expect(all(ink > 3 * quarter for ink, quarter in lanes),
                      f"waveform ink per lane and quarter {lanes}")
        duration = WebDriverWait(driver, 30).until(lambda d: d.execute_script(
            "const a = arguments[0]; return a.readyState >= 1 ? a.duration : false;",
            demo.find_element(By.CSS_SELECTOR, ".player")))
        checks.expect(abs(duration - reference["demo.mio"]["frames"] / 44100) < 1e-3,
                      f"player duration {duration}")

        # Click-to-seek: a click in the waveform's middle plays from the
        # middle, and the playhead is drawn there in the accent colour.
        wave = demo.find_element(By.CSS_SELECTOR, ".waveform")
        driver.execute_script(
            "const c = arguments[0], box = c.getBoundingClientRect();"
            "c.dispatchEvent(new MouseEvent('click', {clientX: box.left + box.width / 2,"
            " clientY: box.top + 10, bubbles: true}));", wave)
        at = wait_until(driver, "const p = arguments[0]; return p.currentTime > 0 ? p.currentTime : false;", 10,
                        demo.find_element(By.CSS_SELECTOR, ".player"))
        checks.expect(abs(at - 2.0) < 0.05, f"a click in the middle of a 4 s waveform seeks to {at} s")
        head = wait_until(driver, PLAYHEAD, 10, wave)
        checks.expect(abs(head - 0.5) < 0.01, f"the playhead is drawn at {head} of the width")

        damaged = card_of(driver, "e16_first_marker_1.mio")
        # Drawn at its true length against the length it claims: sound up to
        # the decoded share of the width, the claimed rest tinted, no sound there.
        drawn = driver.execute_script(DAMAGED_SPAN, damaged.find_element(By.CSS_SELECTOR, ".waveform"))
        checks.expect(drawn["lastWave"] < drawn["firstTint"] and 0.2 < drawn["firstTint"] < 0.8 and
                      drawn["tintedToEnd"], f"the damaged file's waveform: {drawn}")
        where = f"decoding stopped at record {stop.group(1)} (byte {stop.group(2)})"
        details = damaged.find_element(By.CSS_SELECTOR, ".problem").get_attribute("textContent")
        checks.expect(details == where, f"damaged details {details!r}, expected {where!r}")
        checks.expect(text_of(damaged, ".status").startswith("Damaged: the WAV holds the first "),
                      f"damaged status line {text_of(damaged, '.status')!r}")
        checks.expect(damaged.find_element(By.CSS_SELECTOR, ".player").is_displayed(),
                      "the damaged file's player is gone")
        refused = card_of(driver, "e01_lossless.mio")
        details = refused.find_element(By.CSS_SELECTOR, ".problem").get_attribute("textContent")
        checks.expect(details == "lossless stream", f"refused details {details!r}")
        checks.expect(not refused.find_element(By.CSS_SELECTOR, ".player").is_displayed(),
                      "a WAV without samples has no player")

        # Every status line is a live region, every control has a name.
        live = driver.execute_script(
            "return [...document.querySelectorAll('.card .status')].every(s => s.getAttribute('aria-live') === 'polite')"
            " && [...document.querySelectorAll('.card progress')].every(p => p.getAttribute('aria-label'))")
        checks.expect(live, "status lines are live regions and progress bars are labelled")
        focus = driver.execute_script(
            "const i = document.getElementById('file-input'); i.focus(); return document.activeElement === i"
            " && i.labels.length === 1;")
        checks.expect(focus, "the file input takes the keyboard focus and has a label")

        driver.find_element(By.ID, "save-all").click()
        archive = wait_for_file(downloads, "tamrak-wav.zip")
        with open(os.path.join(scratch, "all.zip"), "wb") as f:
            f.write(archive)
        with zipfile.ZipFile(os.path.join(scratch, "all.zip")) as z:
            checks.expect(z.testzip() is None, "archive CRCs")
            members = {m: hashlib.sha256(z.read(m)).hexdigest() for m in z.namelist()}
        expected_members = {name[:-4] + ".wav": ref["sha256"] for name, ref in reference.items()}
        checks.expect(members == expected_members, f"archive members {sorted(members)}")

        top = "document.activeElement.blur(); window.scrollTo(0, 0);"
        driver.execute_script(top)
        driver.save_screenshot(os.path.join(output_dir, "web_page.png"))
        driver.set_window_size(390, 1500)
        time.sleep(0.5)  # the waveforms are redrawn for the new width
        driver.execute_script(top)
        fits = driver.execute_script("return document.documentElement.scrollWidth <= window.innerWidth")
        checks.expect(fits, "the page is wider than a phone screen")
        driver.save_screenshot(os.path.join(output_dir, "web_page_phone.png"))

        # A file dropped on the drop zone (a drop event carrying the demo's bytes).
        with open(streams["demo.mio"], "rb") as f:
            demo_base64 = base64.b64encode(f.read()).decode()
        driver.execute_script(DROP_FILE, driver.find_element(By.ID, "drop-zone"), demo_base64, "dropped.mio")
        WebDriverWait(driver, 60).until(lambda d: d.execute_script(
            "return [...document.querySelectorAll('#files .card')].some(c =>"
            " c.querySelector('.name').textContent === 'dropped.mio' && c.dataset.status === 'ok')"))
        dropped = card_of(driver, "dropped.mio")
        dropped.find_element(By.CSS_SELECTOR, ".download").click()
        data = wait_for_file(downloads, "dropped.wav")
        checks.expect(hashlib.sha256(data).hexdigest() == reference["demo.mio"]["sha256"],
                      "the dropped file's WAV differs from tamrak's")

        # Inputs that are no MIO stream: said so, nothing to save, no facts.
        junk = {"notes.mio": b"hello\n" * 40, "empty.mio": b"",
                "picture.mio": b"\x89PNG\r\n\x1a\n" + bytes(3000)}
        for name, data in junk.items():
            with open(os.path.join(scratch, name), "wb") as f:
                f.write(data)
        with open(os.path.join(scratch, "sparse.mio"), "wb") as f:
            f.truncate(2 << 30)
        junk["sparse.mio"] = None
        convert_files(driver, [os.path.join(scratch, name) for name in junk])
        for name in junk:
            card = card_of(driver, name)
            checks.expect(text_of(card, ".status").startswith("Not a MIO stream"),
                          f"{name}: status {text_of(card, '.status')!r}")
            checks.expect(not card.find_element(By.CSS_SELECTOR, ".download").is_displayed(),
                          f"{name}: a Save button for a file that is no MIO stream")
            checks.expect(text_of(card, ".channels") == "–", f"{name}: channels {text_of(card, '.channels')!r}")

        # A long stream: facts and a moving progress before it ends, no Save
        # button while it decodes; cancelling it ends its worker.
        long_path = long_stream(streams["demo.mio"], 600, os.path.join(scratch, "long.mio"))
        driver.find_element(By.ID, "file-input").send_keys(long_path)
        card = wait_until(driver, "return [...document.querySelectorAll('#files .card')].find(c =>"
                          " c.querySelector('.name').textContent === 'long.mio')")
        driver.execute_script(WATCH_STATUS, card)
        wait_until(driver, "return /Decoding… [1-9]0%/.test(arguments[0].querySelector('.status').textContent)",
                   60, card)
        checks.expect(text_of(card, ".duration") == "40:00.00 min" and text_of(card, ".rate") == "44,100 Hz",
                      f"facts while decoding: {text_of(card, '.rate')!r}, {text_of(card, '.duration')!r}")
        checks.expect(not card.find_element(By.CSS_SELECTOR, ".download").is_displayed(),
                      "a Save button shows while the file decodes")
        # The waveform grows while the file decodes.
        live = driver.execute_script(WAVE_PIXELS, card.find_element(By.CSS_SELECTOR, ".waveform"))
        checks.expect(live > 0, "no waveform drawn while the file decodes")
        before = worker_count(driver)
        card.find_element(By.CSS_SELECTOR, ".cancel").click()
        wait_until(driver, "return arguments[0].dataset.status === 'cancelled'", 10, card)
        seen = driver.execute_script("return arguments[0].seen", card)
        percents = [int(m.group(1)) for m in (re.match(r"Decoding… (\d+)%", t) for t in seen) if m]
        checks.expect(len(set(percents)) >= 2 and percents == sorted(percents), f"progress seen: {seen}")
        time.sleep(0.5)
        checks.expect(worker_count(driver) == before - 1,
                      f"cancel left its worker running ({before} workers, then {worker_count(driver)})")
        # "Clear list" stops what runs: two long files (both decoding where the
        # page has two workers or more, one waiting where it has one), every
        # worker ended.
        copies = []
        for k in (2, 3):
            copies.append(os.path.join(scratch, f"long{k}.mio"))
            shutil.copy(long_path, copies[-1])
        running = driver.execute_script(
            "return Math.min(2, Math.max(1, Math.min(4, (navigator.hardwareConcurrency || 2) - 1)))")
        driver.find_element(By.ID, "file-input").send_keys("\n".join(copies))
        wait_until(driver, "return [...document.querySelectorAll('#files .card')]"
                   ".filter(c => /Decoding… [1-9]0%/.test(c.querySelector('.status').textContent)).length"
                   " === arguments[0]", 60, running)
        before = worker_count(driver)
        driver.find_element(By.ID, "clear").click()
        time.sleep(0.5)
        after = worker_count(driver)
        # Clear ends the idle workers too (their heaps may hold the last WAV's parts).
        checks.expect(before >= running and after == 0,
                      f"Clear left workers running ({before} workers, then {after})")
        checks.expect(driver.execute_script("return document.querySelectorAll('#files .card').length") == 0,
                      "Clear left cards")

        # The policy binds the document and the workers, also where only the
        # service worker adds it ("bare": the server sends no header).
        target = elsewhere.url + "leak"
        reached = driver.execute_async_script(
            "const done = arguments[1]; fetch(arguments[0], {mode: 'no-cors'}).then(() => done('reached'),"
            " () => done('blocked'));", target)
        checks.expect(reached == "blocked", f"the page reached another origin: {reached}")
        for query in ("", "bare&"):
            reached = driver.execute_async_script(
                "const done = arguments[1]; const w = new Worker(arguments[0]); w.onmessage = (e) => done(e.data);"
                " w.onerror = () => done('did not load');",
                f"/test/probe_worker.js?{query}target={target}")
            checks.expect(reached == "blocked", f"a worker ({query or 'headers'}) reached another origin: {reached}")

        # A decoding worker that cannot load fails its files instead of leaving them waiting.
        site.broken = {"/worker.js"}
        driver.refresh()
        wait_until(driver, "return document.readyState === 'complete'", 30)
        convert_files(driver, [streams["demo.mio"], streams["e01_lossless.mio"]])
        for name in ("demo.mio", "e01_lossless.mio"):
            card = card_of(driver, name)
            checks.expect(card.get_attribute("data-status") == "error" and
                          text_of(card, ".status").startswith("Failed"),
                          f"{name} with no decoding worker: {card.get_attribute('data-status')}, "
                          f"{text_of(card, '.status')!r}")
        site.broken = set()
        driver.refresh()
        wait_until(driver, "return document.readyState === 'complete'", 30)

        # A page of another origin uses the module (CORS headers on the site).
        driver.get(f"{other.url}other_origin.html?site={site.url}")
        findings = wait_until(driver, "return window.findings || null", 60)
        demo_sha = reference["demo.mio"]["sha256"]
        checks.expect(findings.get("error") is None, f"the other origin's page failed: {findings.get('error')}")
        checks.expect(findings.get("page") == {"status": "ok", "sha256": demo_sha, "progress": 1},
                      f"decode() on another origin: {findings.get('page')}")
        checks.expect(findings.get("wasmBytes") == demo_sha, "decode() with the module's bytes")
        checks.expect(findings.get("worker") == {"status": "ok", "sha256": demo_sha, "headDuration": 4},
                      f"TamrakWorker on another origin: {findings.get('worker')}")
        checks.expect(findings.get("workerInfo") == {"status": "ok", "duration": 4, "records": 3},
                      f"TamrakWorker.info on another origin: {findings.get('workerInfo')}")
        checks.expect(findings.get("aborted") == "AbortError" and findings.get("afterAbort") == "ok",
                      f"abort in a worker: {findings.get('aborted')}, then {findings.get('afterAbort')}")
        audio = findings.get("audioBuffer") or {}
        checks.expect(audio.get("channels") == 2 and audio.get("frames") == reference["demo.mio"]["frames"]
                      and audio.get("first") == audio.get("sample"), f"AudioBuffer {audio}")
        driver.get(site.url)
        wait_until(driver, "return navigator.serviceWorker.controller !== null", 30)
        checks.expect(elsewhere.paths == [], f"another origin was reached: {elsewhere.paths}")

        outside = driver.execute_script(
            "return performance.getEntriesByType('resource').map(e => e.name)"
            ".filter(u => !u.startsWith(location.origin + '/'))")
        checks.expect(outside == [], f"requests outside the site: {outside}")
        unknown = sorted(set(site.paths) - SITE_FILES - {"/test/probe_worker.js"})
        checks.expect(unknown == [], f"requests for other paths: {unknown}")

        # Offline: the server is gone, the service worker serves the page.
        site.stop()
        site = None
        driver.refresh()
        WebDriverWait(driver, 30).until(
            lambda d: d.execute_script("return document.readyState === 'complete'"))
        convert_files(driver, [streams["demo.mio"]])
        offline = card_of(driver, "demo.mio")
        checks.expect(offline.get_attribute("data-status") == "ok" and
                      text_of(offline, ".duration") == format_duration(reference["demo.mio"]["frames"] / 44100),
                      "offline conversion of the demo")
    finally:
        driver.quit()
        for server in (site, elsewhere, other):
            if server is not None:
                server.stop()
        shutil.rmtree(scratch, ignore_errors=True)

    passed = checks.count - len(checks.failures)
    print(f"web page: {passed} passed, {len(checks.failures)} failed")
    sys.exit(1 if checks.failures else 0)


if __name__ == "__main__":
    main()
