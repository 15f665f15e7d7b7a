"""The example configurations' quality characters state about the error
rate their calls have: simulated reads at two noise levels through each
example road (template, complement and 2D calls on the 2D roads), the mean
of 10^(-q/10) over all bases against the edit distance to the true
sequences. bench/qscore_calibration.py fits the adjusters and prints the
figures; this only guards against losing the calibration (without it the
network roads state errors 5 to 12 times too high)."""
import os
import sys

import numpy as np
import pytest

import brennvik
from pipeline_helpers import run_unthreaded

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(_ROOT, "tests", "sim"))
import hairpin_sim  # noqa: E402
import labelled  # noqa: E402
import readsim  # noqa: E402
import twod_sim  # noqa: E402

EXAMPLES = os.path.join(_ROOT, "examples")
ROADS = {"hmm": "hmm_1d", "nn-events": "nn_events", "nn-raw": "nn_raw", "hmm-2d": "hmm_2d", "nn-2d": "nn_2d"}
# Per road: (call kind, callback, attribute of the read holding the truth).
CALLS_1D = [("1d", "basecall_1d_callback", "sequence")]
CALLS_2D = [("template", "basecall_template_callback", "template"),
            ("complement", "basecall_complement_callback", "complement"),
            ("2d", "basecall_2d_callback", "template")]
MODEL_SEED = 7


def config_for(road, tmp_path):
    model_dir, model = os.path.join(EXAMPLES, "models"), ""
    if road.startswith("hmm"):
        model_dir, model = str(tmp_path), "model.txt"
        readsim.make_model(5, seed=MODEL_SEED).write(os.path.join(model_dir, model))
    elif road == "nn-2d":
        model_dir, model = str(tmp_path), os.path.join(EXAMPLES, "models", "nn_events.json")
    if road.endswith("2d"):
        twod_sim.write_mismatch_matrix(os.path.join(model_dir, "mismatch_matrix.txt"))
    with open(os.path.join(EXAMPLES, ROADS[road] + ".cfg")) as f:
        text = f.read().replace("@MODEL_PATH@", model_dir).replace("@MODEL@", model)
    path = tmp_path / (ROADS[road] + ".cfg")
    path.write_text(text.replace("@IMPLEMENTATION@", "auto"))
    return str(path)


def simulate(road, noise, count, seed):
    model = readsim.make_model(5, seed=MODEL_SEED if road.startswith("hmm") else labelled.EXAMPLE_PORE_SEED)
    model = readsim.KmerModel(5, model.level_mean, model.level_stdv * noise, model.sd_mean * noise, model.sd_stdv)
    if road.endswith("2d"):
        return hairpin_sim.simulate_reads(model, count, 1500, seed, prefix="q%g_" % noise)
    rng = np.random.default_rng(seed)
    return [readsim.simulate_read(model, 1500, rng, read_id="q%g_%d" % (noise, i), **readsim.pore_scaling(rng),
                                  stall_samples=int(rng.integers(200, 800)))
            for i in range(count)]


@pytest.mark.parametrize("road", sorted(ROADS))
def test_stated_error_is_near_the_measured_error(road, tmp_path):
    reads = simulate(road, 1.0, 3, seed=31) + simulate(road, 1.5, 3, seed=32)
    caller = brennvik.Brennvik(os.path.join(EXAMPLES, ROADS[road] + ".jsn"), config_for(road, tmp_path), 0)
    results = run_unthreaded(caller, reads)
    for kind, callback, truth in CALLS_2D if road.endswith("2d") else CALLS_1D:
        errors, distance, length = [], 0, 0
        for read in reads:
            call = results[read.read_id][callback]
            q = np.frombuffer(call["qstring"].encode(), dtype=np.uint8) - 33.0
            errors.append(10.0 ** (-q / 10.0))
            distance += readsim.edit_distance(call["sequence"], getattr(read, truth))
            length += len(getattr(read, truth))
        stated, measured = float(np.mean(np.concatenate(errors))), distance / length
        # The benchmark's 40 reads of 2,000 bases agree within 1.5; these six
        # shorter reads leave a call with few errors further off (the nn-2d
        # 2D call at 1.75), so the bound here is 2.
        assert measured / 2 < stated < measured * 2, (kind, stated, measured)
