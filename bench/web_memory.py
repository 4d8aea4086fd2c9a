#!/usr/bin/python3
"""The browser's memory converting long files in the page: peak and after "Clear list".

Loads SITE_DIR's page in a headless Chromium (chromedriver), gives it each
STREAM in turn through the file input, and samples the proportional set
size (PSS, from /proc/PID/smaps_rollup) of all of Chromium's processes every
50 ms, and the page's longest main-thread task (long tasks, over 50 ms): the peak while it converts, against the WAV's size (the goal: at
most the WAV once plus 150 MB over the idle page), and what is left 3 s
3 s and 30 s after "Clear list" over the idle page, and once more after the page's
garbage collector has run (window.gc, with --expose-gc). Not a test: figures for the record.

With --check, each download is also compared with tamrak's WAV (after the
peak is taken; the figures after Clear then count what the download keeps).

Usage: bench/web_memory.py [--check] SITE_DIR STREAM...
(bench/web_memory.sh makes the 600 s and 60 min music streams and runs it.)
"""

import functools
import hashlib
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait


def digest(path):
    sha = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            sha.update(block)
    return sha.hexdigest()


def download_matches(driver, downloads, reference):
    """Whether the card's download is `reference`, byte for byte."""
    link = driver.find_element(By.CSS_SELECTOR, "#files .card .download")
    saved = os.path.join(downloads, link.get_attribute("download"))
    link.click()
    while not os.path.exists(saved) or os.path.exists(saved + ".crdownload"):
        time.sleep(0.2)
    same = digest(saved) == digest(reference)
    os.remove(saved)
    return same


def descendants(pid):
    out = []
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            continue
        children.setdefault(parent, []).append(int(entry))
    todo = [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def pss(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1]) * 1024
        except OSError:
            pass
    return total


class Sampler:
    def __init__(self, root):
        self.root = root
        self.peak = 0
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while self.running:
            self.peak = max(self.peak, pss(descendants(self.root)))
            time.sleep(0.05)

    def stop(self):
        self.running = False
        self.thread.join()
        return self.peak


def main():
    check = sys.argv[1] == "--check"
    site_dir, streams = sys.argv[1 + check], sys.argv[2 + check:]
    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

    handler = functools.partial(Quiet, directory=site_dir)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    profile = tempfile.mkdtemp(prefix="tamrak-memory-")
    options = webdriver.ChromeOptions()
    downloads = os.path.join(profile, "downloads")
    os.makedirs(downloads)
    options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                              "download.prompt_for_download": False})
    options.binary_location = shutil.which("chromium") or shutil.which("chromium-browser")
    for flag in ["--headless", "--disable-gpu", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--no-first-run", "--mute-audio",
                 "--disable-dev-shm-usage", "--js-flags=--expose-gc", f"--user-data-dir={profile}"]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    service = Service(shutil.which("chromedriver"))
    driver = webdriver.Chrome(service=service, options=options)
    mb = lambda n: f"{n / 1e6:.0f} MB"
    try:
        driver.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
        driver.get(f"http://127.0.0.1:{server.server_address[1]}/")
        # Warmed up: a short file converted and cleared, so that the idle
        # page has its workers and compiled modules.
        driver.find_element(By.ID, "file-input").send_keys(os.path.abspath("examples/demo.mio"))
        WebDriverWait(driver, 60).until(lambda d: d.execute_script(
            "const c = document.querySelector('#files .card'); return c && c.dataset.status === 'ok'"))
        driver.find_element(By.ID, "clear").click()
        driver.execute_script("window.gc()")
        # The page's longest task on its main thread while a file converts.
        driver.execute_script("window.longest = 0; new PerformanceObserver((list) => {"
                              " for (const e of list.getEntries()) window.longest = Math.max(window.longest, e.duration);"
                              "}).observe({type: 'longtask'});")
        time.sleep(2)
        for stream in streams:
            driver.execute_script("window.gc()")
            time.sleep(1)
            idle = pss(descendants(service.process.pid))
            out = subprocess.run(["build/release/tamrak", stream, os.path.join(profile, "ref.wav")],
                                 capture_output=True)
            wav = os.path.getsize(os.path.join(profile, "ref.wav")) if out.returncode == 0 else 0
            driver.execute_script("window.longest = 0")
            sampler = Sampler(service.process.pid)
            start = time.time()
            driver.find_element(By.ID, "file-input").send_keys(os.path.abspath(stream))
            WebDriverWait(driver, 3600, poll_frequency=0.2).until(lambda d: d.execute_script(
                "const c = [...document.querySelectorAll('#files .card')];"
                "return c.length > 0 && c.every(x => ['ok', 'damaged', 'refused', 'error']"
                ".includes(x.dataset.status));"))
            seconds = time.time() - start
            status = driver.execute_script(
                "return document.querySelector('#files .card').dataset.status")
            longest = driver.execute_script("return window.longest")
            time.sleep(1)
            peak = sampler.stop()
            if check:
                same = download_matches(driver, downloads, os.path.join(profile, "ref.wav"))
            driver.find_element(By.ID, "clear").click()
            time.sleep(3)
            left = pss(descendants(service.process.pid))
            time.sleep(27)
            later = pss(descendants(service.process.pid))
            driver.execute_script("window.gc()")
            time.sleep(2)
            collected = pss(descendants(service.process.pid))
            print(f"{os.path.basename(stream)}: {status} in {seconds:.1f} s (longest task on the page's "
                  f"thread {longest:.0f} ms); WAV {mb(wav)}, "
                  f"{'' if not check else 'the same as tamrak' if same else 'DIFFERENT from tamrak'}; "
                  f"idle page {mb(idle)}; peak {mb(peak)} (+{mb(peak - idle)} over idle, "
                  f"goal +{mb(wav + 150e6)}); after Clear +{mb(left - idle)} over idle (3 s), "
                  f"+{mb(later - idle)} (30 s), "
                  f"+{mb(collected - idle)} once the page has collected its garbage")
    finally:
        driver.quit()
        server.shutdown()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    main()
