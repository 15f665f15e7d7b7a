"""Settings outside their range are refused at construction, naming the key,
the value and the range: each case changes one setting of an example
configuration. Values at the edge of a range, and those whose meaning is
defined, still construct."""
import os
import re
import shutil
import sys

import pytest

import brennvik

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(_ROOT, "tests", "sim"))
import readsim  # noqa: E402
import twod_sim  # noqa: E402

EXAMPLES = os.path.join(_ROOT, "examples")
KMER_MODEL = "kmer_model_5mer.txt"

# Each example road: its descriptor and configuration, and the network model
# file its "@MODEL@" names where it is not the k-mer model.
ROADS = {
    "hmm": ("hmm_1d.jsn", "hmm_1d.cfg", KMER_MODEL),
    "hmm-2d": ("hmm_2d.jsn", "hmm_2d.cfg", KMER_MODEL),
    "nn-events": ("nn_events.jsn", "nn_events.cfg", ""),
    "nn-raw": ("nn_raw.jsn", "nn_raw.cfg", ""),
    "nn-2d": ("nn_2d.jsn", "nn_2d.cfg", "nn_events.json"),
    "barcode": ("barcoding/barcode_hmm_1d.jsn", "barcoding/barcode_hmm_1d.cfg", ""),
}


@pytest.fixture(scope="module")
def model_dir(tmp_path_factory):
    """Every file the example roads read: the k-mer model, the 2D score
    table, the network models and the barcode files."""
    path = tmp_path_factory.mktemp("models")
    readsim.make_model(5, seed=11).write(str(path / KMER_MODEL))
    twod_sim.write_mismatch_matrix(str(path / "mismatch_matrix.txt"))
    for name in ("nn_events.json", "nn_raw.json"):
        shutil.copy(os.path.join(EXAMPLES, "models", name), str(path / name))
    for name in ("arrangements.ini", "barcodes.fasta", "4x4_mismatch_matrix.txt"):
        shutil.copy(os.path.join(EXAMPLES, "barcoding", name), str(path / name))
    return path


def set_value(text, key, value):
    """The configuration text with "section.key" set to value (added when
    the section does not set it)."""
    section, name = key.split(".")
    start = text.index("[%s]\n" % section)
    end = text.find("\n[", start + 1)
    end = len(text) if end < 0 else end + 1
    body, count = re.subn(r"(?m)^%s = .*$" % re.escape(name), "%s = %s" % (name, value), text[start:end])
    if count == 0:
        body = body.rstrip("\n") + "\n%s = %s\n\n" % (name, value)
    return text[:start] + body + text[end:]


def construct(model_dir, tmp_path, road, settings=()):
    """Builds the example road with the settings ("section.key", value) changed."""
    desc, cfg, model = ROADS[road]
    with open(os.path.join(EXAMPLES, cfg)) as f:
        text = f.read()
    text = text.replace("@MODEL_PATH@", str(model_dir)).replace("@MODEL@", model)
    text = text.replace("@IMPLEMENTATION@", "cblas").replace("example_output/barcoding", str(model_dir))
    for key, value in settings:
        text = set_value(text, key, value)
    path = tmp_path / "config.cfg"
    path.write_text(text)
    return brennvik.Brennvik(os.path.join(EXAMPLES, desc), str(path), 0)


# Float settings of every module type on the example roads: none takes a
# value that is not finite.
FLOAT_SETTINGS = [
    ("hmm", "data_trimmer.ev_threshold"), ("hmm", "data_trimmer.delta"),
    ("hmm", "event_detector.threshold1"), ("hmm", "event_detector.threshold2"),
    ("hmm", "event_detector.peak_height"),
    ("hmm", "basecaller_hmm.min_quality"), ("hmm", "basecaller_hmm.min_scaling_quality"),
    ("hmm", "basecaller_hmm.stay_prob"), ("hmm", "basecaller_hmm.skip_prob"), ("hmm", "basecaller_hmm.slip_prob"),
    ("hmm", "basecaller_hmm.ignore_prob"), ("hmm", "basecaller_hmm.ignore_penalty"),
    ("hmm", "call_handler.qscore_adjuster_intercept"), ("hmm", "call_handler.qscore_adjuster_slope"),
    ("hmm-2d", "hairpin_splitter.peak_threshold_factor"), ("hmm-2d", "hairpin_splitter.polyt_threshold_factor"),
    ("hmm-2d", "hairpin_splitter.min_peak_dur_time"), ("hmm-2d", "hairpin_splitter.min_polyt_dur_time"),
    ("hmm-2d", "hairpin_splitter.max_afterpeak_time"),
    ("hmm-2d", "hairpin_splitter.max_polyt_search_distance_time"),
    ("hmm-2d", "basecaller_2d.qscore_adjuster_intercept"), ("hmm-2d", "basecaller_2d.qscore_adjuster_slope"),
    ("hmm-2d", "basecaller_2d.ignore_prob"), ("hmm-2d", "basecaller_2d.ignore_penalty"),
    ("nn-2d", "basecaller_2d.rel_skip_prob"),
    ("nn-events", "basecaller.min_quality"), ("nn-events", "basecaller.min_prob"),
    ("nn-events", "basecaller.scaling_start"), ("nn-events", "basecaller.scaling_end"),
    ("nn-raw", "basecaller.stay_prob"),
    ("barcode", "barcode_detector.min_score"),
]


