"""README statements about the front end's side: every block runs as a
reader pastes it into Python's interactive prompt, in order, and as one
script saved from all of them, after a plain example run (and calls its
reads wrong after another), and brennvik writes no file, whatever the
configuration says."""
import json
import os
import subprocess
import sys

import numpy as np
import pytest

import brennvik
from pipeline_helpers import EXAMPLES, run_reads
from readme_blocks import ROOT, Prompt, all_doc_blocks, doc_says, in_repository

sys.path.insert(0, os.path.join(ROOT, "examples"))
import basecall_example  # noqa: E402
import readsim  # noqa: E402


def runs_here(command):
    """Whether the test runs a shell block of the README: not the commands
    that build, test or start Python (the suite has built the module and
    runs the tests, and this test is the Python interpreter they run in)."""
    return not any(word.startswith("scripts/") or word.endswith("python3") for word in command.split())


def called(results, reads):
    return sorted(results) == sorted(read["read_id"] for read in reads) and all(
        len(results[read["read_id"]]["basecall_1d_callback"]["sequence"]) > 900 for read in reads)


# What a block leaves behind, checked right after it runs (by a line it holds).
AFTER = {
    'samples = np.load("read_0000.npy")': lambda ns, out: readsim.identity(
        ns["results"]["read_0000"]["basecall_1d_callback"]["sequence"], ns["read"].sequence) > 0.95,
    "results, raised = {}, {}": lambda ns, out: called(ns["results"], ns["reads"]) and not ns["refused"],
    "pending = list(reversed(reads))": lambda ns, out: called(ns["results"], ns["reads"]) and not ns["refused"],
    '"help.cfg"': lambda ns, out: out.startswith("Usage:\n\nRequired Parameters:\n"),
}


def test_every_block_pastes_into_the_prompt_in_order(tmp_path, monkeypatch, capsys):
    """A fresh directory where `scripts/example.sh` has run (its model and
    filled-in configuration), the README's Python blocks are pasted in order
    into one interactive prompt, line by line, and its setup commands run
    beside them; an output block after a script is what the prompt printed
    for it."""
    in_repository(tmp_path, monkeypatch)
    basecall_example.make_inputs(str(tmp_path / "example_output"), 5, 0, 2000, 7, "hmm")
    blocks = all_doc_blocks("README.md")
    prompt = Prompt()
    namespace = prompt.locals
    checked = set()
    for i, (language, code) in enumerate(blocks):
        if language == "sh" and runs_here(code):
            subprocess.run(["bash", "-e", "-c", code], check=True)
        if language != "python":
            continue
        prompt.paste(code)
        out = capsys.readouterr().out
        if i + 1 < len(blocks) and blocks[i + 1][0] == "text":
            assert out == blocks[i + 1][1]
        for line, check in AFTER.items():
            if line in code:
                assert check(namespace, out), code
                checked.add(line)
    assert checked == set(AFTER)


def test_the_blocks_saved_together_run_as_one_script(tmp_path, monkeypatch):
    """The README's Python blocks, in order, saved as one file and run by
    Debian's python3 from the directory where the setup commands ran: the
    script ends without error, and prints each output the README shows, in
    order."""
    assert doc_says("README.md", "(or save them together as one script and run that)")
    in_repository(tmp_path, monkeypatch)
    basecall_example.make_inputs(str(tmp_path / "example_output"), 5, 0, 2000, 7, "hmm")
    blocks = all_doc_blocks("README.md")
    for language, code in blocks:
        if language == "sh" and runs_here(code):
            subprocess.run(["bash", "-e", "-c", code], check=True)
    (tmp_path / "walk_through.py").write_text("".join(code for language, code in blocks if language == "python"))
    module_dir = os.path.dirname(brennvik.__file__)
    done = subprocess.run(["/usr/bin/python3", "walk_through.py"], env=dict(os.environ, PYTHONPATH=module_dir),
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    shown = [blocks[i + 1][1] for i, (language, _) in enumerate(blocks[:-1])
             if language == "python" and blocks[i + 1][0] == "text"]
    assert shown
    at = 0
    for output in shown:
        found = done.stdout.find(output, at)
        assert found >= 0, output
        at = found + len(output)


@pytest.mark.parametrize("kmer, seed", [(5, 3), (6, 7)])
def test_the_walk_through_after_another_example_run_calls_its_reads_wrong_without_warning(tmp_path, kmer, seed):
    """The walk-through's first read, simulated as it is from the model of a
    plain example run, against the model another run leaves."""
    assert doc_says("README.md", "After `scripts/example.sh --seed 3` or `--kmer 6` that directory holds another "
                                 "model, and the walk-through's reads are called at an identity below 0.2, with no "
                                 "warning")
    config, _ = basecall_example.make_inputs(str(tmp_path), kmer, 0, 2000, seed, "hmm")
    caller = brennvik.Brennvik(os.path.join(EXAMPLES, "hmm_1d.jsn"), config, 0)
    rng = np.random.default_rng(1)
    read = readsim.simulate_read(readsim.make_model(5, seed=7), 2000, rng, read_id="read_0000", stall_samples=500,
                                 **readsim.pore_scaling(rng))
    results = run_reads(caller, [read], 0).results
    assert caller.get_warnings() == [] and "error" not in results[read.read_id]
    assert readsim.identity(results[read.read_id]["basecall_1d_callback"]["sequence"], read.sequence) < 0.2


def test_no_key_makes_the_call_handler_write_files(tmp_path, monkeypatch):
    """The call handler's own file keys, with a pattern in the working
    directory and a descriptor that calls nothing back."""
    assert doc_says("README.md", "No key makes the call handler write files: `fastq_out` and `pattern` under `[call_handler]` "
                       "are unknown keys, which `get_warnings()` names, and nothing is written.")
    assert doc_says("docs/wiring.md", "with no callbacks every read comes back as `{}`, as brennvik itself writes no "
                                      "file")
    monkeypatch.chdir(tmp_path)
    config, reads = basecall_example.make_inputs(str(tmp_path), 5, 2, 400, 7, "hmm")
    with open(config) as f:
        text = f.read().replace("[call_handler]\n", "[call_handler]\nfastq_out = true\npattern = calls_%CHANNEL%\n")
    with open(config, "w") as f:
        f.write(text)
    with open(os.path.join(EXAMPLES, "hmm_1d.jsn")) as f:
        desc = json.load(f)
    desc["callbacks"] = []
    before = sorted(p.relative_to(tmp_path) for p in tmp_path.rglob("*"))

    caller = brennvik.Brennvik(json.dumps(desc), config, 0)
    [unknown] = [w for w in caller.get_warnings() if w.startswith("The following unknown options")]
    assert "call_handler.fastq_out" in unknown and "call_handler.pattern" in unknown
    run = run_reads(caller, reads, 0)
    assert run.results == {read.read_id: {} for read in reads}
    assert sorted(p.relative_to(tmp_path) for p in tmp_path.rglob("*")) == before

