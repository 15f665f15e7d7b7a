"""2D calls of hairpin reads whose complement covers only the template's last
part. With the example penalties (an overhang of the rough alignment costs
less than an interior gap) the 2D call is that part, the stretch both strands
read (test_1dsq_road.py checks the same of 1D-squared pairs). With overhangs
above three quarters of the cost of a gap, construction warns."""
import os
import sys

import numpy as np
import pytest

import brennvik
from pipeline_helpers import run_reads

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(_ROOT, "tests", "sim"))
import hairpin_sim  # noqa: E402
import readsim  # noqa: E402
import test_basecall_2d as hmm2d  # noqa: E402
import test_basecall_2d_nn as nn2d  # noqa: E402
from test_basecall_2d import models  # noqa: E402,F401  (fixture)

FRACTIONS = (0.2, 0.3, 0.45, 0.7, 1.0)

# Each 2D road: descriptor, fixture of its model directory, configuration
# and the k-mer model of its reads.
ROADS = {
    "hmm-2d": (hmm2d.DESCRIPTOR, "models", hmm2d.config_for, readsim.make_model(5, seed=11)),
    "nn-2d": (nn2d.DESCRIPTOR, "example_model_dir", nn2d.config_for,
              readsim.make_model(5, seed=nn2d.labelled.EXAMPLE_PORE_SEED)),
}


@pytest.mark.parametrize("road", sorted(ROADS))
def test_hairpin_read_with_a_partial_complement_gives_the_stretch_both_strands_read(request, tmp_path, road):
    """One read of 1,500 bases per complement fraction, 20% to 100% of the
    template: the 2D call is within 10% of the overlap's length and at
    identity 0.98 or more against the overlap's truth."""
    descriptor, model_fixture, config, model = ROADS[road]
    rng = np.random.default_rng(4)
    reads = [hairpin_sim.simulate_hairpin_read(model, 1500, rng, read_id="f%g" % f, complement_fraction=f)
             for f in FRACTIONS]
    caller = brennvik.Brennvik(descriptor, config(request.getfixturevalue(model_fixture), tmp_path), 0)
    run = run_reads(caller, reads, 0)
    assert run.counts() == {read.read_id: 1 for read in reads}
    for read in reads:
        window = read.template[len(read.template) - len(read.complement):]
        call = run.results[read.read_id]["basecall_2d_callback"]["sequence"]
        what = (read.read_id, len(call), len(window))
        assert abs(len(call) - len(window)) <= 0.1 * len(window), what
        assert readsim.identity(call, window) >= 0.98, what + (readsim.identity(call, window),)


@pytest.mark.parametrize("gap, start_end, warned", [
    ("400", "300", False), ("400", "301", True), ("400", "399", True), ("400", "1000", True),
    ("200", "150", False), ("200", "151", True),
])
def test_overhangs_near_the_cost_of_gaps_are_warned_of(models, tmp_path, gap, start_end, warned):
    config = hmm2d.config_for(models, tmp_path,
                              edits=[(hmm2d.example_2d_line("start_end_penalty"), "start_end_penalty = " + start_end),
                                     (hmm2d.example_2d_line("gap_penalty"), "gap_penalty = " + gap)])
    warnings = brennvik.Brennvik(hmm2d.DESCRIPTOR, config, 0).get_warnings()
    expected = ["Setting basecaller_2d.start_end_penalty = %s is above three quarters of basecaller_2d.gap_penalty = "
                "%s: a strand that covers only part of the other (a short complement) may then be spread over more of "
                "the other than it read, its 2D call reaching into the stretch only one strand read. Measured on "
                "hairpin reads whose complement covers 20-70%% of the template, with gap_penalty 200 and 400: at 75%% "
                "of it no 2D call reaches more than 6 bases beyond the stretch both strands read; at 81-88%% some "
                "reach up to 30, at 94%% up to 191, and at 99.5-100%% most are spread over the whole template "
                "(1.1-5.0 times the stretch's length, identity down to 0)." % (start_end, gap)]
    assert warnings == (expected if warned else [])
