"""The 2D road end to end: simulated two-strand reads through the hairpin
splitter, HMM calls of both strands and the 2D call, checked against the
sequences the reads were made from."""
import os
import re
import sys

import numpy as np
import pytest

import brennvik
from pipeline_helpers import run_reads, run_unthreaded

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(_ROOT, "tests", "sim"))
import hairpin_sim  # noqa: E402
import readsim  # noqa: E402
import twod_sim  # noqa: E402
import test_basecall_2d_nn as nn2d  # noqa: E402

DESCRIPTOR = os.path.join(_ROOT, "examples", "hmm_2d.jsn")
MODEL = "model_5mer.txt"


def example_2d_line(key):
    """The example's "key = value" line of the [basecaller_2d] section (its
    fitted qscore adjuster values change when it is refitted)."""
    with open(os.path.join(_ROOT, "examples", "hmm_2d.cfg")) as f:
        section = f.read().split("[basecaller_2d]")[1]
    return next(line for line in section.splitlines() if line.startswith(key + " = "))


@pytest.fixture(scope="module")
def models(tmp_path_factory):
    path = tmp_path_factory.mktemp("models")
    readsim.make_model(5, seed=11).write(str(path / MODEL))
    twod_sim.write_mismatch_matrix(str(path / "mismatch_matrix.txt"))
    # The same with a score table cell that is not a number.
    bad = path / "bad_cell"
    bad.mkdir()
    readsim.make_model(5, seed=11).write(str(bad / MODEL))
    lines = (path / "mismatch_matrix.txt").read_text().splitlines(True)
    column = lines[0].rstrip("\n").split("\t").index("prob")
    cells = lines[1].rstrip("\n").split("\t")
    cells[column] = "0.5x"
    lines[1] = "\t".join(cells) + "\n"
    (bad / "mismatch_matrix.txt").write_text("".join(lines))
    return path


def model_dir(tmp_path, seed):
    """A model directory of the 5-mer model made from `seed`, with the 2D
    score table; returns it and the model."""
    path = tmp_path / "models"
    path.mkdir()
    model = readsim.make_model(5, seed=seed)
    model.write(str(path / MODEL))
    twod_sim.write_mismatch_matrix(str(path / "mismatch_matrix.txt"))
    return path, model


def config_for(models, tmp_path, edits=(), extra=""):
    with open(os.path.join(_ROOT, "examples", "hmm_2d.cfg")) as f:
        text = f.read().replace("@MODEL_PATH@", str(models)).replace("@MODEL@", MODEL)
    for old, new in edits:
        assert old in text
        text = text.replace(old, new)
    path = tmp_path / "config_2d.cfg"
    path.write_text(text + extra)
    return str(path)


# Each 2D road: its descriptor, the fixture of its model directory, its
# configuration and two simulated reads.
TWO_D_ROADS = {
    "hmm-2d": (DESCRIPTOR, "models", config_for,
               lambda: hairpin_sim.simulate_reads(readsim.make_model(5, seed=11), 2, 500, seed=12)),
    "nn-2d": (nn2d.DESCRIPTOR, "example_model_dir", nn2d.config_for, lambda: nn2d.simulate(2, 400, seed=5)),
}


@pytest.mark.parametrize("workers", [0, 2])
@pytest.mark.parametrize("road", sorted(TWO_D_ROADS))
def test_every_read_comes_back_once_an_empty_one_as_an_empty_read(request, tmp_path, road, workers):
    descriptor, models, config, simulate = TWO_D_ROADS[road]
    reads = [r.as_dict() for r in simulate()]
    reads.insert(1, {"read_id": "empty", "data_id": "empty", "start_time": 0, "sampling_rate": readsim.SAMPLING_RATE,
                     "raw": np.zeros(0, dtype=np.float32)})
    caller = brennvik.Brennvik(descriptor, config(request.getfixturevalue(models), tmp_path), workers)
    run = run_reads(caller, reads, workers)
    assert run.counts() == {read["read_id"]: 1 for read in reads}
    assert run.errors() == {}
    record = run.results["empty"]
    assert "basecall_2d_callback" not in record
    assert record["basecall_template_callback"]["sequence"] == ""
    for read in reads[::2]:
        assert len(run.results[read["read_id"]]["basecall_2d_callback"]["sequence"]) > 0


