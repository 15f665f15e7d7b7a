"""Barcode classification end to end: simulated raw reads carrying a known
barcode at both ends are called by the HMM road, whose call handler hands each
read to the barcode detector in several blocks; the "barcode_summary"
callback reports the arrangement."""
import json
import os
import re
import shutil
import sys

import numpy as np
import pytest

import brennvik
from pipeline_helpers import run_reads, run_unthreaded

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(_ROOT, "tests", "sim"))
import readsim  # noqa: E402

K = 5
BARCODE_COUNT = 4
SUMMARY = "barcode_summary"


def descriptor(callbacks=True, trimmer_summary=False):
    with open(os.path.join(_ROOT, "examples", "hmm_1d.jsn")) as f:
        desc = json.load(f)
    desc["nodes"]["barcodes"] = "barcode_detector"
    desc["links"].append({"name": "accept_fastq", "source": "call_handler", "destination": "barcodes",
                          "method": "accept_fastq"})
    desc["callbacks"] = [
        {"link_name": "summary", "source": "barcodes", "callback_name": SUMMARY},
        # The call handler's blocks come out of the detector under their own name.
        {"link_name": "accept_fastq", "source": "barcodes", "callback_name": "basecall_1d_callback"},
    ] if callbacks else []
    if trimmer_summary:
        desc["callbacks"].append({"link_name": "summary", "source": "data_trimmer",
                                  "callback_name": "data_trimmer_summary"})
    return json.dumps(desc)


@pytest.fixture(scope="module")
def barcodes():
    rng = np.random.default_rng(5)
    return {"BC%02d" % (i + 1): readsim.random_sequence(24, rng) for i in range(BARCODE_COUNT)}


@pytest.fixture(scope="module")
def models(tmp_path_factory, barcodes):
    """Model directory with the k-mer model, the barcode files and the 4 x 4 matrix."""
    path = tmp_path_factory.mktemp("models")
    readsim.make_model(K, seed=11).write(str(path / "model.txt"))
    (path / "4x4_mismatch_matrix.txt").write_text(
        "A\tC\tG\tT\n" + "".join("\t".join("5" if i == j else "-4" for i in range(4)) + "\n" for j in range(4)))
    (path / "barcodes.fasta").write_text("".join(">%s\n%s\n" % item for item in barcodes.items()))
    (path / "arrangements.cfg").write_text(
        "[loading_options]\nbarcodes_filename = barcodes.fasta\n"
        "[barcode_arrs_test_%02i]\nkit = TEST\nnormalised_id = BC%02i\nbarcode1 = BC%02i\nbarcode2 = BC%02i\n"
        "scoring_function = ADD\nfirst_index = 1\nlast_index = " + str(BARCODE_COUNT) + "\n")
    return path


def config(models, tmp_path, arrangements="arrangements.cfg", score_matrix=True, **settings):
    with open(os.path.join(_ROOT, "examples", "hmm_1d.cfg")) as f:
        text = f.read().replace("@MODEL_PATH@", str(models)).replace("@MODEL@", "model.txt")
    # Short trimmer chunks, so that every read reaches the detector in several blocks.
    text = text.replace("min_samples_out = 8000", "min_samples_out = 3000")
    text += ("[barcode_detector]\narrangements_files = %s\n" % arrangements
             + ("score_matrix = 4x4_mismatch_matrix.txt\n" if score_matrix else "")
             + "start_gap1 = 4\nend_gap1 = 4\nopen_gap1 = 4\nextend_gap1 = 4\n"
             "start_gap2 = 0\nend_gap2 = 0\nopen_gap2 = 4\nextend_gap2 = 4\n"
             "min_score = 7.0\nfront_window_size = 40\nrear_window_size = 40\nmake_subfolders = false\n")
    for key, value in settings.items():
        text = re.sub(r"(?m)^%s = .*$" % key, "%s = %s" % (key, value), text)
    path = tmp_path / "barcodes.cfg"
    path.write_text(text)
    return str(path)


def reverse_complement(seq):
    return seq[::-1].translate(str.maketrans("ACGT", "TGCA"))


