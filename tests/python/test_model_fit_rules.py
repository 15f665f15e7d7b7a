"""The rule docs/calling.md gives for each road, by which a front end tells
reads that fit the model from reads of another k-mer model, holds on reads
of a model the figures were not measured on: the field the rule names puts
every read on its side of the midpoint between the two documented ranges.
The reads and calls are bench/signal_defect_identity.py's."""
import os
import sys

import pytest

from readme_blocks import ROOT, doc_says

sys.path.insert(0, os.path.join(ROOT, "bench"))
import signal_defect_identity as defects  # noqa: E402

DOC = "docs/calling.md"
SEED = 4  # the other model is make_model(5, seed=1005); the figures' are 1002-1004
# Column of the bench's figures: mean_qscore, bases per called event, call_score.
QSCORE, BASES_PER_EVENT, CALL_SCORE = 1, 4, 5

# road: (the rule as the doc states it, [(call, column, fitting range, other model's range)])
RULES = {
    "hmm": ("`mean_qscore`, 19.6 and above on clean reads against 6.8-7.6 for other models",
            [("1d", QSCORE, (19.6, 22.9), (6.8, 7.6)), ("1d", BASES_PER_EVENT, (0.54, 0.57), (0.73, 0.89))]),
    "nn-events": ("`call_score`, -3.51 to -2.86 on clean reads (-3.55 to -2.90 with a step or a drift) against "
                  "-4.63 to -4.52 for other models",
                  [("1d", CALL_SCORE, (-3.51, -2.86), (-4.63, -4.52))]),
    "nn-raw": ("bases per called event, 0.55-0.58 on clean reads (and with a step or a drift) against 0.65-0.69 "
               "for other models", [("1d", BASES_PER_EVENT, (0.55, 0.58), (0.65, 0.69))]),
    "hmm-2d": ("on `hmm-2d` the `hmm` rule: `mean_qscore` 4.9-6.5 against 18.7-22.4, bases per called event "
               "0.71-0.96 against 0.53-0.58",
               [("template", QSCORE, (18.7, 22.4), (4.9, 6.5)), ("2d", QSCORE, (27.4, 33.0), (13.8, 14.0))]),
    "nn-2d": ("the `nn-events` rule: `call_score` -4.65 to -4.48 against -3.54 to -2.88), and the 2D call's "
              "`mean_qscore`, 13.8-14.0 against 27.4-33.0 on `hmm-2d` and 15.8-16.3 against 25.3-28.5 on `nn-2d`",
              [("template", CALL_SCORE, (-3.54, -2.88), (-4.65, -4.48)), ("2d", QSCORE, (25.3, 28.5), (15.8, 16.3))]),
}


@pytest.fixture(scope="module")
def configs(tmp_path_factory):
    return defects.configs(str(tmp_path_factory.mktemp("roads")))


def figures(road, configs, kind, seed=SEED):
    """{call: array of the bench's figures, one row per read} for two reads of the kind."""
    if road in defects.road_2d.ROADS:
        return defects.measure_2d(*configs[road], defects.hairpin_reads(kind, 2, 2000, seed))
    return defects.measure(*configs[road], defects.reads_of(kind, 2, 2000, seed))


@pytest.mark.parametrize("road", sorted(RULES))
def test_the_documented_field_tells_reads_of_another_model(road, configs):
    rule, checks = RULES[road]
    assert doc_says(DOC, rule)
    fitting, other = figures(road, configs, "clean"), figures(road, configs, "other")
    for call, column, fits, unlike in checks:
        high = fits[0] > unlike[1]  # whether reads that fit lie above those of other models
        middle = (fits[0] + unlike[1]) / 2 if high else (fits[1] + unlike[0]) / 2
        assert all((value > middle) == high for value in fitting[call][:, column]), (call, fitting[call], middle)
        assert all((value < middle) == high for value in other[call][:, column]), (call, other[call], middle)


CUT_OFF_SEED = 9  # make_model(5, seed=1010); the cut-offs were measured on 1002-1009
# road: [(the doc's table row up to the cut-off, calls, column, cut-off, whether reads that fit lie above it)]
CUT_OFFS = {
    "hmm": [("| `hmm` | `mean_qscore` is below 13.5 |", ["1d"], QSCORE, 13.5, True),
            ("| `hmm` | bases per called event are above 0.65 |", ["1d"], BASES_PER_EVENT, 0.65, False)],
    "nn-events": [("| `nn-events` | `call_score` is below -4.0 |", ["1d"], CALL_SCORE, -4.0, True)],
    "nn-raw": [("| `nn-raw` | bases per called event are above 0.62 |", ["1d"], BASES_PER_EVENT, 0.62, False),
               ("| `nn-raw` | `mean_qscore` is below 8.8 |", ["1d"], QSCORE, 8.8, True)],
    "hmm-2d": [("| `hmm-2d` | template or complement `mean_qscore` is below 12.5 |", ["template", "complement"],
                QSCORE, 12.5, True),
               ("| `hmm-2d` | 2D `mean_qscore` is below 20.5 |", ["2d"], QSCORE, 20.5, True)],
    "nn-2d": [("| `nn-2d` | template or complement `call_score` is below -4.0 |", ["template", "complement"],
               CALL_SCORE, -4.0, True),
              ("| `nn-2d` | 2D `mean_qscore` is below 20 |", ["2d"], QSCORE, 20.0, True)],
}


@pytest.mark.parametrize("road", sorted(CUT_OFFS))
def test_the_documented_cut_off_flags_every_read_of_another_model_and_none_that_fits(road, configs):
    fitting, other = figures(road, configs, "clean", CUT_OFF_SEED), figures(road, configs, "other", CUT_OFF_SEED)
    for row, calls, column, cut_off, fit_above in CUT_OFFS[road]:
        assert doc_says(DOC, row)
        for call in calls:
            assert all((value > cut_off) == fit_above for value in fitting[call][:, column]), (row, fitting[call])
            assert all((value < cut_off) == fit_above for value in other[call][:, column]), (row, other[call])
