"""Settings outside their range are refused at construction, naming the key,
the value and the range: each case changes one setting of an example
configuration. Values at the edge of a range, and those whose meaning is
defined, still construct."""
import os

import pytest

import brennvik
from pipeline_helpers import EXAMPLES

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
def test_numbers_that_are_not_finite_are_refused(construct, road, key, value):
    with pytest.raises(RuntimeError) as raised:
        construct(road, [(key, value)])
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
    ("hmm-2d", [("basecaller_2d.gap_penalty", "1"), ("basecaller_2d.start_end_penalty", "1"),
                ("basecaller_2d.ignore_prob", "1"), ("basecaller_2d.ignore_penalty", "0"),
                ("basecaller_2d.qscore_adjuster_intercept", "50"), ("basecaller_2d.qscore_adjuster_slope", "5")]),
    ("hmm-2d", [("hairpin_splitter.peak_threshold_factor", "0"), ("hairpin_splitter.polyt_threshold_factor", "-5"),
                ("hairpin_splitter.min_peak_dur_time", "0"), ("hairpin_splitter.min_polyt_dur_time", "0"),
                ("hairpin_splitter.max_polyt_search_distance_time", "0")]),
    ("barcode", [("barcode_detector.start_gap1", "0"), ("barcode_detector.extend_gap2", "0"),
                 ("barcode_detector.min_score", "-1000")]),
])
def test_values_within_a_range_construct(construct, road, settings):
    construct(road, settings)
