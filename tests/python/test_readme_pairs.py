"""The 1D-squared pair record of docs/reads.md, checked against the example road:
the fields its table lists are the ones a pair needs, each strand's arrays
hold one entry per event, and fields beyond the table change nothing."""
import os
import re
import sys

import numpy as np
import pytest

import brennvik
from pipeline_helpers import run_reads
from readme_blocks import ROOT, doc_section

sys.path.insert(0, os.path.join(ROOT, "tests", "sim"))
import readsim  # noqa: E402
import twod_sim  # noqa: E402

DESCRIPTOR = os.path.join(ROOT, "examples", "hmm_1dsq.jsn")


def table_fields():
    """The fields the table of the pair record names, each strand's under
    both prefixes."""
    rows = [line for line in doc_section("docs/reads.md", "## 1D-squared pair records") if line.startswith("| `")]
    fields = set()
    for row in rows:
        for name in re.findall(r"`([a-z_]+)`", row.split("|")[1]):
            fields |= {name.replace("template_", p) for p in ("template_", "complement_")}
    return fields


@pytest.fixture(scope="module")
def road(tmp_path_factory):
    """The example's 1D-squared configuration over a scratch model directory,
    and a pair record as the simulator makes it."""
    path = tmp_path_factory.mktemp("pairs")
    model = readsim.make_model(5, seed=7)
    model.write(str(path / "kmer_model_5mer.txt"))
    twod_sim.write_mismatch_matrix(str(path / "mismatch_matrix.txt"))
    with open(os.path.join(ROOT, "examples", "hmm_1dsq.cfg")) as f:
        config = f.read().replace("example_output/model", str(path))
    (path / "hmm_1dsq.cfg").write_text(config)
    rng = np.random.default_rng(6)
    return str(path / "hmm_1dsq.cfg"), twod_sim.pair_record(model, "pair", readsim.random_sequence(300, rng), rng)


def back(config, reads):
    run = run_reads(brennvik.Brennvik(DESCRIPTOR, config, 0), reads, 0)
    assert run.counts() == {read["read_id"]: 1 for read in reads}
    return run.results


def test_a_pair_needs_every_field_of_the_table(road):
    config, pair = road
    assert table_fields() == set(pair)
    dropped = []
    for field in sorted(set(pair) - {"read_id", "data_id", "start_time"}):  # refused as for any read
        odd = dict(pair, read_id="no_" + field)
        del odd[field]
        dropped.append(odd)
    short = dict(pair, read_id="short", template_length=pair["template_length"][:-1])
    run = run_reads(brennvik.Brennvik(DESCRIPTOR, config, 0), [pair, short] + dropped, 0)
    assert set(run.results["pair"]) == {"basecall_2d_callback"}
    assert "template_length" in run.results["short"]["error"]["error_message"]
    # Each missing field is named as the pair names it, prefix and all: by
    # pass_data(), or in the pair's error record.
    refused = {"no_label_len", "no_sampling_rate"}
    assert {read_id for read_id in run.raised if read_id not in run.results} == refused
    assert run.counts() == {read["read_id"]: 1 for read in [pair, short] + dropped if read["read_id"] not in refused}
    for odd in dropped:
        field = odd["read_id"][3:]
        message = run.raised.get(odd["read_id"]) or run.results[odd["read_id"]]["error"]["error_message"]
        assert "'%s'" % field in message, (field, message)


def test_fields_beyond_the_table_change_nothing(road):
    """A prefixed field reaches its strand under the rest of its name, where
    nothing reads it; a field without a prefix reaches neither strand."""
    config, pair = road
    extra = dict(pair, read_id="extra", template_note_text="read at 20 C", complement_batch=np.arange(3),
                 raw=np.zeros(5, np.float32), template_qs=1)
    results = back(config, [pair, extra])
    assert results["extra"]["basecall_2d_callback"]["sequence"] == results["pair"]["basecall_2d_callback"]["sequence"]