def simulate(barcodes, rng):
    """One read per barcode, then one without barcodes."""
    model = readsim.make_model(K, seed=11)
    reads, truth = [], {}
    for name in list(barcodes) + [None]:
        insert = readsim.random_sequence(1400, rng)
        flank = readsim.random_sequence(8, rng), readsim.random_sequence(8, rng)
        if name is None:
            sequence = flank[0] + insert + flank[1]
        else:
            sequence = flank[0] + barcodes[name] + insert + reverse_complement(barcodes[name]) + flank[1]
        read_id = "read_%s" % name
        reads.append(readsim.simulate_read(model, 0, rng, read_id=read_id, sequence=sequence,
                                           stall_samples=300, **readsim.pore_scaling(rng)))
        truth[read_id] = name
    return reads, truth


def test_reads_are_classified_by_their_barcodes(models, tmp_path, barcodes):
    reads, truth = simulate(barcodes, np.random.default_rng(3))
    caller = brennvik.Brennvik(descriptor(), config(models, tmp_path), 0)
    assert caller.get_warnings() == []
    results = run_unthreaded(caller, reads)
    assert set(results) == set(truth)
    for read_id, name in truth.items():
        summary = results[read_id][SUMMARY]
        call = results[read_id]["basecall_1d_callback"]
        assert summary["read_id"] == read_id and summary["channel"] == 1
        assert call["sequence_length"] > 1400
        if name is None:
            # Scored against the best arrangement, but below min_score.
            assert summary["barcode_arrangement"] == "unclassified"
            assert summary["barcode_score"] < 7.0
            continue
        assert summary["barcode_arrangement"] == name
        assert summary["barcode_full_arrangement"] == "barcode_arrs_test_%s_var1" % name[2:]
        assert summary["barcode_kit"] == "TEST" and summary["barcode_variant"] == "var1"
        assert summary["barcode_front_id"] == name + "_FWD"
        assert summary["barcode_rear_id"] == name + "_REV"
        assert summary["barcode_front_refseq"] == barcodes[name]
        assert summary["barcode_rear_refseq"] == reverse_complement(barcodes[name])
        assert summary["barcode_score"] >= 7.0
        assert summary["barcode_front_foundseq_length"] == len(summary["barcode_front_foundseq"])
        # The barcodes lie near the ends of the called read, behind the flanks.
        assert 0 <= summary["barcode_front_begin_index"] <= 16
        assert 0 <= summary["barcode_rear_end_index"] <= 16
        assert summary["barcode_front_foundseq"] in call["sequence"][:40]
        assert summary["barcode_rear_foundseq"] in call["sequence"][-40:]


def test_reads_are_classified_on_every_worker(models, tmp_path, barcodes):
    reads, truth = simulate(barcodes, np.random.default_rng(8))
    caller = brennvik.Brennvik(descriptor(), config(models, tmp_path), 2)
    results = run_reads(caller, reads, 2).results
    # Which channel a read lands on depends on timing, and a channel's first
    # read now and then settles on a poor scaling; only well-called reads can
    # carry their barcodes.
    well_called = [read for read in reads
                   if readsim.identity(results[read.read_id]["basecall_1d_callback"]["sequence"], read.sequence) > 0.9]
    assert len(well_called) >= 3
    assert {results[read.read_id][SUMMARY]["channel"] for read in reads} <= {1, 2}
    for read in well_called:
        assert results[read.read_id][SUMMARY]["barcode_arrangement"] == (truth[read.read_id] or "unclassified")


def test_without_arrangement_files_the_detector_passes_reads_on(models, tmp_path, barcodes):
    reads, _ = simulate(barcodes, np.random.default_rng(3))
    caller = brennvik.Brennvik(descriptor(), config(models, tmp_path, arrangements="", score_matrix=False), 0)
    results = run_unthreaded(caller, reads[:1])
    assert set(results[reads[0].read_id]) == {"basecall_1d_callback"}


