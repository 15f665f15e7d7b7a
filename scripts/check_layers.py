#!/usr/bin/env python3
"""Fails when a folder under src/ includes a folder of a higher layer, when
cmake/subsystems.cmake lists a dependency that differs from what a subsystem's
sources include, or when the code that reads what module types state where
they register (the descriptor checks in src/workflows/ and the binding's
read-field check) names a module type, input or output itself. Run by ctest
as the test "layers"."""

import pathlib
import re
import sys

# Lowest first; folders on one line form one layer and may include each other.
LAYERS = [
    ["common"],
    ["framework"],
    ["segmentation", "strands", "alignment", "decoding"],
    ["workflows", "hmm"],
    ["nn_engine", "nn"],
    ["twod", "barcoding"],
    ["binding"],
]

ROOT = pathlib.Path(__file__).resolve().parent.parent
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_0-9]+)/', re.M)
DEPS = re.compile(r"^set\(BRENNVIK_DEPS_(\w+)([^)]*)\)", re.M)

# Module registrations, RegisterModule<Class> registration("type", ...), and
# the statement chains ModuleInterface().Takes({...}).Sends("name", ...)...;
# read from the tokens of each source, so that nesting, lambdas and literals
# holding brackets do not cut a chain short.
TOKEN = re.compile(r"""
    (?P<skip>\s+|//[^\n]*|/\*.*?\*/)
  | R"(?P<delim>[^()\\\s]{0,16})\((?P<raw>.*?)\)(?P=delim)"
  | "(?P<string>(?:[^"\\\n]|\\.)*)"
  | '(?:[^'\\\n]|\\.)*'
  | (?P<word>\w+)
  | (?P<punct>::|.)
""", re.S | re.X)
OPENING = {"(": ")", "{": "}", "[": "]"}
# The statements that name inputs and outputs: each takes a list of names
# ({"a", "b"}), a name first ("name", ...), or one {"name", {summaries}}
# group per strand.
NAMING = {"Takes": "list", "Sends": "first", "SendsStrand": "first", "SendsNodeStrand": "groups"}
# The code that reads the statements instead of naming module types, inputs
# and outputs.
STATEMENT_READERS = ["src/binding/read_fields.cpp", "src/workflows"]


class Token:
    def __init__(self, kind, text, line):
        self.kind, self.text, self.line = kind, text, line

    def __repr__(self):
        return '"%s"' % self.text if self.kind == "string" else self.text


def tokens(text):
    """The tokens of C++ source: words, punctuation and string literals
    (adjacent literals joined); comments, white space and character literals
    dropped."""
    out, line, counted = [], 1, 0
    for match in TOKEN.finditer(text):
        line += text.count("\n", counted, match.start())
        counted = match.start()
        if match.group("string") is not None or match.group("raw") is not None:
            value = match.group("string") if match.group("string") is not None else match.group("raw")
            if out and out[-1].kind == "string":
                out[-1].text += value
            else:
                out.append(Token("string", value, line))
        elif match.group("word"):
            out.append(Token("word", match.group("word"), line))
        elif match.group("punct"):
            out.append(Token("punct", match.group("punct"), line))
    return out


def closing(toks, i):
    """The index of the bracket that closes the one at i, or None."""
    stack = []
    for j in range(i, len(toks)):
        if toks[j].kind != "punct":
            continue
        if toks[j].text in OPENING:
            stack.append(OPENING[toks[j].text])
        elif toks[j].text in OPENING.values():
            if not stack or stack.pop() != toks[j].text:
                return None
            if not stack:
                return j
    return None


def split_arguments(toks):
    """Top-level comma-separated arguments of a bracketed token list (the
    brackets excluded)."""
    parts, depth, current = [], 0, []
    for t in toks:
        if t.kind == "punct" and t.text in OPENING:
            depth += 1
        elif t.kind == "punct" and t.text in OPENING.values():
            depth -= 1
        if depth == 0 and t.kind == "punct" and t.text == ",":
            parts.append(current)
            current = []
        else:
            current.append(t)
    if current:
        parts.append(current)
    return parts


def is_string(arg):
    return len(arg) == 1 and arg[0].kind == "string"


def braced(arg):
    """The arguments inside a {...} argument, or None."""
    if len(arg) < 2 or arg[0].text != "{" or closing(arg, 0) != len(arg) - 1:
        return None
    return split_arguments(arg[1:-1])


