#!/usr/bin/python3
"""The web page in a real browser: Debian's Chromium, headless, driven by Selenium.

The page is opened from file:// as a user would open the installed copy. What it
offers for download is compared with `ploverix meta` on the same input and the
same options (those the page itself shows as its command line): the JSON and
CSV key by key, numbers within 1e-12 relative, the text and every SVG byte for
byte. A malformed file must show the command line's message; no request may
leave the page after it is loaded; a 10,000-study file must not block the
page's thread for more than 100 ms at a time.

    page_test.py --page DIR --ploverix BIN --data DIR --example FILE [unittest args]

Exits 77 (skipped) when the browser or its driver is missing.
"""
import argparse
import csv
import io
import json
import math
import os
import random
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select, WebDriverWait
except ImportError:
    print("page_test: python3-selenium is not installed; skipped")
    sys.exit(77)

ARGS = None  # the command line's settings, parsed in main()
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
RELATIVE = 1e-12
# The REML estimate reports how often it evaluated the score: a scan of about
# 160 points, then a root finder that runs to the last bit, whose count follows
# the C library's last bits (WebAssembly's is not glibc). A count, not a
# statistic: it may differ by this much.
ITERATIONS_SLACK = 10


def start_browser(profile, downloads):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--window-size=1280,1000", f"--user-data-dir={profile}"):
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
    return driver


