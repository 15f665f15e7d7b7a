"""The external aligner's command and its answer, from Python: templates that
construct (with a warning where the command does not name the read's file),
braces the shell hands the program as written, references judged by what
they name, the minimum coverage from -1, and SAM lines that cannot describe
the read, which fail that read's alignment and say why. Every read comes
back once, with and without workers."""
import collections
import os
import re
import sys

import numpy as np
import pytest

import brennvik
from pipeline_helpers import run_reads
from readme_blocks import readme_says
from test_alignment_pipeline import MINIMAP2, config, descriptor

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(_ROOT, "tests", "sim"))
import readsim  # noqa: E402

PREFIX = "Aligner/CalibDetector: "
NO_STRAND = (PREFIX + "aligner.align_command '%s' does not name the placeholder {strand}. Each read is still written "
             "to a file of its own, a random name ending in '.fasta', which is the only FASTA file in the command's "
             "working directory (a private directory of the back end) while the command runs: the command must read "
             "it from there itself (as *.fasta does), or the aligner never sees the read.")


@pytest.fixture(scope="module")
def small(tmp_path_factory):
    """Two reads of 600 bases and a reference that holds the first."""
    path = tmp_path_factory.mktemp("aligner_commands")
    model = readsim.make_model(5, seed=11)
    model.write(str(path / "model_5mer.txt"))
    rng = np.random.default_rng(8)
    reads = [readsim.simulate_read(model, 600, rng, read_id="r%d" % i, **readsim.pore_scaling(rng),
                                   stall_samples=300) for i in range(2)]
    reference = path / "ref.fa"
    reference.write_text(">chr1\n" + readsim.random_sequence(500, rng) + reads[0].sequence
                         + readsim.random_sequence(500, rng) + "\n")
    return path, reads, str(reference)


def align(small, options, workers):
    """The warnings and each read's alignment summary of a run with these
    [aligner] options; every read comes back once."""
    path, reads, _ = small
    caller = brennvik.Brennvik(descriptor([("aligner", "aligner")]), config(path, {"aligner": options}), workers)
    warnings = caller.get_warnings()
    run = run_reads(caller, reads, workers)
    assert not run.raised and not run.failures
    assert collections.Counter(run.returned) == {read.read_id: 1 for read in reads}
    return warnings, {rid: record["aligner_summary_1d"] for rid, record in run.results.items()}


@pytest.mark.parametrize("workers", [0, 2])
@pytest.mark.parametrize("command, warns", [
    # The read's file is the one FASTA file where the command runs.
    ("{executable} -a {reference} *.fasta", True),
    ("cat *.fasta | {executable} -a {reference} -", True),
    # Braces inside double quotes are the program's, as inside single quotes.
    ('{executable} -a {reference} {strand} | awk "{print}"', False),
    ('{executable} -a {reference} {strand} | sed -n "/./{p}"', False),
], ids=["glob", "cat_pipe", "awk_in_double_quotes", "sed_in_double_quotes"])
def test_commands_that_reach_the_read_align_it(small, workers, command, warns):
    assert readme_says("`align_command` does not name `{strand}`: each read is still written to a file of its own, "
                       "the only FASTA file (`*.fasta`) in the command's private working directory")
    warnings, found = align(small, {"method": "external_process", "reference": small[2], "executable": MINIMAP2,
                                    "align_command": command}, workers)
    assert warnings == ([NO_STRAND % command] if warns else [])
    assert found["r0"]["alignment_genome"] == "chr1" and found["r0"]["alignment_accuracy"] > 0.9
    assert found["r1"]["alignment_genome"] == "no_match"


@pytest.mark.parametrize("files, reference, refused, warning", [
    # A bare name: only what it names itself, or its index files
    # "name.<extension>", counts; other files with the same first letters do not.
    ((), "ref", None, None),
    (("reference_notes.txt",), "ref", None, None),
    (("ref.mmi",), "ref", "'ref.mmi' in the working directory matches it", None),
    (("ref",), "ref", "'ref' in the working directory matches it", None),
    # An absolute path: its index files count; a file that only begins with
    # its letters leaves it to the program, with a warning.
    (("hg38.fa",), "{dir}/hg38", None, None),
    (("hg38.fa",), "{dir}/hg",
     None, "reference '{dir}/hg' (aligner.reference) names no file or directory, and no file "
           "'{dir}/hg.<extension>'; '{dir}/hg38.fa' only begins with the same letters. The program gets the name as "
           "it stands."),
], ids=["bare_name", "other_file_same_letters", "index_file", "same_name", "absolute_index_prefix",
        "absolute_same_letters"])
