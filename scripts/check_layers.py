#!/usr/bin/env python3
"""Fails when a folder under src/ includes a folder of a higher layer, when
cmake/subsystems.cmake lists a dependency that differs from what a subsystem's
sources include, or when the code that reads what module types state where
they register (the descriptor checks in src/workflows/ and the binding's
read-field check) names a module type, input or output itself, or, where it
reads the registry, a kind of block, a read field or a setting that switches
a module type on. Those names come from the registry: the build's lister
(tools/interfaces/list_interfaces.cpp) prints every module type registered
in the subsystems with the names it states, however the registration is
written. Run by ctest as the test "layers"."""

import argparse
import json
import pathlib
import re
import subprocess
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

# The code that reads what the module types state instead of naming module
# types, inputs and outputs itself.
STATEMENT_READERS = ["src/binding/read_fields.cpp", "src/workflows"]
# Kinds, read fields and settings are words that blocks and descriptors use
# too (an aggregator copies a call's "sampling_rate", a link has a "method"):
# they are checked in the files of src/workflows that read the registry.
# The binding's read-field check names the fields it holds to their rules.
REGISTRY_READER = re.compile(r'^\s*#\s*include\s+"framework/module_(base|interface)\.h"', re.M)
REGISTRY_READERS = ["src/workflows"]
# The lister of the release build, when none is given.
LISTER = "build/list_interfaces"


def stated_names(lister):
    """The module types the lister finds registered with the input and output
    names their interfaces state, the kinds, read fields and settings they
    state, and the faults of a listing that cannot be had. The summary names
    are not among them: the summary table in src/workflows defines them."""
    if not pathlib.Path(lister).is_file():
        return set(), set(), [f"{lister}: no module type lister; build it (cmake --build build --target "
                              "list_interfaces)"]
    run = subprocess.run([str(lister)], capture_output=True, text=True)
    if run.returncode != 0:
        return set(), set(), [f"{lister}: failed with exit code {run.returncode}: {run.stderr.strip()}"]
    listed = json.loads(run.stdout)
    if not listed:
        return set(), set(), [f"{lister}: lists no registered module type; the statement check reads none"]
    wiring, stated_words = set(listed), set()
    for stated in filter(None, listed.values()):
        wiring.update(stated["takes"], stated["sends"], stated["joins"], stated["carries"])
        for companion in stated["needs"]:
            wiring.update(companion)
        for output, kind, fields in stated["makes"]:
            wiring.add(output)
            stated_words.add(kind)
            stated_words.update(fields)
        for inputs, fields, _ in stated["reads"]:
            wiring.update(inputs)
            stated_words.update(fields)
        wiring.update(stated["takes_strands"])
        stated_words.update(stated["reads_switched_off"], stated["switched_on_by"])
    return wiring, stated_words - wiring, []


def statement_reader_faults(lister):
    wiring, stated_words, faults = stated_names(lister)
    for reader in STATEMENT_READERS:
        path = ROOT / reader
        for file in sorted(path.iterdir()) if path.is_dir() else [path]:
            text = file.read_text()
            names = set(wiring)
            if reader in REGISTRY_READERS and REGISTRY_READER.search(text):
                names |= stated_words
            for name in sorted(names):
                if f'"{name}"' in text:
                    faults.append(f"{file.relative_to(ROOT)}: names '{name}'; read it from the module types' "
                                  "statements instead")
    return faults


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--lister", default=str(ROOT / LISTER),
                        help="the module type lister of the build (default: %(default)s)")
    args = parser.parse_args(argv)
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

    faults += statement_reader_faults(args.lister)

    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