@pytest.mark.parametrize("case, message", [
    ("no_score_matrix", "Parameter 'barcode_detector.score_matrix' not found in options."),
    ("missing_barcode", "Barcode 'BC09_FWD' was referenced in arrangement, but not found in barcode file "
                        "{models}/barcodes.fasta: arrangement section 'X' of arrangement file "
                        "{models}/missing_barcode.cfg."),
    ("missing_barcode_file", "Could not open barcode file {models}/nothing.fasta"),
    ("bad_letter", "Barcode 'BC01' in barcode file {models}/bad.fasta contains the letter 'N'; only A, C, G and T "
                   "are allowed in a barcode that an arrangement names, and arrangement section 'X' of arrangement "
                   "file {models}/bad_letter.cfg names it."),
    ("bad_pattern", "Arrangement section 'X', key 'barcode1': the value 'BC%s' may hold only one conversion of the "
                    "index (d, i, o, u, x or X, with flags, width, precision and the length h or hh; or c, with the "
                    "flag - and a width; either may name the argument as 1$) and %%."),
    ("character_zero", "Arrangement section 'X_%c', key 'section name': the value 'X_%c' writes index 0 as the "
                       "character 0 (c writes the index modulo 256), which ends a name; give an index range without 0 "
                       "or another multiple of 256."),
    ("missing_arrangements", "Could not find arrangement file {models}/absent.cfg"),
    ("missing_matrix", 'Error: Failed to open file "{models}/4x4_mismatch_matrix.txt": the barcode detector\'s score '
                       "matrix, which is always 4x4_mismatch_matrix.txt (not barcode_detector.score_matrix) in the "
                       "model directory basecaller_hmm.model_path = {models}."),
    ("five_row_matrix", "Column A in score matrix has wrong size. Score matrix file "
                        "'{models}/4x4_mismatch_matrix.txt' has 5 data rows; 4 are needed."),
    ("min_score=nan", "Invalid setting barcode_detector.min_score = nan: must be a number."),
    ("front_window_size=-1", "Invalid setting barcode_detector.front_window_size = -1: must be at least 0."),
    ("rear_window_size=-40", "Invalid setting barcode_detector.rear_window_size = -40: must be at least 0."),
])
def test_construction_errors_name_what_is_wrong(models, tmp_path, case, message):
    files = {
        "missing_barcode": "[loading_options]\nbarcodes_filename = barcodes.fasta\n[X]\nbarcode1 = BC09\n",
        "missing_barcode_file": "[loading_options]\nbarcodes_filename = nothing.fasta\n",
        "bad_letter": "[loading_options]\nbarcodes_filename = bad.fasta\n[X]\nbarcode1 = BC01\n",
        "bad_pattern": "[loading_options]\nbarcodes_filename = barcodes.fasta\n"
                       "[X]\nbarcode1 = BC%s\nfirst_index = 1\nlast_index = 2\n",
        "character_zero": "[loading_options]\nbarcodes_filename = barcodes.fasta\n"
                          "[X_%c]\nbarcode1 = BC%02i\nfirst_index = 0\nlast_index = 2\n",
    }
    (models / "bad.fasta").write_text(">BC01\nACGTN\n")
    arrangements = "arrangements.cfg" if case == "no_score_matrix" or "=" in case else "absent.cfg"
    settings = dict([case.split("=")]) if "=" in case else {}
    if case in files:
        arrangements = case + ".cfg"
        (models / arrangements).write_text(files[case])
    if case in ("missing_matrix", "five_row_matrix"):
        # A model directory with everything but the score matrix.
        source, models = models, tmp_path / "no_matrix"
        models.mkdir()
        for name in ("model.txt", "barcodes.fasta", "arrangements.cfg"):
            shutil.copy(str(source / name), str(models))
        arrangements = "arrangements.cfg"
        if case == "five_row_matrix":
            (models / "4x4_mismatch_matrix.txt").write_text("A\tC\tG\tT\n" + "1\t1\t1\t1\n" * 5)
    cfg = config(models, tmp_path, arrangements=arrangements, score_matrix=case != "no_score_matrix", **settings)
    with pytest.raises(RuntimeError) as raised:
        brennvik.Brennvik(descriptor(), cfg, 0)
    assert str(raised.value) == message.format(models=models)