class PageCase(unittest.TestCase):
    """A fresh browser profile and download folder for each test class."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="ploverix-web-")
        cls.downloads = os.path.join(cls.work, "downloads")
        os.mkdir(cls.downloads)
        cls.driver = start_browser(os.path.join(cls.work, "profile"), cls.downloads)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.work, ignore_errors=True)

    def open_page(self):
        self.driver.get("file://" + os.path.join(ARGS.page, "index.html"))
        self.driver.get_log("performance")  # what loading the page did, read by no_network_test
        WebDriverWait(self.driver, 60).until(lambda d: d.find_element(By.ID, "run").is_enabled())

    def element(self, id_):
        return self.driver.find_element(By.ID, id_)

    def load_file(self, path):
        self.element("file").send_keys(path)
        WebDriverWait(self.driver, 10).until(
            lambda d: d.find_element(By.ID, "file-name").text == os.path.basename(path))

    def choose(self, settings):
        """settings: element id -> True (tick a box) or a value (of a list or a field)."""
        for id_, value in settings.items():
            element = self.element(id_)
            if value is True:
                if not element.is_selected():
                    element.click()
            elif element.tag_name == "select":
                Select(element).select_by_value(value)
            else:
                element.clear()
                element.send_keys(value)

    def analyse(self, timeout=120):
        status = self.element("status")
        self.element("run").click()
        WebDriverWait(self.driver, timeout).until(
            lambda d: status.text.startswith("Done") or status.text.startswith("Stopped"))
        return status.text

    def download(self, link_id):
        link = self.element(link_id)
        name = link.get_attribute("download")
        path = os.path.join(self.downloads, name)
        if os.path.exists(path):
            os.remove(path)
        link.click()
        deadline = time.time() + 30
        while time.time() < deadline:
            if os.path.exists(path) and not os.path.exists(path + ".crdownload"):
                with open(path, "rb") as f:
                    return f.read()
            time.sleep(0.05)
        self.fail(f"{name} was not downloaded")

    def page_command(self):
        """The options the page shows as its command line, and the file name
        that follows them after `--`."""
        words = shlex.split(self.element("command").text)
        self.assertEqual(words[:2], ["ploverix", "meta"])
        self.assertEqual(words[-2], "--")
        return words[2:-2], words[-1]


def run_cli(options, folder, name, out):
    """ploverix meta with the page's options on the file `name` in `folder`:
    every format and both figures into the folder `out`."""
    outputs = {}
    for fmt in ("json", "csv", "text"):
        path = os.path.join(out, f"results.{fmt}")
        extra = ["--forest", os.path.join(out, "forest.svg"), "--funnel", os.path.join(out, "funnel.svg")] \
            if fmt == "json" else []
        done = subprocess.run([ARGS.ploverix, "meta", *options, "--format", fmt, "-o", path, *extra, name],
                              cwd=folder, capture_output=True, text=True)
        if done.returncode != 0:
            raise AssertionError(f"ploverix meta failed: {done.stderr}")
        with open(path, "rb") as f:
            outputs[fmt] = f.read()
    for figure in ("forest", "funnel"):
        with open(os.path.join(out, f"{figure}.svg"), "rb") as f:
            outputs[figure] = f.read()
    return outputs


def close(a, b):
    if isinstance(a, float) or isinstance(b, float):
        if isinstance(a, (int, float)) and isinstance(b, (int, float)) and not isinstance(a, bool):
            if math.isnan(a) or math.isnan(b):
                return math.isnan(a) and math.isnan(b)
            return a == b or abs(a - b) <= RELATIVE * max(abs(a), abs(b))
    return a == b


def json_differences(page, cli, where="$"):
    """Every key and element; numbers within RELATIVE, everything else equal."""
    number = (int, float)
    if isinstance(cli, bool) or isinstance(page, bool) or not isinstance(cli, number) \
            or not isinstance(page, number):
        if type(page) is not type(cli):
            return [f"{where}: page {page!r}, command line {cli!r}"]
    if isinstance(cli, dict):
        if list(page.keys()) != list(cli.keys()):
            return [f"{where}: page keys {list(page.keys())}, command line keys {list(cli.keys())}"]
        return [d for key in cli for d in json_differences(page[key], cli[key], f"{where}.{key}")]
    if isinstance(cli, list):
        if len(page) != len(cli):
            return [f"{where}: page {len(page)} elements, command line {len(cli)}"]
        return [d for i, (p, c) in enumerate(zip(page, cli)) for d in json_differences(p, c, f"{where}[{i}]")]
    if where.endswith(".iterations") and isinstance(cli, int) and isinstance(page, int):
        return [] if abs(page - cli) <= ITERATIONS_SLACK else [f"{where}: page {page}, command line {cli}"]
    return [] if close(page, cli) else [f"{where}: page {page!r}, command line {cli!r}"]


def compare_json(test, page, cli):
    differences = json_differences(page, cli)
    test.assertEqual(differences, [], f"{len(differences)} values differ")


def compare_csv(test, page, cli):
    page_rows = list(csv.reader(io.StringIO(page.decode())))
    cli_rows = list(csv.reader(io.StringIO(cli.decode())))
    test.assertEqual(len(page_rows), len(cli_rows))
    for r, (p_row, c_row) in enumerate(zip(page_rows, cli_rows)):
        test.assertEqual(len(p_row), len(c_row), f"CSV row {r + 1}")
        for c, (p, q) in enumerate(zip(p_row, c_row)):
            try:
                same = close(float(p), float(q)) if p != q else True
            except ValueError:
                same = p == q
            test.assertTrue(same, f"CSV row {r + 1} field {c + 1}: page {p!r}, command line {q!r}")


class MatchesCommandLine(PageCase):
    """The page's downloads equal the command line's outputs."""

    # (input: a file of tests/cli/data or "example", the page's choices)
    CASES = [
        ("casp8.txt", {"tau2": "REML", "hksj": True, "hwe": True, "leave-one-out": True}),
        ("example", {"tau2": "REML", "hksj": True, "hwe": True, "leave-one-out": True}),
        ("simulated30.txt", {"tau2": "PM", "zero-add": "0.5", "model": "all", "egger": True, "begg": True,
                             "subgroup": True, "cumulative": True, "order-by": "year", "trim-fill": True,
                             "mh": True, "exclude-hwe": True}),
        ("simulated30.txt", {"tau2": "REML", "hksj": True, "model": "dominant", "hwe": True, "subgroup": True,
                             "cumulative": True, "order-by": "year", "leave-one-out": True}),
        ("casp8-country.txt", {"subgroup": True, "level": "90", "genotypes": "3", "groups": "2"}),
    ]

    def test_every_download_equals_the_command_line(self):
        for name, settings in self.CASES:
            with self.subTest(input=name, settings=settings):
                self.open_page()
                if name == "example":
                    self.element("example").click()
                    folder = os.path.dirname(ARGS.example)
                else:
                    folder = ARGS.data
                    self.load_file(os.path.join(folder, name))
                self.choose(settings)
                self.assertTrue(self.analyse().startswith("Done"), self.element("error-message").text)
                options, shown = self.page_command()
                self.assertEqual(shown, os.path.basename(ARGS.example) if name == "example" else name)
                with tempfile.TemporaryDirectory() as out:
                    cli = run_cli(options, folder, shown, out)
                    compare_json(self, json.loads(self.download("download-json")), json.loads(cli["json"]))
                    compare_csv(self, self.download("download-csv"), cli["csv"])
                    self.assertEqual(self.download("download-text"), cli["text"])
                    self.assertEqual(self.download("download-forest"), cli["forest"])
                    self.assertEqual(self.download("download-funnel"), cli["funnel"])
                # The summary on the page is the report's own.
                report = json.loads(cli["json"])
                first = self.driver.find_elements(By.CSS_SELECTOR, "#studies tr")[1]
                self.assertEqual(first.find_elements(By.TAG_NAME, "td")[0].text, report["studies"][0]["label"])


class Grid(PageCase):
    """Tables typed in the grid: the same results as the file they stand for."""

    ROWS = [("Lee 2004", "Asian", [80, 45, 10, 70, 52, 18]),
            ('O"Neil', "European", [120, 95, 21, 88, 102, 35]),
            ("Kim", "Asian", [60, 52, 9, 58, 50, 11]),
            ("Smith; Jones", "European", [45, 38, 12, 30, 41, 19])]
    FILE = ('"Lee 2004" Asian 80 45 10 70 52 18\n"O""Neil" European 120 95 21 88 102 35\n'
            'Kim Asian 60 52 9 58 50 11\n"Smith; Jones" European 45 38 12 30 41 19\n')

    def test_typed_tables_equal_their_file(self):
        self.open_page()
        self.choose({"subgroup": True, "tau2": "REML"})
        self.element("tab-grid").click()
        for _ in range(len(self.ROWS) - 1):
            self.element("grid-add").click()
        rows = self.driver.find_elements(By.CSS_SELECTOR, "#grid tr")[1:]
        self.assertEqual(len(rows), len(self.ROWS))
        for row, (label, subgroup, counts) in zip(rows, self.ROWS):
            for field, value in zip(row.find_elements(By.TAG_NAME, "input"), [label, subgroup, *counts]):
                field.send_keys(str(value))
        self.assertTrue(self.analyse().startswith("Done: 4 studies"), self.element("error-message").text)
        options, name = self.page_command()
        self.assertEqual(name, "FILE")
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "typed.txt"), "w") as f:
                f.write(self.FILE)
            with tempfile.TemporaryDirectory() as out:
                cli = run_cli(options, folder, "typed.txt", out)
        page = json.loads(self.download("download-json"))
        expected = json.loads(cli["json"])
        self.assertEqual(page.pop("source"), "pasted text")
        expected.pop("source")
        compare_json(self, page, expected)
        self.assertEqual(self.download("download-forest"), cli["forest"])


class MalformedFile(PageCase):
    """A file the reader refuses: the command line's message, the line shown."""

    # (file content, the line the error is on)
    CASES = [
        (b"# two studies\nA 1 2 3 4 5 6\nB 1 2 x 4 5 6\n", 3),
        (b"A 1 2 3 4 5 6\r\nB 1 2 3 4 5\r\n", 2),
        (b"A 1 2 3 4 5 -6\n", 1),
        (b"A 1 2 3 4 5 6\nB\xff 1 2 3 4 5 6\n", 2),  # not UTF-8: the file's bytes reach the engine
    ]

    def test_the_command_lines_message_and_the_line(self):
        for content, line in self.CASES:
            with self.subTest(content=content):
                with tempfile.TemporaryDirectory() as folder:
                    path = os.path.join(folder, "bad.txt")
                    with open(path, "wb") as f:
                        f.write(content)
                    self.open_page()
                    self.load_file(path)
                    self.assertTrue(self.analyse().startswith("Stopped (exit status 65)"))
                    options, name = self.page_command()
                    done = subprocess.run([ARGS.ploverix, "meta", *options, name], cwd=folder,
                                          capture_output=True, text=True)
                self.assertEqual(done.returncode, 65)
                self.assertEqual(self.element("error-message").text, done.stderr.rstrip("\n"))
                # The line, its number before it, the character at the
                # message's column marked (a blank marked past the line's end).
                column = int(done.stderr.split(":")[3])
                text = content.decode("utf-8", errors="replace").split("\n")[line - 1].rstrip("\r")
                shown = self.element("error-line").get_attribute("textContent")
                self.assertEqual(shown, f"{line}: {text}" + (" " if column > len(text) else ""))
                marked = self.element("error-line").find_element(By.TAG_NAME, "mark")
                self.assertEqual(marked.get_attribute("textContent"), (text + " ")[column - 1])
                self.assertTrue(self.element("results").get_attribute("hidden") is not None)


