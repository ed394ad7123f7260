#!/usr/bin/env python3
"""Checks that every file, function and name the docs mention exists.

Reads README.md and every docs/*.md of the tree (or the pages given), and
reports each name that the tree does not have, as `PAGE:LINE: what`. Fenced
code blocks (pictures, shell sessions) are not read; the rest is, link by
link and code span by code span (text in backticks):

  - a link to a file of the tree, [text](docs/music.md), must name a file or
    folder that exists, relative to the page; an anchor after `#` must be a
    heading of the target page, as GitHub makes its anchors (lower case,
    punctuation dropped, spaces as hyphens). Links to web addresses are not
    followed.
  - `make TARGET ...` must name a target of the Makefile.
  - a test's name, `Suite.Test` (with a `Prefix/` before and a `/Case` after
    for a parameterised one, `*` for any test of the suite), must be made of
    words of the sources.
  - a call, a name followed by `(` as in `canvas_fill()` or
    `canvas_fill(canvas, value)`, must be a function that some source of the
    tree declares, defines or calls (a word followed by `(`). A manual page
    reference such as `intro(6)` is no call.
  - a span that looks like a path must exist, relative to the top of the
    tree: it contains a `/` or ends in one of the file extensions of the
    tree, and has no space, `=`, `$`, `<`, `>`, `|` or `://` in it; `*` makes
    it a pattern that must match something. Paths of an installed system
    (starting with `/` or `~`), of the build folders (`build/`, `build-*/`)
    and the files the build makes (GENERATED) are not looked for; a bare file
    name (no `/`) must be the name of some file of the tree.
  - one identifier written as the code writes names, with an underscore and
    a lower-case letter (`frame_count`, `MikMod_RegisterPlayer`) or in
    CamelCase (`CycleCursor`), must be a word of the sources. Names in
    capitals (`SDL_AUDIODRIVER`) and plain words are left alone.

The sources are the .h, .cpp, .c, .py and .sh files of the code folders,
tools, tests and bench, and the CMakeLists.txt files and the Makefile; the
pages that test this check (tests/docs/) are not sources. Exits with status
1 when anything is reported, 0 otherwise.

Usage: check_docs.py [--root ROOT] [PAGE...]   (ROOT: the top of the tree, by
default the folder above this script's; PAGE: README.md and docs/*.md)
"""

import pathlib
import re
import sys

SOURCE_FOLDERS = ["toolkit", "effects", "driver", "music", "programs", "tools", "tests", "bench"]
SOURCE_SUFFIXES = {".h", ".cpp", ".c", ".py", ".sh"}
NOT_SOURCES = ["tests/docs"]
EXTENSIONS = {"h", "cpp", "c", "py", "sh", "md", "txt", "svg", "png", "xml", "desktop", "6",
              "mod", "deb", "supp", "cmake"}
GENERATED = {"balon.mod"}

FENCE = re.compile(r"^\s*(```|~~~)")
LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")
SPAN = re.compile(r"(`+)(.+?)\1", re.S)
CALL = re.compile(r"^([A-Za-z_][A-Za-z0-9_]*(?:::[A-Za-z_][A-Za-z0-9_]*)*)\(")
MAN_PAGE = re.compile(r"^[A-Za-z0-9_.-]+\([0-9][a-z]*\)$")
IDENTIFIER = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
CAMEL = re.compile(r"^[A-Z][a-z0-9]+(?:[A-Z][a-z0-9]*)+$")
TEST_NAME = re.compile(r"^(?:([A-Z]\w*)/)?([A-Z]\w*)\.([A-Z]\w*|\*)(?:/(\w+))?$")
NOT_A_PATH = re.compile(r"[\s=$<>|\"']|://")


def slug(heading):
    """The anchor GitHub makes of a heading's text."""
    text = heading.strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors_of(page):
    """The anchors of a page's headings, repeated ones numbered as GitHub does."""
    found, seen = set(), {}
    in_fence = False
    for line in page.read_text(encoding="utf-8").splitlines():
        if FENCE.match(line):
            in_fence = not in_fence
        elif not in_fence and re.match(r"^#{1,6} ", line):
            base = slug(line.lstrip("#"))
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else "%s-%d" % (base, count))
    return found