# Penalties up to the largest int: the rough alignment adds a row of them up
# far past 32 bits. Far above the costs they are weighed against, a larger
# value changes no choice, so each call is the call at a value whose sums
# stay within 32 bits.
@pytest.mark.parametrize("road", sorted(TWO_D_ROADS))
@pytest.mark.parametrize("key, value, same_as", [
    ("start_end_penalty", 10 ** 7, 10 ** 5),
    ("start_end_penalty", 10 ** 9, 10 ** 5),
    ("start_end_penalty", 2 ** 31 - 1, 10 ** 5),
    ("gap_penalty", 10 ** 9, 10 ** 5),
    ("gap_penalty", 2 ** 31 - 1, 10 ** 5),
])
def test_penalties_up_to_the_int_range_call_as_smaller_ones(request, tmp_path, road, key, value, same_as):
    descriptor, models, config, simulate = TWO_D_ROADS[road]
    reads = simulate()
    with open(config(request.getfixturevalue(models), tmp_path)) as f:
        text = f.read()
    calls = {}
    for setting in (value, same_as):
        path = tmp_path / ("%s_%d.cfg" % (key, setting))
        path.write_text(re.sub(r"(?m)^%s = .*$" % key, "%s = %d" % (key, setting), text))
        results = run_unthreaded(brennvik.Brennvik(descriptor, str(path), 0), reads)
        calls[setting] = [{field: results[read.read_id]["basecall_2d_callback"][field]
                           for field in ("sequence", "qstring", "mean_qscore")} for read in reads]
    assert all(call["sequence"] for call in calls[same_as])
    assert calls[value] == calls[same_as]


def test_2d_calls_of_simulated_pairs_follow_the_template(models, tmp_path):
    caller = brennvik.Brennvik(DESCRIPTOR, config_for(models, tmp_path), 0)
    assert caller.get_warnings() == []
    reads = hairpin_sim.simulate_reads(readsim.make_model(5, seed=11), 6, 700, seed=5)
    results = run_unthreaded(caller, reads)
    identities = []
    for read in reads:
        record = results[read.read_id]
        assert "error" not in record, record.get("error")
        call = record["basecall_2d_callback"]
        assert call["read_id"] == read.read_id and call["data_id"] == read.read_id
        sequence = call["sequence"]
        assert len(call["qstring"]) == len(sequence) > 0
        assert call["mean_qscore"] > 0
        assert call["label_len"] == 5
        template_index, complement_index = call["alignment"]
        assert len(template_index) == len(complement_index) == len(call["movement"]) == len(call["model_state"])
        # A run of template events, each once, in order (-1 where only the
        # complement has an event at a position).
        used = template_index[template_index >= 0]
        assert np.array_equal(used, np.arange(used[0], used[0] + len(used)))
        assert not np.any((template_index < 0) & (complement_index < 0))
        identities.append(readsim.identity(sequence, read.template))
    print("2D identities:", ["%.3f" % x for x in identities])
    assert np.median(identities) >= 0.97


def test_read_whose_hairpin_is_not_found_does_not_spoil_its_channel(models, tmp_path):
    """A one-strand read ending in a hairpin-like stretch that the splitter
    does not take for a hairpin goes whole to the template caller; the
    two-strand reads after it on the channel still get their template and 2D
    calls as on a fresh object (they came back empty)."""
    model = readsim.make_model(5, seed=11)
    rng = np.random.default_rng(6)
    odd = hairpin_sim.simulate_hairpin_read(model, 600, rng, read_id="odd", hairpin=False, stall_samples=500)
    stretch = np.concatenate([np.full(60, 240.0), np.full(240, 15.0), np.full(60, 240.0)])
    odd.raw = np.concatenate([odd.raw, stretch + rng.normal(0.0, 1.5, len(stretch))]).astype(np.float32)
    reads = hairpin_sim.simulate_reads(model, 2, 800, seed=8)
    config = config_for(models, tmp_path)
    after = run_unthreaded(brennvik.Brennvik(DESCRIPTOR, config, 0), [odd] + reads)
    assert "basecall_2d_callback" not in after["odd"]
    for read in reads:
        alone = run_unthreaded(brennvik.Brennvik(DESCRIPTOR, config, 0), [read])
        for callback, truth in (("basecall_template_callback", read.template),
                                ("basecall_2d_callback", read.template)):
            expected = readsim.identity(alone[read.read_id][callback]["sequence"], truth)
            got = readsim.identity(after[read.read_id].get(callback, {}).get("sequence", ""), truth)
            assert got >= expected - 0.01, (read.read_id, callback, got, expected)