@pytest.mark.parametrize("cell, setting, refused", [
    (89478485, None, None),  # 24 of it (the 24-base barcodes) is the largest int
    # One window-gap cost of 4, 24 barcode-gap costs of 4 and 24 of it stay
    # below the 1,000,000,000 of an impossible alignment.
    (-41666662, None, None),
    (89478486, None, "Value 89478486 in column G, data row 3, of score matrix file '{dir}/4x4_mismatch_matrix.txt' "
                     "is out of range: "),
    (-41666663, None, "Value -41666663 in column G, data row 3, of score matrix file "
                      "'{dir}/4x4_mismatch_matrix.txt' is out of range: "),
    (2147483647, None, "Value 2147483647 in column G"),
    (-2147483648, None, "Value -2147483648 in column G"),
    # Gap costs of 1e8 classified every read as the first barcode.
    (5, "start_gap1 = 100000000", "Invalid setting barcode_detector.start_gap1 = 100000000 is out of range: "),
    (5, "start_gap2 = 100000000", "Invalid setting barcode_detector.start_gap2 = 100000000 is out of range: "),
])
def test_scores_and_gap_costs_whose_sums_could_leave_32_bits_are_refused(models, tmp_path, cell, setting, refused):
    """A barcode alignment's sums must stay within 32 bits and above the mark
    of an impossible alignment (the full texts are checked in the C++
    barcoding tests); the configured costs and the matrix file reach the rule."""
    matrix_dir = tmp_path / "matrix"
    matrix_dir.mkdir()
    for name in ("model.txt", "barcodes.fasta", "arrangements.cfg"):
        shutil.copy(str(models / name), str(matrix_dir))
    rows = [["5" if i == j else "-4" for i in range(4)] for j in range(4)]
    rows[2][2] = str(cell)  # column G, data row 3
    (matrix_dir / "4x4_mismatch_matrix.txt").write_text("A\tC\tG\tT\n" + "".join("\t".join(r) + "\n" for r in rows))
    settings = dict([setting.split(" = ")]) if setting else {}
    build = lambda: brennvik.Brennvik(descriptor(), config(matrix_dir, tmp_path, **settings), 0)  # noqa: E731
    if not refused:
        build()
        return
    with pytest.raises(RuntimeError) as raised:
        build()
    assert str(raised.value).startswith(refused.format(dir=matrix_dir))
    assert "which must stay below 1000000000" in str(raised.value) or "must be at most 89478485" in str(raised.value)


@pytest.mark.parametrize("settings", [
    {"front_window_size": 1000000000, "rear_window_size": 1000000000},
    {"front_window_size": 2147483647, "rear_window_size": 2147483647},
    # Gaps inside the barcode are paid once by the cheapest alignment,
    # however long the window.
    {"front_window_size": 4000000, "rear_window_size": 4000000, "open_gap2": 300, "extend_gap2": 300},
    {"extend_gap2": 100000000},
], ids=["1e9", "int_max", "4e6_with_gap_costs_300", "extend_gap2_1e8"])
def test_windows_larger_than_the_read_search_the_whole_read(models, tmp_path, barcodes, settings):
    """A read shorter than its window is all window: with window bases before
    the barcode free, no window is too long for the sums."""
    reads, truth = simulate(barcodes, np.random.default_rng(3))
    caller = brennvik.Brennvik(descriptor(), config(models, tmp_path, **settings), 0)
    results = run_unthreaded(caller, reads)
    for read_id, name in truth.items():
        summary = results[read_id][SUMMARY]
        assert summary["barcode_arrangement"] == (name or "unclassified"), read_id
        if name:
            assert 0 <= summary["barcode_front_begin_index"] <= 16 and 0 <= summary["barcode_rear_end_index"] <= 16


@pytest.mark.parametrize("start_gap2, window", [
    (30000000, 40),    # 32-bit sums hold windows of up to 33 bases
    (5000000, 200),    # up to 199 bases
    (40000000, 1000),  # up to 24 bases; the sums of windows of 54 bases or more would wrap 32 bits
    (1000000, 2000),   # up to 999 bases: the 500-base read's window fits, the others' do not
])
def test_read_windows_past_the_32_bit_sums_keep_their_calls_and_are_classified(models, tmp_path, barcodes,
                                                                               start_gap2, window):
    """Every window base before the barcode costs start_gap2 (the score gives
    it back), so the sums of a long window can leave 32 bits; such windows
    are aligned with 64-bit sums. At these costs, as at 1000 (whose sums
    fit), a window base before the barcode costs more than a gap inside it,
    so both place the barcodes alike: every read comes back with its call,
    its trimmer summary and the barcode summary that 1000 gives. The flanks
    before the barcodes then lie inside the alignments, so no read reaches
    min_score."""
    reads, _ = simulate(barcodes, np.random.default_rng(3))
    reads.append(readsim.simulate_read(readsim.make_model(K, seed=11), 0, np.random.default_rng(4), read_id="short",
                                       sequence=readsim.random_sequence(500, np.random.default_rng(6)),
                                       stall_samples=300, **readsim.pore_scaling(np.random.default_rng(7))))

    def run(cost):
        caller = brennvik.Brennvik(descriptor(trimmer_summary=True),
                                   config(models, tmp_path, start_gap2=cost, front_window_size=window,
                                          rear_window_size=window), 0)
        return run_reads(caller, reads, 0)

    past, in_range = run(start_gap2), run(1000)
    assert past.errors() == {}
    assert past.counts() == {read.read_id: 1 for read in reads}
    for read in reads:
        record = past.results[read.read_id]
        assert set(record) == {SUMMARY, "basecall_1d_callback", "data_trimmer_summary"}, read.read_id
        assert record["basecall_1d_callback"]["sequence_length"] > 400
        assert record[SUMMARY] == in_range.results[read.read_id][SUMMARY], read.read_id
        assert record[SUMMARY]["barcode_arrangement"] == "unclassified"


