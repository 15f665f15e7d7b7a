"""The hairpin splitter on simulated two-strand and one-strand reads, behind
the data trimmer and event detector, and pipelines naming the new module
types."""
import json
import os
import re
import sys

import numpy as np
import pytest

import brennvik
from pipeline_helpers import harvest, no_summary_warning, run_reads, run_unthreaded

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(_ROOT, "tests", "sim"))
import hairpin_sim  # noqa: E402
import readsim  # noqa: E402

# The event detector holds every event until the read ends, so the splitter
# sees each read as one block and its summary describes the whole read.
SEGMENTATION = """
[data_trimmer]
ev_window = 20
ev_threshold = 2.0
min_events = 3
delta = 2.0
min_samples_out = 8000
[event_detector]
window1 = 3
window2 = 6
threshold1 = 1.4
threshold2 = 9.0
peak_height = 0.2
min_events = 1000000
trim_front = 0
"""



def splitter_descriptor(sliced=False):
    """Trimmer, event detector and splitter; with sliced=True a read slicer
    in front cuts each read into chunks first."""
    nodes = {"trimmer": "data_trimmer", "detector": "event_detector", "splitter": "hairpin_splitter"}
    links = [
        {"name": "accept_raw_read", "source": "trimmer", "destination": "detector", "method": "accept_raw_read"},
        {"name": "accept_events", "source": "detector", "destination": "splitter", "method": "accept_events"},
    ]
    entry = {"node": "trimmer", "method": "accept_raw_read"}
    if sliced:
        nodes["slicer"] = "read_slicer"
        links.append({"name": "accept_sliced_read", "source": "slicer", "destination": "trimmer",
                      "method": "accept_raw_read"})
        entry = {"node": "slicer", "method": "accept_entire_read"}
    return json.dumps({
        "nodes": nodes,
        "entry": entry,
        "links": links,
        "callbacks": [
            {"link_name": "summary", "source": "trimmer", "callback_name": "data_trimmer_summary"},
            {"link_name": "summary", "source": "splitter", "callback_name": "hairpin_splitter_summary"},
            {"link_name": "accept_template_events", "source": "splitter", "callback_name": "template_events"},
            {"link_name": "accept_complement_events", "source": "splitter", "callback_name": "complement_events"},
        ],
    })


SPLITTER = splitter_descriptor()

MEAN_DWELL = 9.0      # samples per strand event in the simulated reads
TOLERANCE_EVENTS = 3  # "within a few events"


def split_error_events(read, summaries):
    """Distance in strand events between the found and the true hairpin start:
    the template's events start where the trimmer cut the stall and cover
    the samples before the hairpin without gaps."""
    start = summaries["data_trimmer_summary"]["stall_duration"]
    found = start + summaries["hairpin_splitter_summary"]["template_duration"]
    return abs(found - read.split_sample) / MEAN_DWELL


@pytest.fixture(scope="module")
def model():
    return readsim.make_model(5, seed=11)


def test_split_found_near_the_truth_on_hairpin_reads_and_never_on_one_strand_reads(model, write_config):
    config = write_config(SEGMENTATION + hairpin_sim.HAIRPIN_CONFIG)
    hairpin_reads = hairpin_sim.simulate_reads(model, 60, 800, seed=3)
    one_strand_reads = hairpin_sim.simulate_reads(model, 40, 1600, seed=4, hairpin=False)
    results = run_unthreaded(brennvik.Brennvik(SPLITTER, config, 0), hairpin_reads + one_strand_reads)

    errors = []
    for read in hairpin_reads:
        summary = results[read.read_id]["hairpin_splitter_summary"]
        errors.append(split_error_events(read, results[read.read_id]) if summary["hairpin_found"] else np.inf)
        if summary["hairpin_found"]:
            # The complement's events run from the end of the signature to the
            # end of the read.
            assert summary["complement_duration"] == pytest.approx(
                len(read.raw) - read.complement_sample, abs=TOLERANCE_EVENTS * MEAN_DWELL)
    errors = np.array(errors)
    hits = np.mean(errors <= TOLERANCE_EVENTS)
    false_hits = [r.read_id for r in one_strand_reads
                  if results[r.read_id]["hairpin_splitter_summary"]["hairpin_found"]]
    print("split within %d events: %.3f of hairpin reads; median error %.2f events; false splits: %d of %d"
          % (TOLERANCE_EVENTS, hits, np.median(errors), len(false_hits), len(one_strand_reads)))
    assert hits >= 0.95
    assert false_hits == []
    for read in one_strand_reads:
        summary = results[read.read_id]["hairpin_splitter_summary"]
        assert summary["num_complement_events"] == 0 and summary["complement_duration"] == 0
    first = results[hairpin_reads[0].read_id]["hairpin_splitter_summary"]
    assert (first["read_id"], first["data_id"], first["channel"], first["read_start_time"]) == ("h3_0", "h3_0", 1, 0)
    assert first["num_template_events"] > 100


