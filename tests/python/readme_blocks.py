"""The code blocks of README.md, for tests that run them as written."""
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def readme_blocks(heading):
    """The indented code blocks, in order and dedented, of the README section
    under `heading` (e.g. "### Workers"), up to the next heading of the same
    or a higher level."""
    with open(os.path.join(ROOT, "README.md")) as f:
        lines = f.read().split("\n")
    level = heading.split(" ")[0]
    start = lines.index(heading) + 1
    end = next((i for i in range(start, len(lines))
                if lines[i].startswith("#") and len(lines[i].split(" ")[0]) <= len(level)), len(lines))
    blocks, current = [], []
    for line in lines[start:end] + ["text"]:  # a text line ends the last block
        if line.startswith("    ") or (current and not line.strip()):
            current.append(line[4:])
        elif current:
            blocks.append("\n".join(current).strip("\n") + "\n")
            current = []
    return blocks


def readme_script(heading, tmp_path, monkeypatch):
    """The first script of the section under `heading` (the block that makes
    a `brennvik.Brennvik`) and the output block after it, with the working
    directory moved to tmp_path, where examples/ and tests/ are seen as in
    the repository, so the script runs as a reader would run it."""
    blocks = readme_blocks(heading)
    script = next(i for i, block in enumerate(blocks) if "brennvik.Brennvik(" in block)
    for name in ("examples", "tests"):
        os.symlink(os.path.join(ROOT, name), str(tmp_path / name))
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr(sys, "path", list(sys.path))
    return blocks[script], blocks[script + 1]


def readme_says(phrase):
    """Whether README.md holds `phrase`, line breaks and runs of blanks read as one blank."""
    with open(os.path.join(ROOT, "README.md")) as f:
        return " ".join(phrase.split()) in " ".join(f.read().split())
