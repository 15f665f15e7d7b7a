"""The main road end to end: simulated raw reads through the data trimmer,
event detector, HMM basecaller and call handler, checked against the known
sequences they were made from."""
import os
import sys

import numpy as np
import pytest

import brennvik
from pipeline_helpers import run_reads

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(_ROOT, "tests", "sim"))
import readsim  # noqa: E402

DESCRIPTOR = os.path.join(_ROOT, "examples", "hmm_1d.jsn")
CALLBACKS = {"data_trimmer_summary", "event_detector_summary", "basecall_1d_callback"}
ONE_D = "1d"

# Measured on these reads: 0.987-0.999 per read for both k-mer lengths. Over
# other seeds about one first read of a channel in twenty settles on a wrong
# scaling (identity near 0.7), so the per-read bound is 0.9; any real
# decoding fault drops identity far below both bounds.
MIN_MEAN_IDENTITY = 0.95
MIN_READ_IDENTITY = 0.9


def config_for(models, k, tmp_path, **overrides):
    """The example's configuration; an override "key" sets a [basecaller_hmm]
    option, "section.key" one of another section, and "section" = None
    empties that section."""
    with open(os.path.join(_ROOT, "examples", "hmm_1d.cfg")) as f:
        lines = f.read().replace("@MODEL_PATH@", str(models)).replace("@MODEL@", "model_%dmer.txt" % k).splitlines()
    for name, value in overrides.items():
        if value is None:
            section, key = name, None
        elif "." in name:
            section, key = name.split(".", 1)
        else:
            section, key = "basecaller_hmm", name
        start = lines.index("[%s]" % section) + 1
        end = next((i for i in range(start, len(lines)) if lines[i].startswith("[")), len(lines))
        lines[start:end] = [line for line in lines[start:end]
                            if key is not None and not line.startswith(key + " =")]
        if key is not None:
            lines.insert(start, "%s = %s" % (key, value))
    text = "\n".join(lines) + "\n"
    path = tmp_path / ("config_%dmer.cfg" % k)
    path.write_text(text)
    return str(path)


def simulate(k, count, seed, length=1500, **scaling):
    model = readsim.make_model(k, seed=11)
    rng = np.random.default_rng(seed)
    return [readsim.simulate_read(model, length, rng, read_id="r%d_%d" % (seed, i),
                                  **(scaling or readsim.pore_scaling(rng)),
                                  stall_samples=int(rng.integers(200, 800)))
            for i in range(count)]


def basecall(caller, reads, workers):
    run = run_reads(caller, reads, workers)
    assert not run.raised, run.raised
    return run.results


@pytest.mark.parametrize("k", [5, 6])
def test_calls_match_the_simulated_sequences(kmer_models, tmp_path, k):
    reads = simulate(k, 6, seed=k)
    caller = brennvik.Brennvik(DESCRIPTOR, config_for(kmer_models, k, tmp_path), 0)
    assert caller.get_warnings() == []
    results = basecall(caller, reads, 0)
    identities = [readsim.identity(results[r.read_id]["basecall_1d_callback"]["sequence"], r.sequence)
                  for r in reads]
    assert np.mean(identities) >= MIN_MEAN_IDENTITY, identities
    assert min(identities) >= MIN_READ_IDENTITY, identities

    for read in reads:
        record = results[read.read_id]
        assert set(record) == CALLBACKS
        call = record["basecall_1d_callback"]
        assert call["read_id"] == read.read_id and call["channel"] == 1
        assert call["strand_section"] == ONE_D and call["label_len"] == k
        assert len(call["sequence"]) == len(call["qstring"]) == call["sequence_length"]
        assert set(call["sequence"]) <= set("ACGT")
        assert all(33 <= ord(q) <= 126 for q in call["qstring"])
        n = call["called_events"]
        for column in ("mean", "stdv", "start", "length", "weights", "move", "model_state",
                       "p_model_state", "mp_state", "p_mp_state", "p_A", "p_C", "p_G", "p_T"):
            assert len(call[column]) == n, column
        # Events run in time order from the trimmed strand start, and the
        # moves account for every base after the first k-mer.
        assert np.all(np.diff(call["start"].astype(np.int64)) > 0)
        assert call["start"][0] == call["strand_start_time"]
        assert np.all((call["move"] >= 0) & (call["move"] <= 2))
        assert n <= record["event_detector_summary"]["num_events"]


