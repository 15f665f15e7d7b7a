"""The 1D-squared road: two strands of one molecule, basecalled apart as 1D
reads, are joined into a pair record, split again by "prepare_1dsq" and
called together by the 2D caller. Every pair comes back once: with its 2D
call, or as an error record that says what is wrong with it."""
import json
import os
import sys

import numpy as np
import pytest

import brennvik
from pipeline_helpers import EXAMPLES, harvest, run_reads
from readme_blocks import doc_says

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(_ROOT, "tests", "sim"))
import hairpin_sim  # noqa: E402
import labelled  # noqa: E402
import nnsim  # noqa: E402
import readsim  # noqa: E402
import twod_sim  # noqa: E402

K = 5
MODEL = "model_5mer.txt"
DESCRIPTOR = twod_sim.PAIR_DESCRIPTOR


@pytest.fixture(scope="module")
def model():
    return readsim.make_model(K, seed=11)


@pytest.fixture(scope="module")
def config(model, tmp_path_factory):
    path = tmp_path_factory.mktemp("models_1dsq")
    model.write(str(path / MODEL))
    twod_sim.write_mismatch_matrix(str(path / "mismatch_matrix.txt"))
    with open(os.path.join(_ROOT, "examples", "hmm_2d.cfg")) as f:
        text = f.read().replace("@MODEL_PATH@", str(path)).replace("@MODEL@", MODEL)
    cfg = path / "1dsq.cfg"
    cfg.write_text(twod_sim.pair_config(text))
    return str(cfg)


def empty_template(read):
    return twod_sim.first_events(read, "template_", 0)


def state_outside_the_table(read):
    read["complement_model_state"][3] = 4 ** K
    return read


UNFED = ("Node '%s' (module type 'basecaller_hmm') gets no reads: no link leads to it and it is not the entry, so it "
         "never runs and reads come back without what it would give.")


@pytest.mark.parametrize("callers, warned", [
    (["basecaller_template"], []),
    # The 2D caller takes the last template caller's tables only.
    (["basecaller_template", "basecaller_complement"], ["basecaller_complement"]),
    (["a_template", "basecaller_template"], ["a_template"]),
])
def test_an_unlinked_caller_is_warned_of_unless_the_2d_caller_takes_its_tables(config, callers, warned):
    desc = json.loads(DESCRIPTOR)
    del desc["nodes"]["basecaller_template"]
    desc["nodes"].update({node: "basecaller_hmm" for node in callers})
    assert brennvik.Brennvik(json.dumps(desc), config, 0).get_warnings() == [UNFED % node for node in warned]


@pytest.mark.parametrize("workers", [0, 2])
def test_every_pair_comes_back_once(model, config, workers):
    rng = np.random.default_rng(9)
    sequences = {}
    pairs = []
    for i, odd in enumerate([None, empty_template, None, state_outside_the_table, None]):
        read_id = "pair%d" % i
        sequences[read_id] = readsim.random_sequence(300, rng)
        record = twod_sim.pair_record(model, read_id, sequences[read_id], rng)
        pairs.append((odd(record) if odd else record, odd))
    messages = {
        empty_template: "Prepare1dSq: the template strand has no events (field 'template_mean' is empty); "
                        "a 1D-squared pair needs both strands.",
        state_outside_the_table: "Prepare1dSq: state index 1024 in field 'complement_model_state' is outside 0 to "
                                 "1023.",
    }

    caller = brennvik.Brennvik(DESCRIPTOR, config, workers)
    # The unlinked caller node serves the 2D caller its k-mer tables.
    assert caller.get_warnings() == []
    run = run_reads(caller, [read for read, _ in pairs], workers, timeout=60)
    assert run.counts() == {read["read_id"]: 1 for read, _ in pairs}

    calls = {read_id: record for read_id, record in run.results.items() if "error" not in record}
    assert sorted(calls) == ["pair0", "pair2", "pair4"]
    for read_id, record in calls.items():
        call = record["basecall_2d_callback"]
        assert readsim.identity(call["sequence"], sequences[read_id]) > 0.9
    for read, odd in (pairs[1], pairs[3]):
        error = run.results[read["read_id"]]["error"]
        assert error["data_id"] == read["data_id"] and error["error_message"].startswith(messages[odd])


def test_a_short_complement_gives_no_more_than_both_strands_read(model, config):
    """A template of 400 events (404 bases) with a complement cut to its first
    n events, 1 to 200, or whole: the 2D call is the template's last n + 4
    bases, which both strands read, never longer, and right in them."""
    rng = np.random.default_rng(3)
    reads, windows = [], {}
    for n in (1, 2, 3, 5, 10, 20, 50, 100, 140, 199, 200, 400):
        sequence = readsim.random_sequence(404, rng)
        read = twod_sim.first_events(twod_sim.pair_record(model, "cut%d" % n, sequence, rng), "complement_", n)
        reads.append(read)
        windows[read["read_id"]] = sequence[404 - (n + 4):]
    run = run_reads(brennvik.Brennvik(DESCRIPTOR, config, 0), reads, 0)
    assert run.counts() == {read["read_id"]: 1 for read in reads}
    for read_id, window in windows.items():
        call = run.results[read_id]["basecall_2d_callback"]["sequence"]
        assert call == window, (read_id, len(call), readsim.identity(call, window))


def pair_calls(descriptor, config, model, count=2):
    """The 2D calls (sequence, qstring) of `count` pairs of 300-base reads of `model`."""
    rng = np.random.default_rng(4)
    reads = [twod_sim.pair_record(model, "p%d" % i, readsim.random_sequence(300, rng), rng) for i in range(count)]
    run = run_reads(brennvik.Brennvik(descriptor, config, 0), reads, 0, timeout=60)
    assert run.counts() == {read["read_id"]: 1 for read in reads}
    return {read_id: (record["basecall_2d_callback"]["sequence"], record["basecall_2d_callback"]["qstring"])
            for read_id, record in run.results.items()}


def test_maxima_that_nothing_reads_take_inf(model, config, tmp_path):
    """inf is no limit: the pairs are called as with finite maxima."""
    path = tmp_path / "inf.cfg"
    with open(config) as f:
        path.write_text(f.read().replace("max_open_pore = 1.0", "max_open_pore = inf").replace(
            "max_seq_len_ratio = 2.0", "max_seq_len_ratio = inf"))
    assert pair_calls(DESCRIPTOR, str(path), model) == pair_calls(DESCRIPTOR, config, model)