def test_reads_arriving_in_several_blocks(model, write_config):
    """Slices of 4000 samples give the splitter blocks of several hundred
    events. The last block's summary describes the last call only: a
    two-strand read, split in an earlier call, ends in its complement; a
    one-strand read ends in its template."""
    segmentation = SEGMENTATION.replace("min_events = 1000000", "min_events = 400")
    segmentation = segmentation.replace("min_samples_out = 8000", "min_samples_out = 4000")
    config = write_config("[read_slicer]\nslice_length = 4000\n" + segmentation + hairpin_sim.HAIRPIN_CONFIG)
    hairpin_reads = hairpin_sim.simulate_reads(model, 30, 1500, seed=5)
    one_strand_reads = hairpin_sim.simulate_reads(model, 20, 3000, seed=6, hairpin=False)
    results = run_unthreaded(brennvik.Brennvik(splitter_descriptor(sliced=True), config, 0),
                             hairpin_reads + one_strand_reads)
    for read in hairpin_reads:
        summary = results[read.read_id]["hairpin_splitter_summary"]
        assert not summary["hairpin_found"], read.read_id
        assert summary["num_template_events"] == 0 and summary["num_complement_events"] > 0, read.read_id
    for read in one_strand_reads:
        summary = results[read.read_id]["hairpin_splitter_summary"]
        assert summary["num_template_events"] > 0 and summary["num_complement_events"] == 0, read.read_id



@pytest.mark.parametrize("workers", [0, 2])
def test_every_read_comes_back_once_after_the_stream_ends(model, write_config, workers):
    """Reads in several blocks, fed as the workers take them; after
    finish_all_jobs() every read has come back exactly once, with the
    splitter's summary."""
    segmentation = SEGMENTATION.replace("min_events = 1000000", "min_events = 400")
    segmentation = segmentation.replace("min_samples_out = 8000", "min_samples_out = 4000")
    config = write_config("[read_slicer]\nslice_length = 4000\n" + segmentation + hairpin_sim.HAIRPIN_CONFIG)
    reads = hairpin_sim.simulate_reads(model, 6, 1500, seed=5) + hairpin_sim.simulate_reads(
        model, 4, 3000, seed=6, hairpin=False)
    caller = brennvik.Brennvik(splitter_descriptor(sliced=True), config, workers)
    run = run_reads(caller, reads, workers)
    assert run.counts() == {read.read_id: 1 for read in reads}
    for read_id, record in run.results.items():
        assert record["hairpin_splitter_summary"]["read_id"] == read_id

PAIR = json.dumps({
    "nodes": {"pair": "prepare_1dsq"},
    "entry": {"node": "pair", "method": "accept_paired_reads"},
    "links": [],
    "callbacks": [
        {"link_name": "notify_2d", "source": "pair", "callback_name": "pair_notice"},
        {"link_name": "accept_template_fastq", "source": "pair", "callback_name": "template_read"},
        {"link_name": "accept_complement_fastq", "source": "pair", "callback_name": "complement_read"},
    ],
})


