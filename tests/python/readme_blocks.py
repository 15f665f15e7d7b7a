"""The code blocks of README.md, for tests that run them as written."""
import os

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


def readme_says(phrase):
    """Whether README.md holds `phrase`, line breaks and runs of blanks read as one blank."""
    with open(os.path.join(ROOT, "README.md")) as f:
        return " ".join(phrase.split()) in " ".join(f.read().split())