@pytest.mark.parametrize("shift, scale", [(-6.0, 0.95), (-5.0, 0.8), (8.0, 1.2)])
def test_read_with_another_shift_and_scale(kmer_models, tmp_path, shift, scale):
    """The first read of a channel starts from its own scale and shift: a read
    far from the model's scaling is still called (from scale 1, one of scale
    0.8 came out at identity 0.35)."""
    read = simulate(5, 1, seed=22, shift=shift, scale=scale)[0]
    caller = brennvik.Brennvik(DESCRIPTOR, config_for(kmer_models, 5, tmp_path), 0)
    call = basecall(caller, [read], 0)[read.read_id]["basecall_1d_callback"]
    assert readsim.identity(call["sequence"], read.sequence) >= 0.95


@pytest.mark.parametrize("k", [5, 6])
def test_a_read_without_sample_noise_is_called_on_its_levels(kmer_models, tmp_path, k):
    """The detector gives each flat event of a read without sample noise the
    spread 1e-4, or one below the spread floor where its samples' variance
    rounds to a hair above 0: one value for every event above the floor,
    read as no spread. (Scored, it gave an empty call with no error record
    and no warning.)"""
    model = readsim.make_model(k, seed=11)
    rng = np.random.default_rng(30 + k)
    reads = []
    for i in range(3):
        sequence = readsim.random_sequence(600, rng)
        reads.append(readsim.simulate_read(model, 0, rng, read_id="quiet%d" % i, sequence=sequence,
                                           stall_samples=300, noise_free=np.ones(601 - k, bool),
                                           **readsim.pore_scaling(rng)))
    caller = brennvik.Brennvik(DESCRIPTOR, config_for(kmer_models, k, tmp_path), 0)
    results = basecall(caller, reads, 0)
    floor = 1e-4 * model.spread_figure()
    for read in reads:
        call = results[read.read_id]["basecall_1d_callback"]
        assert set(call["stdv"][call["stdv"] > floor]) == {np.float32(1e-4)}
        assert readsim.identity(call["sequence"], read.sequence) >= 0.95


def test_reads_whose_shift_moves_on_one_channel(kmer_models, tmp_path):
    """Each read after the first finds its own shift (and scale): a pore's
    offset moves by several pA between reads."""
    model = readsim.make_model(5, seed=11)
    rng = np.random.default_rng(2)
    reads = [readsim.simulate_read(model, 1500, rng, read_id="m%d" % i, shift=4.0 + rng.normal(0.0, 5.0),
                                   scale=1.05 * (1.0 + rng.normal(0.0, 0.03)),
                                   stall_samples=int(rng.integers(200, 800)))
             for i in range(20)]
    results = basecall(brennvik.Brennvik(DESCRIPTOR, config_for(kmer_models, 5, tmp_path), 0), reads, 0)
    identities = [readsim.identity(results[r.read_id]["basecall_1d_callback"]["sequence"], r.sequence)
                  for r in reads]
    assert min(identities) >= 0.95, identities


def _identity(results, read):
    return readsim.identity(results[read.read_id]["basecall_1d_callback"]["sequence"], read.sequence)


@pytest.mark.parametrize("scales", [(1.1, 0.9), (0.9, 1.1)])
def test_read_after_a_step_in_scale_is_called_as_alone(kmer_models, tmp_path, scales):
    """A pore's gain steps by a fifth between two reads: the second read is
    called as well as on a fresh object, not from the first read's scale."""
    model = readsim.make_model(5, seed=11)
    rng = np.random.default_rng(3)
    first, second = [readsim.simulate_read(model, 2000, rng, read_id="g%d" % i, shift=4.0, scale=scale,
                                           stall_samples=500) for i, scale in enumerate(scales)]
    config = config_for(kmer_models, 5, tmp_path)
    alone = _identity(basecall(brennvik.Brennvik(DESCRIPTOR, config, 0), [second], 0), second)
    after = _identity(basecall(brennvik.Brennvik(DESCRIPTOR, config, 0), [first, second], 0), second)
    assert alone >= 0.95 and after >= alone - 0.01, (after, alone)


def odd_read(model, rng, length=600):
    """A strand followed by a hairpin-like stretch far outside the model's
    levels: peaks at 240 pA around 240 samples at 15 pA."""
    read = readsim.simulate_read(model, length, rng, read_id="odd", shift=4.0, scale=1.05, stall_samples=500)
    stretch = np.concatenate([np.full(60, 240.0), np.full(240, 15.0), np.full(60, 240.0)])
    read.raw = np.concatenate([read.raw, stretch + rng.normal(0.0, 1.5, len(stretch))]).astype(np.float32)
    return read


