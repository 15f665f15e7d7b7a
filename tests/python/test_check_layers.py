"""scripts/check_layers.py on small source trees: it reads every module
registration's statement chain to its end, and fails naming the place of one
it cannot read instead of dropping the names after it."""
import importlib.util
import os

import pytest

SCRIPT = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                      "scripts", "check_layers.py")

# A module type whose chain has a statement nested three deep before the
# output it names, which the descriptor checks under src/workflows/ name.
NESTED = """
const Framework::ModuleBase::RegisterModule<Node> registration(
    "node", Framework::ModuleInterface()
                .Takes({"accept_in"})  // a comment with a ) in it
                .Reads({"raw"}, [](const Common::Config& c) { return Find(c.Get(Key("x"))).empty(); })
                .Sends("accept_out", {"summary (one)"}));
"""


def check(tmp_path, module_source, reader_source=""):
    """Exit status and error output of the script run on a tree with one
    module source and one statement reader."""
    for folder, name, text in (("framework", "node.cpp", module_source), ("workflows", "reader.cpp", reader_source),
                               ("binding", "read_fields.cpp", "")):
        (tmp_path / "src" / folder).mkdir(parents=True, exist_ok=True)
        (tmp_path / "src" / folder / name).write_text(text)
    (tmp_path / "cmake").mkdir(exist_ok=True)
    (tmp_path / "cmake" / "subsystems.cmake").write_text("")
    found = importlib.util.spec_from_file_location("check_layers", SCRIPT)
    script = importlib.util.module_from_spec(found)
    found.loader.exec_module(script)
    script.ROOT = tmp_path
    return script.main()


def test_names_after_a_deeply_nested_statement_are_read(tmp_path, capsys):
    assert check(tmp_path, NESTED, 'const char* output = "accept_in";') == 1
    assert "src/workflows/reader.cpp: names 'accept_in'" in capsys.readouterr().err
    assert check(tmp_path, NESTED, 'const char* output = "accept_out";') == 1
    assert "src/workflows/reader.cpp: names 'accept_out'" in capsys.readouterr().err
    assert check(tmp_path, NESTED) == 0


@pytest.mark.parametrize("source, fault", [
    (NESTED.replace('.Sends("accept_out"', ".Sends(kOutput"),
     "src/framework/node.cpp:6: .Sends(...) names its inputs or outputs with something else than string literals"),
    (NESTED.replace('.Takes({"accept_in"})', ".Takes(Inputs())"),
     "src/framework/node.cpp:4: .Takes(...) names its inputs or outputs with something else than string literals"),
    (NESTED.replace('{"summary (one)"}));', '{"summary (one)"}) + More());'),
     "src/framework/node.cpp:6: the statement chain of ModuleInterface() goes on with +"),
    (NESTED.replace('{"summary (one)"}));', '{"summary (one)"};'),
     "src/framework/node.cpp:6: the arguments of .Sends( do not close"),
    (NESTED.replace('"node", Framework', "kNode, Framework"),
     "src/framework/node.cpp:2: a module registration whose type name is not a string literal"),
    ("", "src/: no module registration found"),
], ids=["output_not_a_literal", "inputs_not_literals", "chain_goes_on", "unclosed", "type_not_a_literal", "none"])
def test_what_cannot_be_read_fails_naming_the_place(tmp_path, capsys, source, fault):
    assert check(tmp_path, source) == 1
    assert fault in capsys.readouterr().err
