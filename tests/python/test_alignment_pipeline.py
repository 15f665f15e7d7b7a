"""Reference alignment from Python: simulated reads basecalled by the HMM
road, then aligned behind the call handler by both back ends, and a
calibration detector that marks its hits so that a later aligner drops them."""
import json
import os
import re
import sys

import numpy as np
import pytest

import brennvik
from readme_blocks import doc_says

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(_ROOT, "tests", "sim"))
import readsim  # noqa: E402
from test_basecall_road import basecall  # noqa: E402

MINIMAP2 = "/usr/bin/minimap2"
COMMAND = "{executable} -a -t 1 {reference} {strand}"
EXTERNAL = {"method": "external_process", "executable": MINIMAP2, "align_command": COMMAND}
FIELDS = ("genome", "genome_start", "genome_end", "strand_start", "strand_end", "num_insertions",
          "num_deletions", "num_aligned", "num_correct", "score")


def reverse_complement(seq):
    return seq[::-1].translate(str.maketrans("ACGT", "TGCA"))


def descriptor(after_call_handler):
    """The HMM 1D road; the call handler's reads go through the given chain
    of (node, type) pairs, each node's summary to a callback of its own."""
    nodes = {"data_trimmer": "data_trimmer", "event_detector": "event_detector",
             "basecaller": "basecaller_hmm", "call_handler": "call_handler"}
    links = [
        {"name": "accept_raw_read", "source": "data_trimmer", "destination": "event_detector",
         "method": "accept_raw_read"},
        {"name": "accept_events", "source": "event_detector", "destination": "basecaller",
         "method": "accept_events"},
        {"name": "accept_basecall", "source": "basecaller", "destination": "call_handler",
         "method": "accept_basecall"},
    ]
    callbacks = [{"link_name": "accept_fastq", "source": "call_handler", "callback_name": "basecall_1d_callback"}]
    source = "call_handler"
    for node, kind in after_call_handler:
        nodes[node] = kind
        links.append({"name": "accept_fastq", "source": source, "destination": node, "method": "accept_fastq"})
        callbacks.append({"link_name": "summary", "source": node, "callback_name": kind + "_summary_1d"})
        source = node
    return json.dumps({"nodes": nodes, "entry": {"node": "data_trimmer", "method": "accept_raw_read"},
                       "links": links, "callbacks": callbacks})


@pytest.fixture(scope="module")
def setup(tmp_path_factory):
    """Models, four simulated reads and a reference holding the first read
    forward, the second reverse-complemented, the third only in part (a
    third of it) and not the fourth, between random stretches."""
    path = tmp_path_factory.mktemp("align")
    readsim.make_model(5, seed=11).write(str(path / "model_5mer.txt"))
    model = readsim.make_model(5, seed=11)
    rng = np.random.default_rng(8)
    reads = [readsim.simulate_read(model, 1500, rng, read_id="r%d" % i, **readsim.pore_scaling(rng),
                                   stall_samples=300) for i in range(4)]
    pieces = [reads[0].sequence, reverse_complement(reads[1].sequence), reads[2].sequence[:500]]
    flank = lambda: readsim.random_sequence(2000, rng)  # noqa: E731
    reference = path / "ref.fa"
    reference.write_text(">chr1\n" + flank() + pieces[0] + flank() + pieces[1] + flank() + "\n"
                         ">chr2\n" + flank() + pieces[2] + flank() + "\n")
    calibration = path / "calib.fa"
    calibration.write_text(">calib\n" + flank() + reads[3].sequence + flank() + "\n")
    return path, reads, str(reference), str(calibration)


def config(path, sections):
    with open(os.path.join(_ROOT, "examples", "hmm_1d.cfg")) as f:
        text = f.read().replace("@MODEL_PATH@", str(path)).replace("@MODEL@", "model_5mer.txt")
    for name, options in sections.items():
        text += "\n[%s]\n" % name + "".join("%s = %s\n" % item for item in options.items())
    out = path / ("config_%d.cfg" % abs(hash(json.dumps(sections, sort_keys=True))))
    out.write_text(text)
    return str(out)


