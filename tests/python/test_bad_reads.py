"""Odd reads through the network basecaller, the hairpin splitter, the 2D
road and the modules behind the call handler (barcode detector, aligner,
calibration detector): every read comes back once, with its summaries or
with an error record, and the next good read is processed as usual."""
import json
import os
import sys

import numpy as np
import pytest

import brennvik
from pipeline_helpers import run_reads

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(_ROOT, "tests", "sim"))
import hairpin_sim  # noqa: E402
import nnsim  # noqa: E402
import readsim  # noqa: E402
import twod_sim  # noqa: E402
from test_hairpin_splitter import SEGMENTATION, SPLITTER  # noqa: E402
from test_nn_basecall import config as nn_config  # noqa: E402

_RNG = np.random.default_rng(4)
_STALL = 220.0 + _RNG.normal(0.0, 2.0, 300)
_LEVELS = np.repeat(_RNG.uniform(60.0, 140.0, 400), 10)  # 400 noiseless events

# Raw signals that are finite but odd, each with whether the trimmer finds a
# strand in it (and so the module under test sees it): nothing, too little
# for a call, no strand at all, values far outside the pore's range; events
# without any noise, and a strand followed by a long flat or zero stretch,
# whose chunks there fail to decode.
BAD_RAW = {
    "empty": ([], False),
    "one_sample": ([100.0], False),
    "below_min_events": (np.linspace(80.0, 90.0, 50), False),
    "flat": (np.full(5000, 100.0), False),
    "huge": (np.tile([1e30, -1e30], 2500), False),
    "noiseless_events": (np.concatenate([_STALL, _LEVELS]), True),
    "strand_then_flat": (np.concatenate([_STALL, _LEVELS, np.full(20000, 100.0)]), True),
    "strand_then_zeros": (np.concatenate([_STALL, _LEVELS, np.zeros(3000)]), True),
}


def raw_read(read_id, raw):
    return {"read_id": read_id, "data_id": "d-" + read_id, "start_time": 0, "sampling_rate": 4000.0,
            "raw": np.asarray(raw, dtype=np.float32)}


def nn_road(behind_call_handler=None):
    """Trimmer, network basecaller on raw samples and call handler, with an
    optional module behind the call handler. Whatever the basecaller sends is
    also a callback, so a read it only passes on (one without samples) is
    seen coming out of it."""
    nodes = {"data_trimmer": "data_trimmer", "basecaller": "basecaller", "call_handler": "call_handler"}
    links = [{"name": "accept_raw_read", "source": "data_trimmer", "destination": "basecaller",
              "method": "accept_raw_read"},
             {"name": "accept_basecall", "source": "basecaller", "destination": "call_handler",
              "method": "accept_basecall"}]
    callbacks = [{"link_name": "summary", "source": "data_trimmer", "callback_name": "data_trimmer_summary"},
                 {"link_name": "accept_basecall", "source": "basecaller", "callback_name": "basecaller_output"},
                 {"link_name": "accept_fastq", "source": "call_handler", "callback_name": "basecall_1d_callback"}]
    if behind_call_handler:
        nodes[behind_call_handler] = behind_call_handler
        links.append({"name": "accept_fastq", "source": "call_handler", "destination": behind_call_handler,
                      "method": "accept_fastq"})
        summary = {"barcode_detector": "barcode_summary"}.get(behind_call_handler, behind_call_handler + "_summary_1d")
        callbacks.append({"link_name": "summary", "source": behind_call_handler, "callback_name": summary})
    return json.dumps({"nodes": nodes, "entry": {"node": "data_trimmer", "method": "accept_raw_read"},
                       "links": links, "callbacks": callbacks})


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    """Network and k-mer models, score tables, barcode tables and a
    reference, in one directory."""
    path = tmp_path_factory.mktemp("bad_reads")
    readsim.make_model(5, seed=11).write(str(path / "model_5mer.txt"))
    twod_sim.write_mismatch_matrix(str(path / "mismatch_matrix.txt"))
    nnsim.write_tolvira_raw_model(str(path / "raw.json"), np.random.default_rng(3), stride=5)
    (path / "4x4_mismatch_matrix.txt").write_text(
        "A\tC\tG\tT\n" + "".join("\t".join("5" if i == j else "-4" for i in range(4)) + "\n" for j in range(4)))
    rng = np.random.default_rng(5)
    (path / "barcodes.fasta").write_text(">BC01\n%s\n>BC02\n%s\n" % (readsim.random_sequence(24, rng),
                                                                       readsim.random_sequence(24, rng)))
    (path / "arrangements.cfg").write_text(
        "[loading_options]\nbarcodes_filename = barcodes.fasta\n"
        "[barcode_arrs_test_%02i]\nkit = TEST\nnormalised_id = BC%02i\nbarcode1 = BC%02i\nbarcode2 = BC%02i\n"
        "scoring_function = ADD\nfirst_index = 1\nlast_index = 2\n")
    (path / "ref.fa").write_text(">chr1\n%s\n" % readsim.random_sequence(5000, rng))
    return path


