"""Every relative link of README.md, of the files under docs/ and of
bench/README.md names a file that exists and, with an anchor, a heading of
that file."""
import glob
import os
import re

import pytest

from readme_blocks import ROOT, doc_text

DOCS = ["README.md", "bench/README.md"] + sorted(os.path.relpath(path, ROOT)
                                                for path in glob.glob(os.path.join(ROOT, "docs", "*.md")))
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")


def prose(text):
    """The text without its fenced code blocks and code spans."""
    text = re.sub(r"(?ms)^```.*?^```", "", text)
    return re.sub(r"`[^`]*`", "", text)


def anchors(doc):
    """The anchors a page viewer gives the headings of `doc`: lower case,
    punctuation dropped, blanks turned into hyphens, a repeat numbered."""
    seen, found = {}, set()
    for heading in re.findall(r"(?m)^#+ (.*)$", re.sub(r"(?ms)^```.*?^```", "", doc_text(doc))):
        slug = re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")
        found.add(slug if slug not in seen else "%s-%d" % (slug, seen[slug]))
        seen[slug] = seen.get(slug, 0) + 1
    return found


@pytest.mark.parametrize("doc", DOCS)
def test_every_relative_link_resolves(doc):
    links = LINK.findall(prose(doc_text(doc)))
    assert links or doc == "bench/README.md"
    for target in links:
        if re.match(r"[a-z]+:", target):
            continue
        path, _, anchor = target.partition("#")
        linked = os.path.normpath(os.path.join(os.path.dirname(doc), path)) if path else doc
        assert os.path.exists(os.path.join(ROOT, linked)), (doc, target)
        if anchor:
            assert anchor in anchors(linked), (doc, target)


def test_the_readme_lists_every_page_of_docs():
    readme = doc_text("README.md")
    for doc in DOCS[2:]:
        assert "](%s)" % doc in readme, doc