@pytest.mark.parametrize("states", [64, 256, 1024])
def test_a_2d_caller_with_its_own_networks_calls_pairs_of_their_kmer_length(tmp_path, states):
    """No call handler joins these networks' calls, so networks of 64 and 256
    states (k-mer lengths 3 and 4), which no 1D network road takes, are
    called here as well. The weights are random: the call shows that the road
    works, not how well."""
    nnsim.write_mivora_event_model(str(tmp_path / "network.json"), np.random.default_rng(1), states=states)
    twod_sim.write_mismatch_matrix(str(tmp_path / "mismatch_matrix.txt"))
    with open(os.path.join(_ROOT, "examples", "nn_2d.cfg")) as f:
        sections = f.read().split("\n[")
    kept = [s for s in sections[1:] if s.split("]")[0] in ("pipeline", "basecaller_2d")]
    config = tmp_path / "own_networks.cfg"
    config.write_text("[" + "\n[".join(kept) + "\nmodel_path = %s\ntemplate_model = network.json\n"
                      "complement_model = network.json\n" % tmp_path)
    desc = json.loads(DESCRIPTOR)
    del desc["nodes"]["basecaller_template"]
    k = {64: 3, 256: 4, 1024: 5}[states]
    for sequence, _ in pair_calls(json.dumps(desc), str(config), readsim.make_model(k, seed=11)).values():
        assert len(sequence) > 200


def noisy_pairs(model, count=4):
    """Pairs whose 2D calls are scored well below the highest quality, and their sequences."""
    rng = np.random.default_rng(5)
    sequences = [readsim.random_sequence(300, rng) for _ in range(count)]
    return [twod_sim.pair_record(model, "n%d" % i, s, rng, level_noise=5.0, spread_noise=0.5)
            for i, s in enumerate(sequences)], sequences


def changed(read, read_id, **columns):
    out = {key: value.copy() if isinstance(value, np.ndarray) else value for key, value in read.items()}
    out["read_id"] = read_id
    for field, change in columns.items():
        change(out[field])
    return out


def set_at(index, value):
    def change(column):
        column[index] = value
    return change


NON_FINITE = "holds %s at event %s: a 1D-squared pair's event %s must be finite numbers."


@pytest.mark.parametrize("field, index, value, refusal", [
    ("template_stdv", -1, -np.inf, NON_FINITE % ("-inf", "{last}", "spreads")),
    ("complement_stdv", 7, np.nan, NON_FINITE % ("nan", 7, "spreads")),
    # One mean is enough: the template's 1D re-call fell from identity 1.000
    # to 0.47 (q 59.1 to 3.8) with one nan, and the 2D call's mean qscore
    # rose from 18.4 to 50 to 72 with one mean of nan, inf or -inf.
    ("template_mean", 5, np.nan, NON_FINITE % ("nan", 5, "means")),
    ("complement_mean", 5, np.inf, NON_FINITE % ("inf", 5, "means")),
    ("template_mean", -1, -np.inf, NON_FINITE % ("-inf", "{last}", "means")),
    # The first value that is not finite is named.
    ("template_mean", slice(1, None), np.inf, NON_FINITE % ("inf", 1, "means")),
    ("template_mean", slice(None), np.nan, NON_FINITE % ("nan", 0, "means")),
    ("complement_mean", slice(None), np.inf, NON_FINITE % ("inf", 0, "means")),
])
@pytest.mark.parametrize("road", ["2d", "recall"])
def test_a_pair_column_that_cannot_be_called_is_refused(model, config, recall_config, road, field, index, value,
                                                         refusal):
    """A spread or a mean that is not a number reached the re-calls: on a
    network road every base of the 2D call got the highest quality, here a
    spread that is not a number cut the call's identity to about 0.6, and
    the 1D re-calls took a mean that is not a number as well."""
    assert doc_says("docs/reads.md", "holds a value that is not finite, with `RuntimeError` naming the field and "
                                     "the event")
    descriptor, cfg = (DESCRIPTOR, config) if road == "2d" else (RECALL_DESCRIPTOR, recall_config)
    read, _ = noisy_pairs(model, 1)
    read = read[0]
    caller = brennvik.Brennvik(descriptor, cfg, 0)
    with pytest.raises(RuntimeError) as raised:
        caller.pass_data(changed(read, "bad", **{field: set_at(index, value)}))
    assert str(raised.value) == "Field '%s' %s" % (field, refusal.format(last=len(read[field]) - 1))
    # Nothing entered: the next pair is called.
    run = run_reads(caller, [read], 0, timeout=60)
    assert run.results[read["read_id"]]
    assert "error" not in run.results[read["read_id"]]


PROBABILITY = "Field '%s' must be a probability, a number from 0 to 1, not %s."
PROBABILITY_TYPE = "Field '%s' must be a probability given as a float or an int, not %s."
RATE_TYPE = "Field '%s' must be a float (samples per second, such as 4000.0), not %s."
RATE_VALUE = "Field '%s' must be a positive finite number, not %s."


