"""The external aligner's command and its answer, from Python: templates that
construct (with a warning where the command does not name the read's file),
braces the shell hands the program as written, the read's file in the
command's private directory, references judged by what they name, the minimum coverage from -1, SAM lines that cannot describe
the read, which fail that read's alignment and say why, and answers without
a header. Every read comes back once, with and without workers."""
import collections
import gc
import os
import re
import sys

import numpy as np
import pytest

import brennvik
from pipeline_helpers import run_reads
from readme_blocks import doc_says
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
    assert doc_says("docs/alignment.md", "`align_command` does not name `{strand}`: each read is still written to a file of its own, "
                       "the only FASTA file (`*.fasta`) in the command's private working directory")
    warnings, found = align(small, {"method": "external_process", "reference": small[2], "executable": MINIMAP2,
                                    "align_command": command}, workers)
    assert warnings == ([NO_STRAND % command] if warns else [])
    assert found["r0"]["alignment_genome"] == "chr1" and found["r0"]["alignment_accuracy"] > 0.9
    assert found["r1"]["alignment_genome"] == "no_match"


def test_each_read_is_a_fasta_file_of_its_own_in_a_private_directory(small, tmp_path, monkeypatch):
    """What the command sees, copied out by the command itself: the read's
    file and the directory it runs in; both are gone afterwards."""
    assert doc_says("docs/alignment.md", "The one file brennvik writes is the external aligner's input.")
    monkeypatch.setenv("TMPDIR", str(tmp_path / "tmp"))
    (tmp_path / "tmp").mkdir()
    seen = tmp_path / "seen"
    seen.mkdir()
    command = ("cp {strand} %s && ls -A >> %s/listing && stat -c '%%a %%n' \"$PWD\" >> %s/directory && "
               "{executable} -a {reference} {strand}" % (seen, seen, seen))
    path, reads, reference = small
    caller = brennvik.Brennvik(descriptor([("aligner", "aligner")]), config(path, {"aligner": {
        "method": "external_process", "reference": reference, "executable": MINIMAP2, "align_command": command}}), 0)
    run = run_reads(caller, reads, 0)
    assert run.results["r0"]["aligner_summary_1d"]["alignment_genome"] == "chr1"

    files = sorted(p.name for p in seen.glob("*.fasta"))
    assert len(files) == len(reads) and all(re.fullmatch(r"[0-9a-f]{4}(-[0-9a-f]{4}){3}[.]fasta", f) for f in files)
    for name in files:
        assert re.fullmatch(r">\{identifier\}\n[ACGT]{500,}\n", (seen / name).read_text())
    assert sorted((seen / "listing").read_text().split()) == files  # one file at a time, nothing else
    [directory] = set((seen / "directory").read_text().splitlines())
    mode, private = directory.split(" ")
    assert mode == "700" and os.path.dirname(private) == str(tmp_path / "tmp")
    assert os.listdir(private) == []
    del caller, run
    gc.collect()
    assert not os.path.exists(private)


@pytest.mark.parametrize("files, reference, outcome", [
    # A bare name: only what it names itself, or its index files
    # "name.<extension>", counts; other files with the same first letters do not.
    ((), "ref", None),
    (("reference_notes.txt",), "ref", None),
    ((), "https://example.org/ref.fa", None),
    (("ref.mmi",), "ref", "refused"),
    (("ref",), "ref", "refused"),
    ((), "refs/ref.fa", "refused"),
    # An absolute path: its index files count; a file that only begins with
    # its letters leaves it to the program, with a warning; a path that not
    # even begins a file's name is refused.
    (("hg38.fa",), "{dir}/hg38", None),
    (("hg38.fa",), "{dir}/hg", "warned"),
    ((), "{dir}/absent.fa", "refused"),
], ids=["bare_name", "other_file_same_letters", "url", "index_file", "same_name", "relative_path",
        "absolute_index_prefix", "absolute_same_letters", "absolute_absent"])
@pytest.mark.parametrize("kind", ["aligner", "calib_detector"])
def test_a_reference_is_judged_by_what_it_names(small, tmp_path, monkeypatch, kind, files, reference, outcome):
    """Each module type's external back end takes its reference through the
    path rules (their texts are checked in the C++ alignment tests)."""
    monkeypatch.chdir(tmp_path)
    for name in files:
        (tmp_path / name).write_text("")
    reference = reference.replace("{dir}", str(tmp_path))
    options = {"method": "external_process", "reference": reference, "executable": MINIMAP2,
               "align_command": "{executable} -a {reference} {strand}"}
    if kind == "calib_detector":
        options.update(min_sequence_length=100, max_sequence_length=100000)
    build = lambda: brennvik.Brennvik(descriptor([(kind, kind)]),  # noqa: E731
                                      config(small[0], {kind: options}), 0)
    named = PREFIX + "reference '%s' (%s.reference)" % (reference, kind)
    if outcome == "refused":
        with pytest.raises(RuntimeError) as raised:
            build()
        assert str(raised.value).startswith(named)
        return
    warnings = build().get_warnings()
    assert [w.startswith(named) for w in warnings] == ([True] if outcome == "warned" else [])


@pytest.mark.parametrize("workers", [0, 2])
def test_a_minimum_coverage_of_minus_one_reports_unmapped_reads_as_no_match(small, workers):
    assert doc_says("docs/settings.md", "`min_coverage` | default 0; any finite number")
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


