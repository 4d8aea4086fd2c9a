#!/usr/bin/env python3
"""The HTML manual holds the README as its front page and every page of
docs/ as a page of its own, and no link in it still points to a Markdown
file (a link doxygen could not turn into one to a page).

usage: manual_pages.py SOURCE_DIR HTML_DIR
"""

import glob
import os
import re
import sys


def main(source, html):
    problems = []
    index = os.path.join(html, "index.html")
    if not os.path.exists(index) or "Quick start" not in open(index, encoding="utf-8").read():
        problems.append(f"{index}: not the README's front page")
    for page in sorted(glob.glob(os.path.join(source, "docs", "*.md"))):
        name = os.path.splitext(os.path.basename(page))[0]
        if not os.path.exists(os.path.join(html, f"md_docs_{name}.html")):
            problems.append(f"docs/{name}.md: no page md_docs_{name}.html in the manual")
    for path in sorted(glob.glob(os.path.join(html, "*.html"))):
        with open(path, encoding="utf-8") as file:
            for target in re.findall(r'href="([^"]*)"', file.read()):
                if re.search(r"\.md($|#)", target):
                    problems.append(f"{os.path.basename(path)}: a link to {target} left unresolved")
    for problem in problems:
        print(problem)
    if not problems:
        print(f"manual: the front page and {len(glob.glob(os.path.join(source, 'docs', '*.md')))} "
              "pages, every link resolved")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