@pytest.mark.parametrize("field, value, error, message", [
    # A stay probability of 2 collapsed a network 2D call to 24 bases at
    # identity 0.08, unflagged; no caller means a probability outside [0, 1].
    ("template_stay_prob", 2.0, RuntimeError, PROBABILITY % ("template_stay_prob", "2")),
    ("complement_skip_prob", 1.5, RuntimeError, PROBABILITY % ("complement_skip_prob", "1.5")),
    ("template_step_prob", -0.5, RuntimeError, PROBABILITY % ("template_step_prob", "-0.5")),
    ("complement_stay_prob", 2, RuntimeError, PROBABILITY % ("complement_stay_prob", "2")),
    ("complement_skip_prob", np.inf, RuntimeError, PROBABILITY % ("complement_skip_prob", "inf")),
    ("template_stay_prob", np.nan, RuntimeError, PROBABILITY % ("template_stay_prob", "nan")),
    # Beyond the single-precision range: infinite as the modules would read it.
    ("template_skip_prob", 1e300, RuntimeError, PROBABILITY % ("template_skip_prob", "inf")),
    ("template_step_prob", "0.8", RuntimeError, PROBABILITY_TYPE % ("template_step_prob", "str")),
    ("complement_step_prob", np.float32(0.8), RuntimeError, PROBABILITY_TYPE % ("complement_step_prob",
                                                                                "numpy.float32")),
    # More than a few float32 roundings outside the range, shown with the
    # digits that tell it from the bound.
    ("template_stay_prob", 1.000001, RuntimeError, PROBABILITY % ("template_stay_prob", "1.00000095")),
    ("complement_step_prob", -1e-6, RuntimeError, PROBABILITY % ("complement_step_prob", "-9.99999997e-07")),
    # A strand's sampling rate replaces the read's: the read's own rule.
    ("template_sampling_rate", 0.0, ValueError, RATE_VALUE % ("template_sampling_rate", "0")),
    ("complement_sampling_rate", -4000.0, ValueError, RATE_VALUE % ("complement_sampling_rate", "-4000")),
    ("template_sampling_rate", np.inf, ValueError, RATE_VALUE % ("template_sampling_rate", "inf")),
    ("complement_sampling_rate", np.nan, ValueError, RATE_VALUE % ("complement_sampling_rate", "nan")),
    ("complement_sampling_rate", 4000, RuntimeError, RATE_TYPE % ("complement_sampling_rate", "int")),
])
@pytest.mark.parametrize("road", ["hmm", "network"])
def test_a_per_strand_number_out_of_its_range_is_refused(model, config, network_pairs, road, field, value, error,
                                                         message):
    """They replace the strand's own numbers: an infinite skip probability
    reached an integer conversion in the 2D call that no int could hold, a
    sampling rate that is not a number gave every base of a network's 2D
    call the highest quality, and one of 0 called the pair flagged bad."""
    if road == "hmm":
        desc, cfg, read = DESCRIPTOR, config, noisy_pairs(model, 1)[0][0]
    else:
        desc, cfg, read, _ = network_pairs
    caller = brennvik.Brennvik(desc, cfg, 0)
    with pytest.raises(error) as raised:
        caller.pass_data(dict(read, **{field: value}))
    assert str(raised.value) == message
    run = run_reads(caller, [read], 0, timeout=60)
    assert "basecall_2d_callback" in run.results[read["read_id"]]


@pytest.mark.parametrize("value", [0.0, -4000.0, np.inf, 1e-50, 4000, None])
def test_a_strand_sampling_rate_is_held_to_the_reads_own_rule(model, config, value):
    """One rule for the quantity: what the read's sampling_rate is refused
    for, a strand's is refused for, in the same words."""
    (read,), _ = noisy_pairs(model, 1)
    caller = brennvik.Brennvik(DESCRIPTOR, config, 0)
    refusals = {}
    for field in ("sampling_rate", "template_sampling_rate", "complement_sampling_rate"):
        with pytest.raises(Exception) as raised:
            caller.pass_data(dict(read, read_id=field, **{field: value}))
        refusals[field] = (type(raised.value), str(raised.value).replace("'%s'" % field, "'FIELD'"))
    assert len(set(refusals.values())) == 1, refusals


@pytest.mark.parametrize("road", ["hmm", "network"])
def test_a_per_strand_probability_given_as_an_int_is_taken_as_that_number(model, config, network_pairs, road):
    """A hand-written record gives a probability of 0 or 1 as an int: the
    pair failed with "Failed to convert DataBlock field 'stay_prob' using
    boost::any_cast ...". It is called as with the floats."""
    if road == "hmm":
        desc, cfg, read = DESCRIPTOR, config, noisy_pairs(model, 1)[0][0]
    else:
        desc, cfg, read, _ = network_pairs
    ints = dict(read, read_id="ints", template_stay_prob=0, template_step_prob=1, complement_skip_prob=0)
    floats = dict(read, read_id="floats", template_stay_prob=0.0, template_step_prob=1.0, complement_skip_prob=0.0)
    run = run_reads(brennvik.Brennvik(desc, cfg, 0), [ints, floats], 0, timeout=60)
    calls = {read_id: record["basecall_2d_callback"] for read_id, record in run.results.items()}
    assert calls["ints"]["sequence"] == calls["floats"]["sequence"]
    assert calls["ints"]["qstring"] == calls["floats"]["qstring"]
    assert len(calls["ints"]["sequence"]) > 250


def packed(column):
    """The column as a field of a packed record array: a view whose elements
    lie 5 bytes apart, at addresses no float is aligned to."""
    record = np.zeros(len(column), dtype=np.dtype([("flag", "u1"), ("value", "<f4")], align=False))
    record["value"] = column
    return record["value"]


def test_a_pair_column_in_a_packed_record_is_refused_by_the_conversion(model, config):
    """The conversion takes no element stride between whole floats; the
    column is checked as converted, so its memory is never read as floats
    (which NumPy does not align), not even for the spread that is not a
    number."""
    (read,), _ = noisy_pairs(model, 1)
    column = read["template_stdv"].copy()
    column[3] = np.nan
    view = packed(column)
    assert view.strides == (5,) and np.array_equal(view, column, equal_nan=True)
    caller = brennvik.Brennvik(DESCRIPTOR, config, 0)
    with pytest.raises(RuntimeError) as raised:
        caller.pass_data(dict(read, template_stdv=view))
    assert str(raised.value) == "Field 'template_stdv': Numpy array stride must be a whole number of elements."


def other_strand_id(field, value, read_id):
    return ("Field '%s' is '%s', not the pair's read_id '%s': the 2D caller joins a pair's strands by the pair's "
            "read id, so a strand under another id would fail the pair. Leave the field out, or give it the pair's "
            "read_id." % (field, value, read_id))


@pytest.mark.parametrize("field, value", [
    ("template_read_id", "error"), ("complement_read_id", "message"), ("template_read_id", ""),
    ("complement_read_id", 7), ("template_read_id", b"p"),
])
def test_a_strand_read_id_other_than_the_pairs_is_refused(model, config, field, value):
    """It replaces the strand's "read_id", and the 2D caller failed every
    such pair: under "error" the strand's record filled the harvest's error
    slot, and under another id it came back as a record of its own."""
    (read,), _ = noisy_pairs(model, 1)
    caller = brennvik.Brennvik(DESCRIPTOR, config, 0)
    with pytest.raises(RuntimeError) as raised:
        caller.pass_data(dict(read, **{field: value}))
    assert str(raised.value) == (other_strand_id(field, value, read["read_id"]) if isinstance(value, str) else
                                 "Field '%s' must be a str, not %s." % (field, type(value).__name__))
    run = run_reads(caller, [read], 0, timeout=60)
    assert list(run.results) == [read["read_id"]] and "basecall_2d_callback" in run.results[read["read_id"]]


