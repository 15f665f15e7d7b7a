"""Table files as a hand or another program writes them load as the tables
they mean: the road constructs and calls a read exactly as it does from the
file written plainly. Blank lines at the end, blanks after the last cell of
a line, CR LF line ends, k-mers spelt with U, text after a number, whole
numbers written as floats, and probabilities of 0, below 0, nan or an empty
last cell in the 2D score table."""
import os
import shutil

import numpy as np
import pytest

import brennvik
import hairpin_sim
import readsim
import twod_sim
from pipeline_helpers import EXAMPLES, example_descriptor, run_unthreaded


def lines_ending(end):
    def edit(text):
        return "".join(line + end for line in text.splitlines())
    return edit


def column_edit(name, change):
    """Every cell of column `name` passed through change(cell, row)."""
    def edit(text):
        lines = text.splitlines()
        header = next(i for i, line in enumerate(lines) if not line.startswith("#"))
        column = lines[header].split("\t").index(name)
        for row, i in enumerate(range(header + 1, len(lines))):
            cells = lines[i].split("\t")
            cells[column] = change(cells[column], row)
            lines[i] = "\t".join(cells)
        return "\n".join(lines) + "\n"
    return edit


def appended(tail):
    return lambda text: text + tail


def comparable(value):
    """value with arrays as lists, so that == compares whole results."""
    if isinstance(value, np.ndarray):
        return value.tolist()
    if isinstance(value, dict):
        return {key: comparable(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return [comparable(item) for item in value]
    return value


def calls(caller, reads):
    """What the road gives for each read."""
    return comparable(run_unthreaded(caller, reads))


# --- k-mer model ------------------------------------------------------------

@pytest.fixture(scope="module")
def kmer_road(tmp_path_factory):
    """The 1D HMM road's k-mer table, a read and its call from that table."""
    models = tmp_path_factory.mktemp("kmer_plain")
    model = readsim.make_model(5, seed=11)
    model.write(str(models / "kmer_model.txt"))
    read = readsim.simulate_read(model, 800, np.random.default_rng(4), read_id="r")
    return models, read


@pytest.mark.parametrize("edit", [
    appended("\n"),
    appended("\n  \n\t\t\n \t \n\n"),
    lines_ending("  \n"),
    lines_ending(" \r\n"),
    column_edit("kmer", lambda kmer, row: kmer.replace("T", "U")),
    column_edit("kmer", lambda kmer, row: kmer.replace("T", "u").lower()),
    column_edit("kmer", lambda kmer, row: "ZZZZZ" if row == 0 else kmer),
    column_edit("kmer", lambda kmer, row: str(row)),
    column_edit("level_mean", lambda cell, row: cell + "pA"),
    column_edit("sd_stdv", lambda cell, row: " %s (sd)" % cell),
], ids=["blank_line_at_end", "blank_lines_and_lines_of_blanks_at_end", "blanks_after_last_cells", "crlf_after_blank",
        "kmers_with_u", "kmers_lower_case_with_u", "kmer_column_of_other_words", "kmer_column_of_numbers",
        "units_after_numbers", "words_after_numbers"])
def test_a_kmer_table_as_written_by_hand_calls_as_the_plain_table(kmer_road, example_config, tmp_path, edit):
    models, read = kmer_road
    plain = brennvik.Brennvik(example_descriptor("hmm_1d"), example_config("hmm_1d", {"model_path": models}), 0)
    path = tmp_path / "kmer_model.txt"
    path.write_text(edit((models / "kmer_model.txt").read_text()))
    caller = brennvik.Brennvik(example_descriptor("hmm_1d"), example_config("hmm_1d", {"model_path": tmp_path}), 0)
    assert calls(caller, [read]) == calls(plain, [read])


# --- the 2D score table -----------------------------------------------------

@pytest.fixture(scope="module")
def twod_road(tmp_path_factory):
    """The 2D HMM road's files and a hairpin read."""
    models = tmp_path_factory.mktemp("twod_plain")
    model = readsim.make_model(5, seed=11)
    model.write(str(models / "kmer_model.txt"))
    twod_sim.write_mismatch_matrix(str(models / "mismatch_matrix.txt"))
    read = hairpin_sim.simulate_reads(model, 1, 500, seed=12)[0]
    return models, read


def probs_at(rows, value):
    return column_edit("prob", lambda prob, row: value if row in rows else prob)


# Pairs of 3-mers that the plain table gives a small probability.
RARE = (1, 70, 2000, 4094)


@pytest.mark.parametrize("edit, same_as", [
    (appended("\n\n"), None),
    (lines_ending(" \r\n"), None),
    (probs_at(RARE, "-0.25"), probs_at(RARE, "0")),
    (probs_at(RARE, "nan"), probs_at(RARE, "0")),
    (probs_at(RARE, "-inf"), probs_at(RARE, "0")),
    # A last empty cell ends the file in a blank line, as table writers write nan.
    (probs_at((4095,), ""), probs_at((4095,), "0")),
    (lambda text: probs_at((4095,), "")(text) + "\n\n", probs_at((4095,), "0")),
], ids=["blank_lines_at_end", "blanks_and_crlf_after_last_cells", "negative", "nan", "minus_infinity",
        "last_cell_empty", "last_cell_empty_and_blank_lines"])
def test_a_2d_score_table_as_written_by_hand_calls_as_the_plain_table(twod_road, example_config, tmp_path, edit,
                                                                     same_as):
    """A probability of 0, below 0 or nan is the lowest score, the mark of a
    pair that cannot occur."""
    models, read = twod_road
    results = []
    for change in (same_as or (lambda text: text), edit):
        directory = tmp_path / str(len(results))
        shutil.copytree(str(models), str(directory))
        path = directory / "mismatch_matrix.txt"
        path.write_text(change(path.read_text()))
        config = example_config("hmm_2d", {"model_path": directory})
        results.append(calls(brennvik.Brennvik(example_descriptor("hmm_2d"), config, 0), [read]))
    assert results[1] == results[0]
    assert len(results[0][read.read_id]["basecall_2d_callback"]["sequence"]) > 400


# --- the barcode substitution matrix ----------------------------------------

@pytest.fixture(scope="module")
def barcode_road(tmp_path_factory):
    """The barcode example's files and a read that carries BC02."""
    models = tmp_path_factory.mktemp("barcode_plain")
    for name in ("arrangements.ini", "barcodes.fasta", "4x4_mismatch_matrix.txt"):
        shutil.copy(os.path.join(EXAMPLES, "barcoding", name), str(models / name))
    model = readsim.make_model(5, seed=7)
    model.write(str(models / "kmer_model.txt"))
    rng = np.random.default_rng(2)
    bc02 = "TTCTGTCAGGGTCCCTATAGTGAT"
    sequence = "ACGTTGCA" + bc02 + readsim.random_sequence(600, rng) + hairpin_sim.reverse_complement(bc02) + "TGCAACGT"
    read = readsim.simulate_read(model, 0, rng, read_id="bc02", sequence=sequence, stall_samples=300)
    return models, read


def as_floats(form):
    def edit(text):
        lines = text.splitlines()
        return "\n".join(lines[:2] + ["\t".join(form % int(cell) for cell in line.split("\t")) for line in lines[2:]])
    return edit


@pytest.mark.parametrize("edit", [
    as_floats("%.1f"),
    as_floats("%e"),
    lines_ending(" \n"),
    appended("\n \n\n"),
], ids=["one_decimal", "exponent", "blanks_after_last_cells", "blank_lines_at_end"])
def test_a_barcode_matrix_as_written_by_a_table_writer_classifies_as_the_plain_one(barcode_road, example_config,
                                                                                  tmp_path, edit):
    models, read = barcode_road
    results = []
    for change in (lambda text: text, edit):
        directory = tmp_path / str(len(results))
        shutil.copytree(str(models), str(directory))
        path = directory / "4x4_mismatch_matrix.txt"
        path.write_text(change(path.read_text()))
        config = example_config("barcode_hmm_1d", {"model_path": directory})
        caller = brennvik.Brennvik(os.path.join(EXAMPLES, "barcoding", "barcode_hmm_1d.jsn"), config, 0)
        results.append(calls(caller, [read]))
    assert results[1] == results[0]
    assert results[0]["bc02"]["barcode_summary"]["barcode_arrangement"] == "BC02"
