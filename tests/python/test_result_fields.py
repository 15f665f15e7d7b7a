"""The table of docs/results.md against what comes back: every field of
every record that the example roads, a 1D-squared pair, the barcode
detector, the aligner and the calibration detector return is a row of the
table, and every row is a field something returns."""
import os
import re
import sys

import numpy as np
import pytest

import brennvik
from conftest import set_setting
from pipeline_helpers import EXAMPLES, run_reads
from readme_blocks import ROOT, Prompt, doc_lines, doc_says, doc_script
from test_alignment_pipeline import backend, run, setup  # noqa: F401 (a fixture)

sys.path.insert(0, os.path.join(ROOT, "examples"))
import basecall_example  # noqa: E402
import readsim  # noqa: E402
import road_2d  # noqa: E402
import twod_sim  # noqa: E402

sys.path.insert(0, os.path.join(ROOT, "bench"))
import doc_figures  # noqa: E402

CALLS = ("basecall_1d_callback", "basecall_template_callback", "basecall_complement_callback")
ALIGNERS = tuple(kind + "_" + strand for kind in ("aligner_summary", "calib_detector_summary")
                 for strand in ("1d", "template", "complement", "2d"))
# The records of the table's first column that stand for several.
GROUPS = {"call": CALLS, "aligner and calibration detector": ALIGNERS}


def table():
    """{(record, field)} of the rows of docs/results.md."""
    rows = [line for line in doc_lines("docs/results.md") if line.startswith("| ") and "`" in line.split(" | ")[1]]
    named = set()
    for row in rows:
        records, fields = row.split(" | ")[0][2:], row.split(" | ")[1]
        names = set()
        for part in records.split(", "):
            names.update(GROUPS.get(part, re.findall(r"`([^`]+)`", part)))
        named.update((record, field) for record in names for field in re.findall(r"`([^`]+)`", fields))
        if records.startswith("every record"):
            named.update(("*", field) for field in re.findall(r"`([^`]+)`", fields))
    return named


def fields(results):
    """{(record, field)} of a harvest."""
    return {(record, field) for read in results.values() for record, summary in read.items() for field in summary}


@pytest.fixture(scope="module")
def returned(tmp_path_factory, setup):  # noqa: F811 (the fixture)
    """Every (record, field) the roads return: the five example roads, each
    with a read that fails (no samples), a 1D-squared pair, and an aligner
    behind a calibration detector, with a read of each kind of result."""
    found = set()
    for road in basecall_example.ROADS:
        out = tmp_path_factory.mktemp(road)
        config, reads = basecall_example.make_inputs(str(out), 5, 2, 600, 7, road)
        failing = dict(reads[0].as_dict(), read_id="no_samples")
        del failing["raw"]
        found |= fields(run_reads(brennvik.Brennvik(os.path.join(EXAMPLES, basecall_example.ROADS[road] + ".jsn"),
                                                    config, 0), reads + [failing], 0).results)
    for road in road_2d.ROADS:
        config, reads = road_2d.make_inputs(str(tmp_path_factory.mktemp(road)), 5, 2, 600, 7, 1.0, road)
        found |= fields(run_reads(brennvik.Brennvik(road_2d.descriptor(road), config, 0), reads, 0).results)

    out = tmp_path_factory.mktemp("pair")
    model = readsim.make_model(5, seed=7)
    model.write(str(out / "kmer_model_5mer.txt"))
    twod_sim.write_mismatch_matrix(str(out / "mismatch_matrix.txt"))
    with open(os.path.join(EXAMPLES, "hmm_2d.cfg")) as f:
        text = f.read().replace("@MODEL_PATH@", str(out)).replace("@MODEL@", "kmer_model_5mer.txt")
    (out / "1dsq.cfg").write_text(twod_sim.pair_config(text))
    rng = np.random.default_rng(5)
    pair = twod_sim.pair_record(model, "p1", readsim.random_sequence(300, rng), rng)
    found |= fields(run_reads(brennvik.Brennvik(os.path.join(EXAMPLES, "hmm_1dsq.jsn"), str(out / "1dsq.cfg"), 0),
                              [pair], 0).results)

    path, reads, reference, calibration = setup
    # The calibration strand catches the last read; the first aligns, the
    # third does not; an aligner that prints nothing fails every alignment.
    sections = {"calib_detector": dict(backend("minimap2_library", calibration), min_sequence_length=100,
                                       max_sequence_length=100000),
                "aligner": backend("minimap2_library", reference)}
    found |= fields(run(setup, sections, [("calib", "calib_detector"), ("aligner", "aligner")], 0))
    failing = {"aligner": {"method": "external_process", "reference": reference, "executable": "/bin/true",
                           "align_command": "{executable} {reference} {strand}"}}
    found |= fields(run(setup, failing, [("aligner", "aligner")], 0))
    return found


def test_every_returned_field_is_a_row_of_the_table(returned):
    named = table()
    missing = {(record, field) for record, field in returned
               if (record, field) not in named and ("*", field) not in named}
    assert not missing


def test_every_row_of_the_table_is_returned(returned, tmp_path, monkeypatch):
    """With the barcode example of docs/barcodes.md, whose summaries the
    roads above do not send."""
    script, _ = doc_script("docs/barcodes.md", "## Worked example", tmp_path, monkeypatch)
    barcodes = fields(Prompt().paste(script)["results"])
    assert "barcode_summary" in {record for record, _ in barcodes}
    assert not {(record, field) for record, field in barcodes
                if (record, field) not in table() and ("*", field) not in table()}
    seen = {field for _, field in returned | barcodes}
    assert {field for _, field in table()} == seen




@pytest.mark.parametrize("road", ["hmm", "nn-events", "nn-raw"])
def test_sequence_follows_model_state_and_move(tmp_path, road):
    """Over chunk joins too (reads of 2,000 bases); on `nn-raw` with and
    without homopolymer correction, which re-counts the moves, and the
    bases with them."""
    assert doc_says("docs/results.md", "The first event's move is 1 and adds no base; each later event adds the last "
                                       "`move` bases of its k-mer (`model_state`), so "
                                       "`len(sequence) = label_len + sum(move) - 1`.")
    config, reads = basecall_example.make_inputs(str(tmp_path), 5, 2, 2000, 7, road)
    descriptor = os.path.join(EXAMPLES, basecall_example.ROADS[road] + ".jsn")
    calls = {}
    for correct in (["true", "false"] if road == "nn-raw" else [None]):
        if correct is not None:
            with open(config) as f:
                text = f.read()
            with open(config, "w") as f:
                f.write(set_setting(text, "basecaller.homopolymer_correct", correct))
        results = run_reads(brennvik.Brennvik(descriptor, config, 0), reads, 0).results
        calls[correct] = [results[read.read_id]["basecall_1d_callback"] for read in reads]
        for call in calls[correct]:
            assert call["move"][0] == 1 and call["called_events"] > 1000
            assert len(call["sequence"]) == call["label_len"] + int(call["move"].sum()) - 1
            # Only the bases beside a join of two chunks can differ from what the k-mers spell.
            spelled = doc_figures.spelled(call)
            assert sum(a != b for a, b in zip(spelled, call["sequence"])) <= 8
    if road == "nn-raw":
        corrected, plain = calls["true"], calls["false"]
        assert [c["sequence"] for c in corrected] != [c["sequence"] for c in plain]
        assert [c["model_state"].tolist() for c in corrected] == [c["model_state"].tolist() for c in plain]
