#!/usr/bin/env python3
"""The manual says what the help says: every option of every command (with
its value's name), every exit status and environment variable the help
names, and every command in the synopsis.

Usage: manual_test.py LYRSCAN MANUAL.scd"""
import re
import subprocess
import sys

lyrscan, manual_path = sys.argv[1], sys.argv[2]
manual = open(manual_path, encoding="utf-8").read()
failures = []


def section(text, heading):
    """The text under a heading, up to the next heading of its level or above."""
    level = heading.split(" ")[0]
    start = text.index("\n" + heading + "\n")
    rest = text[start + len(heading) + 2:]
    end = re.search(r"^#{1,%d} " % len(level), rest, re.M)
    return rest[: end.start()] if end else rest


def help_sections(command):
    words = [lyrscan] + ([command] if command else []) + ["--help"]
    text = subprocess.run(words, capture_output=True, text=True, timeout=30, check=True).stdout
    sections, current = {}, None
    for line in text.splitlines():
        if line and not line.startswith(" ") and line.endswith(":"):
            current = sections.setdefault(line[:-1], [])
        elif current is not None and line.startswith("  ") and not line.startswith("   "):
            current.append(line.strip())
    return sections


options_top = section(manual, "# OPTIONS")
common = options_top[options_top.index("Every command takes"):]
for command in ["", "index", "search", "songbook", "help"]:
    name = command or "lyrscan"
    place = section(manual, "## " + command) if command else options_top[: options_top.index("## ")]
    helped = help_sections(command)
    for row in helped["Options"]:
        label = re.split(r"\s{2,}", row)[0]
        words = label.replace(",", "").split()
        value = words[-1] if not words[-1].startswith("-") else None
        for option in (w for w in words if w.startswith("-")):
            where = common if option in ("-h", "--help", "--version") else place
            if "*" + option + "*" not in where:
                failures.append(f"{name}: the manual does not describe {option}")
            elif value and option.startswith("--") and f"*{option}* _{value}_" not in where:
                failures.append(f"{name}: the manual does not name {option}'s value {value}")
    for row in helped.get("Exit status", []):
        status = row.split()[0]
        if "\n*" + status + "*\n" not in section(manual, "# EXIT STATUS"):
            failures.append(f"{name}: the manual has no exit status {status}")
    for row in helped.get("Environment", []):
        variable = row.split()[0]
        if "*" + variable + "*" not in section(manual, "# ENVIRONMENT"):
            failures.append(f"{name}: the manual does not describe {variable}")
    if command and "*lyrscan " + command + "*" not in section(manual, "# SYNOPSIS"):
        failures.append(f"the synopsis leaves out {command}")

for failure in failures:
    print("FAIL:", failure)
if failures:
    sys.exit(1)
print("manual: every command, option, exit status and variable of the help is described")