def test_2d_call_is_not_worse_than_the_better_strand(models, tmp_path):
    """Where the strands disagree the 2D call must not spell both versions:
    it lengthened homopolymer k-mers that both strands showed for two events
    and followed one strand's stray events as extra bases, and so fell below
    the better strand (by 0.003 on read 5 here)."""
    reads = hairpin_sim.simulate_reads(readsim.make_model(5, seed=11), 6, 2000, seed=4)
    config = config_for(models, tmp_path)
    for read in reads:
        record = run_unthreaded(brennvik.Brennvik(DESCRIPTOR, config, 0), [read])[read.read_id]
        strands = max(readsim.identity(record["basecall_template_callback"]["sequence"], read.template),
                      readsim.identity(record["basecall_complement_callback"]["sequence"], read.complement))
        called = readsim.identity(record["basecall_2d_callback"]["sequence"], read.template)
        assert called >= strands - 0.002, (read.read_id, called, strands)


@pytest.mark.parametrize("scale, shift", [(0.85, -23.0), (1.2, -25.0), (1.2, 30.0)])
def test_hairpin_is_found_on_reads_shifted_far_from_the_model(models, tmp_path, scale, shift):
    """The simulated hairpin's levels stay fixed while the strands' current
    moves with the read's scale and shift; the example's thresholds, drawn
    from the strands, must keep the poly-T stretch and the peaks apart from
    them over the pore's range."""
    rng = np.random.default_rng(3)
    read = hairpin_sim.simulate_hairpin_read(readsim.make_model(5, seed=11), 800, rng, read_id="shifted",
                                             scale=scale, shift=shift)
    record = run_unthreaded(brennvik.Brennvik(DESCRIPTOR, config_for(models, tmp_path), 0), [read])["shifted"]
    assert record["hairpin_splitter_summary"]["hairpin_found"]
    assert readsim.identity(record["basecall_2d_callback"]["sequence"], read.template) >= 0.95


def test_reads_without_a_hairpin_give_no_2d_call(models, tmp_path):
    caller = brennvik.Brennvik(DESCRIPTOR, config_for(models, tmp_path), 0)
    reads = hairpin_sim.simulate_reads(readsim.make_model(5, seed=11), 2, 600, seed=6, hairpin=False)
    results = run_unthreaded(caller, reads)
    for read in reads:
        assert "basecall_template_callback" in results[read.read_id]
        assert "basecall_2d_callback" not in results[read.read_id]


def test_zero_probabilities_in_the_score_table_are_floored(tmp_path):
    # Off-diagonal zeros load as the lowest int; summed by the aligner they
    # would wrap around and the rough alignment would fail.
    path = tmp_path / "models"
    path.mkdir()
    readsim.make_model(5, seed=11).write(str(path / MODEL))
    twod_sim.write_mismatch_matrix(str(path / "mismatch_matrix.txt"), match=1.0, mismatch=0.0)
    caller = brennvik.Brennvik(DESCRIPTOR, config_for(path, tmp_path), 0)
    reads = hairpin_sim.simulate_reads(readsim.make_model(5, seed=11), 2, 600, seed=7)
    results = run_unthreaded(caller, reads)
    for read in reads:
        call = results[read.read_id]["basecall_2d_callback"]
        assert readsim.identity(call["sequence"], read.template) > 0.9


@pytest.mark.parametrize("edits, message", [
    ((("chunksize = 500", "chunksize = 1"),), "basecaller_2d.chunksize = 1 and basecaller_2d.overlap = 30"),
    ((("overlap = 30", "overlap = 0"),), "basecaller_2d.chunksize = 500 and basecaller_2d.overlap = 0"),
    ((("ignore_prob = 0.0\n", ""),),
     "^Setting basecaller_hmm.ignore_prob is missing from configuration file '.*': add \"ignore_prob = ...\" under "
     "\\[basecaller_hmm\\].$"),
    ((("band_size = 6", "band_size = -1"),), "^Invalid setting basecaller_2d.band_size = -1: band_size must not be"),
    ((("1d_iterations = 1", "1d_iterations = -2"),),
     "^Invalid setting basecaller_2d.1d_iterations = -2: must be at least 1.$"),
    ((("1d_iterations = 1", "1d_iterations = 0"),),
     "^Invalid setting basecaller_2d.1d_iterations = 0: must be at least 1.$"),
    ((("chunksize = 500", "chunksize = 2000000000"),),
     "^Invalid setting basecaller_2d.chunksize = 2000000000: the largest value taken is 214748364.$"),
    ((("model_path = {models}", "model_path = {models}/bad_cell"),),
     "^Value '0.5x' in column prob, data row 1, of score matrix file '{models}/bad_cell/mismatch_matrix.txt' "
     "is not a number.$"),
    (((example_2d_line("qscore_adjuster_slope"), "qscore_adjuster_slope = nan"),),
     "^Invalid setting basecaller_2d.qscore_adjuster_slope = nan: must be a finite number.$"),
    (((example_2d_line("qscore_adjuster_intercept"), "qscore_adjuster_intercept = -inf"),),
     "^Invalid setting basecaller_2d.qscore_adjuster_intercept = -inf: must be a finite number.$"),
])
def test_construction_refuses_unusable_settings(models, tmp_path, edits, message):
    edits = [(old.format(models=models), new.format(models=models)) for old, new in edits]
    with pytest.raises(RuntimeError, match=message.format(models=models)):
        brennvik.Brennvik(DESCRIPTOR, config_for(models, tmp_path, edits), 0)