def test_a_reference_is_judged_by_what_it_names(small, tmp_path, monkeypatch, files, reference, refused, warning):
    monkeypatch.chdir(tmp_path)
    for name in files:
        (tmp_path / name).write_text("")
    reference = reference.replace("{dir}", str(tmp_path))
    options = {"method": "external_process", "reference": reference, "executable": MINIMAP2,
               "align_command": "{executable} -a {reference} {strand}"}
    build = lambda: brennvik.Brennvik(descriptor([("aligner", "aligner")]),  # noqa: E731
                                      config(small[0], {"aligner": options}), 0)
    if refused:
        with pytest.raises(RuntimeError) as raised:
            build()
        assert str(raised.value) == (PREFIX + "reference '%s' (aligner.reference) is a relative path, and %s, but "
                                     "the command runs in a private directory: give an absolute path."
                                     % (reference, refused))
        return
    assert build().get_warnings() == ([PREFIX + warning.replace("{dir}", str(tmp_path))] if warning else [])


@pytest.mark.parametrize("workers", [0, 2])
def test_a_minimum_coverage_of_minus_one_reports_unmapped_reads_as_no_match(small, workers):
    assert readme_says("`min_coverage` | default 0; within [-1, 1]")
    warnings, found = align(small, {"method": "minimap2_library", "reference": small[2], "min_coverage": -1},
                            workers)
    assert warnings == []
    assert found["r0"]["alignment_genome"] == "chr1"
    assert found["r1"]["alignment_genome"] == "no_match"


# A fake aligner's answer: a printf format of one header and one alignment
# line, %s standing for the read's length (%.0s takes it unprinted).
HEADER = r"@SQ\tSN:chr1\tLN:5000\n"
LINE = r"{identifier}\t0\tchr1\t%s\t60\t%s\t*\t0\t0\t*\t*\t%s"
LINE_OF_READ = LINE % ("11", "%sM", r"NM:i:0\tAS:i:50") + r"\n"
FAILED = "The aligner's SAM line with POS "


@pytest.mark.parametrize("workers", [0, 2])
@pytest.mark.parametrize("answer, error", [
    (HEADER + LINE_OF_READ, None),
    (HEADER.replace(r"\n", r"\r\n") + LINE_OF_READ.replace(r"\n", r"\r\n"), None),
    (HEADER + LINE % ("1", "2147483647M2147483647I%.0s", r"NM:i:0\tAS:i:50"),
     re.escape(FAILED + "1 and CIGAR '2147483647M2147483647I' counts more reference positions or alignment columns "
               "than 32 bits hold.")),
    (HEADER + LINE % ("-7", "%sM", r"NM:i:0\tAS:i:50"),
     FAILED + r"-7 and CIGAR '\d+M' places the read before the reference's first base \(POS counts from 1\)\."),
    (HEADER + LINE % ("1", "2900M%.0s", r"NM:i:0\tAS:i:50"),
     FAILED + r"1 and CIGAR '2900M' covers 2900 read bases \(M, I, S and H\), but the read has \d+\."),
    (HEADER + LINE % ("11", "%sM", r"AS:i:50"),
     re.escape("The aligner's SAM line has no NM field (the edit distance), which the alignment figures need.")),
    ("", re.escape("The aligner's output is empty: it printed nothing.")),
    (HEADER, re.escape("The aligner's output holds no SAM alignment line (a line not beginning with '@').")),
], ids=["read", "crlf", "counts_overflow", "position_below_1", "longer_than_the_read", "no_nm", "empty",
        "header_only"])
def test_sam_lines_that_cannot_describe_the_read_fail_its_alignment(small, tmp_path, workers, answer, error):
    aligner = tmp_path / "aligner.sh"
    aligner.write_text("#!/bin/sh\nL=$(sed -n 2p \"$1\" | tr -d '\\n' | wc -c)\nprintf '%s' \"$L\"\n" % answer)
    aligner.chmod(0o755)
    _, found = align(small, {"method": "external_process", "reference": small[2], "executable": str(aligner),
                             "align_command": "{executable} {strand}"}, workers)
    for summary in found.values():
        if error is None:
            assert summary["alignment_genome"] == "chr1" and summary["alignment_genome_start"] == 11
            assert summary["alignment_identity"] == 1.0
        else:
            assert summary["alignment_genome"] == "alignment_failed"
            assert re.fullmatch(error, summary["error_message"]), summary["error_message"]
