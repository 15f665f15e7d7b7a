"""README statements about settings, checked against the code: a barcode
range past the barcode file, what `inf` does to each score threshold, and
calls at the least `max_events`."""
import os
import sys

import pytest

import brennvik
from conftest import set_setting
from pipeline_helpers import EXAMPLES, run_reads
from readme_blocks import ROOT
from test_readme_statements import readme_says, slicer_descriptor
from test_table_files import barcode_road  # noqa: F401 (a fixture)

sys.path.insert(0, os.path.join(ROOT, "examples"))
import basecall_example  # noqa: E402
import readsim  # noqa: E402


@pytest.fixture
def barcode_caller(barcode_road, example_config):
    """Makes the barcode example over the files of `barcode_road`, with
    settings changed and the arrangement range ending at last_index."""
    models, _ = barcode_road

    def make(settings=None, last_index=None):
        changed = dict(settings or {}, model_path=models)
        if last_index is not None:
            text = (models / "arrangements.ini").read_text().replace("last_index = 3", "last_index = %d" % last_index)
            (models / "ranged.ini").write_text(text)
            changed["barcode_detector.arrangements_files"] = "ranged.ini"
        return brennvik.Brennvik(os.path.join(EXAMPLES, "barcoding", "barcode_hmm_1d.jsn"),
                                 example_config("barcode_hmm_1d", changed), 0)
    return make


@pytest.mark.parametrize("last_index", [3, 4, 9, 30])
def test_a_barcode_range_past_the_barcode_file_fails_construction(barcode_caller, last_index):
    assert readme_says("with the example's `arrangements.ini` (`BC01` to `BC03`) a `last_index` of 4, 9 or 30 fails "
                       "construction with \"Barcode 'BC04_FWD' was referenced in arrangement, but not found in barcode "
                       "file\", at index 4.")
    if last_index == 3:
        barcode_caller(last_index=last_index)
        return
    with pytest.raises(RuntimeError) as raised:
        barcode_caller(last_index=last_index)
    message = str(raised.value)
    assert message.startswith("Barcode 'BC04_FWD' was referenced in arrangement, but not found in barcode file")
    assert "index 4 of first_index = 1 to last_index = %d" % last_index in message


def test_a_barcode_score_threshold_of_inf_leaves_every_read_unclassified(barcode_road, barcode_caller):
    assert readme_says("`barcode_detector.min_score = inf`: every read is `unclassified`; its best arrangement and "
                       "score are still reported.")
    _, read = barcode_road
    example, at_inf = (run_reads(barcode_caller(settings), [read], 0).results[read.read_id]["barcode_summary"]
                       for settings in ({}, {"barcode_detector.min_score": "inf"}))
    assert example["barcode_arrangement"] == "BC02" and at_inf["barcode_arrangement"] == "unclassified"
    for field in ("barcode_score", "barcode_full_arrangement"):
        assert at_inf[field] == example[field]


def calls(tmp_path, road, settings, sliced, count=2):
    """(sequence, called_events, num_events) of each example read, passed
    whole or in slices of 4,000 samples that the data trimmer hands on in
    chunks of 2,000."""
    tmp_path.mkdir()
    config, reads = basecall_example.make_inputs(str(tmp_path), 5, count, 2000, 7, road)
    with open(config) as f:
        text = f.read()
    for key, value in settings:
        text = set_setting(text, key, value)
    descriptor = os.path.join(EXAMPLES, basecall_example.ROADS[road] + ".jsn")
    if sliced:
        text = set_setting(text, "data_trimmer.min_samples_out", "2000") + "\n[read_slicer]\nslice_length = 4000\n"
        descriptor = slicer_descriptor(road)
    with open(config, "w") as f:
        f.write(text)
    run = run_reads(brennvik.Brennvik(descriptor, config, 0), reads, 0)
    assert run.counts() == {read.read_id: 1 for read in reads} and not run.errors()
    return [(run.results[r.read_id]["basecall_1d_callback"]["sequence"],
             run.results[r.read_id]["basecall_1d_callback"]["called_events"],
             run.results[r.read_id]["event_detector_summary"]["num_events"]) for r in reads]


@pytest.mark.parametrize("road, key, sliced, first_chunk_only", [
    ("hmm", "basecaller_hmm.min_quality", False, False),
    ("hmm", "basecaller_hmm.min_quality", True, True),
    ("nn-events", "basecaller.min_quality", True, False),
])
def test_a_quality_threshold_of_inf_as_the_readme_says(tmp_path, road, key, sliced, first_chunk_only):
    assert readme_says("a read that reaches the caller in one chunk (every read passed whole, as on the example "
                       "roads) is called as with any other value; a read that reaches it in several (a read slicer's "
                       "slices of a read more than twice the data trimmer's `min_samples_out` long) keeps the call of "
                       "its first chunk only, its `called_events` far below its `num_events`.")
    assert readme_says("`basecaller.min_quality = inf`: the network caller's threshold sets only the status of its "
                       "own summary, which no callback returns, so no value changes what comes back.")
    example = calls(tmp_path / "example", road, (), sliced)
    at_inf = calls(tmp_path / "inf", road, [(key, "inf")], sliced)
    if not first_chunk_only:
        assert at_inf == example
        return
    for (sequence, called, detected), (whole, _, _) in zip(at_inf, example):
        assert whole.startswith(sequence[:-10]) and len(sequence) < len(whole) / 2
        assert called < detected / 2


def test_a_scaling_threshold_of_inf_calls_every_read_as_on_a_fresh_channel(tmp_path):
    assert readme_says("`basecaller_hmm.min_scaling_quality = inf`: no read's scaling is kept for the next read of "
                       "its channel, so every read is called as on a fresh channel.")
    config, reads = basecall_example.make_inputs(str(tmp_path), 5, 4, 2000, 7, "hmm")
    with open(config) as f:
        text = set_setting(f.read(), "basecaller_hmm.min_scaling_quality", "inf")
    with open(config, "w") as f:
        f.write(text)
    descriptor = os.path.join(EXAMPLES, "hmm_1d.jsn")
    one_channel = run_reads(brennvik.Brennvik(descriptor, config, 0), reads, 0).results
    for read in reads:
        alone = run_reads(brennvik.Brennvik(descriptor, config, 0), [read], 0).results
        assert one_channel[read.read_id]["basecall_1d_callback"]["sequence"] == \
            alone[read.read_id]["basecall_1d_callback"]["sequence"]


def test_calls_at_the_least_max_events_end_early_as_the_readme_says(tmp_path):
    """Some calls end early, with no error record; called_events tells them."""
    assert readme_says("A front end can tell such a call by comparing its `called_events` with the event detector's "
                       "`num_events` (`event_detector_summary`): a call that ended early covers fewer, often far "
                       "fewer (444 of 3,580 at 76), a whole call all of them (at 76 all but about 24).")
    least = calls(tmp_path / "least", "hmm", [("basecaller_hmm.max_events", "76")], False, count=8)
    example = calls(tmp_path / "example", "hmm", (), False, count=8)
    assert all(called == detected for _, called, detected in example)
    ended = 0
    for (sequence, called, detected), (whole, _, _) in zip(least, example):
        if called < 0.9 * detected:
            ended += 1
            assert len(sequence) < 0.9 * len(whole) or readsim.identity(sequence, whole) < 0.9
        else:
            assert detected - called <= 30 and readsim.identity(sequence, whole) > 0.9
    assert ended > 0