def test_odd_read_does_not_spoil_its_channel(kmer_models, tmp_path):
    """The reads after an odd one on the same channel are called as on a
    fresh object (they came back empty when the channel kept its fit)."""
    model = readsim.make_model(5, seed=11)
    rng = np.random.default_rng(5)
    odd = odd_read(model, rng)
    normal = [readsim.simulate_read(model, 800, rng, read_id="n%d" % i, **readsim.pore_scaling(rng),
                                    stall_samples=500) for i in range(3)]
    config = config_for(kmer_models, 5, tmp_path)
    after = basecall(brennvik.Brennvik(DESCRIPTOR, config, 0), [odd] + normal, 0)
    for read in normal:
        alone = _identity(basecall(brennvik.Brennvik(DESCRIPTOR, config, 0), [read], 0), read)
        assert _identity(after, read) >= alone - 0.01, (read.read_id, _identity(after, read), alone)


def test_channel_that_never_keeps_a_scaling(kmer_models, tmp_path):
    """With a scaling quality no call reaches, no chunk carries a scaling and
    every read starts afresh; the summaries are complete all the same."""
    reads = simulate(5, 3, seed=61)
    kept = basecall(brennvik.Brennvik(DESCRIPTOR, config_for(kmer_models, 5, tmp_path), 0), reads, 0)
    never = basecall(brennvik.Brennvik(DESCRIPTOR, config_for(kmer_models, 5, tmp_path, min_scaling_quality="1e30"), 0),
                     reads, 0)
    for read in reads:
        assert {k: set(v) for k, v in never[read.read_id].items()} == {k: set(v) for k, v in kept[read.read_id].items()}
        call = never[read.read_id]["basecall_1d_callback"]
        assert readsim.identity(call["sequence"], read.sequence) >= MIN_READ_IDENTITY
        assert np.isfinite([call["call_score"], call["mean_qscore"], call["median_current"]]).all()


@pytest.mark.parametrize("workers", [0, 2])
def test_reads_the_caller_rejects_still_come_back(kmer_models, tmp_path, workers):
    """Too short for "min_events": no base is called, yet every read comes back
    with its summaries and an empty call."""
    reads = simulate(5, 3, seed=81, length=400)
    caller = brennvik.Brennvik(DESCRIPTOR, config_for(kmer_models, 5, tmp_path, min_events=100000), workers)
    results = basecall(caller, reads, workers)
    assert set(results) == {r.read_id for r in reads}
    for read in reads:
        assert set(results[read.read_id]) == CALLBACKS
        call = results[read.read_id]["basecall_1d_callback"]
        assert call["read_id"] == read.read_id and call["data_id"] == read.read_id
        assert call["sequence"] == "" and call["called_events"] == 0


def _sequences(results):
    return {rid: r["basecall_1d_callback"]["sequence"] for rid, r in results.items()}


def test_one_worker_gives_the_unthreaded_result(kmer_models, tmp_path):
    """One worker serves channel 1 as the unthreaded road does, scaling carried
    from read to read the same way."""
    reads = simulate(5, 4, seed=31)
    config = config_for(kmer_models, 5, tmp_path)
    unthreaded = basecall(brennvik.Brennvik(DESCRIPTOR, config, 0), reads, 0)
    threaded = basecall(brennvik.Brennvik(DESCRIPTOR, config, 1), reads, 1)
    assert _sequences(threaded) == _sequences(unthreaded)
    for rid in unthreaded:
        np.testing.assert_array_equal(threaded[rid]["basecall_1d_callback"]["move"],
                                      unthreaded[rid]["basecall_1d_callback"]["move"])


def test_first_reads_of_each_channel_match_the_unthreaded_result(kmer_models, tmp_path):
    """With several workers each read lands on a fresh channel here, so each
    must equal the call made for it alone."""
    reads = simulate(5, 3, seed=41)
    config = config_for(kmer_models, 5, tmp_path)
    alone = {}
    for read in reads:
        alone.update(_sequences(basecall(brennvik.Brennvik(DESCRIPTOR, config, 0), [read], 0)))
    together = basecall(brennvik.Brennvik(DESCRIPTOR, config, 3), reads, 3)
    assert _sequences(together) == alone
    assert sorted(r["basecall_1d_callback"]["channel"] for r in together.values()) == [1, 2, 3]


def test_many_reads_through_several_workers_none_lost(kmer_models, tmp_path):
    reads = simulate(5, 24, seed=51, length=600)
    caller = brennvik.Brennvik(DESCRIPTOR, config_for(kmer_models, 5, tmp_path), 4)
    results = basecall(caller, reads, 4)
    assert set(results) == {r.read_id for r in reads}
    for read in reads:
        call = results[read.read_id]["basecall_1d_callback"]
        assert call["sequence_length"] > 0.8 * len(read.sequence)
    assert caller.workers_ready() == 4


