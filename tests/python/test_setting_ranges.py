"""Settings outside their range are refused at construction, naming the key,
the value and the range: each case changes one setting of an example
configuration. Values at the edge of a range, and those whose meaning is
defined, still construct."""
import os
import sys

import numpy as np
import pytest

import brennvik
from pipeline_helpers import EXAMPLES, run_reads
from readme_blocks import doc_section

sys.path.insert(0, os.path.join(os.path.dirname(EXAMPLES), "tests", "sim"))
import labelled  # noqa: E402
import readsim  # noqa: E402

# Each example road's descriptor.
ROADS = {
    "hmm": "hmm_1d.jsn",
    "hmm-2d": "hmm_2d.jsn",
    "nn-events": "nn_events.jsn",
    "nn-raw": "nn_raw.jsn",
    "nn-2d": "nn_2d.jsn",
    "barcode": "barcoding/barcode_hmm_1d.jsn",
}


@pytest.fixture
def construct(example_config):
    """Builds the example road with the settings ("section.key", value) changed."""
    def build(road, settings=()):
        desc = ROADS[road]
        config = example_config(os.path.splitext(os.path.basename(desc))[0], dict(settings))
        return brennvik.Brennvik(os.path.join(EXAMPLES, desc), config, 0)
    return build


# Float settings of every module type on the example roads: none but the
# thresholds below takes a value that is not finite.
FLOAT_SETTINGS = [
    ("hmm", "data_trimmer.ev_threshold"), ("hmm", "data_trimmer.delta"),
    ("hmm", "event_detector.threshold1"), ("hmm", "event_detector.threshold2"),
    ("hmm", "event_detector.peak_height"),
    ("hmm", "basecaller_hmm.stay_prob"), ("hmm", "basecaller_hmm.skip_prob"), ("hmm", "basecaller_hmm.slip_prob"),
    ("hmm", "basecaller_hmm.ignore_prob"), ("hmm", "basecaller_hmm.ignore_penalty"),
    ("hmm", "call_handler.qscore_adjuster_intercept"), ("hmm", "call_handler.qscore_adjuster_slope"),
    ("hmm-2d", "hairpin_splitter.peak_threshold_factor"), ("hmm-2d", "hairpin_splitter.polyt_threshold_factor"),
    ("hmm-2d", "hairpin_splitter.min_peak_dur_time"), ("hmm-2d", "hairpin_splitter.min_polyt_dur_time"),
    ("hmm-2d", "hairpin_splitter.max_polyt_search_distance_time"),
    ("hmm-2d", "basecaller_2d.qscore_adjuster_intercept"), ("hmm-2d", "basecaller_2d.qscore_adjuster_slope"),
    ("hmm-2d", "basecaller_2d.ignore_prob"), ("hmm-2d", "basecaller_2d.ignore_penalty"),
    ("nn-2d", "basecaller_2d.rel_skip_prob"),
    ("nn-events", "basecaller.min_prob"),
    ("nn-events", "basecaller.scaling_start"), ("nn-events", "basecaller.scaling_end"),
    ("nn-raw", "basecaller.stay_prob"),
]


@pytest.mark.parametrize("value", ["nan", "inf", "-inf"])
@pytest.mark.parametrize("road, key", FLOAT_SETTINGS)
def test_numbers_that_are_not_finite_are_refused(construct, road, key, value):
    with pytest.raises(RuntimeError) as raised:
        construct(road, [(key, value)])
    assert str(raised.value) == "Invalid setting %s = %s: must be a finite number." % (key, value)


# The thresholds a read's or an arrangement's score is compared with: an
# infinity switches the test off (-inf) or makes it refuse everything (inf).
THRESHOLDS = [("hmm", "basecaller_hmm.min_quality"), ("hmm", "basecaller_hmm.min_scaling_quality"),
              ("nn-events", "basecaller.min_quality"), ("barcode", "barcode_detector.min_score")]


@pytest.mark.parametrize("road, key", THRESHOLDS)
def test_thresholds_take_infinities_but_not_nan(construct, road, key):
    for value in ("inf", "-inf"):
        construct(road, [(key, value)])
    with pytest.raises(RuntimeError) as raised:
        construct(road, [(key, "nan")])
    assert str(raised.value) == "Invalid setting %s = nan: must be a number." % key


def test_a_maximum_that_nothing_reads_takes_inf_for_no_limit(construct):
    """hairpin_splitter.max_afterpeak_time (as the 1D-squared road's maxima,
    tested there) is declared and read by nothing; -inf and nan stay refused."""
    key = "hairpin_splitter.max_afterpeak_time"
    construct("hmm-2d", [(key, "inf")])
    for value in ("-inf", "nan"):
        with pytest.raises(RuntimeError) as raised:
            construct("hmm-2d", [(key, value)])
        assert str(raised.value) == "Invalid setting %s = %s: must be a finite number, or inf for no limit." % (
            key, value)


