"""scripts/check_layers.py on small source trees: the names a statement
reader must not write itself are those the registry lists, however a module
type's registration is written (tests/data/layers/registration_forms.cpp,
listed by the build's list_interfaces_forms): kinds of block, read fields and
settings too where it reads the registry; and a listing it cannot have
fails."""
import importlib.util
import os
import stat

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(ROOT, "scripts", "check_layers.py")
BUILD = os.path.dirname(os.environ.get("BRENNVIK_MODULE_DIR", os.path.join(ROOT, "build", "python")))
FORMS = os.path.join(BUILD, "list_interfaces_forms")


def check(tmp_path, reader_source="", lister=FORMS):
    """Exit status of the script run on a tree with one statement reader."""
    for folder, name, text in (("workflows", "reader.cpp", reader_source), ("binding", "read_fields.cpp", "")):
        (tmp_path / "src" / folder).mkdir(parents=True, exist_ok=True)
        (tmp_path / "src" / folder / name).write_text(text)
    (tmp_path / "cmake").mkdir(exist_ok=True)
    (tmp_path / "cmake" / "subsystems.cmake").write_text("")
    found = importlib.util.spec_from_file_location("check_layers", SCRIPT)
    script = importlib.util.module_from_spec(found)
    found.loader.exec_module(script)
    script.ROOT = tmp_path
    return script.main(["--lister", str(lister)])


# One name of each statement, per form of registration.
@pytest.mark.parametrize("name", [
    "variable_type", "variable_in", "variable_out",
    "braces_type", "braces_in", "braces_out", "braces_joined",
    "helper_type", "helper_in", "helper_out", "helper_companion", "helper_feed",
    "alias_type", "alias_in", "alias_out",
    "bare_type",
    "kinds_type", "kinds_in", "kinds_out", "kinds_carrier", "kinds_stranded",
])
def test_a_reader_naming_what_any_registration_form_states_fails(tmp_path, capsys, name):
    assert os.path.isfile(FORMS), "build list_interfaces_forms (cmake --build build)"
    assert check(tmp_path, 'const char* output = "%s";' % name) == 1
    assert capsys.readouterr().err == (
        "src/workflows/reader.cpp: names '%s'; read it from the module types' statements instead\n" % name)


REGISTRY = '#include "framework/module_base.h"\n'


# Words that blocks and descriptors use too: refused where the registry is read.
@pytest.mark.parametrize("name", ["events", "read_start_time", "kinds_passed", "kinds_field", "kinds_setting"])
def test_a_registry_reader_naming_a_kind_field_or_setting_fails(tmp_path, capsys, name):
    assert check(tmp_path, REGISTRY + 'const char* kind = "%s";' % name) == 1
    assert capsys.readouterr().err == (
        "src/workflows/reader.cpp: names '%s'; read it from the module types' statements instead\n" % name)
    # An aggregator copies a block's fields by name.
    assert check(tmp_path, 'const char* field = "%s";' % name) == 0


def test_a_reader_naming_none_passes(tmp_path, capsys):
    assert check(tmp_path, 'const char* output = "variable";  // variable_out') == 0
    assert capsys.readouterr().err == ""


def fake_lister(tmp_path, script):
    path = tmp_path / "lister"
    path.write_text("#!/bin/sh\n" + script)
    path.chmod(path.stat().st_mode | stat.S_IEXEC)
    return path


@pytest.mark.parametrize("script, fault", [
    (None, "no module type lister; build it"),
    ("echo '{}'\n", "lists no registered module type"),
    ("echo broken >&2; exit 3\n", "failed with exit code 3: broken"),
], ids=["missing", "empty", "failing"])
def test_a_listing_that_cannot_be_had_fails(tmp_path, capsys, script, fault):
    lister = fake_lister(tmp_path, script) if script else tmp_path / "none"
    assert check(tmp_path, lister=lister) == 1
    assert fault in capsys.readouterr().err