def named(statement, arguments):
    """The names a naming statement gives, or None when one is not a string
    literal where the check reads names."""
    args = split_arguments(arguments)
    form = NAMING[statement]
    if form == "list":
        names = braced(args[0]) if len(args) == 1 else None
        if names is None or not all(is_string(a) for a in names):
            return None
        return [a[0].text for a in names]
    if form == "first":
        return [args[0][0].text] if args and is_string(args[0]) else None
    groups = [braced(a) for a in args]
    if not groups or any(not g or not is_string(g[0]) for g in groups):
        return None
    return [g[0][0].text for g in groups]


def chain_names(toks, i, where):
    """Reads the statement chain after ModuleInterface() at toks[i]: the
    names it states and the faults of a chain the check cannot read to its
    end."""
    names, faults = [], []
    j = i + 3  # past ModuleInterface ( )
    while j < len(toks) and toks[j].text == ".":
        if j + 2 >= len(toks) or toks[j + 1].kind != "word" or toks[j + 2].text != "(":
            break
        statement, end = toks[j + 1].text, closing(toks, j + 2)
        if end is None:
            faults.append(f"{where(toks[j + 1])}: the arguments of .{statement}( do not close")
            return names, faults
        if statement in NAMING:
            given = named(statement, toks[j + 3:end])
            if given is None:
                faults.append(f"{where(toks[j + 1])}: .{statement}(...) names its inputs or outputs with something "
                              "else than string literals, which the check cannot read")
            else:
                names += given
        j = end + 1
    if j >= len(toks) or toks[j].text not in (";", ")"):
        at = toks[j] if j < len(toks) else toks[-1]
        faults.append(f"{where(at)}: the statement chain of ModuleInterface() goes on with {at!r}, which the check "
                      "cannot read; end it after its .Statement(...) calls")
    return names, faults


def registrations(text, path):
    """The module types registered in one source, the names their statement
    chains give, and the faults of what the check cannot read."""
    toks = tokens(text)
    where = lambda t: f"{path}:{t.line}"  # noqa: E731
    types, names, faults = [], [], []
    for i, t in enumerate(toks):
        if t.text == "RegisterModule" and i + 1 < len(toks) and toks[i + 1].text == "<":
            j = i + 1
            while j < len(toks) and toks[j].text != "(":
                j += 1
            if j + 2 < len(toks) and toks[j + 1].kind == "string" and toks[j + 2].text in (",", ")"):
                types.append(toks[j + 1].text)
            else:
                faults.append(f"{where(t)}: a module registration whose type name is not a string literal, "
                              "which the check cannot read")
        elif (t.text == "ModuleInterface" and i + 2 < len(toks) and toks[i + 1].text == "(" and
              toks[i + 2].text == ")"):
            more, wrong = chain_names(toks, i, where)
            names += more
            faults += wrong
    return types, names, faults


def stated_names(src):
    """The module types registered under `src` with the inputs and outputs
    their statements name, and the faults of registrations the check cannot
    read to their end."""
    names, types, faults = set(), 0, []
    for path in sorted(src.rglob("*.cpp")):
        found, more, wrong = registrations(path.read_text(), path.relative_to(src.parent))
        types += len(found)
        names.update(found)
        names.update(more)
        faults += wrong
    if not types:
        faults.append(f"{src.name}/: no module registration found; the statement check reads none")
    return names, faults


def statement_reader_faults():
    names, faults = stated_names(ROOT / "src")
    for reader in STATEMENT_READERS:
        path = ROOT / reader
        for file in sorted(path.iterdir()) if path.is_dir() else [path]:
            text = file.read_text()
            for name in sorted(names):
                if f'"{name}"' in text:
                    faults.append(f"{file.relative_to(ROOT)}: names '{name}'; read it from the module types' "
                                  "statements instead")
    return faults


def main():
    rank = {folder: i for i, layer in enumerate(LAYERS) for folder in layer}
    faults = []
    included = {}
    for folder in sorted(p for p in (ROOT / "src").iterdir() if p.is_dir()):
        name = folder.name
        if name not in rank:
            faults.append(f"src/{name}: folder has no layer in {pathlib.Path(__file__).name}")
            continue
        included[name] = set()
        for path in sorted(folder.rglob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            for target in INCLUDE.findall(path.read_text()):
                if target == name or target not in rank:
                    continue
                included[name].add(target)
                if rank[target] > rank[name]:
                    faults.append(f"{path.relative_to(ROOT)}: includes {target}/, a higher layer than {name}/")

    cmake = (ROOT / "cmake" / "subsystems.cmake").read_text()
    for name, deps in DEPS.findall(cmake):
        listed = set(deps.split()) - {'""'}
        if listed != included.get(name, set()):
            faults.append(f"cmake/subsystems.cmake: BRENNVIK_DEPS_{name} is {sorted(listed)}, "
                          f"src/{name}/ includes {sorted(included.get(name, set()))}")

    faults += statement_reader_faults()

    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