def test_hmm_mode_takes_the_template_callers_ignore_settings(models, tmp_path):
    # The 2D node has no options of its own for them; a pipeline built from
    # the example configuration therefore constructs.
    caller = brennvik.Brennvik(DESCRIPTOR, config_for(models, tmp_path), 1)
    assert caller.workers_ready() == 1


def test_missing_score_table_is_named(tmp_path):
    readsim.make_model(5, seed=11).write(str(tmp_path / MODEL))
    with pytest.raises(RuntimeError) as raised:
        brennvik.Brennvik(DESCRIPTOR, config_for(tmp_path, tmp_path), 0)
    assert str(raised.value) == (
        'Error: Failed to open file "%s/mismatch_matrix.txt": the 2D caller\'s score table, which is always '
        "mismatch_matrix.txt (not basecaller_2d.score_matrix) in the model directory basecaller_hmm.model_path = %s."
        % (tmp_path, tmp_path))


def test_first_read_on_a_channel_finds_the_shift_of_both_strands(tmp_path):
    # Each read alone on a fresh pipeline: both strands start from a shift
    # estimated from their own events. A median-based start collapsed the
    # complement of reads 1 and 3 here (identity 0.38 and 0.55).
    path, model = model_dir(tmp_path, 7)
    config = config_for(path, tmp_path)
    for read in hairpin_sim.simulate_reads(model, 4, 1000, seed=8):
        record = run_unthreaded(brennvik.Brennvik(DESCRIPTOR, config, 0), [read])[read.read_id]
        for callback, truth in (("basecall_template_callback", read.template),
                                ("basecall_complement_callback", read.complement)):
            assert readsim.identity(record[callback]["sequence"], truth) > 0.9, (read.read_id, callback)


def test_strand_whose_own_start_lies_off_its_optimum_is_called(tmp_path):
    # The complement of read_3 (the 2D example's seed 13 at 1,000 bases)
    # starts 3 pA from its optimum; from there the rescaling settled in a
    # wrong one with a skip probability of 0.3 (identity 0.24, its 2D call
    # 0.80), alone or after other reads.
    path, model = model_dir(tmp_path, 13)
    read = hairpin_sim.simulate_reads(model, 4, 1000, 14, prefix="read_")[3]
    record = run_unthreaded(brennvik.Brennvik(DESCRIPTOR, config_for(path, tmp_path), 0), [read])[read.read_id]
    assert readsim.identity(record["basecall_complement_callback"]["sequence"], read.complement) > 0.95
    assert record["basecall_complement_callback"]["skip_prob"] < 0.1
    assert readsim.identity(record["basecall_2d_callback"]["sequence"], read.template) > 0.98


def test_strands_called_in_one_chunk_still_give_a_2d_call(models, tmp_path):
    # Strands under max_events are called in one chunk, which carries no
    # scaling; the 2D re-calls then start from one fitted to the 1D call
    # (from the identity, the 2D identity was about 0.2).
    caller = brennvik.Brennvik(DESCRIPTOR, config_for(models, tmp_path), 0)
    reads = hairpin_sim.simulate_reads(readsim.make_model(5, seed=11), 4, 450, seed=9)
    results = run_unthreaded(caller, reads)
    identities = [readsim.identity(results[r.read_id]["basecall_2d_callback"]["sequence"], r.template)
                  for r in reads]
    print("2D identities:", ["%.3f" % x for x in identities])
    assert min(identities) > 0.95