def backend(method, reference):
    if method == "minimap2_library":
        return {"method": method, "reference": reference}
    return {"method": method, "reference": reference, "executable": MINIMAP2, "align_command": COMMAND}


def run(setup_, sections, chain, workers, warnings=()):
    path, reads, _, _ = setup_
    caller = brennvik.Brennvik(descriptor(chain), config(path, sections), workers)
    assert caller.get_warnings() == list(warnings)
    return basecall(caller, reads, workers)


def test_both_back_ends_align_the_reads_alike(setup):
    _, reads, reference, _ = setup
    found = {}
    # Unthreaded, so that both runs align the same calls.
    for method in ("minimap2_library", "external_process"):
        results = run(setup, {"aligner": backend(method, reference)}, [("aligner", "aligner")], 0)
        assert set(results) == {r.read_id for r in reads}
        found[method] = {rid: r["aligner_summary_1d"] for rid, r in results.items()}

    library = found["minimap2_library"]
    # The same header from both: one "@SQ" line per sequence the lines name.
    headers = {method: {rid: [line for line in s["alignment_sam_output"].split("\n") if line.startswith("@")]
                        for rid, s in summaries.items()} for method, summaries in found.items()}
    assert headers["external_process"] == headers["minimap2_library"]
    with open(reference) as f:
        chr1_length = len(f.read().split("\n")[1])
    for rid in library:
        for field in FIELDS:
            assert library[rid]["alignment_" + field] == found["external_process"][rid]["alignment_" + field], \
                (rid, field)
    assert library["r0"]["alignment_genome"] == "chr1"
    assert library["r1"]["alignment_genome"] == "chr1_rc"
    assert library["r2"]["alignment_genome"] == "chr2"
    assert library["r3"]["alignment_genome"] == "no_match"
    for rid in ("r0", "r1"):
        summary = library[rid]
        assert summary["alignment_accuracy"] > 0.7
        # A header line only for the sequence the read's lines name.
        assert summary["alignment_sam_output"].startswith("@SQ\tSN:chr1\tLN:%d\n" % chr1_length)
        assert "SN:chr2" not in summary["alignment_sam_output"]
        assert summary["alignment_strand_section"] == "1d"
        assert summary["read_id"] == rid and summary["channel"] == 1
        assert summary["aligned_speed_bps"] > 0
        assert not {"sender", "message", "timestamp", "work_duration", "bases_input"} & set(summary)

    # Workers share the library back end's index.
    results = run(setup, {"aligner": backend("minimap2_library", reference)}, [("aligner", "aligner")], 3)
    assert {rid: r["aligner_summary_1d"]["alignment_genome"] for rid, r in results.items()} == \
        {rid: library[rid]["alignment_genome"] for rid in library}


def test_coverage_filter(setup):
    """Only a third of the third read is in the reference: coverage about
    one third, filtered by a minimum of one half."""
    _, _, reference, _ = setup
    for method in ("minimap2_library", "external_process"):
        options = dict(backend(method, reference), min_coverage=0.5)
        results = run(setup, {"aligner": options}, [("aligner", "aligner")], 0)
        genomes = {rid: r["aligner_summary_1d"]["alignment_genome"] for rid, r in results.items()}
        assert genomes == {"r0": "chr1", "r1": "chr1_rc", "r2": "no_match", "r3": "no_match"}, method


def test_calibration_reads_are_marked_and_dropped(setup):
    """The calibration detector marks the read it finds; the aligner behind
    it then drops that read and aligns the others."""
    _, reads, reference, calibration = setup
    sections = {
        "calib_detector": dict(backend("minimap2_library", calibration), min_sequence_length=100,
                               max_sequence_length=100000),
        "aligner": backend("minimap2_library", reference),
    }
    results = run(setup, sections, [("calib", "calib_detector"), ("aligner", "aligner")], 0)
    calib = {rid: r["calib_detector_summary_1d"] for rid, r in results.items()}
    assert calib["r3"]["calibration_strand_genome"] == "calib"
    assert calib["r3"]["calibration_strand_accuracy"] > 0.7
    assert all(calib[rid]["calibration_strand_genome"] == "no_match" for rid in ("r0", "r1", "r2"))
    assert "aligner_summary_1d" not in results["r3"]
    assert {rid for rid, r in results.items() if "aligner_summary_1d" in r} == {"r0", "r1", "r2"}
    assert all("basecall_1d_callback" in r for r in results.values())