def bc02_summary(models, tmp_path, barcodes, arrangements):
    """The barcode summary of the simulated read that carries BC02, classified
    with the arrangement file `arrangements` of the model directory."""
    reads, truth = simulate(barcodes, np.random.default_rng(3))
    read = next(read for read in reads if truth[read.read_id] == "BC02")
    caller = brennvik.Brennvik(descriptor(), config(models, tmp_path, arrangements=arrangements), 0)
    return run_unthreaded(caller, [read])[read.read_id][SUMMARY]


@pytest.mark.parametrize("keys", [
    "first_index = -1\nlast_index = -1\n",
    "first_index = none\nlast_index = none\n",
    "first_index = 1.0\nlast_index = 4\n",
    "first_index =\nlast_index =\n",
    "first_index = 2\n",
    "last_index = 2\n",
    "first_index = 3\nlast_index = 1\n",
], ids=["defaults_written_out", "not_numbers", "not_an_integer", "empty", "first_only", "last_only", "reversed"])
def test_a_section_without_an_index_range_is_its_template_once(models, tmp_path, barcodes, keys):
    """The section's values taken literally: one arrangement, which reads
    carrying its barcodes are classified as."""
    (models / "literal.cfg").write_text(
        "[loading_options]\nbarcodes_filename = barcodes.fasta\n"
        "[just_BC02]\nkit = TEST\nnormalised_id = BC02\nbarcode1 = BC02\nbarcode2 = BC02\nscoring_function = ADD\n"
        + keys)
    summary = bc02_summary(models, tmp_path, barcodes, "literal.cfg")
    assert summary["barcode_arrangement"] == "BC02"
    assert summary["barcode_full_arrangement"] == "just_BC02_var1"


def test_a_character_conversion_names_arrangements_by_letter(models, tmp_path, barcodes):
    """%c writes each index of a range without 0 as its character: indices
    65 to 68 name barcodes BCA to BCD."""
    (models / "letters.fasta").write_text("".join(">BC%s\n%s\n" % (chr(64 + i), barcodes["BC%02d" % i])
                                                  for i in range(1, BARCODE_COUNT + 1)))
    (models / "letters.cfg").write_text(
        "[loading_options]\nbarcodes_filename = letters.fasta\n[letter_%c]\nnormalised_id = BC%c\n"
        "barcode1 = BC%c\nbarcode2 = BC%1$c\nscoring_function = ADD\nfirst_index = 65\nlast_index = 68\n")
    summary = bc02_summary(models, tmp_path, barcodes, "letters.cfg")
    assert summary["barcode_arrangement"] == "BCB"
    assert summary["barcode_full_arrangement"] == "letter_B_var1"


NO_RANGE = ("whose values were taken literally (no printf expansion) because first_index and last_index give no index "
            "range: ")


