#!/usr/bin/env python3
"""The song book page in headless Chromium, driven through chromedriver.

Loads a page, types into its search box and reads the rows that remain shown.
Chromium and chromedriver come from PATH, or from LYRSCAN_CHROMIUM and
LYRSCAN_CHROMEDRIVER; without them the test is skipped (exit status 77).

    songbook_browser_test.py --fixtures PATH --work DIR GROUP
    GROUP: filter | empty | large | command (with --lyrscan PATH)
"""

import argparse
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unicodedata
import urllib.error
import urllib.request
from pathlib import Path

SKIP = 77
WAIT_SECONDS = 20

# Installed before any of the page's own code runs: records what the
# Content-Security-Policy blocked, so a blocked style or script of the page
# itself, or an injected one, fails the test.
RECORD_VIOLATIONS = """
window.__violations = [];
document.addEventListener("securitypolicyviolation",
    (e) => window.__violations.push(e.violatedDirective + " " + e.blockedURI));
"""

COUNT = 'return document.getElementById("count").textContent'
QUERY_APPLIED = 'return document.getElementById("songs").dataset.query === arguments[0]'

VISIBLE_ROWS = """
return Array.from(document.querySelectorAll("#songs tbody tr"))
    .filter((row) => row.checkVisibility())
    .map((row) => Array.from(row.cells, (cell) => cell.textContent).slice(0, 3));
"""

RANGES = """
return Array.from(document.querySelectorAll("#songs tbody tr"), (row) => row.cells[3].textContent);
"""


class WebDriverError(Exception):
    pass


class Browser:
    """One chromedriver and one headless Chromium session, ended on close()."""

    def __init__(self, chromedriver, chromium, work):
        self.profile = tempfile.mkdtemp(prefix="profile-", dir=work)
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        self.base = f"http://127.0.0.1:{port}"
        self.log = open(Path(work) / "chromedriver.log", "wb")
        self.driver = subprocess.Popen([chromedriver, f"--port={port}", "--allowed-ips=127.0.0.1"],
                                       stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        self.session = None
        try:
            self._start_session(chromium)
        except BaseException:
            self.close()
            raise

    def _start_session(self, chromium):
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            try:
                if self._request("GET", "/status").get("ready"):
                    break
            except (OSError, WebDriverError):
                pass
            if self.driver.poll() is not None or time.monotonic() > deadline:
                raise WebDriverError("chromedriver did not start; see chromedriver.log")
            time.sleep(0.05)
        args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", f"--user-data-dir={self.profile}"]
        if os.geteuid() == 0:
            args.append("--no-sandbox")  # Chromium's sandbox refuses to run as root
        capabilities = {"alwaysMatch": {"goog:chromeOptions": {"binary": chromium, "args": args}}}
        self.session = "/session/" + self._request("POST", "/session", {"capabilities": capabilities})["sessionId"]

    def _request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                reply = json.load(response)
        except urllib.error.HTTPError as error:
            reply = json.load(error)
            raise WebDriverError(f"{method} {path}: {reply['value'].get('message', reply)}") from None
        return reply["value"]

    def call(self, method, path="", body=None):
        return self._request(method, self.session + path, body)

    def cdp(self, command, params):
        return self.call("POST", "/goog/cdp/execute", {"cmd": command, "params": params})

    def run(self, script, *args):
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def element(self, css):
        found = self.call("POST", "/element", {"using": "css selector", "value": css})
        return next(iter(found.values()))

    def type_into(self, css, text):
        self.call("POST", f"/element/{self.element(css)}/value", {"text": text})

    def click(self, css):
        self.call("POST", f"/element/{self.element(css)}/click", {})

    def open(self, page, phone=False):
        if phone:
            self.cdp("Emulation.setDeviceMetricsOverride",
                     {"width": 390, "height": 844, "deviceScaleFactor": 3, "mobile": True})
        self.cdp("Page.addScriptToEvaluateOnNewDocument", {"source": RECORD_VIOLATIONS})
        self.call("POST", "/url", {"url": Path(page).resolve().as_uri()})

    def wait_for(self, script, *args):
        deadline = time.monotonic() + WAIT_SECONDS
        while not self.run(script, *args):
            if time.monotonic() > deadline:
                raise WebDriverError(f"timed out waiting for: {script.strip()}")
            time.sleep(0.02)

    def search(self, text):
        """Types `text` into the emptied search box; returns once the page has filtered for it."""
        if self.run('return document.getElementById("q").value') != "":
            self.call("POST", f"/element/{self.element('#q')}/clear", {})
            self.wait_for(QUERY_APPLIED, "")
        if text:
            self.type_into("#q", text)
            self.wait_for(QUERY_APPLIED, text)

    def close(self):
        try:
            if self.session:
                self._request("DELETE", self.session, timeout=20)
        except (OSError, WebDriverError):
            pass
        if self.driver.poll() is None:
            os.killpg(self.driver.pid, signal.SIGTERM)
            try:
                self.driver.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.driver.pid, signal.SIGKILL)
                self.driver.wait()
        self.log.close()
        shutil.rmtree(self.profile, ignore_errors=True)