def test_reference_named_for_the_shell_runs_nothing(setup, tmp_path, monkeypatch):
    """A reference whose name a shell would run is one word to the program."""
    _, _, reference, _ = setup
    marker = tmp_path / "ran"
    monkeypatch.setenv("BRENNVIK_MARKER", str(marker))
    unsafe = tmp_path / "ref.fa; touch $BRENNVIK_MARKER"
    unsafe.write_text(open(reference).read())
    results = run(setup, {"aligner": backend("external_process", str(unsafe))}, [("aligner", "aligner")], 0)
    assert not marker.exists()
    assert results["r0"]["aligner_summary_1d"]["alignment_genome"] == "chr1"


def test_forward_only(setup):
    """Without a reference and a method each node passes the reads on, and
    get_warnings() says so."""
    warnings = ["Node '%s' (module type '%s') passes every read through untouched: it works only with %s.reference "
                "and %s.method set (to a text that is not empty or a number above 0), and %s.reference is not set and "
                "%s.method is not set." % ((node, kind) + (kind,) * 4)
                for node, kind in (("aligner", "aligner"), ("calib", "calib_detector"))]
    results = run(setup, {}, [("aligner", "aligner"), ("calib", "calib_detector")], 0, warnings)
    assert all(set(r) == {"basecall_1d_callback"} for r in results.values())


WORK_TAKEN_BY_NOTHING = (
    "Node '%s' (module type '%s') takes the blocks of every read on 'accept_fastq', but neither output "
    "'accept_fastq', on which it passes them on, nor 'summary' has a link or callback, so what it does for each read "
    "reaches nothing and every read comes back without it. Link 'summary' to a callback or 'accept_fastq' to a node "
    "after it.")


@pytest.mark.parametrize("kind", ["aligner", "calib_detector"])
@pytest.mark.parametrize("summary, passed_on, switched_on", [
    (False, False, True),
    (True, False, True),
    (False, True, True),
    # Without a back end it passes reads on untouched, as warned.
    (False, False, False),
])
def test_a_node_whose_work_nothing_takes_is_warned_of(setup, kind, summary, passed_on, switched_on):
    """With a back end and neither output linked, every read came back
    without its alignment and nothing was said."""
    assert doc_says("docs/alignment.md", "neither its `summary` output nor the output it passes the reads on under "
                                         "has a link or callback")
    path, reads, reference, _ = setup
    desc = json.loads(descriptor([(kind, kind)]))
    if not summary:
        desc["callbacks"] = [c for c in desc["callbacks"] if c["source"] != kind]
    if passed_on:
        desc["callbacks"] = [dict(c, source=kind) if c["source"] == "call_handler" else c for c in desc["callbacks"]]
    settings = dict(backend("minimap2_library", reference), min_sequence_length=100, max_sequence_length=100000)
    if kind == "aligner":
        del settings["min_sequence_length"], settings["max_sequence_length"]
    caller = brennvik.Brennvik(json.dumps(desc), config(path, {kind: settings} if switched_on else {}), 0)
    warnings = caller.get_warnings()
    lost = WORK_TAKEN_BY_NOTHING % (kind, kind)
    assert (lost in warnings) == (switched_on and not summary and not passed_on), warnings
    if not switched_on:
        assert len(warnings) == 1 and "passes every read through untouched" in warnings[0]
    results = basecall(caller, reads, 0)
    assert set(results) == {read.read_id for read in reads}
    assert all(("%s_summary_1d" % kind in record) == (summary and switched_on) for record in results.values())