def paired_read(label_len=5, states=(0, 1023, 4)):
    n = len(states)
    read = {"read_id": "p1", "data_id": "d-p1", "start_time": 10, "sampling_rate": 4000.0, "label_len": label_len}
    for strand in ("template_", "complement_"):
        read[strand + "mean"] = np.linspace(80.0, 90.0, n).astype(np.float32)
        read[strand + "stdv"] = np.ones(n, dtype=np.float32)
        read[strand + "start"] = np.arange(n, dtype=np.uint64) * 10
        read[strand + "length"] = np.full(n, 10, dtype=np.uint64)
        read[strand + "model_state"] = np.array(states, dtype=np.int32)
        read.update({strand + "stay_prob": 0.1, strand + "step_prob": 0.8, strand + "skip_prob": 0.1})
    return read


@pytest.mark.parametrize("label_len, states, fields, message", [
    (5, (0, 1023, 4), {}, None),
    # The 2D call reads every event's mean, stdv, start and length.
    (5, (0, 1023, 4), {"template_stdv": None},
     r"^Prepare1dSq: field 'template_stdv' is missing; a 1D-squared pair carries the mean, stdv, start and length of "
     r"each strand's events.$"),
    # A strand without events would get no 2D call.
    (5, (), {}, r"^Prepare1dSq: the template strand has no events \(field 'template_mean' is empty\); "
                r"a 1D-squared pair needs both strands.$"),
    (5, (0, 1023, 4), {"complement_" + column: np.zeros(0, dtype=dtype) for column, dtype in
                       (("mean", np.float32), ("stdv", np.float32), ("start", np.uint64), ("length", np.uint64),
                        ("model_state", np.int32))},
     "^Prepare1dSq: the complement strand has no events"),
    (16, (0,), {}, "label_len 16 is outside 1 to 15"),
    (0, (0,), {}, "label_len 0 is outside 1 to 15"),
    (2, (3, 16), {}, "state index 16 in field 'complement_model_state' is outside 0 to 15"),
    (2, (-1,), {}, "state index -1 in field 'complement_model_state'"),
    # Columns of one strand that differ in length.
    (5, (0, 1023, 4), {"complement_stdv": np.ones(1, dtype=np.float32)},
     r"^Prepare1dSq: field 'complement_stdv' holds 1 values, but 'complement_mean' holds 3.$"),
    (5, (0, 1023, 4), {"template_mean": np.zeros(2, dtype=np.float32)},
     r"^Prepare1dSq: field 'template_stdv' holds 3 values, but 'template_mean' holds 2.$"),
    (5, (0, 1023, 4), {"template_model_state": np.array([0, 1], dtype=np.int32)},
     r"^Prepare1dSq: field 'template_model_state' holds 2 values, but 'template_mean' holds 3.$"),
    (5, (0, 1023, 4), {"complement_mean": None},
     r"^Prepare1dSq: field 'complement_mean' is missing; a 1D-squared pair carries the mean, stdv, start and length "
     r"of each strand's events.$"),
    # Only a 2D caller reads each strand's states and transition
    # probabilities: here nothing does.
    (5, (0, 1023, 4), {"template_skip_prob": None, "complement_model_state": None}, None),
])
def test_pair_preparation_from_python(write_config, label_len, states, fields, message):
    """A refused pair comes back as an error record, and the next pair is
    prepared."""
    config = write_config("[prepare_1dsq]\nmax_open_pore = 1.0\nmax_seq_len_ratio = 2.0\n")
    read = paired_read(label_len, states)
    for field, value in fields.items():
        if value is None:
            del read[field]
        else:
            read[field] = value
    caller = brennvik.Brennvik(PAIR, config, 0)
    assert caller.get_warnings() == [no_summary_warning(c["callback_name"], c["link_name"], "pair")
                                     for c in json.loads(PAIR)["callbacks"]]
    if message is None:
        caller.pass_data(read)
        # The strands went to callbacks without an aggregator.
        assert caller.get_results() == {"p1": {}}
        return
    with pytest.raises(RuntimeError, match=message):
        caller.pass_data(read)
    results = caller.get_results()
    assert list(results) == ["p1"] and list(results["p1"]) == ["error"]
    assert re.search(message, results["p1"]["error"]["error_message"])
    caller.pass_data(paired_read())
    assert caller.get_results() == {"p1": {}}

    threaded = brennvik.Brennvik(PAIR, config, 1)
    threaded.pass_data(read)
    error = harvest(threaded, "p1")["p1"]["error"]
    assert error["data_id"] == "d-p1" and re.search(message, error["error_message"])
    threaded.pass_data(paired_read())
    assert harvest(threaded, "p1") == {"p1": {}}


