"""The recipe of docs/models.md for a k-mer table from one's own labelled
events, run as the doc gives it on events the pipeline's event detector
makes of simulated reads: it recovers the simulator's model, and the table
it writes calls reads of that model."""
import os

import numpy as np

import brennvik
import labelled
import readsim
from pipeline_helpers import EXAMPLES, example_descriptor, run_unthreaded
from readme_blocks import doc_blocks


def recipe():
    (block,) = doc_blocks("docs/models.md", "### Columns from your own events", "python")
    namespace = {}
    exec(block, namespace)
    return namespace["kmer_columns"], namespace["write_kmer_table"]


def labelled_events(model, reads, rng):
    """Events of simulated reads of one pore (its own scale and shift) and
    the k-mer state under each."""
    states, means, stdvs = [], [], []
    for _ in range(reads):
        read = labelled.simulate_labelled_read(model, 2000, rng, **readsim.pore_scaling(rng))
        mean, stdv, start, length = labelled.detect_events(read.raw)
        states.append(read.states[labelled.label_events(read, start, length)])
        means.append(mean)
        stdvs.append(stdv)
    return np.concatenate(states), np.concatenate(means), np.concatenate(stdvs)


def test_the_recipe_recovers_the_model_and_its_table_calls(tmp_path):
    kmer_columns, write_kmer_table = recipe()
    model = readsim.make_model(5, seed=11)
    rng = np.random.default_rng(2)
    states, means, stdvs = labelled_events(model, 25, rng)
    columns = kmer_columns(states, means, stdvs, 5)

    # Levels: the model's, on the pore's scale (about 1.05) and shift (4 pA).
    slope, shift = np.polyfit(model.level_mean, columns["level_mean"], 1)
    assert abs(slope - 1.05) < 0.02 and abs(shift - 4.0) < 1.0
    assert np.median(np.abs(columns["level_mean"] - (slope * model.level_mean + shift))) < 0.3
    # Spreads follow the model's k-mer by k-mer; the event detector's events,
    # shorter than the k-mers, scatter more in level and less in spread. The
    # simulator draws each event's spread from its samples, not from sd_stdv,
    # so only that column's scale can be compared.
    for name, low, high, correlation in (("level_stdv", 1.0, 1.6, 0.6), ("sd_mean", 0.65, 1.0, 0.9)):
        ratio = np.median(columns[name] / getattr(model, name))
        assert low < ratio < high and np.corrcoef(columns[name], getattr(model, name))[0, 1] > correlation, name
    assert 0.5 < np.median(columns["sd_stdv"]) / np.median(model.sd_stdv) < 2.0

    # A k-mer without events: no level, the median spreads.
    unseen = kmer_columns(np.where(states == 0, -1, states), means, stdvs, 5)
    assert np.isnan(unseen["level_mean"][0])
    assert unseen["sd_mean"][0] == np.median(unseen["sd_mean"][1:])

    write_kmer_table(str(tmp_path / "table.txt"), columns, 5)
    with open(os.path.join(EXAMPLES, "hmm_1d.cfg")) as f:
        text = f.read().replace("@MODEL_PATH@", str(tmp_path)).replace("@MODEL@", "table.txt")
    (tmp_path / "hmm.cfg").write_text(text)
    caller = brennvik.Brennvik(example_descriptor("hmm_1d"), str(tmp_path / "hmm.cfg"), 0)
    reads = [readsim.simulate_read(model, 1000, rng, read_id="r%d" % i, stall_samples=300,
                                   **readsim.pore_scaling(rng)) for i in range(4)]
    results = run_unthreaded(caller, [read.as_dict() for read in reads])
    for read in reads:
        assert readsim.identity(results[read.read_id]["basecall_1d_callback"]["sequence"], read.sequence) > 0.95