@pytest.mark.parametrize("workers", [0, 2])
def test_a_strand_read_id_of_another_read_is_refused_and_the_pairs_own_is_taken(model, config, workers):
    """The pair's strand under an earlier read's id brought that read back a
    second time, as an empty record over its call (harvested or not)."""
    first, second = noisy_pairs(model, 2)[0]
    caller = brennvik.Brennvik(DESCRIPTOR, config, workers)
    caller.pass_data(first)
    results = harvest(caller, first["read_id"], timeout=60) if workers == 0 else {}
    with pytest.raises(RuntimeError) as raised:
        caller.pass_data(dict(second, complement_read_id=first["read_id"]))
    assert str(raised.value) == other_strand_id("complement_read_id", first["read_id"], second["read_id"])
    caller.pass_data(dict(second, template_read_id=second["read_id"], complement_read_id=second["read_id"]))
    results.update(harvest(caller, *(read["read_id"] for read in (first, second) if read["read_id"] not in results),
                           timeout=60))
    caller.finish_all_jobs()
    results.update(caller.get_results())
    assert sorted(results) == sorted([first["read_id"], second["read_id"]])
    assert all("basecall_2d_callback" in record for record in results.values())


@pytest.fixture(scope="module")
def network_pairs(tmp_path_factory):
    """The pair road with the example event network in the 2D caller's own
    re-calls, its clean pair (300 bases of the network's pore model) and the
    pair's sequence."""
    path = tmp_path_factory.mktemp("network_pairs")
    twod_sim.write_mismatch_matrix(str(path / "mismatch_matrix.txt"))
    with open(os.path.join(EXAMPLES, "nn_2d.cfg")) as f:
        sections = f.read().split("\n[")
    kept = [s for s in sections[1:] if s.split("]")[0] in ("pipeline", "basecaller_2d")]
    network = os.path.join(EXAMPLES, "models", "nn_events.json")
    config = path / "network_pairs.cfg"
    config.write_text("[" + "\n[".join(kept) + "\nmodel_path = %s\ntemplate_model = %s\ncomplement_model = %s\n"
                      % (path, network, network))
    desc = json.loads(DESCRIPTOR)
    del desc["nodes"]["basecaller_template"]
    rng = np.random.default_rng(5)
    sequence = readsim.random_sequence(300, rng)
    clean = twod_sim.pair_record(readsim.make_model(5, seed=labelled.EXAMPLE_PORE_SEED), "clean", sequence, rng)
    return json.dumps(desc), str(config), clean, sequence


FLOAT_MAX = np.finfo(np.float32).max


@pytest.mark.parametrize("field, change", [
    ("template_mean", lambda c: c.__setitem__(slice(None), FLOAT_MAX)),
    ("complement_mean", lambda c: c.__setitem__(slice(None), -FLOAT_MAX)),
    ("template_stdv", lambda c: c.__setitem__(slice(None), FLOAT_MAX)),
])
def test_network_inputs_that_are_not_numbers_give_no_higher_quality(network_pairs, field, change):
    """Such means or spreads overflow the network's standardisation:
    its posteriors were not numbers, and every base of the 2D call got the
    highest quality (a mean qscore of 306.5 at identities of 0.25 to 0.86,
    the clean pair 19.3 at 0.99). The strand's chunks now say nothing, and
    the other strand decides them."""
    desc, config, clean, _ = network_pairs
    odd = changed(clean, "odd")
    change(odd[field])
    run = run_reads(brennvik.Brennvik(desc, config, 0), [clean, odd], 0, timeout=60)
    assert run.counts() == {"clean": 1, "odd": 1}
    scores = {read_id: record["basecall_2d_callback"]["mean_qscore"] for read_id, record in run.results.items()}
    assert 15.0 < scores["clean"] < 25.0
    # Also false for a score that is not a number.
    assert scores["odd"] <= scores["clean"]


@pytest.mark.parametrize("workers", [0, 2])
def test_a_strand_without_an_event_column_comes_back_as_an_error_naming_it(model, config, workers):
    """The 2D call reads every event's mean, stdv, start and length: a pair
    without one of the columns ended its host, and then came back with an
    error that named no field of the pair."""
    (read,), _ = noisy_pairs(model, 1)
    reads = []
    fields = ("template_stdv", "template_start", "complement_length", "complement_mean")
    for field in fields:
        odd = changed(read, "no_" + field)
        del odd[field]
        reads.append(odd)
    reads.append(read)
    run = run_reads(brennvik.Brennvik(DESCRIPTOR, config, workers), reads, workers, timeout=60)
    assert run.counts() == {r["read_id"]: 1 for r in reads}
    for field in fields:
        assert run.results["no_" + field]["error"]["error_message"] == (
            "Prepare1dSq: field '%s' is missing; a 1D-squared pair carries the mean, stdv, start and length of each "
            "strand's events." % field)
    assert "basecall_2d_callback" in run.results[read["read_id"]]


@pytest.mark.parametrize("strands", [["template"], ["complement"], ["template", "complement"]])
@pytest.mark.parametrize("road", ["hmm", "network"])
def test_a_pair_without_spreads_is_called_on_its_means(model, config, network_pairs, road, strands):
    """A front end without per-event spreads sends them as 0. On the HMM road
    such an event's spread made its emission flat, the mean's term with it,
    and the spread fit's inverse-spread sum infinite: pairs called at 0.97
    to 1.00 came back at 0.63 to 0.81 with one strand at 0 and as 0.19 to
    0.26 with both, at unflagged qualities. A spread of 0 now says nothing,
    and the call rests on the means; on a network road a column of zeros
    reads as a column without variation. On the HMM road spreads near 0
    (1e-10, 1e-20: a front end's rounding) are read as 0 is: taken as exact,
    they gave 2D calls at 0.42 to 0.53 (1e-10) and 0.24 to 0.83 (1e-20)."""
    if road == "hmm":
        desc, cfg = DESCRIPTOR, config
        pairs, sequences = noisy_pairs(model)
        spreads = (0.0, 1e-10, 1e-20)
    else:
        desc, cfg, clean, sequence = network_pairs
        pairs, sequences = [clean], [sequence]
        spreads = (0.0,)
    reads = list(pairs) + [changed(read, "%s_%g" % (read["read_id"], spread),
                                   **{s + "_stdv": set_at(slice(None), spread) for s in strands})
                           for read in pairs for spread in spreads]
    run = run_reads(brennvik.Brennvik(desc, cfg, 0), reads, 0, timeout=120)
    assert run.counts() == {read["read_id"]: 1 for read in reads}
    for read, sequence in zip(pairs, sequences):
        identity = {read_id: readsim.identity(run.results[read_id]["basecall_2d_callback"]["sequence"], sequence)
                    for read_id in [read["read_id"]] + ["%s_%g" % (read["read_id"], s) for s in spreads]}
        assert identity[read["read_id"]] > 0.95
        assert min(identity.values()) >= identity[read["read_id"]] - 0.02, identity