class HostileFileName(PageCase):
    """A file whose name reads as an option or as shell syntax: the page's
    command, run by a POSIX shell as shown, reads that file and nothing else."""

    NAMES = ["--output=studies.txt", "-o", "it's here.txt", "$(touch made).txt", "`touch made`;x.txt",
             "a\\b \"c\".txt"]

    def test_the_shown_command_reads_the_file(self):
        with open(os.path.join(ARGS.data, "casp8.txt"), "rb") as f:
            content = f.read()
        for name in self.NAMES:
            with self.subTest(name=name):
                with tempfile.TemporaryDirectory() as folder:
                    with open(os.path.join(folder, name), "wb") as f:
                        f.write(content)
                    self.open_page()
                    self.load_file(os.path.join(folder, name))
                    self.assertTrue(self.analyse().startswith("Done"), self.element("error-message").text)
                    shown = self.element("command").get_attribute("textContent")
                    options, file = self.page_command()
                    self.assertEqual(file, name)
                    # The program's own path, quoted, in place of "ploverix".
                    command = shlex.quote(ARGS.ploverix) + shown[len("ploverix"):]
                    done = subprocess.run(["/bin/sh", "-c", command], cwd=folder, capture_output=True)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertEqual(done.stdout, self.download("download-text"))
                    self.assertEqual(sorted(os.listdir(folder)), [name])

    def test_command_line_quotes_every_name(self):
        """The page's own function, name by name: what a shell makes of it."""
        self.open_page()
        for name in [*self.NAMES, "-", "new\nline.txt", "\u674e.txt", ""]:
            with self.subTest(name=name):
                text = self.driver.execute_script(
                    "return commandLine(['--tau2', 'REML', '--order-by', arguments[1]], arguments[0]);",
                    name, "year of it")
                words = shlex.split(text)
                expected = name if name not in ("", "-") else ("FILE" if name == "" else "./-")
                self.assertEqual(words, ["ploverix", "meta", "--tau2", "REML", "--order-by", "year of it", "--",
                                         expected])


