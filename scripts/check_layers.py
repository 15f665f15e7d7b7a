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

# Module registrations: RegisterModule<Class> registration("type", ...), and
# each statement chain ModuleInterface().Takes({...}).Sends("name", ...)...
REGISTRATION = re.compile(r'RegisterModule<\w+>\s+\w+\(\s*"([^"]+)"')
CHAIN = re.compile(r"ModuleInterface\(\)((?:\s*\.\w+\((?:[^()]|\([^()]*\))*\))+)")
STATEMENT = re.compile(r"\.(\w+)\(((?:[^()]|\([^()]*\))*)\)")
STRING = re.compile(r'"([^"]*)"')
# The statements that name inputs and outputs, and how many leading string
# arguments of each are names (None: all of them).
NAMING = {"Takes": None, "Sends": 1, "SendsStrand": 1}
# SendsNodeStrand({"output", {summaries}}, ...) or ({"output"}, ...): the
# summary lists are dropped, then each group's string is an output.
SUMMARY_LIST = re.compile(r'("\s*),\s*\{[^{}]*\}')
# The code that reads the statements instead of naming module types, inputs
# and outputs.
STATEMENT_READERS = ["src/binding/read_fields.cpp", "src/workflows"]


def stated_names():
    """The module types registered under src/ and the inputs and outputs
    their statements name."""
    names = set()
    types = 0
    for path in sorted((ROOT / "src").rglob("*.cpp")):
        text = path.read_text()
        found = REGISTRATION.findall(text)
        types += len(found)
        names.update(found)
        for chain in CHAIN.findall(text):
            for statement, arguments in STATEMENT.findall(chain):
                if statement in NAMING:
                    names.update(STRING.findall(arguments)[:NAMING[statement]])
                elif statement == "SendsNodeStrand":
                    names.update(STRING.findall(SUMMARY_LIST.sub(r"\1", arguments)))
    return names, types


def statement_reader_faults():
    names, types = stated_names()
    if not types:
        return ["src/: no module registration found; the statement check reads none"]
    faults = []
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
