#!/usr/bin/env python3
"""Recoll and Omega over a folder of karaoke files, with lyrscan as their
filter: every file indexed without an error, every karaoke song found by a
word of its lyrics, and (with --stock) Recoll's wall time beside the same run
with its stock karaoke filter.

Usage: indexers_corpus.py [--copies N] [--stock] [--rounds N] [--omega] LYRSCAN [CORPUS]

The corpus is copied N times (default 1) into a scratch folder, so that a run
is long enough to time; each indexer gets a fresh configuration. Exits 1 when
a check fails, 77 when an indexer or the corpus is missing.
"""
import argparse
import html
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
INTEGRATIONS = os.path.join(HERE, "..", "integrations")
MIDI_SUFFIXES = (".kar", ".mid", ".midi")
LETTERS = re.compile(r"[^\W\d_]{4,}")


def songs_of(corpus):
    paths = []
    for folder, _, names in os.walk(corpus):
        paths += [os.path.join(folder, n) for n in names if n.lower().endswith(MIDI_SUFFIXES)]
    return sorted(paths)


def search_word(lyrics):
    """The longest word of the lyrics, the first of equal ones. Only words of
    letters alone: indexers differ on "electricity's" and "ev'ry"."""
    words = [w for w in (t.strip(".,;:!?\"()-") for t in lyrics.split()) if LETTERS.fullmatch(w)]
    return max(words, key=len) if words else None


def copy_corpus(songs, corpus, target, copies):
    for copy in range(copies):
        for song in songs:
            destination = os.path.join(target, "copy-%02d" % copy, os.path.relpath(song, corpus))
            os.makedirs(os.path.dirname(destination), exist_ok=True)
            shutil.copyfile(song, destination)


def timed(command, env):
    start = time.monotonic()
    run = subprocess.run(command, env=env, capture_output=True, text=True, errors="replace")
    return time.monotonic() - start, run


def recoll_index(scratch, name, songs_dir, ours, lyrscan_dir):
    config = os.path.join(scratch, name, "config")
    home = os.path.join(scratch, name, "home")
    os.makedirs(config)
    os.makedirs(home)
    if ours:
        for file in ("mimemap", "mimeconf", "fields"):
            shutil.copy(os.path.join(INTEGRATIONS, "recoll", file), config)
    with open(os.path.join(config, "recoll.conf"), "w") as conf:
        conf.write("topdirs = %s\nloglevel = 2\n" % songs_dir)
    env = dict(os.environ, RECOLL_CONFDIR=config, HOME=home, PATH=lyrscan_dir + os.pathsep + os.environ["PATH"])
    seconds, run = timed(["recollindex"], env)
    status = dict(re.findall(r"^(\w+) = (.*)$", open(os.path.join(config, "idxstatus.txt")).read(), re.M))
    return env, seconds, run, status


