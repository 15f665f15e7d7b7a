"""README statements about the front end's side: the lines of "Passing
reads" run as written, and brennvik writes no file, whatever the
configuration says."""
import json
import os
import sys

import brennvik
from pipeline_helpers import EXAMPLES, run_reads
from readme_blocks import ROOT, readme_blocks, readme_says

sys.path.insert(0, os.path.join(ROOT, "examples"))
import basecall_example  # noqa: E402
import readsim  # noqa: E402


def test_passing_reads_runs_as_written(tmp_path, monkeypatch):
    """In a directory where `scripts/example.sh` has run: the configuration
    the front end writes, as the README's my_hmm_1d.cfg, and its model."""
    assert readme_says("make `read_0000.npy` first with the simulator")
    construction = readme_blocks("### Construction")[0]
    passing, making = readme_blocks("### Passing reads")
    for name in ("examples", "tests"):
        os.symlink(os.path.join(ROOT, name), str(tmp_path / name))
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr(sys, "path", list(sys.path))
    config, _ = basecall_example.make_inputs(str(tmp_path / "example_output"), 5, 0, 2000, 7, "hmm")
    os.rename(config, "my_hmm_1d.cfg")

    namespace = {}
    for block in (making, construction, passing):
        exec(compile(block, "README.md", "exec"), namespace)
    call = namespace["results"]["read_0000"]["basecall_1d_callback"]
    assert readsim.identity(call["sequence"], namespace["read"].sequence) > 0.95


def test_no_key_makes_the_call_handler_write_files(tmp_path, monkeypatch):
    """The call handler's own file keys, with a pattern in the working
    directory and a descriptor that calls nothing back."""
    assert readme_says("No key makes the call handler write files: `fastq_out` and `pattern` under `[call_handler]` "
                       "are unknown keys, which `get_warnings()` names, and nothing is written.")
    assert readme_says("with no callbacks every read comes back as `{}`, as brennvik itself writes no file")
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

