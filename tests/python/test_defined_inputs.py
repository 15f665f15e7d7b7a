"""Inputs that look odd but have a meaning: each constructs and gives what
that meaning gives (the calls and summaries of the plain road where the odd
part changes nothing), with a warning where a mistake is likely. What would
join or count a read twice, or make printf read another argument, stays
refused."""
import json
import os

import numpy as np
import pytest

import brennvik
import example_roads
import readsim
from pipeline_helpers import EXAMPLES, echo_descriptor, make_read, run_reads

SAME = "same"  # the plain road's results


def add_callback(source, link_name, callback_name):
    return lambda desc: desc["callbacks"].append(
        {"link_name": link_name, "source": source, "callback_name": callback_name})


def add_link(source, name, destination, method):
    return lambda desc: desc["links"].append(
        {"name": name, "source": source, "destination": destination, "method": method})


def repeat_callback(name):
    return lambda desc: desc["callbacks"].append(
        next(dict(c) for c in desc["callbacks"] if c["callback_name"] == name))


def arrangements(pattern, extra_barcodes=""):
    """The example arrangements with `pattern` for each barcode's number, and
    barcodes added to the example barcode file."""
    def write(models):
        with open(models / "barcodes.fasta") as f:
            (models / "odd_barcodes.fasta").write_text(f.read() + extra_barcodes)
        (models / "odd.ini").write_text(
            "[loading_options]\nbarcodes_filename = odd_barcodes.fasta\n"
            "[example_%s]\nnormalised_id = BC%s\nkit = EXAMPLE\nbarcode1 = BC%s\nbarcode2 = BC%s\n"
            "scoring_function = ADD\nfirst_index = 1\nlast_index = 3\n" % ((pattern,) * 4))
        return {"barcode_detector.arrangements_files": "odd.ini"}
    return write


NEVER_SENT = ("{what}: node 'call_handler' (module type 'call_handler') "
              "serves 1D reads (its name holds neither \"template\" nor \"complement\") and sends only on "
              "'accept_fastq', so the {carrier} nothing.")
TWICE = "Callback '%s' on link '%s' of node '%s' is given twice; it is taken once, as its summary keeps one block of " \
        "each read."