@pytest.mark.parametrize("kind", ["aligner", "calib_detector"])
@pytest.mark.parametrize("left_out", ["executable", "align_command"])
def test_an_external_process_setting_left_out_is_named_in_one_line(setup, kind, left_out):
    """It was refused with a dump of every setting of the pipeline."""
    path, _, reference, _ = setup
    settings = dict(EXTERNAL, reference=reference)
    if kind == "calib_detector":
        settings.update(min_sequence_length=100, max_sequence_length=100000)
    del settings[left_out]
    cfg = config(path, {kind: settings})
    with pytest.raises(RuntimeError) as raised:
        brennvik.Brennvik(descriptor([(kind, kind)]), cfg, 0)
    assert str(raised.value) == ("Setting %s.%s is missing from configuration file '%s': add \"%s = ...\" under "
                                 "[%s]." % (kind, left_out, cfg, left_out, kind))


@pytest.mark.parametrize("kind, options, message", [
    ("aligner", {"method": "bwa", "reference": "x"},
     "^Invalid setting aligner.method = 'bwa': must be one of 'external_process', 'minimap2_library', ''.$"),
    # The library loads its index only at the first read: a reference that is
    # not a file would make every read a failed alignment. (The reference
    # rules' full texts are checked in the C++ alignment tests; the external
    # back end's in test_aligner_commands.py.)
    ("aligner", {"method": "minimap2_library", "reference": "{path}/absent.fa"},
     "^Aligner/CalibDetector: could not open reference file '{path}/absent.fa' \\(aligner.reference\\)"),
    ("calib_detector", {"method": "minimap2_library", "reference": "{path}"},
     "^Aligner/CalibDetector: could not open reference file '{path}' \\(calib_detector.reference\\)"),
    ("aligner", {"method": "minimap2_library", "reference": "{path}/empty.fa"},
     "^Aligner/CalibDetector: reference file '{path}/empty.fa' \\(aligner.reference\\) holds no sequence"),
    ("aligner", {"min_coverage": "nan"},
     "^Invalid setting aligner.min_coverage = nan: must be a finite number.$"),
    ("calib_detector", {"min_sequence_length": -5},
     "^Invalid setting calib_detector.min_sequence_length = -5: a count must not be negative.$"),
    ("calib_detector", {"max_sequence_length": -1}, "^Invalid setting calib_detector.max_sequence_length = -1: a count"),
    # The library back end does not load a prebuilt index: refused, not failed
    # at every read.
    ("calib_detector", {"reference": "{path}/ref.mmi"},
     "^Aligner/CalibDetector: reference file '{path}/ref.mmi' \\(calib_detector.reference\\) is a prebuilt "
     "minimap2 index"),
    # The external back end: a template or program that cannot work would
    # otherwise cost eleven launches per read and fail every one.
    ("aligner", dict(EXTERNAL, align_command=""),
     "^Aligner/CalibDetector: aligner.align_command is empty: give the aligner's command with the placeholders"),
    # The aligner would get a placeholder literally.
    ("calib_detector", dict(EXTERNAL, align_command="{executable} -a -t {threads} {reference} {strand}"),
     "^Aligner/CalibDetector: calib_detector.align_command '.*': \\{threads\\} is not a placeholder; the "
     "placeholders are \\{executable\\}, \\{reference\\} and \\{strand\\}, and anything else in braces would "
     "reach the aligner as it stands.$"),
    ("aligner", dict(EXTERNAL, align_command='"{executable}" -a "{reference}" "{strand}"'),
     "the placeholder \\{executable\\} stands inside quotes.*write the placeholders unquoted. Values are taken "
     "literally \\(~ and \\$VAR in them are not expanded\\).$"),
    ("aligner", dict(EXTERNAL, executable="{path}/absent"),
     "^Aligner/CalibDetector: executable '{path}/absent' \\(aligner.executable\\) does not exist or cannot be run.$"),
    ("calib_detector", dict(EXTERNAL, executable="~/bin/minimap2"),
     "^Aligner/CalibDetector: executable '~/bin/minimap2' \\(calib_detector.executable\\) is a relative path"),
])
def test_construction_errors(setup, kind, options, message):
    path, _, reference, _ = setup
    (path / "ref.mmi").write_bytes(b"MMI\x02" + bytes(60))
    (path / "empty.fa").write_text(">name only\n")
    settings = dict(backend("minimap2_library", reference), min_sequence_length=100, max_sequence_length=100000)
    if kind == "aligner":
        del settings["min_sequence_length"], settings["max_sequence_length"]
    settings.update({key: str(value).replace("{path}", str(path)) for key, value in options.items()})
    with pytest.raises(RuntimeError, match=message.replace("{path}", re.escape(str(path)))):
        brennvik.Brennvik(descriptor([(kind, kind)]), config(path, {kind: settings}), 0)


