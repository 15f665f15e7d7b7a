"""The labelled simulator that the example networks were trained with: its
reads are the plain simulator's, and its event detection is the pipeline's
(a drift here would train the networks on events they never see)."""
import os
import sys

import numpy as np

import brennvik

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(_ROOT, "tests", "sim"))
import labelled  # noqa: E402
import readsim  # noqa: E402


def test_labelled_reads_are_the_simulator_reads_with_their_kmers():
    model = readsim.make_model(5, seed=3)
    plain = readsim.simulate_read(model, 300, np.random.default_rng(4), stall_samples=50)
    read = labelled.simulate_labelled_read(model, 300, np.random.default_rng(4), stall_samples=50)
    np.testing.assert_array_equal(read.raw, plain.raw)
    assert read.sequence == plain.sequence
    assert np.all(read.sample_kmer[:50] == -1)
    # Every k-mer dwells at least 3 samples, in sequence order.
    kmers = read.sample_kmer[50:]
    assert kmers[0] == 0 and kmers[-1] == len(read.states) - 1
    assert set(np.diff(kmers)) <= {0, 1}
    assert np.min(np.bincount(kmers)) >= 3


def test_event_detection_matches_the_event_detector(tmp_path):
    """Same settings as the examples; the pipeline trims the stall first."""
    model = readsim.make_model(5, seed=labelled.EXAMPLE_PORE_SEED)
    model.write(str(tmp_path / "model.txt"))
    with open(os.path.join(_ROOT, "examples", "hmm_1d.cfg")) as f:
        text = f.read().replace("@MODEL_PATH@", str(tmp_path)).replace("@MODEL@", "model.txt")
    (tmp_path / "hmm.cfg").write_text(text)
    caller = brennvik.Brennvik(os.path.join(_ROOT, "examples", "hmm_1d.jsn"), str(tmp_path / "hmm.cfg"), 0)
    rng = np.random.default_rng(9)
    for i in range(3):
        read = labelled.simulate_labelled_read(model, 800, rng, read_id="e%d" % i, stall_samples=300)
        caller.pass_data(read.as_dict())
        result = caller.get_results()[read.read_id]
        stall = result["data_trimmer_summary"]["stall_duration"]
        mean, stdv, start, length = labelled.detect_events(read.raw[stall:])
        assert len(mean) == result["event_detector_summary"]["num_events"]
        assert start[0] == 0 and int(start[-1] + length[-1]) == len(read.raw) - stall
        assert np.all(labelled.label_events(read, start + stall, length) >= 0)