@pytest.mark.parametrize("road, keys, pore", [
    ("hmm", ["basecaller_hmm.min_quality", "basecaller_hmm.min_scaling_quality"], 11),
    ("nn-events", ["basecaller.min_quality"], labelled.EXAMPLE_PORE_SEED),
    ("barcode", ["barcode_detector.min_score"], 11),
])
def test_thresholds_at_minus_infinity_serve_reads(construct, road, keys, pore):
    caller = construct(road, [(key, "-inf") for key in keys])
    rng = np.random.default_rng(3)
    reads = [readsim.simulate_read(readsim.make_model(5, seed=pore), 1500, rng, read_id="t%d" % i,
                                   **readsim.pore_scaling(rng), stall_samples=300) for i in range(2)]
    run = run_reads(caller, reads, 0)
    assert run.counts() == {"t0": 1, "t1": 1} and not run.errors()
    for read in reads:
        call = run.results[read.read_id]["basecall_1d_callback"]
        assert readsim.identity(call["sequence"], read.sequence) > 0.9
    if road == "barcode":
        # Every arrangement stays, the best first: none is "unclassified".
        assert all(run.results[r.read_id]["barcode_summary"]["barcode_arrangement"] != "unclassified" for r in reads)


TOO_HIGH = "the qscore of the best-called base, intercept + 60 x slope, must be at most 350."

# (road, key, value, the refusal after "<key> = <value>: ").
OUT_OF_RANGE = [
    ("hmm", "data_trimmer.ev_window", "0", "must be at least 1."),
    ("hmm", "data_trimmer.ev_window", "-1", "must be at least 1."),
    ("hmm", "data_trimmer.ev_threshold", "-0.5", "must not be negative."),
    ("hmm", "data_trimmer.delta", "-2", "must not be negative."),
    ("hmm", "data_trimmer.min_events", "0", "must be at least 1."),
    ("hmm", "event_detector.threshold1", "-1.4", "must not be negative."),
    ("hmm", "event_detector.threshold2", "-9", "must not be negative."),
    ("hmm", "event_detector.peak_height", "-0.2", "must not be negative."),
    ("hmm", "event_detector.window2", "0", "must be at least 1."),
    ("hmm", "event_detector.trim_front", "-1", "must be at least 0."),
    ("hmm", "basecaller_hmm.ignore_penalty", "-0.5", "must not be negative."),
    ("hmm", "basecaller_hmm.ignore_prob", "1.5", "a probability must lie within [0, 1]."),
    ("hmm-2d", "hairpin_splitter.peak_threshold_factor", "-4", "must not be negative."),
    ("hmm-2d", "hairpin_splitter.min_peak_dur_time", "-0.005", "must not be negative."),
    ("hmm-2d", "hairpin_splitter.min_polyt_dur_time", "-0.025", "must not be negative."),
    ("hmm-2d", "hairpin_splitter.min_send_events", "-1", "a count must not be negative."),
    ("hmm-2d", "basecaller_2d.ignore_prob", "1.5", "a probability must lie within [0, 1]."),
    ("hmm-2d", "basecaller_2d.ignore_prob", "-0.01", "a probability must lie within [0, 1]."),
    ("hmm-2d", "basecaller_2d.ignore_penalty", "-0.1", "must not be negative."),
    ("hmm-2d", "basecaller_2d.gap_penalty", "0", "must be at least 1."),
    ("hmm-2d", "basecaller_2d.gap_penalty", "-1", "must be at least 1."),
    ("hmm-2d", "basecaller_2d.start_end_penalty", "0", "must be at least 1."),
    ("hmm-2d", "basecaller_2d.start_end_penalty", "-1", "must be at least 1."),
    ("nn-2d", "basecaller_2d.gap_penalty", "0", "must be at least 1."),
    ("nn-2d", "basecaller_2d.rel_skip_prob", "1.5", "a probability must lie within [0, 1]."),
    ("nn-events", "basecaller.min_events", "-1", "a count must not be negative."),
    ("barcode", "barcode_detector.start_gap1", "-1", "must be at least 0."),
    ("barcode", "barcode_detector.end_gap1", "-1", "must be at least 0."),
    ("barcode", "barcode_detector.open_gap1", "-1", "must be at least 0."),
    ("barcode", "barcode_detector.extend_gap1", "-1", "must be at least 0."),
    ("barcode", "barcode_detector.start_gap2", "-100", "must be at least 0."),
    ("barcode", "barcode_detector.end_gap2", "-100", "must be at least 0."),
    ("barcode", "barcode_detector.open_gap2", "-1", "must be at least 0."),
    ("barcode", "barcode_detector.extend_gap2", "-1", "must be at least 0."),
    ("barcode", "barcode_detector.rear_window_size", "-1", "must be at least 0."),
]