def test_events_with_spreads_near_0_are_called_on_their_means(model, config, tmp_path):
    """The 1D HMM caller fed a pair's events: spreads of 1e-6 and 1e-10 on
    every event are read as spreads of 0, and the strands are called as well
    as with their own spreads. Taken as exact they gave empty calls."""
    with open(os.path.join(_ROOT, "examples", "hmm_2d.cfg")) as f:
        text = f.read().replace("@MODEL_PATH@", os.path.dirname(config)).replace("@MODEL@", MODEL)
    cfg = tmp_path / "strands.cfg"
    cfg.write_text(twod_sim.strand_config(text))
    rng = np.random.default_rng(6)
    sequence = readsim.random_sequence(400, rng)
    read = twod_sim.pair_record(model, "p", sequence, rng)
    spreads = (1e-6, 1e-10, 0.0)
    reads = [read] + [changed(read, "p_%g" % spread, template_stdv=set_at(slice(None), spread),
                              complement_stdv=set_at(slice(None), spread)) for spread in spreads]
    run = run_reads(brennvik.Brennvik(twod_sim.strand_road(), str(cfg), 0), reads, 0, timeout=60)
    assert run.counts() == {r["read_id"]: 1 for r in reads}
    truth = {"template": sequence, "complement": hairpin_sim.reverse_complement(sequence)}
    for strand, expected in truth.items():
        calls = {r["read_id"]: run.results[r["read_id"]]["basecall_%s_callback" % strand]["sequence"] for r in reads}
        own = readsim.identity(calls["p"], expected)
        assert own > 0.95
        for spread in spreads:
            assert readsim.identity(calls["p_%g" % spread], expected) >= own - 0.02, (strand, spread)


def road_configs(path, table, value="%.4f"):
    """The pair road's and the strand road's descriptors, configurations and
    callbacks with the k-mer table `table` (written in the format `value`)."""
    table.write(str(path / MODEL), value)
    twod_sim.write_mismatch_matrix(str(path / "mismatch_matrix.txt"))
    with open(os.path.join(_ROOT, "examples", "hmm_2d.cfg")) as f:
        text = f.read().replace("@MODEL_PATH@", str(path)).replace("@MODEL@", MODEL)
    (path / "pair.cfg").write_text(twod_sim.pair_config(text))
    (path / "strands.cfg").write_text(twod_sim.strand_config(text))
    return {"pair": (DESCRIPTOR, str(path / "pair.cfg"), ["basecall_2d_callback"]),
            "strands": (twod_sim.strand_road(), str(path / "strands.cfg"),
                        ["basecall_template_callback", "basecall_complement_callback"])}


def calls_at(model, road, spreads, kept=None):
    """Two pairs of `model` called on `road` (road_configs) with every spread
    of both strands at each value (but every `kept`-th, which keeps its own):
    {value: [record per pair]}, and the molecules."""
    descriptor, cfg, _ = road
    rng = np.random.default_rng(12)
    sequences = [readsim.random_sequence(300, rng) for _ in range(2)]
    pairs = [twod_sim.pair_record(model, "p%d" % i, s, rng) for i, s in enumerate(sequences)]

    def at(value):
        def change(column):
            own = column.copy()
            column[:] = value
            if kept:
                column[::kept] = own[::kept]
        return change
    reads = [changed(read, "%s_%g" % (read["read_id"], value), template_stdv=at(value), complement_stdv=at(value))
             for read in pairs for value in spreads]
    run = run_reads(brennvik.Brennvik(descriptor, cfg, 0), reads, 0, timeout=60)
    assert run.counts() == {read["read_id"]: 1 for read in reads}
    return {value: [run.results["%s_%g" % (read["read_id"], value)] for read in pairs] for value in spreads}, sequences


def called_alike(a, b, callbacks):
    return all([x[c][key] for key in ("sequence", "qstring", "mean_qscore")] ==
               [y[c][key] for key in ("sequence", "qstring", "mean_qscore")] for x, y in zip(a, b) for c in callbacks)


@pytest.mark.parametrize("road, spread", [("pair", 1e-10), ("strands", 1e-10), ("strands", 1e-8), ("strands", 1e-6)])
def test_one_kmer_with_a_tiny_spread_leaves_spreads_near_0_read_as_0(model, tmp_path, road, spread):
    """The spread floor comes from the 5th percentile of the table's sd_mean,
    so a user's table with one row at 1e-6 keeps it: spreads of 1e-10 to
    1e-6 on both strands give the calls spreads of 0 give, byte for byte.
    (The floor was a ten-thousandth of the least sd_mean, 1e-10 here: the 2D
    calls at 1e-10 came out at identity 0.21 to 0.27, and the 1D re-calls
    empty from 1e-10 to 1e-6.)"""
    configs = road_configs(tmp_path, model.with_one_sd_mean(100, 1e-6), "%.6g")
    calls, sequences = calls_at(model, configs[road], (0.0, spread))
    callbacks = configs[road][2]
    for record, sequence in zip(calls[0.0], sequences):
        assert readsim.identity(record[callbacks[0]]["sequence"], sequence) > 0.95
    assert called_alike(calls[spread], calls[0.0], callbacks)
    assert doc_says("docs/calling.md", "The floor is a ten-thousandth of the 5th percentile of the table's `sd_mean`")


@pytest.mark.parametrize("figure, none", [(0.9999, False), (1.0, True), (1.04, True)])
def test_the_detectors_spread_counts_as_none_from_a_5th_percentile_of_1_pa(model, tmp_path, figure, none):
    """Strands re-called in 1D with nine spreads in ten at the event
    detector's 1e-4 for an event without variance (the tenth keeps its
    own): with the table's 5th percentile of sd_mean at 1.0 pA or more the
    floor is 1e-4 or above, and they are called as with 0 in place of 1e-4;
    below it 1e-4 is scored, and the calls differ. (The floor was a
    ten-thousandth of the least sd_mean, 0.95 to 0.99 pA in these tables:
    1e-4 was scored at 1.0 and 1.04 too.)"""
    table = model.with_spread_figure(figure)
    assert table.spread_figure() == pytest.approx(figure, abs=1e-6)
    configs = road_configs(tmp_path, table)
    calls, sequences = calls_at(table, configs["strands"], (0.0, 1e-4), kept=10)
    callbacks = configs["strands"][2]
    assert called_alike(calls[1e-4], calls[0.0], callbacks) == none
    if none:
        for record, sequence in zip(calls[1e-4], sequences):
            assert readsim.identity(record[callbacks[0]]["sequence"], sequence) > 0.95


