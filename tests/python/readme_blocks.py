"""The text and code blocks of README.md and of the files under docs/, for
tests that check a statement where it stands and run the blocks as a reader
pastes them into Python's interactive prompt."""
import code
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


def doc_text(doc):
    """The text of `doc`, a path from the repository root ("README.md",
    "docs/settings.md")."""
    with open(os.path.join(ROOT, doc)) as f:
        return f.read()


def doc_lines(doc):
    return doc_text(doc).split("\n")


def doc_section(doc, heading):
    """The lines of the section of `doc` under `heading` (e.g. "### Workers"),
    up to the next heading of the same or a higher level."""
    lines = doc_lines(doc)
    level = heading.split(" ")[0]
    start = lines.index(heading) + 1
    end, inside = len(lines), False
    for i in range(start, len(lines)):
        if lines[i].startswith("```"):
            inside = not inside
        elif not inside and lines[i].startswith("#") and len(lines[i].split(" ")[0]) <= len(level):
            end = i  # in a code block "#" begins a comment, not a heading
            break
    return lines[start:end]


def doc_blocks(doc, heading, language=None):
    """The code blocks, in order, of the section of `doc` under `heading`;
    only those of `language` ("python", "sh", "text", ...) when it is given."""
    return [block for lang, block in fenced_blocks(doc_section(doc, heading)) if language in (None, lang)]


def all_doc_blocks(doc):
    """Every code block of `doc`, in order, as (language, code)."""
    return fenced_blocks(doc_lines(doc))


def doc_script(doc, heading, tmp_path, monkeypatch):
    """The first script of the section of `doc` under `heading` (the block
    that makes a `brennvik.Brennvik`) and the output block after it, with the
    working directory moved to tmp_path, where examples/ and tests/ are seen
    as in the repository, so the script runs as a reader would run it."""
    blocks = doc_blocks(doc, heading)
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


def doc_says(doc, phrase):
    """Whether `doc` holds `phrase`, line breaks and runs of blanks read as one blank."""
    return " ".join(phrase.split()) in " ".join(doc_text(doc).split())


class Prompt(code.InteractiveConsole):
    """Python's interactive prompt, fed a block line by line as a reader
    pastes it: a blank line ends an indented body there, and a value left by
    an expression statement is printed. Any error is raised at once."""

    def __init__(self, namespace=None):
        super().__init__(namespace if namespace is not None else {"__name__": "__main__"}, filename="<stdin>")

    def showtraceback(self):
        raise sys.exc_info()[1]

    def showsyntaxerror(self, filename=None, **kwargs):
        raise sys.exc_info()[1]

    def paste(self, block):
        """Feeds the block's lines, then the Enter that a block ending in an
        indented body needs."""
        more = False
        for line in block.split("\n")[:-1]:
            more = self.push(line)
        if more:
            self.push("")
        return self.locals