PSEUDO = """[hairpin_splitter]
mode = pseudo
drop_level = 30.0
min_send_events = 20
min_proc_events = 100
"""


def test_pseudo_mode_from_a_configuration_file(model, write_config):
    config = write_config(SEGMENTATION + PSEUDO + "min_duration = 200\n")
    caller = brennvik.Brennvik(SPLITTER, config, 0)
    assert caller.get_warnings() == [no_summary_warning(name, "accept_%s_events" % strand, "splitter")
                                     for strand, name in (("template", "template_events"),
                                                          ("complement", "complement_events"))]
    # The poly-T stretch of the signature (240 samples at 10 pA) is the drop.
    reads = hairpin_sim.simulate_reads(model, 5, 800, seed=8)
    results = run_unthreaded(caller, reads)
    for read in reads:
        summary = results[read.read_id]["hairpin_splitter_summary"]
        assert summary["hairpin_found"]
        start = results[read.read_id]["data_trimmer_summary"]["stall_duration"]
        polyt_start = read.split_sample + hairpin_sim.PEAK_SAMPLES + hairpin_sim.SLOPE_SAMPLES
        assert abs(start + summary["template_duration"] - polyt_start) <= TOLERANCE_EVENTS * MEAN_DWELL

    with pytest.raises(RuntimeError, match="^Invalid setting hairpin_splitter.min_duration = -1: must not be negative."):
        brennvik.Brennvik(SPLITTER, write_config(SEGMENTATION + PSEUDO + "min_duration = -1\n"), 0)


def with_setting(section_text, key, value):
    """`section_text` with the line of `key` set to `value`."""
    return re.sub(r"(?m)^%s = .*$" % key, "%s = %s" % (key, value), section_text)


@pytest.mark.parametrize("section, key, value, message", [
    (hairpin_sim.HAIRPIN_CONFIG, "min_send_events", -1, "min_send_events = -1: a count must not be negative."),
    (hairpin_sim.HAIRPIN_CONFIG, "min_proc_events", -100, "min_proc_events = -100: a count must not be negative."),
    (hairpin_sim.HAIRPIN_CONFIG, "peak_threshold_factor", "nan", "peak_threshold_factor = nan: must be a finite number."),
    (hairpin_sim.HAIRPIN_CONFIG, "polyt_threshold_factor", "-inf", "polyt_threshold_factor = -inf: must be a finite"),
    (hairpin_sim.HAIRPIN_CONFIG, "min_polyt_dur_time", "inf", "min_polyt_dur_time = inf: must be a finite number."),
    (hairpin_sim.HAIRPIN_CONFIG, "max_polyt_search_distance_time", "nan", "max_polyt_search_distance_time = nan: must"),
    (PSEUDO + "min_duration = 200\n", "drop_level", "nan", "drop_level = nan: must be a finite number."),
])
def test_settings_out_of_range_are_refused_by_name(write_config, section, key, value, message):
    config = write_config(SEGMENTATION + with_setting(section, key, value))
    with pytest.raises(RuntimeError, match="^Invalid setting hairpin_splitter." + re.escape(message)):
        brennvik.Brennvik(SPLITTER, config, 0)