class Checks:
    def __init__(self):
        self.failures = []

    def equal(self, what, actual, expected):
        if actual != expected:
            self.failures.append(f"{what}:\n    expected {expected!r}\n    actual   {actual!r}")

    def true(self, what, condition):
        if not condition:
            self.failures.append(what)


# Authors, titles and languages, in the order the page lists them.
HOSTILE_SCRIPT = "</td><script>window.pwned = 1</script>"
HOSTILE_IMAGE = '"><img src=x onerror="window.pwned = 2">'
LONG_WORD = "Supercalifragilisticexpialidocious" * 4
FILTER_SONGS = [
    ["ABBA", "Dancing Queen", "ENG"],
    ["ABBA", "Waterloo", "ENG"],
    ["Édith Piaf", "La Vie en rose", "FRA"],
    ["Kino", "Группа крови", "RUS"],
    ["Mireille", "Café de Flore", "FRA"],
    ["ЛЮБЭ", "Конь", "RUS"],
    ["Queen", "Bohemian Rhapsody", "ENG"],
    ["Tom & Jerry", LONG_WORD, "ENG"],
    ["Zeta", HOSTILE_IMAGE, "ENG"],
    ["Zeta", HOSTILE_SCRIPT, "ENG"],
]

# What is typed, and the titles that stay shown.
FILTER_CASES = [
    ("a Latin word of a title", "dancing", ["Dancing Queen"]),
    ("a word in a title and in an author", "QUEEN", ["Dancing Queen", "Bohemian Rhapsody"]),
    ("an author", "Piaf", ["La Vie en rose"]),
    ("a word of the title and one of the author", "waterloo abba", ["Waterloo"]),
    ("a Cyrillic title word typed in capitals", "КРОВИ", ["Группа крови"]),
    ("a Cyrillic author typed in small letters", "любэ", ["Конь"]),
    ("a word without its accent", "cafe", ["Café de Flore"]),
    ("an accented author typed plain", "edith", ["La Vie en rose"]),
    ("an accent typed on a plain word", "wáterloo", ["Waterloo"]),
    ("hostile titles, as text", "window.pwned", [HOSTILE_IMAGE, HOSTILE_SCRIPT]),
    ("an ampersand", "tom & jerry", [LONG_WORD]),
    ("nothing matches", "xyzzy", []),
    ("spaces only", "   ", [row[1] for row in FILTER_SONGS]),
]


def songs(n):
    return f"{n:,} song" + ("" if n == 1 else "s")


def count_text(shown, total, filtered):
    return f"{shown:,} of {songs(total)}" if filtered else songs(total)


def check_no_script_ran(browser, checks, what):
    checks.equal(f"{what}: window.pwned", browser.run('return typeof window.pwned'), "undefined")
    checks.equal(f"{what}: blocked by the Content-Security-Policy", browser.run("return window.__violations"), [])


