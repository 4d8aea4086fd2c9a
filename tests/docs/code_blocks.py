#!/usr/bin/env python3
"""Runs every code block of one page of the documentation (README.md or a
page of docs/), so that the manual cannot drift from the code.

A block's language says how it runs:
  sh      bash -euo pipefail in the page's scratch folder, which holds the
          project's files and the build as build/release; a page's blocks run
          in order in the same folder, with HOME a scratch folder too
  c       a whole program, compiled against the build's header and shared
          library and run there with examples/demo.mio as its argument
  python  python3 with the package of python/ and the build's library
  js      an ES module, run by node
  text    not run
(bash and shell are sh, py is python, javascript is js.) Any other block (or one without a language) fails, as does a relative link
to a file that does not exist or to a heading of a page (doxygen's manual
links pages, not their headings), and a README grown past a front page. A failure names the page, the
block's number and line, and shows what it printed.

usage: code_blocks.py --source DIR --build DIR --library LIB --page PAGE
                      --scratch DIR [--cc CC]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys

RUNNABLE = ("sh", "c", "python", "js")
# Other names Markdown writers use for the same languages.
SYNONYMS = {"bash": "sh", "shell": "sh", "py": "python", "python3": "python",
            "javascript": "js", "mjs": "js"}
C_FLAGS = ["-std=c99", "-Wall", "-Wextra", "-Wpedantic", "-Werror"]
BLOCK_TIMEOUT = 100  # seconds; the whole page has ctest's timeout
README_LIMIT = 12000  # bytes: the README stays a front page

# `cmake --workflow --preset NAME` in a block is the command that built the
# tree this test runs in (the test workflow runs this test): in the scratch
# folder it only checks that the workflow exists. Every other cmake call is
# the real one.
CMAKE_SHIM = """#!/bin/sh
if [ "$1" = --workflow ]; then
  [ "$2" = --preset ] && [ $# -eq 3 ] || { echo "cmake shim: expected --workflow --preset NAME" >&2; exit 2; }
  if "{cmake}" --workflow --list-presets | grep -qx "  \\"$3\\""; then
    echo "cmake --workflow --preset $3: the workflow is there (this test runs inside it)"
    exit 0
  fi
  echo "cmake: no workflow preset $3" >&2
  exit 1
fi
exec "{cmake}" "$@"
"""


class Block:
    def __init__(self, number, line, language, text):
        self.number = number
        self.line = line
        self.language = language
        self.text = text

    def name(self, page):
        return f"{page}: block {self.number} (```{self.language or ''} at line {self.line})"


def parse_blocks(text, page):
    """The fenced blocks of a Markdown page, and the problems of its fences."""
    blocks, problems = [], []
    lines = text.split("\n")
    index = 0
    while index < len(lines):
        match = re.match(r"^(\s*)(```+)\s*(\S*)", lines[index])
        if not match:
            index += 1
            continue
        indent, fence, language = match.group(1), match.group(2), match.group(3)
        start = index + 1
        body = []
        index += 1
        while index < len(lines) and not re.match(r"^\s*" + fence + r"\s*$", lines[index]):
            line = lines[index]
            body.append(line[len(indent):] if line.startswith(indent) else line.lstrip())
            index += 1
        if index == len(lines):
            problems.append(f"{page}: the block at line {start} is never closed")
            break
        index += 1
        language = SYNONYMS.get(language, language)
        block = Block(len(blocks) + 1, start, language, "\n".join(body) + "\n")
        blocks.append(block)
        if language != "text" and language not in RUNNABLE:
            problems.append(
                f"{block.name(page)}: give it one of the languages {', '.join(RUNNABLE)} "
                "(run by the test) or text (not run)")
    return blocks, problems


def check_links(text, page_path, page):
    problems = []
    outside_blocks = re.sub(r"```.*?```", "", text, flags=re.S)
    for match in re.finditer(r"\]\(([^)\s]+)\)", outside_blocks):
        target = match.group(1)
        if re.match(r"^[a-z]+:", target):
            continue  # http:, https:, mailto:
        file_part, _, anchor = target.partition("#")
        path = os.path.normpath(os.path.join(os.path.dirname(page_path), file_part)) \
            if file_part else page_path
        if not os.path.exists(path):
            problems.append(f"{page}: the link {target} names no file")
        elif anchor and (path.endswith(".md") or not file_part):
            problems.append(f"{page}: the link {target} names a heading, which the HTML manual "
                            "cannot follow: link the page")
    return problems


def make_scratch(args):
    """A folder that looks like the project after the build: the source
    tree's entries linked, build/release the build, a home of its own."""
    scratch = args.scratch
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(os.path.join(scratch, "build"))
    for entry in os.listdir(args.source):
        if entry in ("build", ".git"):
            continue
        os.symlink(os.path.join(args.source, entry), os.path.join(scratch, entry))
    os.symlink(args.build, os.path.join(scratch, "build", "release"))
    os.makedirs(os.path.join(scratch, ".home"))
    shims = os.path.join(scratch, ".shims")
    os.makedirs(shims)
    cmake = shutil.which("cmake") or "/usr/bin/cmake"
    with open(os.path.join(shims, "cmake"), "w", encoding="utf-8") as file:
        file.write(CMAKE_SHIM.replace("{cmake}", cmake))
    os.chmod(os.path.join(shims, "cmake"), 0o755)
    environment = dict(os.environ)
    environment["HOME"] = os.path.join(scratch, ".home")
    # The path of a Debian system, not the caller's: the blocks use the
    # system's python3 and tools, as a reader does.
    environment["PATH"] = shims + ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
    environment["PYTHONDONTWRITEBYTECODE"] = "1"
    for name in ("TAMRAK_THREADS", "TAMRAK_KERNELS", "TAMRAK_LIBRARY", "PYTHONPATH",
                 "PKG_CONFIG_PATH"):
        environment.pop(name, None)
    return scratch, environment


def run(command, scratch, environment):
    try:
        result = subprocess.run(command, cwd=scratch, env=environment, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                timeout=BLOCK_TIMEOUT, check=False)
    except subprocess.TimeoutExpired as expired:
        return f"stopped after {BLOCK_TIMEOUT} s", expired.output or b""
    if result.returncode != 0:
        return f"exit code {result.returncode}", result.stdout
    return None, result.stdout


def run_block(block, args, scratch, environment):
    """None when the block ran, else why not and what it printed."""
    stem = os.path.join(scratch, f".block{block.number}")
    if block.language == "sh":
        with open(stem + ".sh", "w", encoding="utf-8") as file:
            file.write("set -euo pipefail\n" + block.text)
        return run(["bash", stem + ".sh"], scratch, environment)
    if block.language == "python":
        with open(stem + ".py", "w", encoding="utf-8") as file:
            file.write(block.text)
        python_environment = dict(environment)
        python_environment["PYTHONPATH"] = os.path.join(args.source, "python")
        python_environment["TAMRAK_LIBRARY"] = args.library
        return run([sys.executable, stem + ".py"], scratch, python_environment)
    if block.language == "js":
        with open(stem + ".mjs", "w", encoding="utf-8") as file:
            file.write(block.text)
        return run(["node", stem + ".mjs"], scratch, environment)
    # c
    with open(stem + ".c", "w", encoding="utf-8") as file:
        file.write(block.text)
    compile_command = [args.cc, *C_FLAGS, "-I", os.path.join(args.source, "include"),
                       "-I", os.path.join(args.build, "include"), stem + ".c", "-o", stem,
                       args.library, "-Wl,-rpath," + os.path.dirname(args.library)]
    problem, output = run(compile_command, scratch, environment)
    if problem:
        return "does not compile: " + problem, output
    return run([stem, "examples/demo.mio"], scratch, environment)


def main():
    parser = argparse.ArgumentParser()
    for name in ("--source", "--build", "--library", "--page", "--scratch"):
        parser.add_argument(name, required=True)
    parser.add_argument("--cc", default="cc")
    args = parser.parse_args()
    args.source = os.path.abspath(args.source)
    args.build = os.path.abspath(args.build)
    page_path = os.path.join(args.source, args.page)
    with open(page_path, encoding="utf-8") as file:
        text = file.read()
    blocks, problems = parse_blocks(text, args.page)
    if args.page == "README.md" and len(text.encode("utf-8")) > README_LIMIT:
        problems.append(f"README.md: {len(text.encode('utf-8'))} bytes; it is the front page "
                        f"(at most about {README_LIMIT} bytes): the details belong in docs/")
    problems += check_links(text, page_path, args.page)
    for problem in problems:
        print(problem)
    if problems:
        return 1
    scratch, environment = make_scratch(args)
    counts = {}
    for block in blocks:
        if block.language == "text":
            counts["text (not run)"] = counts.get("text (not run)", 0) + 1
            continue
        problem, output = run_block(block, args, scratch, environment)
        if problem:
            print(f"{block.name(args.page)} failed: {problem}")
            print("--- the block ---")
            print(block.text, end="")
            print("--- what it printed ---")
            print(output.decode("utf-8", "replace"), end="")
            print("---")
            return 1
        counts[block.language] = counts.get(block.language, 0) + 1
    summary = ", ".join(f"{count} {language}" for language, count in sorted(counts.items()))
    print(f"{args.page}: {len(blocks)} blocks ({summary or 'none'}); every runnable one ran")
    return 0


if __name__ == "__main__":
    sys.exit(main())