# road, change of the descriptor, settings (or a function of the model
# directory giving them), what comes back, warnings said.
CASES = {
    # A typo in an output name: nothing is sent there.
    "call_summary_on_an_output_never_sent":
        ("hmm_1d", add_callback("call_handler", "accept_fastqs", "basecall_1d_callback"), {}, SAME,
         [NEVER_SENT.format(what="Callback 'basecall_1d_callback' on link 'accept_fastqs' of node 'call_handler'",
                           carrier="callback takes")]),
    "cycle_closed_by_an_output_never_sent":
        ("hmm_1d", add_link("call_handler", "accept_fastqs", "data_trimmer", "accept_raw_read"), {}, SAME,
         [NEVER_SENT.format(what="Link 'accept_fastqs' from node 'call_handler' to node 'data_trimmer'",
                            carrier="link carries")]),
    # A summary that keeps one block of a read makes the same record.
    "keep_one_summary_given_twice":
        ("barcode_hmm_1d", repeat_callback("barcode_summary"), {}, SAME,
         [TWICE % ("barcode_summary", "summary", "barcodes")]),
    "self_test_summary_given_twice":
        ("echo", repeat_callback("module1_summary"), {}, SAME,
         [TWICE % ("module1_summary", "accept_sliced_read", "slicer")]),
    # Any one int conversion of printf; barcodes no arrangement aligns may
    # hold any letters.
    "barcode_number_with_a_precision": ("barcode_hmm_1d", None, arrangements("%.2i"), SAME, []),
    "barcode_number_in_hex": ("barcode_hmm_1d", None, arrangements("%02x"), SAME, []),
    # The int argument read as a short or a char, or named as the first.
    "barcode_number_as_a_short": ("barcode_hmm_1d", None, arrangements("%02hd"), SAME, []),
    "barcode_number_as_a_char": ("barcode_hmm_1d", None, arrangements("%02hhi"), SAME, []),
    "barcode_number_named_first": ("barcode_hmm_1d", None, arrangements("%1$02d"), SAME, []),
    "unaligned_barcodes_with_any_letters":
        ("barcode_hmm_1d", None, arrangements("%02i", ">BC09\nACGTNN\n>BC10\nacgtac\n"), SAME, []),
    # max(1, intercept + slope x q) for any slope: the best-called bases
    # get the lowest qscores, every one within [1, 30].
    "negative_qscore_slope":
        ("hmm_1d", None, {"call_handler.qscore_adjuster_intercept": 30, "call_handler.qscore_adjuster_slope": -0.5},
         "inverted_qscores", []),
    "negative_qscore_slope_2d":
        ("hmm_2d", None, {"basecaller_2d.qscore_adjuster_intercept": 30, "basecaller_2d.qscore_adjuster_slope": -0.5},
         "constructs", []),
    # Below -1 even an unmapped read (coverage -1) passes the coverage test:
    # it comes back as the aligner reported it.
    "aligner_min_coverage_below_minus_one": ("aligner", None, {"min_coverage": -2}, "unmapped_as_reported", []),
    "calib_detector_min_coverage_below_minus_one":
        ("calib_detector", None, {"min_coverage": -2}, "unmapped_as_reported", []),
    # A coverage is at most 1: every alignment fails the test.
    "aligner_min_coverage_above_one":
        ("aligner", None, {"min_coverage": 1.5}, "no_match",
         ["Node 'aligner' has min_coverage = 1.5: an alignment is reported only when its coverage exceeds it, and a "
          "coverage is at most 1, so every read it aligns comes back as \"no_match\"."]),
}


@pytest.fixture(scope="module")
def alignable(tmp_path_factory):
    """Two reads, the first of them in a reference, and the reference."""
    path = tmp_path_factory.mktemp("defined_inputs")
    model = readsim.make_model(5, seed=11)
    rng = np.random.default_rng(8)
    reads = [readsim.simulate_read(model, 600, rng, read_id=read_id, stall_samples=300, **readsim.pore_scaling(rng))
             for read_id in ("mapped", "unmapped")]
    reference = path / "ref.fa"
    reference.write_text(">chr1\n" + readsim.random_sequence(500, rng) + reads[0].sequence
                         + readsim.random_sequence(500, rng) + "\n")
    return reads, str(reference)


def road_of(road, example_config, alignable, settings):
    """Descriptor, configuration and reads of a case's road."""
    if road == "echo":
        config = example_config("hmm_1d")
        with open(config, "w") as f:
            f.write("[pipeline]\nlog_intermodule_messages = false\n")
        return json.loads(echo_descriptor()), config, [make_read("r1", str_len=6), make_read("r2", str_len=9)]
    if road in ("aligner", "calib_detector"):
        reads, reference = alignable
        desc = example_roads.descriptor("hmm_1d")
        desc["nodes"][road] = road
        desc["links"].append({"name": "accept_fastq", "source": "call_handler", "destination": road,
                              "method": "accept_fastq"})
        desc["callbacks"].append({"link_name": "summary", "source": road, "callback_name": road + "_summary_1d"})
        config = example_config("hmm_1d")
        section = dict(settings, method="minimap2_library", reference=reference)
        if road == "calib_detector":
            section.update(min_sequence_length=100, max_sequence_length=100000)
        with open(config, "a") as f:
            f.write("\n[%s]\n" % road + "".join("%s = %s\n" % item for item in section.items()))
        return desc, config, reads
    config = example_config(road, settings)
    reads = example_roads.mixed_reads(road)
    if road == "barcode_hmm_1d":
        reads.append(barcoded_read())
    return example_roads.descriptor(road), config, reads