def module_sections(path):
    reference = str(path / "ref.fa")
    return {
        "barcode_detector": {"arrangements_files": "arrangements.cfg", "score_matrix": "4x4_mismatch_matrix.txt",
                             "start_gap1": 4, "end_gap1": 4, "open_gap1": 4, "extend_gap1": 4, "start_gap2": 0,
                             "end_gap2": 0, "open_gap2": 4, "extend_gap2": 4, "min_score": 7.0,
                             "front_window_size": 40, "rear_window_size": 40},
        "aligner": {"method": "minimap2_library", "reference": reference},
        "calib_detector": {"method": "minimap2_library", "reference": reference, "min_sequence_length": 0,
                           "max_sequence_length": 100000},
    }


def road(name, files, tmp_path):
    """(descriptor, configuration, good read, callback the good read must
    reach, callback a read with a strand must reach)."""
    rng = np.random.default_rng(7)
    model = readsim.make_model(5, seed=11)
    if name == "hairpin_splitter":
        config = tmp_path / "hairpin.cfg"
        config.write_text("[pipeline]\nlog_intermodule_messages = false\n" + SEGMENTATION + hairpin_sim.HAIRPIN_CONFIG)
        good = hairpin_sim.simulate_hairpin_read(model, 800, rng, read_id="good")
        return SPLITTER, str(config), good.as_dict(), "hairpin_splitter_summary", "hairpin_splitter_summary"
    if name == "basecaller_2d":
        # The HMM 2D road; the splitter's template output is also a callback,
        # so a read it passes on without events is seen coming out of it.
        with open(os.path.join(_ROOT, "examples", "hmm_2d.jsn")) as f:
            desc = json.load(f)
        desc["callbacks"].append({"link_name": "accept_template_events", "source": "hairpin_splitter",
                                  "callback_name": "template_events"})
        with open(os.path.join(_ROOT, "examples", "hmm_2d.cfg")) as f:
            text = f.read().replace("@MODEL_PATH@", str(files)).replace("@MODEL@", "model_5mer.txt")
        config = tmp_path / "twod.cfg"
        config.write_text(text)
        good = hairpin_sim.simulate_hairpin_read(model, 700, rng, read_id="good")
        # Noiseless events and flat stretches give no HMM strand call, so
        # such reads end at the splitter.
        return json.dumps(desc), str(config), good.as_dict(), "basecall_2d_callback", "hairpin_splitter_summary"
    config = nn_config(files, tmp_path, "raw.json", raw=True)
    good = readsim.simulate_read(model, 500, rng, read_id="good", stall_samples=300, **readsim.pore_scaling(rng))
    if name == "basecaller":
        return nn_road(), config, good.as_dict(), "basecall_1d_callback", "basecall_1d_callback"
    with open(config, "a") as f:
        f.write("[%s]\n" % name + "".join("%s = %s\n" % item for item in module_sections(files)[name].items()))
    summary = {"barcode_detector": "barcode_summary"}.get(name, name + "_summary_1d")
    return nn_road(name), config, good.as_dict(), summary, summary


@pytest.mark.parametrize("workers", [0, 2])
@pytest.mark.parametrize("name", ["basecaller", "hairpin_splitter", "basecaller_2d", "barcode_detector", "aligner",
                                  "calib_detector"])
def test_every_odd_read_comes_back_once_and_the_next_read_is_processed(files, tmp_path, name, workers):
    desc, config, good, expected, expected_with_strand = road(name, files, tmp_path)
    caller = brennvik.Brennvik(desc, config, workers)
    reads, goods = [], []
    for bad_name, (raw, _) in BAD_RAW.items():
        reads.append(raw_read(bad_name, raw))
        goods.append(dict(good, read_id="good_after_" + bad_name, data_id="good_after_" + bad_name))
        reads.append(goods[-1])
    # Refused by pass_data: nothing reaches the pipeline.
    reads.append(dict(raw_read("float64", []), raw=np.zeros(10)))
    run = run_reads(caller, reads, workers)
    assert run.counts() == {read["read_id"]: 1 for read in reads if read["read_id"] != "float64"}
    assert list(run.raised) == ["float64"]
    for bad_name, (_, has_strand) in BAD_RAW.items():
        record = run.results[bad_name]
        if "error" in record:
            assert record["error"]["data_id"] == "d-" + bad_name
        else:
            assert not has_strand or expected_with_strand in record, (bad_name, record)
    for read in goods:
        assert expected in run.results[read["read_id"]], run.results[read["read_id"]]