@pytest.mark.parametrize("road, key, value, why", OUT_OF_RANGE)
def test_values_outside_a_settings_range_are_refused(construct, road, key, value, why):
    with pytest.raises(RuntimeError) as raised:
        construct(road, [(key, value)])
    assert str(raised.value) == "Invalid setting %s = %s: %s" % (key, value, why)


@pytest.mark.parametrize("road, section, intercept, slope", [
    ("hmm-2d", "basecaller_2d", "1e30", "1"),     # 2D mean qscore infinite
    ("hmm-2d", "basecaller_2d", "11.5", "1e30"),
    ("hmm", "call_handler", "351", "0"),
    ("nn-2d", "basecaller_2d", "-10", "7"),       # 410 for a raw qscore of 60
])
def test_adjusters_whose_best_qscore_overflows_are_refused(construct, road, section, intercept, slope):
    settings = [(section + ".qscore_adjuster_intercept", intercept), (section + ".qscore_adjuster_slope", slope)]
    with pytest.raises(RuntimeError) as raised:
        construct(road, settings)
    shown = {"1e30": "1e+30"}
    assert str(raised.value) == "Invalid settings %s = %s and %s = %s: %s" % (
        settings[0][0], shown.get(intercept, intercept), settings[1][0], shown.get(slope, slope), TOO_HIGH)



# Values at the edge of a range, and values whose meaning is defined (a
# negative event_detector.min_events holds a read's events until it ends).
@pytest.mark.parametrize("road, settings", [
    ("hmm", [("data_trimmer.ev_window", "1"), ("data_trimmer.delta", "0"), ("data_trimmer.ev_threshold", "0")]),
    ("hmm", [("event_detector.min_events", "-1"), ("event_detector.threshold1", "0"),
             ("event_detector.peak_height", "0")]),
    ("hmm", [("basecaller_hmm.ignore_penalty", "0"), ("basecaller_hmm.ignore_prob", "1"),
             ("basecaller_hmm.min_quality", "-3e38")]),
    ("hmm", [("call_handler.qscore_adjuster_intercept", "350"), ("call_handler.qscore_adjuster_slope", "0")]),
    # 302 + 60 x 0.8 = 350, the edge, although 0.8 is not a binary number.
    ("hmm", [("call_handler.qscore_adjuster_intercept", "302"), ("call_handler.qscore_adjuster_slope", "0.8")]),
    ("nn-2d", [("basecaller_2d.qscore_adjuster_intercept", "302"), ("basecaller_2d.qscore_adjuster_slope", "0.8")]),
    ("hmm-2d", [("basecaller_2d.gap_penalty", "1"), ("basecaller_2d.start_end_penalty", "1"),
                ("basecaller_2d.ignore_prob", "1"), ("basecaller_2d.ignore_penalty", "0"),
                ("basecaller_2d.qscore_adjuster_intercept", "50"), ("basecaller_2d.qscore_adjuster_slope", "5")]),
    ("hmm-2d", [("hairpin_splitter.peak_threshold_factor", "0"), ("hairpin_splitter.polyt_threshold_factor", "-5"),
                ("hairpin_splitter.min_peak_dur_time", "0"), ("hairpin_splitter.min_polyt_dur_time", "0"),
                ("hairpin_splitter.max_polyt_search_distance_time", "0")]),
    # A negative search distance sets no bound on it.
    ("hmm-2d", [("hairpin_splitter.max_polyt_search_distance_time", "-0.15")]),
    ("barcode", [("barcode_detector.start_gap1", "0"), ("barcode_detector.extend_gap2", "0"),
                 ("barcode_detector.min_score", "-1000")]),
])
def test_values_within_a_range_construct(construct, road, settings):
    construct(road, settings)


# Chunks of a read hold about max_events - overlap events (rows of raw
# samples: one more), and a chunk is joined to the next only when it holds more
# than overlap / 2: below the least max_events every read loses its call.
CHUNKS = "a read's chunks hold about max_events - overlap events, and a chunk is joined to the next only when it " \
         "holds more than overlap / 2, so no chunk could be joined; with this overlap max_events must be at least " \
         "%d. Values near it construct but call poorly, each chunk holding few events: calls lose identity, and a " \
         "chunk whose call fails ends its read's call, whose called_events then falls short of the read's num_events."