@pytest.mark.parametrize("road", ["pair", "strands"])
def test_one_spread_for_every_event_is_read_as_no_spread(model, tmp_path, road):
    """A front end without per-event spreads may send one value for each
    event: both strands' spreads at any one value give the calls spreads of
    0 give, byte for byte, on the 2D road and re-called in 1D. (From 1e-3 to
    0.2 the strands re-called in 1D came back with empty calls, no error
    record and no warning; at 0.3 at identity 0.37 to 0.44; the 2D calls
    kept their identity at slightly other qualities.)"""
    configs = road_configs(tmp_path, model)
    values = (1e-3, 0.01, 0.2, 0.3, 0.5, 2.0)
    calls, sequences = calls_at(model, configs[road], (0.0,) + values)
    callbacks = configs[road][2]
    for record, sequence in zip(calls[0.0], sequences):
        assert readsim.identity(record[callbacks[0]]["sequence"], sequence) > 0.95
    for value in values:
        assert called_alike(calls[value], calls[0.0], callbacks), value
    assert doc_says("docs/calling.md", "A chunk whose every spread above the floor is one value")
    assert doc_says("docs/calling.md", "At 1.0 pA or more, the floor is 1e-4 or above (at exactly 1.0 it equals 1e-4, "
                                       "and a spread at the floor counts as none)")


def test_lengths_of_zero_give_no_higher_quality(model, config):
    """The lengths do not reach the HMM re-calls: the 2D call is scored no
    higher than with the pair's real lengths."""
    pairs, _ = noisy_pairs(model)
    zero = set_at(slice(None), 0)
    reads = list(pairs) + [changed(read, read["read_id"] + "_length0", template_length=zero, complement_length=zero)
                           for read in pairs]
    run = run_reads(brennvik.Brennvik(DESCRIPTOR, config, 0), reads, 0, timeout=120)
    scores = {read_id: record["basecall_2d_callback"]["mean_qscore"] for read_id, record in run.results.items()}
    for read in pairs:
        clean = scores[read["read_id"]]
        assert 12.0 < clean < 30.0
        assert scores[read["read_id"] + "_length0"] <= clean + 1e-6


# Each strand re-called in 1D by the HMM caller of its own strand: no 2D
# caller on the road.
RECALL_DESCRIPTOR = json.dumps({
    "nodes": {"pair": "prepare_1dsq", "basecaller_template": "basecaller_hmm",
              "basecaller_complement": "basecaller_hmm", "call_handler_template": "call_handler",
              "call_handler_complement": "call_handler"},
    "entry": {"node": "pair", "method": "accept_paired_reads"},
    "links": [{"name": "accept_%s_fastq" % s, "source": "pair", "destination": "basecaller_" + s,
               "method": "accept_events"} for s in ("template", "complement")] +
             [{"name": "accept_%s_basecall" % s, "source": "basecaller_" + s, "destination": "call_handler_" + s,
               "method": "accept_basecall"} for s in ("template", "complement")],
    "callbacks": [{"link_name": "accept_%s_fastq" % s, "source": "call_handler_" + s,
                   "callback_name": "basecall_%s_callback" % s} for s in ("template", "complement")]})


@pytest.fixture(scope="module")
def recall_config(config):
    """The pair road's configuration with the call handler's section of the HMM 2D example."""
    with open(os.path.join(_ROOT, "examples", "hmm_2d.cfg")) as f:
        handler = "[call_handler]" + f.read().split("\n[call_handler]")[1].split("\n[")[0]
    path = os.path.join(os.path.dirname(config), "recall.cfg")
    with open(config) as f, open(path, "w") as out:
        out.write(f.read() + "\n" + handler + "\n")
    return path


def recall_descriptor(template_type, complement_type):
    """RECALL_DESCRIPTOR with callers of these module types."""
    return RECALL_DESCRIPTOR.replace('"basecaller_template": "basecaller_hmm"',
                                     '"basecaller_template": "%s"' % template_type).replace(
        '"basecaller_complement": "basecaller_hmm"', '"basecaller_complement": "%s"' % complement_type)


@pytest.fixture(scope="module")
def network_recall_config(recall_config):
    """recall_config with the event network of the example's network road for
    network callers of either strand."""
    with open(os.path.join(EXAMPLES, "nn_events.cfg")) as f:
        section = "[basecaller]" + f.read().split("\n[basecaller]")[1].split("\n[")[0]
    network = os.path.join(EXAMPLES, "models", "nn_events.json")
    section = section.replace("@MODEL_PATH@", os.path.join(EXAMPLES, "models")).replace("@IMPLEMENTATION@", "cblas")
    path = os.path.join(os.path.dirname(recall_config), "network_recall.cfg")
    with open(recall_config) as f, open(path, "w") as out:
        out.write(f.read() + "\n" + section + "\ntemplate_model = %s\ncomplement_model = %s\n" % (network, network))
    return path


def calls_alone(descriptor, config, reads, workers=0):
    """Each read's calls (sequence, qstring per callback) or its error text,
    each read in a caller of its own: a channel's first read is scaled from
    scratch, the next from the reads before it."""
    out = {}
    for read in reads:
        run = run_reads(brennvik.Brennvik(descriptor, config, workers), [read], workers, timeout=60)
        record = run.results.get(read["read_id"], {})
        out[read["read_id"]] = run.raised.get(read["read_id"]) or (
            record["error"]["error_message"] if "error" in record else
            {name: (call["sequence"], call["qstring"]) for name, call in record.items()})
    return out


STRAND_CALL = ["model_state", "stay_prob", "step_prob", "skip_prob"]
ONLY_2D = [strand + field for strand in ("template_", "complement_") for field in STRAND_CALL]