def found_in(output, path):
    return path in urllib.parse.unquote(output)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--copies", type=int, default=1)
    parser.add_argument("--stock", action="store_true", help="also time Recoll's stock karaoke filter")
    parser.add_argument("--rounds", type=int, default=1, help="index this many times, keep the best time")
    parser.add_argument("--omega", action="store_true", help="also index and search with Omega")
    parser.add_argument("lyrscan")
    parser.add_argument("corpus", nargs="?", help="default: $LYRSCAN_CORPUS")
    args = parser.parse_args()
    args.corpus = args.corpus or os.environ.get("LYRSCAN_CORPUS", "")
    if shutil.which("recollindex") is None or (args.omega and shutil.which("omindex") is None):
        print("SKIP: Recoll or Omega is not installed (scripts/install-deps installs them)")
        return 77

    if not os.path.isdir(args.corpus):
        print("SKIP: no corpus folder (set LYRSCAN_CORPUS)")
        return 77
    lyrscan = os.path.abspath(args.lyrscan)
    songs = songs_of(args.corpus)
    failures = []
    scratch = tempfile.mkdtemp(prefix="lyrscan-indexers-")
    try:
        # lyrscan on PATH by its name, as a user has it; omindex caps a
        # filter's address space, which a sanitizer build needs lifted.
        bin_dir = os.path.join(scratch, "bin")
        os.makedirs(bin_dir)
        with open(os.path.join(bin_dir, "lyrscan"), "w") as wrapper:
            wrapper.write('#!/bin/sh\nulimit -S -v unlimited\nexec "%s" "$@"\n' % lyrscan)
        os.chmod(os.path.join(bin_dir, "lyrscan"), 0o755)

        songs_dir = os.path.join(scratch, "songs")
        copy_corpus(songs, args.corpus, songs_dir, args.copies)
        files = len(songs) * args.copies
        print("%d files (%d copies of %d)" % (files, args.copies, len(songs)))

        # Each round indexes afresh with lyrscan, then with the stock filter, so
        # that load on a shared machine falls on both alike; the best of each counts.
        ours, stock = [], []
        for turn in range(args.rounds):
            env, seconds, run, status = recoll_index(scratch, "lyrscan-%d" % turn, songs_dir, True, bin_dir)
            ours.append(seconds)
            if run.returncode != 0 or status.get("fileerrors") != "0":
                failures.append("Recoll with lyrscan: exit %d, file errors %s\n%s"
                                % (run.returncode, status.get("fileerrors"), run.stderr[-4000:]))
            if args.stock:
                _, seconds, _, stock_status = recoll_index(scratch, "stock-%d" % turn, songs_dir, False, bin_dir)
                stock.append(seconds)
        print("Recoll with lyrscan: %.2f s, %s file errors" % (min(ours), status.get("fileerrors")))
        if args.stock:
            print("Recoll with its stock filter: %.2f s, %s file errors" % (min(stock), stock_status.get("fileerrors")))
            print("lyrscan is %.1fx faster" % (min(stock) / min(ours)))

        # The words to find each karaoke song by: its lyrics as the filter gives them.
        words = {}
        for song in songs:
            page = subprocess.run([lyrscan, "--html", song], capture_output=True, text=True).stdout
            body = html.unescape(page[page.find("<body>") + 6:page.rfind("</body>")])
            word = search_word(body.replace("<br>", " "))
            if word:
                words[os.path.relpath(song, args.corpus)] = word

        if args.omega:
            omega_db = os.path.join(scratch, "omega.db")
            omega_env = dict(env, XAPIAN_CJK_NGRAM="1")
            seconds, run = timed([os.path.join(INTEGRATIONS, "omega", "omindex-karaoke"), "--db", omega_db, "--url", "/",
                                  os.path.join(songs_dir, "copy-00")], omega_env)
            skipped = [line for line in run.stdout.splitlines() + run.stderr.splitlines() if "Skipping" in line]
            print("Omega with lyrscan: %.2f s for %d files, %d skipped" % (seconds, len(songs), len(skipped)))
            if run.returncode != 0 or skipped:
                failures.append("Omega: exit %d\n%s" % (run.returncode, "\n".join(skipped[:20])))

        found = {"Recoll": 0, "Omega": 0}
        cyrillic = 0
        for song, word in sorted(words.items()):
            if re.search("[\u0400-\u04ff]", word):
                cyrillic += 1
            answer = subprocess.run(["recollq", "-b", "-n", "0", word], env=env, capture_output=True, text=True)
            if found_in(answer.stdout, "/copy-00/" + song):
                found["Recoll"] += 1
            else:
                failures.append("Recoll does not find %s by %r" % (song, word))
            if args.omega:
                answer = subprocess.run(["quest", "-d", omega_db, "-m", "10000", word], env=omega_env,
                                        capture_output=True, text=True)
                if found_in(answer.stdout, "url=/" + song + "\n"):
                    found["Omega"] += 1
                else:
                    failures.append("Omega does not find %s by %r" % (song, word))
        print("karaoke songs found by a word of their lyrics: Recoll %d of %d%s (%d by a Cyrillic word)"
              % (found["Recoll"], len(words), ", Omega %d of %d" % (found["Omega"], len(words)) if args.omega else "",
                 cyrillic))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