def write_page(args, name, entries=None, generate=None):
    page = Path(args.work) / f"{name}.html"
    if generate is not None:
        command = [args.fixtures, "generated-page", str(generate), str(page)]
    else:
        source = Path(args.work) / f"{name}.json"
        source.write_text(json.dumps(entries, ensure_ascii=False), encoding="utf-8")
        command = [args.fixtures, "page", str(source), str(page)]
    subprocess.run(command, check=True, timeout=120)
    return page


def test_filter(browser, args, checks):
    browser.open(write_page(args, "filter", FILTER_SONGS))
    total = len(FILTER_SONGS)
    checks.equal("every song, in order", browser.run(VISIBLE_ROWS), FILTER_SONGS)
    checks.equal("count before a search", browser.run(COUNT),
                 songs(total))
    for what, typed, titles in FILTER_CASES:
        browser.search(typed)
        shown = [row[1] for row in browser.run(VISIBLE_ROWS)]
        checks.equal(f"{what} ({typed!r}): rows", shown, titles)
        filtered = typed.strip() != ""
        checks.equal(f"{what}: count", browser.run(COUNT),
                     count_text(len(titles), total, filtered))
        checks.equal(f"{what}: no-match note shown",
                     browser.run('return document.getElementById("none").checkVisibility()'), not titles)

    # The clear button, as a user on a phone would empty the box.
    browser.search("rose")
    checks.true("clear button shown while the box holds text",
                browser.run('return document.getElementById("clear").checkVisibility()'))
    browser.click("#clear")
    browser.wait_for(QUERY_APPLIED, "")
    checks.equal("clear button: every song back", browser.run(VISIBLE_ROWS), FILTER_SONGS)
    checks.equal("clear button: count", browser.run(COUNT),
                 songs(total))
    checks.equal("clear button: box", browser.run('return document.getElementById("q").value'), "")

    # Deleting the text with the keyboard.
    browser.search("abba")
    browser.type_into("#q", "\ue009a\ue000\ue017")  # Ctrl+A, release, Delete
    browser.wait_for(QUERY_APPLIED, "")
    checks.equal("box emptied by keyboard: every song back", len(browser.run(VISIBLE_ROWS)), total)
    check_no_script_ran(browser, checks, "filter page")


def test_phone(browser, args, checks):
    browser.open(write_page(args, "phone", FILTER_SONGS), phone=True)
    layout = browser.run("""
        const box = document.getElementById("q").getBoundingClientRect();
        const row = document.querySelector("#songs tbody tr");
        return {viewport: document.documentElement.clientWidth,
                scroll: document.documentElement.scrollWidth,
                boxHeight: box.height, boxRight: box.right,
                titleAboveAuthor:
                    row.cells[1].getBoundingClientRect().bottom <= row.cells[0].getBoundingClientRect().top,
                fontSize: parseFloat(getComputedStyle(row.cells[1]).fontSize),
                overflowing: Array.from(document.querySelectorAll("td"))
                    .filter((cell) => cell.scrollWidth > cell.clientWidth).map((cell) => cell.textContent)};
    """)
    checks.equal("phone: layout viewport follows the device width", layout["viewport"], 390)
    checks.true(f"phone: nothing wider than the screen (scroll width {layout['scroll']})", layout["scroll"] <= 390)
    checks.true(f"phone: search box a tap target of 44 px or more ({layout['boxHeight']})", layout["boxHeight"] >= 44)
    checks.true("phone: search box within the screen", layout["boxRight"] <= 390)
    checks.true("phone: the title leads each song", layout["titleAboveAuthor"])
    checks.equal("phone: text wider than its cell", layout["overflowing"], [])
    checks.true(f"phone: text of 16 px or more ({layout['fontSize']})", layout["fontSize"] >= 16)
    browser.search("конь")
    checks.equal("phone: filtering", [row[1] for row in browser.run(VISIBLE_ROWS)], ["Конь"])
    check_no_script_ran(browser, checks, "phone page")


