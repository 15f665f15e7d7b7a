"""Statements of the README and docs/ about settings, checked against the
code: a barcode range past the barcode file, what `inf` does to each score
threshold, what `log_intermodule_messages` prints, and calls at the least
`max_events`."""
import collections
import contextlib
import io
import os
import sys

import pytest

import brennvik
from conftest import set_setting
from pipeline_helpers import EXAMPLES, run_reads
from readme_blocks import ROOT
from readme_blocks import doc_says
from test_table_files import barcode_road  # noqa: F401 (a fixture)

sys.path.insert(0, os.path.join(ROOT, "examples"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
import basecall_example  # noqa: E402
import doc_figures  # noqa: E402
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
    assert doc_says("docs/barcodes.md", "with the example's `arrangements.ini` (`BC01` to `BC03`) a `last_index` of 4, 9 or 30 fails "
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
    assert doc_says("docs/settings.md", "`barcode_detector.min_score = inf`: every read is `unclassified`; its best arrangement and "
                       "score are still reported.")
    _, read = barcode_road
    example, at_inf = (run_reads(barcode_caller(settings), [read], 0).results[read.read_id]["barcode_summary"]
                       for settings in ({}, {"barcode_detector.min_score": "inf"}))
    assert example["barcode_arrangement"] == "BC02" and at_inf["barcode_arrangement"] == "unclassified"
    for field in ("barcode_score", "barcode_full_arrangement"):
        assert at_inf[field] == example[field]


def test_every_configuration_needs_log_intermodule_messages(tmp_path, example_config):
    assert doc_says("docs/settings.md", "`log_intermodule_messages` | needed (true/false) in every configuration, though the `help = 1` "
                       "list puts it among the optional parameters: construction fails without it, naming the key")
    descriptor = os.path.join(EXAMPLES, "hmm_1d.jsn")
    config = example_config("hmm_1d")
    with open(config) as f:
        text = f.read()
    with open(config, "w") as f:
        f.write("help = 1\n" + text)
    with pytest.raises(RuntimeError) as usage:
        brennvik.Brennvik(descriptor, config, 0)
    assert "pipeline.log_intermodule_messages" in str(usage.value).split("Optional Parameters:")[1]
    with open(config, "w") as f:
        f.write(text.replace("log_intermodule_messages = false", ""))
    with pytest.raises(RuntimeError, match="pipeline.log_intermodule_messages"):
        brennvik.Brennvik(descriptor, config, 0)


@pytest.mark.parametrize("length, lines", [(400, (200, 300)), (2000, (420, 560))])
def test_log_intermodule_messages_dumps_each_block_to_standard_output(tmp_path, capfd, length, lines):
    """Written by the library to the process's standard output (file
    descriptor 1), which a redirect of Python's sys.stdout does not catch."""
    assert doc_says("docs/settings.md", "about 240 lines for a read of 400 bases and 490 for one of 2,000 bases")
    assert doc_says("docs/settings.md", "The library's own code writes them, not Python's `sys.stdout`")
    config, reads = basecall_example.make_inputs(str(tmp_path), 5, 1, length, 7, "hmm")
    with open(config) as f:
        text = f.read()
    with open(config, "w") as f:
        f.write(text.replace("log_intermodule_messages = false", "log_intermodule_messages = true"))
    caller = brennvik.Brennvik(os.path.join(EXAMPLES, "hmm_1d.jsn"), config, 0)
    python_stdout = io.StringIO()
    with contextlib.redirect_stdout(python_stdout):
        results = run_reads(caller, reads, 0).results
    assert "basecall_1d_callback" in results[reads[0].read_id]
    out = capfd.readouterr().out.split("\n")
    assert python_stdout.getvalue() == ""
    assert out[0] == "Sending message:" and "sender\tstring = Modules::DataTrimmer" in out
    assert lines[0] <= len(out) <= lines[1]


# A read's call: its bases, its called_events, the event detector's
# num_events, the sample after its last event and the trimmer's stall.
Call = collections.namedtuple("Call", "sequence called detected end stall")


def calls(tmp_path, road, settings, slice_length=None, count=2, reads=None):
    """The Call of each example read (or of `reads`), passed whole or in
    slices of `slice_length` samples."""
    tmp_path.mkdir()
    config, made = basecall_example.make_inputs(str(tmp_path), 5, count, 2000, 7, road)
    reads = made if reads is None else reads
    with open(config) as f:
        text = f.read()
    for key, value in settings:
        text = set_setting(text, key, value)
    descriptor = os.path.join(EXAMPLES, basecall_example.ROADS[road] + ".jsn")
    if slice_length:
        text += "\n[read_slicer]\nslice_length = %d\n" % slice_length
        descriptor = doc_figures.descriptor(road, slicer=True)
    with open(config, "w") as f:
        f.write(text)
    run = run_reads(brennvik.Brennvik(descriptor, config, 0), reads, 0)
    assert run.counts() == {read.read_id: 1 for read in reads} and not run.errors()
    out = []
    for read in reads:
        record = run.results[read.read_id]
        call = record["basecall_1d_callback"]
        end = int(call["start"][-1] + call["length"][-1]) if len(call["start"]) else 0
        out.append(Call(call["sequence"], call["called_events"], record["event_detector_summary"]["num_events"], end,
                        record["data_trimmer_summary"]["stall_duration"]))
    return out


@pytest.mark.parametrize("road, key, settings", [
    ("hmm", "basecaller_hmm.min_quality", ()),
    # Slices that reach the network caller in pieces of 2,000 samples.
    ("nn-events", "basecaller.min_quality", [("data_trimmer.min_samples_out", "2000")]),
])
def test_a_quality_threshold_of_inf_as_documented(tmp_path, road, key, settings):
    assert doc_says("docs/settings.md", "a read that reaches the caller in one piece (every read passed whole, as on the example "
                       "roads) is called as with any other value")
    assert doc_says("docs/settings.md", "`basecaller.min_quality = inf`: the network caller's threshold sets only the status of its "
                       "own summary, which no callback returns, so no value changes what comes back.")
    slice_length = 4000 if settings else None
    at_inf = calls(tmp_path / "inf", road, list(settings) + [(key, "inf")], slice_length)
    assert at_inf == calls(tmp_path / "example", road, settings, slice_length)


@pytest.mark.parametrize("slice_length", [4000, 10000])
def test_an_hmm_quality_threshold_of_inf_keeps_the_first_piece_of_a_read_passed_in_pieces(tmp_path, slice_length):
    """The example settings, and reads with a stall cut to 20,000 and 20,001
    samples and one without a stall cut to 20,000: in slices, those whose
    slices before the last hold 16,000 samples after the stall reach the
    caller in pieces of 8,000 samples."""
    assert doc_says("docs/settings.md", "a read that reaches it in several keeps the call of its first piece only, its "
                       "`called_events` far below its `num_events`. A read reaches the caller in several pieces when "
                       "a read slicer slices it and its slices before the last hold, after the open-pore stall, at "
                       "least twice the data trimmer's `min_samples_out` samples: the trimmer then passes on pieces "
                       "of `min_samples_out` samples. With the examples' 8,000, that is 16,000 samples after the "
                       "stall: sliced in 4,000s, a read of 20,000 samples (16,000 before its last slice) keeps its "
                       "whole call when the trimmer finds a stall at its start and the call of its first 8,000 "
                       "samples when it finds none (`status` \"not_found\"); sliced in 10,000s, it keeps its whole "
                       "call either way (10,000 before its last slice). A read of 20,001 samples with a stall like "
                       "the example reads' (200 to 1,000 samples) keeps the call of its first 8,000 samples after "
                       "the stall, in slices of either length.")
    reads = doc_figures.reads_in_pieces()
    example = calls(tmp_path / "example", "hmm", (), slice_length, reads=reads)
    at_inf = calls(tmp_path / "inf", "hmm", [("basecaller_hmm.min_quality", "inf")], slice_length, reads=reads)
    for read, call, whole in zip(reads, at_inf, example):
        assert whole.called == whole.detected and (whole.stall == 0) == read.read_id.startswith("r2")
        if len(read.raw) == 20000 and (whole.stall or slice_length == 10000):
            assert call == whole
        else:
            assert whole.sequence.startswith(call.sequence[:-10]) and call.called < call.detected / 2
            assert whole.stall + 8000 - 100 <= call.end <= whole.stall + 8000


def test_a_scaling_threshold_of_inf_calls_every_read_as_on_a_fresh_channel(tmp_path):
    assert doc_says("docs/settings.md", "`basecaller_hmm.min_scaling_quality = inf`: no read's scaling is kept for the next read of "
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


def test_calls_at_the_least_max_events_as_documented(tmp_path):
    """Example reads at 76: by `called_events` against `num_events` a call
    is whole (it ends where the read's call at the examples' 1,000 ends, and
    leaves out the README's 24 events) or ended early (it ends before,
    with no error record)."""
    assert doc_says("docs/settings.md", "A front end tells such a call by comparing its `called_events` with the event detector's "
                       "`num_events` (`event_detector_summary`): a whole call covers all of the events (at 76 with an "
                       "overlap of 50, all but 24), a call that ended early fewer.")
    least = calls(tmp_path / "least", "hmm", [("basecaller_hmm.max_events", "76")], count=8)
    example = calls(tmp_path / "example", "hmm", (), count=8)
    for call, whole in zip(least, example):
        assert whole.called == whole.detected and call.detected == whole.detected
        if call.detected - call.called <= 24:
            assert call.detected - call.called == 24
            assert call.end == whole.end and readsim.identity(call.sequence, whole.sequence) > 0.9
        else:
            assert call.end < whole.end
