#!/usr/bin/env python3
"""Fails when a folder under src/ includes a folder of a higher layer, or when
cmake/subsystems.cmake lists a dependency that differs from what a subsystem's
sources include. Run by ctest as the test "layers"."""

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

    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