def requests(performance_log):
    """The URLs of every request the browser's network domain saw."""
    urls = []
    for entry in performance_log:
        message = json.loads(entry["message"])["message"]
        if message["method"] == "Network.requestWillBeSent":
            urls.append(message["params"]["request"]["url"])
        elif message["method"] == "Network.webSocketCreated":
            urls.append(message["params"]["url"])
    return urls


class NoNetwork(PageCase):
    """Loading and using the page: files of the page only, then nothing that leaves it."""

    def test_no_request_after_load(self):
        self.driver.get("about:blank")
        self.driver.get_log("performance")  # the browser's own start (its new-tab page)
        self.driver.get("file://" + os.path.join(ARGS.page, "index.html"))
        WebDriverWait(self.driver, 60).until(lambda d: d.find_element(By.ID, "run").is_enabled())
        loading = requests(self.driver.get_log("performance"))
        for url in loading:
            self.assertTrue(url.startswith("file://" + ARGS.page) or url.startswith(("blob:", "data:")), url)
        self.load_file(os.path.join(ARGS.data, "casp8.txt"))
        self.choose({"tau2": "REML", "hwe": True, "leave-one-out": True, "egger": True})
        self.assertTrue(self.analyse().startswith("Done"))
        self.download("download-json")
        self.driver.find_element(By.CSS_SELECTOR, "#report-details summary").click()
        after = requests(self.driver.get_log("performance"))
        # blob: URLs are the page's own memory (the worker, the figures, the
        # downloads), never a request to anyone.
        leaving = [url for url in after if not url.startswith("blob:")]
        self.assertEqual(leaving, [])


