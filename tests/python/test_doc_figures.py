"""Every figure group of README.md and of the files under docs/ names the
bench entry that reproduces it. A figure group is a paragraph or table that
quotes measured figures (a range of decimals, a percentage, an identity, "N
times as ..."), with the paragraphs and tables of figures right after it
and the paragraph right before it (a table's lead-in). It names a bench
script that a command of bench/README.md runs, or a section of
bench/README.md; each section so named gives its command, date, machine and
peer (itself or in the section above it)."""
import glob
import os
import re

import pytest

from readme_blocks import ROOT, doc_text

DOCS = ["README.md"] + sorted(os.path.relpath(path, ROOT) for path in glob.glob(os.path.join(ROOT, "docs", "*.md")))
FIGURE = re.compile(r"(?<![\w.])-?\d+\.\d+ ?(?:-|to) ?-?\d+\.\d+(?![\w.])|\d(?:\.\d+)? ?%|identity (?:of )?\d\.\d+"
                    r"|\d(?:\.\d+)? times (?:as|the)")
SCRIPT = re.compile(r"bench/(\w+\.(?:py|sh))")
SECTION = re.compile(r"bench/README\.md#([\w-]+)")
BENCH = doc_text("bench/README.md")


def blocks(doc):
    """The paragraphs, tables, headings and lists of `doc`, without its code blocks."""
    return re.split(r"\n\s*\n", re.sub(r"(?ms)^```.*?^```", "", doc_text(doc)))


def figure_groups(doc):
    found, parts, i = [], blocks(doc), 0
    while i < len(parts):
        if parts[i].startswith("#") or not FIGURE.search(parts[i]):
            i += 1
            continue
        end = i + 1
        while end < len(parts) and not parts[end].startswith("#") and FIGURE.search(parts[end]):
            end += 1
        found.append("\n\n".join(parts[max(i - 1, 0):end]))
        i = end
    return found


def bench_sections():
    """{anchor: the section's text, preceded by the text of each section
    above it up to its first subsection}."""
    lines, heads, seen = BENCH.split("\n"), [], {}
    for number, line in enumerate(lines):
        if re.match(r"#+ ", line):
            heads.append((number, len(line.split(" ")[0]), line.split(" ", 1)[1]))
    sections = {}
    for n, (start, level, title) in enumerate(heads):
        end = next((s for s, lv, _ in heads[n + 1:] if lv <= level), len(lines))
        above, current = [], level
        for s, lv, _ in reversed(heads[:n]):
            if lv < current:
                first_child = next(c for c, _, _ in heads if c > s)
                above.insert(0, "\n".join(lines[s:first_child]))
                current = lv
        slug = re.sub(r"[^\w\- ]", "", title.strip().lower()).replace(" ", "-")
        anchor = slug if slug not in seen else "%s-%d" % (slug, seen[slug])
        seen[slug] = seen.get(slug, 0) + 1
        sections[anchor] = "\n".join(above + lines[start:end])
    return sections


def commands():
    """The text of every "- Command:" and "- Script:" item of bench/README.md."""
    return " ".join(re.findall(r"(?ms)^- (?:Command|Script): (.*?)(?=^- |^\s*$)", BENCH))


def test_the_figure_pattern_finds_figures():
    for figure in ("identity 0.98", "0.98-1.00", "-4.68 to -3.76", "0.84%", "2 %", "3.6 times as fast"):
        assert FIGURE.search(figure), figure
    for plain in ("k = 5 or 6", "`max_events` 1,000", "version 1.2.3", "1e-4", "+3 pA"):
        assert not FIGURE.search(plain), plain


@pytest.mark.parametrize("doc", DOCS)
def test_every_figure_group_names_its_bench_entry(doc):
    sections, run = bench_sections(), commands()
    for group in figure_groups(doc):
        scripts, named = SCRIPT.findall(group), SECTION.findall(group)
        assert scripts or named, (doc, group[:300])
        for script in scripts:
            assert os.path.exists(os.path.join(ROOT, "bench", script)) and script in run, (doc, script)
        for anchor in named:
            entry = sections[anchor]
            for item in (r"(?:Command|Script):", "Date", "(?:Date and machine|Machine)", "Peer"):
                assert re.search(r"(?m)^- %s" % item, entry), (doc, anchor, item)