@pytest.mark.parametrize("overrides, message", [
    ({"max_events": 50}, "^Invalid settings basecaller_hmm.max_events = 50 and basecaller_hmm.overlap = 50: "
                         "max_events must be greater than overlap.$"),
    ({"model": "missing.txt"}, '^Error: Failed to open file ".*/missing.txt": basecaller_hmm.model = missing.txt, in '
                               'the model directory basecaller_hmm.model_path = .*[.]$'),
    ({"stay_prob": "nan"}, r"^Invalid setting basecaller_hmm.stay_prob = nan: must be a finite number.$"),
    ({"stay_prob": "2.0"}, r"^Invalid setting basecaller_hmm.stay_prob = 2: a probability must lie within \[0, 1\].$"),
    ({"stay_prob": "0.6", "skip_prob": "0.5"}, "^Invalid settings basecaller_hmm.stay_prob = 0.6 and "
                                                "basecaller_hmm.skip_prob = 0.5: together they must not exceed 1.$"),
    ({"min_scaling_quality": "nan"},
     "^Invalid setting basecaller_hmm.min_scaling_quality = nan: must be a number.$"),
    ({"iterations": "-1"}, "^Invalid setting basecaller_hmm.iterations = -1: must be at least 1.$"),
    ({"new_read_iterations": "-3"}, "^Invalid setting basecaller_hmm.new_read_iterations = -3: must be at least 1.$"),
    ({"event_detector.threshold1": "nan"},
     "^Invalid setting event_detector.threshold1 = nan: must be a finite number.$"),
    ({"event_detector.peak_height": "inf"},
     "^Invalid setting event_detector.peak_height = inf: must be a finite number.$"),
    ({"data_trimmer.delta": "nan"}, "^Invalid setting data_trimmer.delta = nan: must be a finite number.$"),
    # The first missing option is named, then the usage text follows.
    ({"event_detector": None}, r"^Missing required option 'event_detector\.window1'\.\n(.|\n)*Required Parameters"),
])
def test_configuration_errors(kmer_models, tmp_path, overrides, message):
    with pytest.raises(RuntimeError, match=message):
        brennvik.Brennvik(DESCRIPTOR, config_for(kmer_models, 5, tmp_path, **overrides), 0)


def test_unreadable_paths_are_named(kmer_models, tmp_path):
    """A directory where a file is expected, and a model file with a cell that
    is not a number, are refused naming the path."""
    config = config_for(kmer_models, 5, tmp_path)
    with pytest.raises(RuntimeError, match="^Could not open config file '%s'.$" % tmp_path):
        brennvik.Brennvik(DESCRIPTOR, str(tmp_path), 0)
    folder = tmp_path / "pipeline.jsn"
    folder.mkdir()
    with pytest.raises(RuntimeError, match="^Could not load file %s$" % folder):
        brennvik.Brennvik(str(folder), config, 0)
    table = (kmer_models / "model_5mer.txt").read_text().splitlines()
    for cell in ("nan", "abc"):
        bad = table[:4] + [table[4].replace(table[4].split("\t")[2], cell, 1)] + table[5:]
        (tmp_path / "bad.txt").write_text("\n".join(bad) + "\n")
        with pytest.raises(RuntimeError, match=r'^Error: Invalid value "%s" in column "level_stdv", data row 3 '
                                               r'\(line 5\) of model file ".*/bad.txt"$' % cell):
            brennvik.Brennvik(DESCRIPTOR, config_for(tmp_path, 5, tmp_path, model="bad.txt"), 0)


@pytest.mark.parametrize("fields, error, message", [
    ({"raw": np.array([80.0, np.nan, 81.0], np.float32)}, ValueError,
     r"^Field 'raw' holds a non-finite sample \(nan\) at index 1.$"),
    ({"raw": np.array([80.0, 81.0, -np.inf], np.float32)}, ValueError,
     r"^Field 'raw' holds a non-finite sample \(-inf\) at index 2.$"),
    ({"sampling_rate": -4000.0}, ValueError, "^Field 'sampling_rate' must be a positive finite number, not -4000.$"),
    ({"sampling_rate": float("nan")}, ValueError, "^Field 'sampling_rate' must be a positive finite number, not nan.$"),
    ({b"raw": 1}, TypeError, r"^Read dict key b'raw' is not a str but bytes.$"),
])
def test_refused_reads(kmer_models, tmp_path, fields, error, message):
    caller = brennvik.Brennvik(DESCRIPTOR, config_for(kmer_models, 5, tmp_path), 0)
    read = simulate(5, 1, seed=71, length=300)[0]
    with pytest.raises(error, match=message):
        caller.pass_data({**read.as_dict(), **fields})
    # Nothing reached the pipeline: the read passed next is called.
    assert basecall(caller, [read], 0)[read.read_id]["basecall_1d_callback"]["sequence_length"] > 200