class LargeFile(PageCase):
    """10,000 studies: the page's thread never blocked for more than 100 ms."""

    def test_the_page_stays_responsive(self):
        rng = random.Random(23)
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "large.txt")
            with open(path, "w") as f:
                for i in range(10000):
                    counts = [rng.randint(20, 400) for _ in range(6)]
                    f.write(f"S{i + 1:05d} " + " ".join(map(str, counts)) + "\n")
            self.open_page()
            self.load_file(path)
            self.choose({"tau2": "REML", "hwe": True, "egger": True})
            # The main thread's tasks as the browser times them (long tasks:
            # those above 50 ms), proven to be seen by one of 150 ms first.
            self.driver.execute_script("""
                window.__longest = 0;
                new PerformanceObserver((list) => {
                  for (const e of list.getEntries()) window.__longest = Math.max(window.__longest, e.duration);
                }).observe({type: 'longtask'});
                setTimeout(() => { const t = performance.now(); while (performance.now() - t < 150) {} }, 0);""")
            WebDriverWait(self.driver, 10).until(lambda d: d.execute_script("return window.__longest") >= 150)
            # Also the longest gap between 10 ms timer ticks: it counts the
            # time the system gives other processes too, so it only shows
            # that the page never froze.
            self.driver.execute_script("""
                window.__longest = 0; window.__gap = 0;
                let last = performance.now();
                window.__ticker = setInterval(() => {
                  const now = performance.now();
                  window.__gap = Math.max(window.__gap, now - last);
                  last = now;
                }, 10);""")
            status = self.analyse(timeout=240)
            time.sleep(0.5)  # the figures and tables drawn after the result arrived
            longest = self.driver.execute_script("return window.__longest")
            gap = self.driver.execute_script("clearInterval(window.__ticker); return window.__gap")
            print(f"10,000 studies: {status}; longest task {longest:.0f} ms, longest timer gap {gap:.0f} ms")
            self.assertTrue(status.startswith("Done: 10000 studies"), status)
            self.assertLessEqual(longest, 100)
            self.assertLess(gap, 1000)
            options, name = self.page_command()
            with tempfile.TemporaryDirectory() as out:
                cli = run_cli(options, folder, name, out)
            compare_json(self, json.loads(self.download("download-json")), json.loads(cli["json"]))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", required=True)
    parser.add_argument("--ploverix", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--example", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.page = os.path.abspath(ARGS.page)
    ARGS.data = os.path.abspath(ARGS.data)
    ARGS.example = os.path.abspath(ARGS.example)
    for program in (CHROMIUM, CHROMEDRIVER):
        if not os.access(program, os.X_OK):
            print(f"page_test: {program} is missing; skipped")
            sys.exit(77)
    for needed in (os.path.join(ARGS.page, "ploverix-engine.js"), ARGS.ploverix):
        if not os.path.exists(needed):
            print(f"page_test: {needed} is missing (build it first)")
            sys.exit(1)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