class Tree:
    """What the tree has: its files, its source words and calls, its targets."""

    def __init__(self, root):
        self.root = root
        self.names = set()
        for path in root.rglob("*"):
            parts = path.relative_to(root).parts
            if parts and (parts[0].startswith(".") or parts[0].startswith("build")):
                continue
            self.names.add(path.name)
        text = []
        for folder in SOURCE_FOLDERS:
            for path in sorted((root / folder).rglob("*")):
                relative = path.relative_to(root).as_posix()
                if any(relative.startswith(skip + "/") for skip in NOT_SOURCES):
                    continue
                if path.is_file() and (path.suffix in SOURCE_SUFFIXES or path.name == "CMakeLists.txt"):
                    text.append(path.read_text(encoding="utf-8", errors="replace"))
        for extra in ["CMakeLists.txt", "Makefile"]:
            if (root / extra).is_file():
                text.append((root / extra).read_text(encoding="utf-8"))
        corpus = "\n".join(text)
        self.words = set(re.findall(r"[A-Za-z_][A-Za-z0-9_]*", corpus))
        self.calls = set(re.findall(r"([A-Za-z_][A-Za-z0-9_]*)\s*\(", corpus))
        self.targets = set()
        makefile = root / "Makefile"
        if makefile.is_file():
            for line in makefile.read_text(encoding="utf-8").splitlines():
                match = re.match(r"^([A-Za-z0-9_.-]+)\s*:(?!=)", line)
                if match:
                    self.targets.add(match.group(1))

    def path_problem(self, span):
        """Why a span that looks like a path names nothing of the tree, or None."""
        if span.startswith(("/", "~", "build/")) or re.match(r"^build-[^/]*/", span):
            return None
        if span in GENERATED:
            return None
        if "/" not in span.rstrip("/"):
            if "*" in span:
                return None if any(pathlib.PurePath(n).match(span) for n in self.names) else \
                    "no file of the tree is named like `%s`" % span
            if span.rstrip("/") in self.names:
                return None
            return "no file of the tree is named `%s`" % span
        if "*" in span:
            return None if list(self.root.glob(span)) else "`%s` matches nothing in the tree" % span
        return None if (self.root / span).exists() else "`%s` does not exist" % span


def looks_like_path(span):
    if NOT_A_PATH.search(span) or span.startswith("-"):
        return False
    if "/" in span:
        return True
    match = re.search(r"\.([A-Za-z0-9]+)$", span)
    return match is not None and match.group(1) in EXTENSIONS and len(span) > len(match.group(0))


def check_span(tree, span):
    """Why a code span names something the tree does not have, or None."""
    span = " ".join(span.split())
    if span.startswith("make "):
        words = span.split()
        target = words[1] if len(words) > 1 else ""
        if target.startswith("-") or "=" in target:
            return None
        return None if target in tree.targets else "`make %s`: no such target in the Makefile" % target
    if MAN_PAGE.match(span):
        return None
    test = TEST_NAME.match(span)
    if test:
        missing = [w for w in test.groups() if w and w != "*" and w not in tree.words]
        return "`%s` is no test of the tree" % span if missing else None
    call = CALL.match(span)
    if call:
        name = call.group(1).split("::")[-1]
        return None if name in tree.calls else "`%s()` is no function of the tree" % name
    if looks_like_path(span):
        return tree.path_problem(span)
    if IDENTIFIER.match(span):
        named = ("_" in span and re.search(r"[a-z]", span)) or CAMEL.match(span)
        if named and span.strip("_") and span not in tree.words:
            return "`%s` is no name of the sources" % span
    return None


def check_link(tree, page, target):
    """Why a link of `page` leads nowhere, or None."""
    if re.match(r"^[a-z]+:", target):
        return None
    path, _, anchor = target.partition("#")
    destination = (page.parent / path) if path else page
    if not destination.exists():
        return "link to `%s`, which does not exist" % path
    if anchor and destination.suffix == ".md" and anchor not in anchors_of(destination):
        return "link to `%s`: no heading of %s has the anchor" % (target, destination.name)
    return None


def check_page(tree, page):
    """The reports of one page."""
    reports = []
    name = page.relative_to(tree.root).as_posix() if page.is_relative_to(tree.root) else str(page)
    lines = page.read_text(encoding="utf-8").splitlines()
    # Paragraphs of text outside the fences, with the number of their first line.
    paragraphs, current, first, in_fence = [], [], 0, False
    for number, line in enumerate(lines, start=1):
        if FENCE.match(line):
            in_fence = not in_fence
            line = ""
        elif in_fence:
            line = ""
        if line.strip():
            if not current:
                first = number
            current.append(line)
        elif current:
            paragraphs.append((first, current))
            current = []
    if current:
        paragraphs.append((first, current))
    for first, paragraph in paragraphs:
        text = "\n".join(paragraph)
        spans = list(SPAN.finditer(text))
        for match in spans:
            problem = check_span(tree, match.group(2).strip())
            if problem:
                reports.append("%s:%d: %s" % (name, first + text.count("\n", 0, match.start()), problem))
        # Links are read outside the code spans.
        plain = SPAN.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)
        for match in LINK.finditer(plain):
            problem = check_link(tree, page, match.group(1))
            if problem:
                reports.append("%s:%d: %s" % (name, first + plain.count("\n", 0, match.start()), problem))
    return reports


def main(argv):
    arguments = argv[1:]
    root = pathlib.Path(__file__).resolve().parent.parent
    if arguments[:1] == ["--root"]:
        root = pathlib.Path(arguments[1]).resolve()
        arguments = arguments[2:]
    tree = Tree(root)
    pages = [pathlib.Path(p).resolve() for p in arguments]
    if not pages:
        pages = [root / "README.md"] + sorted((root / "docs").glob("*.md"))
    reports = []
    for page in pages:
        reports.extend(check_page(tree, page))
    for report in reports:
        print(report)
    return 1 if reports else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
