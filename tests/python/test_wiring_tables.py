"""docs/wiring.md's tables of the fields each kind of block carries and each
method reads say what the module types state where they register, as the
build's module type lister prints it."""
import json
import os
import re
import subprocess

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.dirname(os.environ.get("BRENNVIK_MODULE_DIR", os.path.join(ROOT, "build", "python")))
LISTER = os.path.join(BUILD, "list_interfaces")


@pytest.fixture(scope="module")
def stated():
    assert os.path.isfile(LISTER), "build list_interfaces (cmake --build build)"
    return json.loads(subprocess.run([LISTER], check=True, capture_output=True, text=True).stdout)


def table_rows(heading_text, first_column):
    """The rows of the table whose header starts with `first_column`, under
    the section `heading_text` of docs/wiring.md, as lists of cells."""
    with open(os.path.join(ROOT, "docs", "wiring.md")) as f:
        text = f.read()
    section = text.split("\n## " + heading_text + "\n")[1].split("\n## ")[0]
    lines = section.split("\n")
    start = next(i for i, line in enumerate(lines) if line.startswith("| " + first_column + " |"))
    rows = []
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        rows.append([cell.strip() for cell in line.strip("|").split(" | ")])
    return rows


def names(cell):
    return set(re.findall(r"`([^`]+)`", cell))


def test_each_kind_carries_the_fields_the_doc_gives(stated):
    made = {}
    for interface in filter(None, stated.values()):
        for _, kind, fields in interface["makes"]:
            made[kind] = set(fields)
    documented = {names(kind).pop(): fields for kind, fields, _ in table_rows("Kinds of block", "kind")}
    for kind, fields in made.items():
        # What a kind carries beyond its own fields is said in words after
        # them: the summary's counts, the pair's fields.
        assert names(documented[kind].split(", and ")[0]) == fields, kind


def test_each_method_reads_the_fields_the_doc_gives(stated):
    rows = table_rows("Kinds of block", "module type")
    for types, method, read in rows:
        for module_type in names(types):
            interface = stated[module_type]
            inputs = [method.strip("`")] if method != "any" else [""]
            fields = set(interface["reads_switched_off"])
            for taken, given, _ in interface["reads"]:
                if not taken or set(taken) & set(inputs):
                    fields |= set(given)
            assert names(read) - set(interface["switched_on_by"]) == fields, (module_type, method)
    documented = {(module_type, method.strip("`")) for types, method, _ in rows for module_type in names(types)}
    for module_type, interface in stated.items():
        for method in interface["takes"] or ["any"]:
            assert (module_type, method) in documented