def barcoded_read():
    """A read with the example's BC02 at its start and its reverse complement
    at its end."""
    with open(os.path.join(EXAMPLES, "barcoding", "barcodes.fasta")) as f:
        fasta = f.read().split()
    bc02 = fasta[fasta.index(">BC02") + 1]
    rng = np.random.default_rng(1)
    sequence = "GATTACAG" + bc02 + readsim.random_sequence(600, rng) + bc02[::-1].translate(str.maketrans("ACGT", "TGCA")) + "CTGTAATC"
    return readsim.simulate_read(readsim.make_model(5, seed=11), 0, rng, read_id="barcoded", sequence=sequence,
                                 stall_samples=300, **readsim.pore_scaling(rng)).as_dict()


def results_of(desc, config, reads):
    """Each read's record (a read that fails: what pass_data raised) and the
    warnings of a run without workers."""
    caller = brennvik.Brennvik(json.dumps(desc), config, 0)
    warnings = caller.get_warnings()
    run = run_reads(caller, reads, 0)
    results = dict(run.results, **run.raised)
    assert sorted(results) == sorted(read["read_id"] if isinstance(read, dict) else read.read_id for read in reads)
    return results, warnings


def same(a, b):
    """Equal records, arrays compared element by element."""
    if isinstance(a, dict):
        return isinstance(b, dict) and a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, np.ndarray):
        return isinstance(b, np.ndarray) and a.dtype == b.dtype and np.array_equal(a, b)
    return a == b


def qscores(call):
    return [ord(c) - 33 for c in call["qstring"]]


@pytest.mark.parametrize("case", list(CASES))
def test_an_input_with_a_meaning_is_taken_as_it_means(example_config, example_model_dir, alignable, case):
    road, change, settings, expected, warnings = CASES[case]
    if callable(settings):
        settings = settings(example_model_dir)
    desc, config, reads = road_of(road, example_config, alignable, settings)
    if change:
        change(desc)
    if expected == "constructs":
        assert brennvik.Brennvik(json.dumps(desc), config, 0).get_warnings() == warnings
        return
    results, said = results_of(desc, config, reads)
    # The same road without the odd part (its configuration file is written
    # anew).
    plain, plain_said = results_of(*road_of(road, example_config, alignable, {}))
    assert sorted(said) == sorted(plain_said + warnings)
    if expected == SAME:
        assert same(results, plain)
        if road == "barcode_hmm_1d":
            assert plain["barcoded"]["barcode_summary"]["barcode_arrangement"] == "BC02"
    elif expected == "inverted_qscores":
        for read_id, record in results.items():
            if not isinstance(record, dict) or not record.get("basecall_1d_callback", {}).get("sequence"):
                continue
            call, plain_call = record["basecall_1d_callback"], plain[read_id]["basecall_1d_callback"]
            assert call["sequence"] == plain_call["sequence"]
            assert all(1 <= q <= 30 for q in qscores(call))
            # Rounded to characters, the raw qscores rank the other way round.
            raw = qscores(plain_call)
            assert np.corrcoef(raw, qscores(call))[0, 1] < -0.9
    else:
        summary = road + "_summary_1d"
        prefix = "alignment_" if road == "aligner" else "calibration_strand_"
        found = {read_id: record[summary] for read_id, record in results.items()}
        assert plain["mapped"][summary][prefix + "genome"] == "chr1"
        assert plain["unmapped"][summary][prefix + "genome"] == "no_match"
        if expected == "no_match":
            assert {r: s[prefix + "genome"] for r, s in found.items()} == {"mapped": "no_match", "unmapped": "no_match"}
            return
        assert same(found["mapped"], plain["mapped"][summary])
        unmapped = found["unmapped"]
        assert unmapped[prefix + "genome"] == "*"
        assert unmapped[prefix + "accuracy"] == -1 and unmapped[prefix + "num_aligned"] == -1
        assert "\t4\t*\t" in unmapped[prefix + "sam_output"]
        # Not a hit: the calibration detector passes the read on.
        assert same(results["unmapped"]["basecall_1d_callback"], plain["unmapped"]["basecall_1d_callback"])