def test_print(browser, args, checks):
    browser.open(write_page(args, "print", FILTER_SONGS))
    browser.search("abba")
    browser.cdp("Emulation.setEmulatedMedia", {"media": "print"})
    checks.equal("printed: search box shown", browser.run('return document.getElementById("q").checkVisibility()'),
                 False)
    checks.equal("printed: the rows the search left", [row[1] for row in browser.run(VISIBLE_ROWS)],
                 ["Dancing Queen", "Waterloo"])


def test_empty(browser, args, checks):
    browser.open(write_page(args, "empty", []))
    page = browser.run("""
        return {text: document.body.innerText, rows: document.querySelectorAll("tr").length,
                box: document.querySelectorAll("input").length};
    """)
    checks.true(f"empty book: says there are no songs ({page['text']!r})", "No karaoke songs" in page["text"])
    checks.equal("empty book: table rows", page["rows"], 0)
    checks.equal("empty book: search box", page["box"], 0)
    check_no_script_ran(browser, checks, "empty page")


def fold(text):
    return "".join(c for c in unicodedata.normalize("NFKD", text.lower()) if not unicodedata.combining(c))


def test_large(browser, args, checks):
    count = 80_000
    page = write_page(args, "large", generate=count)
    started = time.monotonic()
    browser.open(page)
    loaded = time.monotonic() - started
    rows = browser.run(VISIBLE_ROWS)
    checks.equal("large page: rows", len(rows), count)
    print(f"measured: {count:,} songs, page {page.stat().st_size / 1e6:.1f} MB, loaded in {loaded:.2f} s")
    # Each search starts from the one before, as when one types on; the last brings every row back.
    for typed in ["niño", "СОЛНЦЕ", "love night", "cafe 1234", "band 7", "zzz", ""]:
        words = fold(typed).split()
        expected = [row for row in rows if all(word in fold(row[1] + "\n" + row[0]) for word in words)]
        # The page's own time: filter, restyle and lay out, to the next frame.
        elapsed_ms = browser.call("POST", "/execute/async", {"script": """
            const [text, done] = arguments;
            const box = document.getElementById("q");
            const started = performance.now();
            box.value = text;
            box.dispatchEvent(new Event("input"));
            requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - started)));
        """, "args": [typed]})
        browser.wait_for(QUERY_APPLIED, typed)
        shown = browser.run(VISIBLE_ROWS)
        checks.equal(f"large page, {typed!r}: rows shown", len(shown), len(expected))
        checks.true(f"large page, {typed!r}: the rows expected", shown == expected)
        checks.equal(f"large page, {typed!r}: count", browser.run(COUNT),
                     count_text(len(expected), count, bool(words)))
        print(f"measured: {typed!r}: {len(expected):,} rows shown,"
              f" input to the frame after filtering {elapsed_ms:.0f} ms")
    check_no_script_ran(browser, checks, "large page")


# Songs written as files, one per entry (authors, titles, languages), and the
# titles in the order the command lists them: by author, then title, letter
# case and accents aside.
COMMAND_SONGS = [
    ["Queen", "Bohemian Rhapsody", "ENG"],
    ["Кино", "Группа крови", "RUS"],
    ["ABBA", "Waterloo", "ENG"],
    ["Édith Piaf", "La Vie en rose", "FRA"],
    ["abba", "<b>Dancing</b> Queen", "ENG"],
]
COMMAND_ORDER = ["<b>Dancing</b> Queen", "Waterloo", "La Vie en rose", "Bohemian Rhapsody", "Группа крови"]