def test_an_alignment_summary_on_the_aligners_reads_is_refused(setup):
    """The aligner's read blocks under "aligner_summary_1d", beside its
    summary, would fail every read at the harvest (the aggregator takes one
    summary per read): the descriptor is refused, naming both outputs."""
    path, _, reference, _ = setup
    desc = json.loads(descriptor([("aligner", "aligner")]))
    desc["callbacks"].append({"link_name": "accept_fastq", "source": "aligner",
                              "callback_name": "aligner_summary_1d"})
    with pytest.raises(RuntimeError, match="^Callback name 'aligner_summary_1d' is given to link 'summary' of node "
                       "'aligner' and to link 'accept_fastq' of node 'aligner': "):
        brennvik.Brennvik(json.dumps(desc), config(path, {"aligner": backend("minimap2_library", reference)}), 0)


def test_summary_counts_as_the_sam_line(setup):
    """Reference positions count from 1 on the forward strand (SAM's POS), the
    end one past the last aligned base; identity leaves indels out, accuracy
    counts them; each read's SAM text heads itself with its own @SQ lines."""
    assert doc_says("docs/alignment.md", "`alignment_genome_start` is the line's POS: the first aligned reference base, counted from 1")
    assert doc_says("docs/alignment.md", "each read's text carries its own header")
    _, _, reference, _ = setup
    with open(reference) as f:
        chr1 = f.read().split("\n")[1]
    results = run(setup, {"aligner": backend("minimap2_library", reference)}, [("aligner", "aligner")], 0)
    for rid in ("r0", "r1"):
        s = results[rid]["aligner_summary_1d"]
        [line] = [l for l in s["alignment_sam_output"].split("\n") if l and not l.startswith("@")]
        fields = line.split("\t")
        assert s["alignment_genome_start"] == int(fields[3])
        start, end = s["alignment_genome_start"], s["alignment_genome_end"]
        assert end - start == s["alignment_num_aligned"] + s["alignment_num_deletions"]
        assert s["alignment_strand_end"] - s["alignment_strand_start"] == \
            s["alignment_num_aligned"] + s["alignment_num_insertions"]
        # The aligned call bases (forward orientation) match chr1[start - 1:end - 1] best of the one-base shifts.
        call = fields[9][s["alignment_strand_start"]:s["alignment_strand_end"]]
        distances = [readsim.edit_distance(call, chr1[start - 1 + d:end - 1 + d]) for d in (-1, 0, 1)]
        assert distances[1] < min(distances[0], distances[2]), distances
        columns = s["alignment_num_aligned"] + s["alignment_num_insertions"] + s["alignment_num_deletions"]
        assert s["alignment_identity"] == pytest.approx(s["alignment_num_correct"] / s["alignment_num_aligned"])
        assert s["alignment_accuracy"] == pytest.approx(s["alignment_num_correct"] / columns)
        assert s["alignment_accuracy"] < s["alignment_identity"]
    headers = {rid: [l for l in r["aligner_summary_1d"]["alignment_sam_output"].split("\n") if l.startswith("@")]
               for rid, r in results.items()}
    assert headers["r0"] == headers["r1"] == [l for l in headers["r0"] if l.startswith("@SQ\tSN:chr1\t")]
    assert headers["r2"][0].startswith("@SQ\tSN:chr2\t") and headers["r3"] == []