def align_answer(small, tmp_path, workers, answer, args='"$L"', **options):
    """Each read's alignment summary from a fake aligner printing answer with
    args: the read's length L, its first half H, the rest R."""
    aligner = tmp_path / "aligner.sh"
    aligner.write_text("#!/bin/sh\nL=$(sed -n 2p \"$1\" | tr -d '\\n' | wc -c)\nH=$((L / 2))\nR=$((L - H))\n"
                       "printf '%s' %s\n" % (answer, args))
    aligner.chmod(0o755)
    options.update(method="external_process", reference=small[2], executable=str(aligner),
                   align_command="{executable} {strand}")
    return align(small, options, workers)[1].values()


@pytest.mark.parametrize("workers", [0, 2])
@pytest.mark.parametrize("answer, error", [
    (HEADER + LINE_OF_READ, None),
    (HEADER.replace(r"\n", r"\r\n") + LINE_OF_READ.replace(r"\n", r"\r\n"), None),
    # A line of the aligned part only: fewer read bases than the read has.
    (HEADER + LINE % ("11", "100M%.0s", r"NM:i:0\tAS:i:50"), None),
    (HEADER + LINE % ("1", "2147483647M2147483647I%.0s", r"NM:i:0\tAS:i:50"), "counts more reference positions"),
    (HEADER + LINE % ("-7", "%sM", r"NM:i:0\tAS:i:50"), "places the read before"),
    (HEADER + LINE % ("1", "2900M%.0s", r"NM:i:0\tAS:i:50"), "covers 2900 read bases"),
    (HEADER + LINE % ("11", "%sM", r"AS:i:50"), "has no NM field"),
    (HEADER + LINE % ("11", "%sM", r"NM:i:none\tAS:i:50"), "gives NM 'none'"),
    (HEADER + LINE % ("11", "%sM", r"NM:i:0\tAS:i:high"), "gives AS 'high'"),
    ("", "output is empty"),
    (HEADER, "holds no SAM alignment line"),
], ids=["read", "crlf", "aligned_part_only", "counts_overflow", "position_below_1", "longer_than_the_read", "no_nm",
        "nm_no_number", "as_no_number", "empty", "header_only"])
def test_sam_lines_that_cannot_describe_the_read_fail_its_alignment(small, tmp_path, workers, answer, error):
    """The aligner module's reads reach each case of the SAM parser (the full
    texts are checked in the C++ alignment tests)."""
    for summary in align_answer(small, tmp_path, workers, answer):
        if error is None:
            assert summary["alignment_genome"] == "chr1" and summary["alignment_genome_start"] == 11
            assert summary["alignment_identity"] == 1.0
        else:
            assert summary["alignment_genome"] == "alignment_failed"
            assert summary["error_message"].startswith("The aligner's") and error in summary["error_message"]


@pytest.mark.parametrize("cigar, args, min_coverage, aligned", [
    ("%sM", '"$L"', 0.5, True),
    # The first half only: a coverage of at least about 0.5, whatever the reference's length.
    ("%sM", '"$H"', 0.4, True),
    # At most 0.5 of the read, which does not exceed 0.5: only the length could decide.
    ("%sM%sS", '"$H" "$R"', 0.5, False),
])
def test_a_reference_without_an_sq_line_is_judged_by_the_reads_aligned_share(small, tmp_path, cigar, args,
                                                                               min_coverage, aligned):
    """SAM may leave its header out: the coverage test is decided by the
    share of the read that aligned where it can be."""
    answer = LINE % ("11", cigar, r"NM:i:0\tAS:i:50") + r"\n"
    for summary in align_answer(small, tmp_path, 0, answer, args, min_coverage=min_coverage):
        if aligned:
            assert summary["alignment_genome"] == "chr1" and summary["alignment_identity"] == 1.0
        else:
            assert summary["alignment_genome"] == "alignment_failed"
            assert "no @SQ line" in summary["error_message"]


PASSES_THROUGH = ("Node 'aligner' (module type 'aligner') passes every read through untouched: it works only with "
                  "aligner.reference and aligner.method set (to a text that is not empty or a number above 0), and "
                  "aligner.%s is not set.")


@pytest.mark.parametrize("options, outcome", [
    ({"method": "fast", "reference": "REF"}, "Invalid setting aligner.method = 'fast': must be one of"),
    ({"method": "", "reference": "REF"}, None),
    ({"method": "fast"}, PASSES_THROUGH % "reference"),
])
def test_a_method_word_is_read_only_beside_a_reference(small, options, outcome):
    assert doc_says("docs/settings.md", "With a `reference`, another word is refused at construction, naming the key, "
                                        "and an empty `method` switches the node off: it passes reads on untouched. "
                                        "Without a `reference` the method is not read at all")
    path, reads, reference = small
    options = {key: reference if value == "REF" else value for key, value in options.items()}
    settings = config(path, {"aligner": options})
    if outcome and outcome.startswith("Invalid"):
        with pytest.raises(RuntimeError, match=re.escape(outcome)):
            brennvik.Brennvik(descriptor([("aligner", "aligner")]), settings, 0)
        return
    caller = brennvik.Brennvik(descriptor([("aligner", "aligner")]), settings, 0)
    assert caller.get_warnings() == ([outcome] if outcome else [])
    results = run_reads(caller, reads, 0).results
    assert sorted(results) == sorted(read.read_id for read in reads)
    assert all("aligner_summary_1d" not in record and "basecall_1d_callback" in record for record in results.values())