@pytest.mark.parametrize("value", ["nan", "inf", "-inf"])
@pytest.mark.parametrize("road, key", FLOAT_SETTINGS)
def test_numbers_that_are_not_finite_are_refused(model_dir, tmp_path, road, key, value):
    with pytest.raises(RuntimeError) as raised:
        construct(model_dir, tmp_path, road, [(key, value)])
    assert str(raised.value) == "Invalid setting %s = %s: must be a finite number." % (key, value)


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
    ("hmm", "call_handler.qscore_adjuster_slope", "-0.8", "must not be negative."),
    ("hmm-2d", "hairpin_splitter.peak_threshold_factor", "-4", "must not be negative."),
    ("hmm-2d", "hairpin_splitter.min_peak_dur_time", "-0.005", "must not be negative."),
    ("hmm-2d", "hairpin_splitter.min_polyt_dur_time", "-0.025", "must not be negative."),
    ("hmm-2d", "hairpin_splitter.max_polyt_search_distance_time", "-0.15", "must not be negative."),
    ("hmm-2d", "hairpin_splitter.min_send_events", "-1", "a count must not be negative."),
    ("hmm-2d", "basecaller_2d.ignore_prob", "1.5", "a probability must lie within [0, 1]."),
    ("hmm-2d", "basecaller_2d.ignore_prob", "-0.01", "a probability must lie within [0, 1]."),
    ("hmm-2d", "basecaller_2d.ignore_penalty", "-0.1", "must not be negative."),
    ("hmm-2d", "basecaller_2d.gap_penalty", "0", "must be at least 1."),
    ("hmm-2d", "basecaller_2d.gap_penalty", "-1", "must be at least 1."),
    ("hmm-2d", "basecaller_2d.start_end_penalty", "0", "must be at least 1."),
    ("hmm-2d", "basecaller_2d.start_end_penalty", "-1", "must be at least 1."),
    ("hmm-2d", "basecaller_2d.qscore_adjuster_slope", "-1", "must not be negative."),
    ("nn-2d", "basecaller_2d.gap_penalty", "0", "must be at least 1."),
    ("nn-2d", "basecaller_2d.rel_skip_prob", "1.5", "a probability must lie within [0, 1]."),
    ("nn-events", "basecaller.min_events", "-1", "a count must not be negative."),
    ("nn-raw", "call_handler.qscore_adjuster_slope", "-1.85", "must not be negative."),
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
def test_values_outside_a_settings_range_are_refused(model_dir, tmp_path, road, key, value, why):
    with pytest.raises(RuntimeError) as raised:
        construct(model_dir, tmp_path, road, [(key, value)])
    assert str(raised.value) == "Invalid setting %s = %s: %s" % (key, value, why)


@pytest.mark.parametrize("road, section, intercept, slope", [
    ("hmm-2d", "basecaller_2d", "1e30", "1"),     # 2D mean qscore infinite
    ("hmm-2d", "basecaller_2d", "11.5", "1e30"),
    ("hmm", "call_handler", "351", "0"),
    ("nn-2d", "basecaller_2d", "-10", "7"),       # 410 for a raw qscore of 60
])
def test_adjusters_whose_best_qscore_overflows_are_refused(model_dir, tmp_path, road, section, intercept, slope):
    settings = [(section + ".qscore_adjuster_intercept", intercept), (section + ".qscore_adjuster_slope", slope)]
    with pytest.raises(RuntimeError) as raised:
        construct(model_dir, tmp_path, road, settings)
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
    ("hmm-2d", [("basecaller_2d.gap_penalty", "1"), ("basecaller_2d.start_end_penalty", "1"),
                ("basecaller_2d.ignore_prob", "1"), ("basecaller_2d.ignore_penalty", "0"),
                ("basecaller_2d.qscore_adjuster_intercept", "50"), ("basecaller_2d.qscore_adjuster_slope", "5")]),
    ("hmm-2d", [("hairpin_splitter.peak_threshold_factor", "0"), ("hairpin_splitter.polyt_threshold_factor", "-5"),
                ("hairpin_splitter.min_peak_dur_time", "0"), ("hairpin_splitter.min_polyt_dur_time", "0"),
                ("hairpin_splitter.max_polyt_search_distance_time", "0")]),
    ("barcode", [("barcode_detector.start_gap1", "0"), ("barcode_detector.extend_gap2", "0"),
                 ("barcode_detector.min_score", "-1000")]),
])
def test_values_within_a_range_construct(model_dir, tmp_path, road, settings):
    construct(model_dir, tmp_path, road, settings)