def aligned_barcode_with_an_n(models):
    """The example's BC02 with an N, which arrangement example_02 aligns."""
    with open(models / "barcodes.fasta") as f:
        fasta = f.read().split("\n")
    index = fasta.index(">BC02") + 1
    fasta[index] = fasta[index][:5] + "N" + fasta[index][6:]
    (models / "n_barcodes.fasta").write_text("\n".join(fasta))
    (models / "n.ini").write_text("[loading_options]\nbarcodes_filename = n_barcodes.fasta\n"
                                  "[example_%02i]\nbarcode1 = BC%02i\nfirst_index = 1\nlast_index = 3\n")
    return {"barcode_detector.arrangements_files": "n.ini"}


PATTERN = ("Arrangement section 'example_{0}', key 'section name': the value 'example_{0}' may hold only one "
           "conversion of the index (d, i, o, u, x or X, with flags, width, precision and the length h or hh; or c, "
           "with the flag - and a width; either may name the argument as 1$) and %%.")
PADDED = ("Arrangement section 'example_{0}', key 'section name': the value 'example_{0}' pads every name to its "
          "width or precision, which may be at most 1000 (characters).")


@pytest.mark.parametrize("road, change, settings, message", [
    # The handler would get every block twice.
    ("hmm_1d", repeat_callback("basecall_1d_callback"), {},
     "Callback 'basecall_1d_callback' on link 'accept_fastq' of node 'call_handler' is given twice: the summary joins "
     "a read's blocks into one call, so each read's call would be joined with itself. Give it once."),
    ("hmm_1d", repeat_callback("event_detector_summary"), {},
     "Callback 'event_detector_summary' on link 'summary' of node 'event_detector' is given twice: the summary adds "
     "up the counts of a read's blocks, so each read would be counted twice. Give it once."),
    # printf would read an argument of another type, or a second one.
    ("barcode_hmm_1d", None, arrangements("%ld"), PATTERN.format("%ld")),
    ("barcode_hmm_1d", None, arrangements("%*d"), PATTERN.format("%*d")),
    ("barcode_hmm_1d", None, arrangements("%s"), PATTERN.format("%s")),
    ("barcode_hmm_1d", None, arrangements("%2$d"), PATTERN.format("%2$d")),
    # Names of that many bytes: a width of 999999999 took minutes, then ran
    # out of memory.
    ("barcode_hmm_1d", None, arrangements("%999999999d"), PADDED.format("%999999999d")),
    ("barcode_hmm_1d", None, arrangements("%.1001d"), PADDED.format("%.1001d")),
    # A barcode that an arrangement aligns holds only the score matrix's
    # letters.
    ("barcode_hmm_1d", None, aligned_barcode_with_an_n,
     "Barcode 'BC02' in barcode file {models}/n_barcodes.fasta contains the letter 'N'; only A, C, G and T are allowed "
     "in a barcode that an arrangement names, and arrangement section 'example_%02i' of arrangement file "
     "{models}/n.ini names it."),
], ids=["joined_call_twice", "counted_summary_twice", "length_modifier", "star_width", "string", "second_argument",
        "huge_width", "long_precision", "aligned_n"])
def test_what_would_double_a_read_or_misread_printf_is_refused(example_config, example_model_dir, road, change,
                                                               settings, message):
    desc = example_roads.descriptor(road)
    if change:
        change(desc)
    if callable(settings):
        settings = settings(example_model_dir)
    with pytest.raises(RuntimeError) as raised:
        brennvik.Brennvik(json.dumps(desc), example_config(road, settings), 0)
    assert str(raised.value) == message.replace("{models}", str(example_model_dir))