@pytest.mark.parametrize("road, section, max_events, overlap, least", [
    ("hmm", "basecaller_hmm", 51, 50, 76),
    ("hmm", "basecaller_hmm", 75, 50, 76),
    ("hmm", "basecaller_hmm", 13, 9, 14),
    ("nn-events", "basecaller", 75, 50, 76),
    ("nn-raw", "basecaller", 74, 50, 75),
    ("nn-raw", "basecaller", 12, 9, 13),
])
def test_chunks_too_small_to_be_joined_are_refused(construct, road, section, max_events, overlap, least):
    settings = [(section + ".max_events", str(max_events)), (section + ".overlap", str(overlap))]
    with pytest.raises(RuntimeError) as raised:
        construct(road, settings)
    assert str(raised.value) == "Invalid settings %s.max_events = %d and %s.overlap = %d: %s" % (
        section, max_events, section, overlap, CHUNKS % least)


@pytest.mark.parametrize("road, section, max_events, overlap", [
    ("hmm", "basecaller_hmm", 100, 50), ("hmm", "basecaller_hmm", 76, 50), ("hmm", "basecaller_hmm", 2, 1),
    ("nn-events", "basecaller", 76, 50), ("nn-raw", "basecaller", 75, 50), ("nn-raw", "basecaller", 1, 0),
])
def test_chunks_that_can_be_joined_construct(construct, road, section, max_events, overlap):
    construct(road, [(section + ".max_events", str(max_events)), (section + ".overlap", str(overlap))])


@pytest.mark.parametrize("road, key, value, why", [
    # Settings that take one of a set of words.
    ("hmm-2d", "hairpin_splitter.mode", "banana", "'banana': must be one of 'abasic', 'pseudo'."),
    ("hmm-2d", "hairpin_splitter.mode", "Abasic", "'Abasic': must be one of 'abasic', 'pseudo'."),
    ("nn-events", "basecaller.implementation", "mkl", "'mkl': must be one of 'eigen', 'cblas', 'auto'."),
    # Values that are not of the key's type.
    ("hmm", "event_detector.threshold1", "1,4", "1,4: must be a number."),
    ("hmm", "basecaller_hmm.min_quality", "low", "low: must be a number."),
    ("hmm", "event_detector.window1", "3.5", "3.5: must be a whole number from -2147483648 to 2147483647."),
    ("hmm", "basecaller_hmm.max_events", "1e3", "1e3: must be a whole number from -2147483648 to 2147483647."),
    ("hmm", "basecaller_hmm.use_coarse_scaling", "maybe", "maybe: must be true or false (or yes/no, on/off, 1/0)."),
])
def test_a_value_the_key_does_not_take_is_named_with_what_it_takes(construct, road, key, value, why):
    with pytest.raises(RuntimeError) as raised:
        construct(road, [(key, value)])
    assert str(raised.value) == "Invalid setting %s = %s" % (key, why)


def test_back_end_names_take_any_letter_case(construct):
    construct("nn-events", [("basecaller.implementation", "EIGEN")])
    construct("nn-events", [("basecaller.implementation", "auto")])


# The [pipeline], [fastq] and [fast5] keys accepted without a warning
# (docs/settings.md lists them): none is used; any other key of those
# sections warns.
QUIET_KEYS = ["pipeline.desc_file", "pipeline.basecall_type", "pipeline.min_qscore_1d", "pipeline.min_qscore_1dsq",
              "fastq.identifier", "fastq.header", "fastq.header_with_barcoding", "fastq.batch_file_name",
              "fastq.single_file_name", "fastq.all_file_name", "fast5.basecall_columns"]


def test_the_pipeline_fastq_and_fast5_keys_the_settings_name_draw_no_warning(example_config):
    def warnings(keys):
        config = example_config("hmm_1d")
        with open(config, "a") as f:
            for key in keys:
                section, name = key.split(".")
                f.write("[%s]\n%s = x\n" % (section, name))
        return brennvik.Brennvik(os.path.join(EXAMPLES, "hmm_1d.jsn"), config, 0).get_warnings()

    assert warnings(QUIET_KEYS) == []
    settings = doc_section("docs/settings.md", "## Keys accepted but not used")
    for key in QUIET_KEYS:
        assert "`%s`" % key.split(".")[1] in "\n".join(settings), key
    unknown = warnings(["fastq.name_template"])
    assert len(unknown) == 1 and unknown[0].endswith("'.\nfastq.name_template\nx"), unknown