def test_command(browser, args, checks):
    work = Path(args.work)
    source = work / "songs.json"
    source.write_text(json.dumps(COMMAND_SONGS, ensure_ascii=False), encoding="utf-8")
    subprocess.run([args.fixtures, "songs", str(source), str(work / "songs")], check=True, timeout=60)
    database, page = work / "index.sqlite", work / "songbook.html"
    for command in [[args.lyrscan, "index", "--db", str(database), str(work / "songs")],
                    [args.lyrscan, "songbook", "--db", str(database), "-o", str(page)]]:
        subprocess.run(command, check=True, timeout=120, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    browser.open(page)
    by_title = {title: [author, title, language] for author, title, language in COMMAND_SONGS}
    checks.equal("command: every karaoke song, by author then title", browser.run(VISIBLE_ROWS),
                 [by_title[title] for title in COMMAND_ORDER])
    ranges = browser.run(RANGES)
    checks.true("command: each song's range in notes, low to high " + repr(ranges),
                 all(re.fullmatch(r"[A-G]#?-?\d+-[A-G]#?-?\d+", text) for text in ranges))
    searches = [("КРОВИ", ["Группа крови"]), ("edith", ["La Vie en rose"]), ("abba", COMMAND_ORDER[:2]),
                ("<b>", ["<b>Dancing</b> Queen"])]
    for typed, titles in searches:
        browser.search(typed)
        checks.equal(f"command: {typed!r}", [row[1] for row in browser.run(VISIBLE_ROWS)], titles)
    check_no_script_ran(browser, checks, "command's page")

    corpus = os.environ.get("LYRSCAN_CORPUS")
    if corpus and Path(corpus).is_dir():
        test_corpus(browser, args, checks, Path(corpus))


def test_corpus(browser, args, checks, corpus):
    """The real songs: the book lists each one in which the command finds words."""
    work = Path(args.work)
    files = sorted(str(path) for path in corpus.rglob("*")
                   if path.is_file() and path.suffix.lower() in (".kar", ".mid", ".midi"))
    report = subprocess.run([args.lyrscan, "--json", *files], capture_output=True, timeout=120).stdout
    sung = [song for song in map(json.loads, report.decode().splitlines()) if song.get("lyrics_from")]
    # Copies of a song, in the corpus under other names, are listed once.
    sung = list({(song["title"], song["author"], song["lyrics"]): song for song in sung}.values())
    database, page = work / "corpus.sqlite", work / "corpus.html"
    for command in [[args.lyrscan, "index", "--db", str(database), str(corpus)],
                    [args.lyrscan, "songbook", "--db", str(database), "-o", str(page)]]:
        subprocess.run(command, check=True, timeout=120, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    browser.open(page)
    rows = browser.run(VISIBLE_ROWS)
    checks.equal("corpus: songs listed", len(rows), len(sung))
    # Text in ASCII reads the same whichever code page decodes it.
    ascii_only = lambda pairs: sorted(pair for pair in pairs if all(text.isascii() for text in pair))
    checks.equal("corpus: authors and titles in ASCII", ascii_only((row[0], row[1]) for row in rows),
                 ascii_only((song["author"], song["title"]) for song in sung))
    check_no_script_ran(browser, checks, "corpus page")


GROUPS = {"filter": [test_filter, test_phone, test_print], "empty": [test_empty], "large": [test_large],
          "command": [test_command]}


def find_program(setting, names):
    configured = os.environ.get(setting)
    if configured:
        return configured if os.access(configured, os.X_OK) else None
    return next((path for path in map(shutil.which, names) if path), None)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--lyrscan", help="the lyrscan command, for the command group")
    parser.add_argument("group", choices=sorted(GROUPS))
    args = parser.parse_args()

    chromium = find_program("LYRSCAN_CHROMIUM", ["chromium", "chromium-browser", "google-chrome"])
    chromedriver = find_program("LYRSCAN_CHROMEDRIVER", ["chromedriver"])
    if not chromium or not chromedriver:
        print("skipped: Chromium or chromedriver not found (set LYRSCAN_CHROMIUM and LYRSCAN_CHROMEDRIVER)")
        return SKIP

    # ctest ends a test that runs too long with SIGTERM; close the browser then too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    shutil.rmtree(args.work, ignore_errors=True)
    Path(args.work).mkdir(parents=True)
    checks = Checks()
    for test in GROUPS[args.group]:
        browser = Browser(chromedriver, chromium, args.work)
        try:
            test(browser, args, checks)
        finally:
            browser.close()
    for failure in checks.failures:
        print("FAILED:", failure)
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
