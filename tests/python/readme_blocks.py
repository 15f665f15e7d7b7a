"""The code blocks of README.md, for tests that run them as written."""
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def fenced_blocks(lines):
    """The fenced code blocks of `lines`, in order, as (language, code)."""
    blocks, language, current = [], None, []
    for line in lines:
        if language is None and line.startswith("```"):
            language, current = line[3:].strip(), []
        elif language is not None and line.startswith("```"):
            blocks.append((language, "\n".join(current) + "\n"))
            language = None
        elif language is not None:
            current.append(line)
    return blocks


def readme_lines():
    with open(os.path.join(ROOT, "README.md")) as f:
        return f.read().split("\n")


def readme_blocks(heading, language=None):
    """The code blocks, in order, of the README section under `heading` (e.g.
    "### Workers"), up to the next heading of the same or a higher level; only
    those of `language` ("python", "sh", "text", ...) when it is given."""
    lines = readme_lines()
    level = heading.split(" ")[0]
    start = lines.index(heading) + 1
    end, inside = len(lines), False
    for i in range(start, len(lines)):
        if lines[i].startswith("```"):
            inside = not inside
        elif not inside and lines[i].startswith("#") and len(lines[i].split(" ")[0]) <= len(level):
            end = i  # in a code block "#" begins a comment, not a heading
            break
    return [code for lang, code in fenced_blocks(lines[start:end]) if language in (None, lang)]


def all_readme_blocks():
    """Every code block of the README, in order, as (language, code)."""
    return fenced_blocks(readme_lines())


def readme_script(heading, tmp_path, monkeypatch):
    """The first script of the section under `heading` (the block that makes
    a `brennvik.Brennvik`) and the output block after it, with the working
    directory moved to tmp_path, where examples/ and tests/ are seen as in
    the repository, so the script runs as a reader would run it."""
    blocks = readme_blocks(heading)
    script = next(i for i, block in enumerate(blocks) if "brennvik.Brennvik(" in block)
    in_repository(tmp_path, monkeypatch)
    return blocks[script], blocks[script + 1]


def in_repository(tmp_path, monkeypatch):
    """Moves the working directory to tmp_path, where examples/ and tests/
    are seen as in the repository."""
    for name in ("examples", "tests"):
        os.symlink(os.path.join(ROOT, name), str(tmp_path / name))
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr(sys, "path", list(sys.path))


def readme_says(phrase):
    """Whether README.md holds `phrase`, line breaks and runs of blanks read as one blank."""
    with open(os.path.join(ROOT, "README.md")) as f:
        return " ".join(phrase.split()) in " ".join(f.read().split())