@pytest.mark.parametrize("dropped", [
    ["template_model_state", "complement_model_state"],
    [field for field in ONLY_2D if not field.endswith("model_state")],
    ONLY_2D,
])
def test_a_pair_recalled_in_1d_needs_nothing_that_only_a_2d_caller_reads(model, recall_config, dropped):
    """Nothing on this road reads the strands' states or transition
    probabilities: the pair was refused for lacking them."""
    assert doc_says("docs/reads.md", "takes a pair without them, or with probabilities nothing reads (2), and calls it as "
                    "with them")
    rng = np.random.default_rng(12)
    sequence = readsim.random_sequence(600, rng)
    read = twod_sim.pair_record(model, "p", sequence, rng)
    without = {field: value for field, value in read.items() if field not in dropped}
    calls = calls_alone(RECALL_DESCRIPTOR, recall_config, [read])["p"]
    assert calls_alone(RECALL_DESCRIPTOR, recall_config, [without])["p"] == calls
    assert readsim.identity(calls["basecall_template_callback"][0], sequence) > 0.99


@pytest.mark.parametrize("change, message", [
    (lambda states: states.__setitem__(3, 1024), "state index 1024 in field 'template_model_state' is outside 0 "
                                                 "to 1023."),
    (lambda states: states.__setitem__(3, -1), "state index -1 in field 'template_model_state' is outside 0 to 1023."),
])
def test_a_pair_recalled_in_1d_still_has_its_given_states_checked(model, recall_config, change, message):
    """The preparation reads a strand's states wherever the pair gives them,
    also where no 2D caller needs them."""
    assert doc_says("docs/reads.md", "The preparation reads each strand's `model_state` wherever the pair gives it, on "
                    "every road, the 1D re-calls below included")
    rng = np.random.default_rng(12)
    read = twod_sim.pair_record(model, "p", readsim.random_sequence(300, rng), rng)
    change(read["template_model_state"])
    assert calls_alone(RECALL_DESCRIPTOR, recall_config, [read])["p"].endswith(message)


@pytest.mark.parametrize("template_type, complement_type", [("basecaller", "basecaller"),
                                                             ("basecaller_hmm", "basecaller")])
def test_a_pair_recalled_by_network_callers_needs_no_samples(network_recall_config, template_type, complement_type):
    """A network caller reads samples only on its raw-sample input: a pair
    without them, re-called on its events, was refused for lacking "raw"."""
    rng = np.random.default_rng(12)
    read = twod_sim.pair_record(readsim.make_model(5, seed=labelled.EXAMPLE_PORE_SEED), "p",
                                readsim.random_sequence(300, rng), rng)
    with_samples = dict(read, read_id="with_samples", raw=np.zeros(10, np.float32))
    calls = calls_alone(recall_descriptor(template_type, complement_type), network_recall_config,
                        [read, with_samples])
    assert calls["p"] == calls["with_samples"]
    assert all(len(sequence) > 200 for sequence, _ in calls["p"].values())


@pytest.mark.parametrize("field, value", [("template_step_prob", 2.0), ("complement_skip_prob", -0.5),
                                          ("template_stay_prob", np.nan)])
def test_a_pair_recalled_in_1d_takes_probabilities_nothing_reads(model, recall_config, field, value):
    """Only a 2D caller reads a strand's transition probabilities: re-called
    in 1D, a pair with one out of range is called as without it (it was
    refused)."""
    rng = np.random.default_rng(12)
    read = twod_sim.pair_record(model, "p", readsim.random_sequence(600, rng), rng)
    calls = calls_alone(RECALL_DESCRIPTOR, recall_config, [read, dict(read, read_id="odd", **{field: value})])
    assert calls["odd"] == calls["p"]


def test_a_self_test_summary_takes_a_pairs_strand(model, config):
    """A strand carries the pair's read id, data id and start, and each field
    the pair gives under the strand's prefix: the self-test summary copies
    them (it was refused as a summary of reads as passed in only)."""
    desc = json.loads(DESCRIPTOR)
    desc["callbacks"].append({"link_name": "accept_template_fastq", "source": "prepare_1dsq",
                              "callback_name": "module1_summary"})
    (read,), _ = noisy_pairs(model, 1)
    run = run_reads(brennvik.Brennvik(json.dumps(desc), config, 0), [dict(read, template_str_len=7)], 0, timeout=60)
    record = run.results[read["read_id"]]
    assert record["module1_summary"] == {"data_id": read["data_id"], "read_id": read["read_id"],
                                         "read_start_time": 0, "str_len": 7}
    assert "basecall_2d_callback" in record


@pytest.mark.parametrize("field", ONLY_2D)
def test_a_2d_caller_names_the_pair_field_it_lacks(model, config, field):
    strand, name = field.split("_", 1)
    (read,), _ = noisy_pairs(model, 1)
    del read[field]
    assert calls_alone(DESCRIPTOR, config, [read])[read["read_id"]] == (
        "Basecaller2D: the %s strand has no '%s' (a 1D-squared pair's field '%s'); the 2D call reads each strand's "
        "k-mer states (model_state) and its stay, step and skip probabilities." % (strand, name, field))


@pytest.mark.parametrize("field, value, bound", [
    # skip = 1 - stay - step in double precision.
    ("template_skip_prob", 1 - 0.8 - 0.2, 0.0),
    ("complement_skip_prob", 1 - 0.1 - 0.8 - 0.1, 0.0),
    ("complement_stay_prob", -1e-7, 0),
    # A float32 sum a rounding above 1.
    ("template_step_prob", 1.0000001, 1.0),
    ("complement_step_prob", float(np.nextafter(np.float32(1), np.float32(2))), 1),
    ("template_stay_prob", 1 + 2 ** -22, 1.0),
])
@pytest.mark.parametrize("road", ["2d", "recall"])
def test_a_probability_a_few_roundings_outside_the_range_is_called_as_its_bound(model, config, recall_config, road,
                                                                               field, value, bound):
    assert doc_says("docs/reads.md", "within four float32 roundings (4.8e-7) outside 0 to 1")
    descriptor, cfg = (DESCRIPTOR, config) if road == "2d" else (RECALL_DESCRIPTOR, recall_config)
    (read,), _ = noisy_pairs(model, 1)
    calls = calls_alone(descriptor, cfg, [dict(read, read_id="bound", **{field: bound}),
                                          dict(read, read_id="rounded", **{field: value})])
    assert calls["rounded"] == calls["bound"]
    assert all(len(sequence) > 250 for sequence, _ in calls["bound"].values())