@pytest.mark.parametrize("section, message", [
    ("first_index = -1\nlast_index = -1\n",
     "Barcode 'BC%02i_FWD' was referenced in arrangement, but not found in barcode file {models}/barcodes.fasta: "
     "arrangement section 'test_%02i' of arrangement file {models}/refused.cfg, " + NO_RANGE +
     "first_index = -1 is below 0."),
    ("first_index = 1\n",
     "Barcode 'BC%02i_FWD' was referenced in arrangement, but not found in barcode file {models}/barcodes.fasta: "
     "arrangement section 'test_%02i' of arrangement file {models}/refused.cfg, " + NO_RANGE +
     "last_index is not given."),
    # A range is built only as far as the barcode file holds its barcodes.
    ("first_index = 0\nlast_index = 2147483647\n",
     "Barcode 'BC00_FWD' was referenced in arrangement, but not found in barcode file {models}/barcodes.fasta: "
     "arrangement section 'test_%02i' of arrangement file {models}/refused.cfg, index 0 of first_index = 0 to "
     "last_index = 2147483647."),
    ("first_index = 3\nlast_index = 2147483647\n",
     "Barcode 'BC05_FWD' was referenced in arrangement, but not found in barcode file {models}/barcodes.fasta: "
     "arrangement section 'test_%02i' of arrangement file {models}/refused.cfg, index 5 of first_index = 3 to "
     "last_index = 2147483647."),
    # The same arrangement for every index, up to a bound.
    ("barcode1 = BC01\nbarcode2 = BC01\nfirst_index = 0\nlast_index = 2147483647\n",
     "Arrangement section 'test_%02i' of arrangement file {models}/refused.cfg: first_index = 0 to last_index = "
     "2147483647 stands for 2147483648 arrangements; a section may stand for at most 100000."),
], ids=["defaults_written_out", "first_only", "huge_numbered_range", "numbered_range_beyond_the_file",
        "huge_range_of_one_arrangement"])
def test_arrangement_sections_that_name_missing_barcodes_or_too_many_indices_are_refused(models, tmp_path, section,
                                                                                       message):
    barcodes = "" if section.startswith("barcode1") else "barcode1 = BC%02i\nbarcode2 = BC%02i\n"
    (models / "refused.cfg").write_text("[loading_options]\nbarcodes_filename = barcodes.fasta\n[test_%02i]\n"
                                        + barcodes + section)
    with pytest.raises(RuntimeError) as raised:
        brennvik.Brennvik(descriptor(), config(models, tmp_path, arrangements="refused.cfg"), 0)
    assert str(raised.value) == message.replace("{models}", str(models))


def test_a_range_of_one_arrangement_below_the_bound_constructs(models, tmp_path):
    (models / "many.cfg").write_text("[loading_options]\nbarcodes_filename = barcodes.fasta\n[same]\n"
                                     "barcode1 = BC01\nfirst_index = 0\nlast_index = 99999\n")
    assert brennvik.Brennvik(descriptor(), config(models, tmp_path, arrangements="many.cfg"), 0).workers_ready() == 1


@pytest.mark.parametrize("workers", [0, 2])
@pytest.mark.parametrize("rear_window_size", [0, 10])
def test_rear_window_smaller_than_the_call_handlers_trims(models, tmp_path, barcodes, rear_window_size, workers):
    """The call handler trims tens of bases off the end of what it sent; a
    rear window shorter than that must not fail the read."""
    reads, truth = simulate(barcodes, np.random.default_rng(3))
    caller = brennvik.Brennvik(descriptor(), config(models, tmp_path, rear_window_size=rear_window_size), workers)
    run = run_reads(caller, reads, workers)
    assert run.counts() == {read_id: 1 for read_id in truth}
    for read_id, record in run.results.items():
        # The rear barcodes (24 bases) do not fit in the window, so no
        # two-barcode arrangement reaches min_score.
        assert record[SUMMARY]["barcode_arrangement"] == "unclassified", read_id
        assert record["basecall_1d_callback"]["sequence_length"] > 1400
        if rear_window_size > 0 and workers == 0 and truth[read_id]:
            assert record[SUMMARY]["barcode_front_id"] == truth[read_id] + "_FWD"


def test_a_detector_whose_work_nothing_takes_is_warned_of(models, tmp_path, barcodes):
    """Neither its summary nor the reads it passes on had a link or callback:
    every read came back without its barcode, and nothing was said."""
    reads, _ = simulate(barcodes, np.random.default_rng(3))
    caller = brennvik.Brennvik(descriptor(callbacks=False), config(models, tmp_path), 0)
    assert caller.get_warnings() == [
        "Node 'barcodes' (module type 'barcode_detector') takes the blocks of every read on 'accept_fastq', but "
        "neither output 'accept_fastq', on which it passes them on, nor 'summary' has a link or callback, so what it "
        "does for each read reaches nothing and every read comes back without it. Link 'summary' to a callback or "
        "'accept_fastq' to a node after it."]
    results = run_unthreaded(caller, reads[:1])
    assert list(results) == [reads[0].read_id]