@pytest.mark.parametrize("workers", [0, 2])
def test_a_strand_channel_is_the_one_its_pair_runs_on(model, config, workers):
    """The runner gives a read its worker's channel, which each module
    serves: a strand under the pore's channel failed the pair ("Channel not
    recognised by Basecaller2D instance.")."""
    assert doc_says("docs/reads.md", "A strand's `channel` is left out")
    (read,), _ = noisy_pairs(model, 1)
    channels = dict(read, read_id="channels", template_channel=512, complement_channel=1)
    calls = calls_alone(DESCRIPTOR, config, [read, channels], workers)
    assert calls["channels"] == calls[read["read_id"]]
    assert "basecall_2d_callback" in calls["channels"]


NEEDS = "Field '%s' is missing: this pipeline reads it as %s."
MUST = "Field '%s' must be %s, not %s."
K_LENGTH = "an int (the k-mer length of the pair's states, such as 5)"
EVENT_VALUES = "a one-dimensional float32 NumPy array (one value per event)"
EVENT_COUNTS = "a one-dimensional uint64 NumPy array (one sample count per event)"
STATES = "a one-dimensional int32 NumPy array (one k-mer state index per event)"


@pytest.mark.parametrize("field, value, message", [
    ("label_len", None, NEEDS % ("label_len", K_LENGTH)),
    ("sampling_rate", None, NEEDS % ("sampling_rate", "a float (samples per second, such as 4000.0)")),
    ("label_len", 5.0, MUST % ("label_len", K_LENGTH, "float")),
    ("label_len", "5", MUST % ("label_len", K_LENGTH, "str")),
    ("template_start", lambda c: c.astype(np.int64), MUST % ("template_start", EVENT_COUNTS, "a numpy.int64 array")),
    ("complement_length", lambda c: c.astype(np.uint32), MUST % ("complement_length", EVENT_COUNTS,
                                                                  "a numpy.uint32 array")),
    ("template_mean", lambda c: c.astype(np.int16), MUST % ("template_mean", EVENT_VALUES, "a numpy.int16 array")),
    ("complement_stdv", lambda c: c.astype(np.float64), MUST % ("complement_stdv", EVENT_VALUES,
                                                                 "a numpy.float64 array")),
    ("template_mean", lambda c: list(c), MUST % ("template_mean", EVENT_VALUES, "list")),
    ("complement_model_state", lambda c: c.astype(np.int64), MUST % ("complement_model_state", STATES,
                                                                      "a numpy.int64 array")),
])
@pytest.mark.parametrize("road", ["2d", "recall"])
def test_a_pair_field_missing_or_of_another_type_is_refused_in_one_line(model, config, recall_config, road, field,
                                                                       value, message):
    """Each failed inside the pipeline with a dump of the pair's block or a
    C++ cast text."""
    descriptor, cfg = (DESCRIPTOR, config) if road == "2d" else (RECALL_DESCRIPTOR, recall_config)
    (read,), _ = noisy_pairs(model, 1)
    odd = dict(read)
    if value is None:
        del odd[field]
    else:
        odd[field] = value(odd[field]) if callable(value) else value
    caller = brennvik.Brennvik(descriptor, cfg, 0)
    with pytest.raises(RuntimeError) as raised:
        caller.pass_data(odd)
    assert str(raised.value) == message
    assert caller.workers_ready() == 1


NO_PYTHON_VALUE = ("Field '%s' would replace the strand's '%s', which a step of this pipeline reads as a type no "
                   "Python value converts to, so every pair with it would fail. Leave the field out.")


@pytest.mark.parametrize("field, roads_reading", [
    # The 2D caller reads each strand's flags, first sample and strand, and
    # its scaling where given; the 1D callers read the flags and first sample.
    ("template_flags", {"2d", "recall"}),
    ("complement_read_start_time", {"2d", "recall"}),
    ("template_strand_section", {"2d"}),
    ("complement_scaling", {"2d"}),
])
@pytest.mark.parametrize("value", [1, 0.5, None, np.zeros(6, np.float32)], ids=["int", "float", "None", "array"])
@pytest.mark.parametrize("road", ["2d", "recall"])
def test_a_strand_field_no_python_value_converts_to_is_refused_where_a_step_reads_it(
        model, config, recall_config, road, field, roads_reading, value):
    """It replaced the strand's own and failed every pair, on every build,
    with "Failed to convert DataBlock field 'flags' using boost::any_cast:
    ...". Where no step reads it, the strand's own is set over it, and the
    pair is called as without it."""
    assert doc_says("docs/reads.md", "`pass_data()` refuses a pair field that would replace a strand field which a "
                                     "step of the pipeline reads and no Python value converts to")
    descriptor, cfg = (DESCRIPTOR, config) if road == "2d" else (RECALL_DESCRIPTOR, recall_config)
    (read,), _ = noisy_pairs(model, 1)
    odd = dict(read, read_id="odd", **{field: value})
    if road in roads_reading:
        caller = brennvik.Brennvik(descriptor, cfg, 0)
        with pytest.raises(RuntimeError) as raised:
            caller.pass_data(odd)
        assert str(raised.value) == NO_PYTHON_VALUE % (field, field.split("_", 1)[1])
        assert caller.workers_ready() == 1
        odd = dict(read, read_id="odd")
    calls = calls_alone(descriptor, cfg, [read, odd])
    assert calls["odd"] == calls[read["read_id"]]
    assert all(len(sequence) > 250 for sequence, _ in calls["odd"].values())


@pytest.mark.parametrize("value, given", [
    (np.float32(0.1), "numpy.float32"), (np.array(0.1, np.float32), "a numpy.float32 array"), (b"0.1", "bytes"),
    ([0.1], "list"), ({"p": 0.1}, "dict"),
])
@pytest.mark.parametrize("road", ["2d", "recall"])
def test_a_probability_no_conversion_takes_is_refused_in_the_same_words_on_every_road(
        model, config, recall_config, road, value, given):
    """Re-called in 1D, where nothing reads the probabilities, such a value
    got the conversion's "Field 'template_stay_prob': Unrecognised python
    class 'float32' for conversion to DataBlock field."."""
    descriptor, cfg = (DESCRIPTOR, config) if road == "2d" else (RECALL_DESCRIPTOR, recall_config)
    (read,), _ = noisy_pairs(model, 1)
    caller = brennvik.Brennvik(descriptor, cfg, 0)
    with pytest.raises(RuntimeError) as raised:
        caller.pass_data(dict(read, template_stay_prob=value))
    assert str(raised.value) == PROBABILITY_TYPE % ("template_stay_prob", given)
    assert caller.workers_ready() == 1
