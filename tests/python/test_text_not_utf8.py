"""Text that is not UTF-8 costs no read and no message. A field cut short in
an error message keeps its characters whole; text from outside the system
(an external aligner's output, a configuration file) reaches Python with
U+FFFD in place of each byte that is not UTF-8; and every read of the
harvest comes back once."""
import json

import pytest

import brennvik
import example_roads
from pipeline_helpers import echo_descriptor, example_descriptor, run_reads

# An aligner that answers every read with the SAM record of a whole match
# (so that the record itself is sound) on a reference whose name is Latin-1,
# or with bytes that are no text at all.
FAKE_ALIGNER = """#!/usr/bin/python3
import sys
name, sequence = open(sys.argv[-1]).read().split("\\n")[:2]
out = sys.stdout.buffer
if %(binary)r:
    out.write(b"\\xff\\xfe\\x01\\x80 garbage \\xc3\\n")
else:
    n = len(sequence)
    out.write(b"@SQ\\tSN:chr\\xe9\\tLN:100000\\n")
    out.write(b"%%s\\t0\\tchr\\xe9\\t1\\t60\\t%%dM\\t*\\t0\\t0\\t%%s\\t*\\tNM:i:0\\tAS:i:%%d\\n"
              %% (name[1:].encode(), n, sequence.encode(), n))
"""


def called_reads():
    return example_roads.mixed_reads("hmm_1d")[:2]


@pytest.mark.parametrize("workers", [0, 2])
def test_a_dump_in_an_error_message_keeps_its_characters_whole(example_config, workers):
    """A read without a read id is refused with the fields it has."""
    caller = brennvik.Brennvik(example_descriptor("hmm_1d"), example_config("hmm_1d"), workers)
    no_id = dict(called_reads()[0], data_id="\u00e9" * 60)
    del no_id["read_id"]
    reads = called_reads() + [no_id]
    run = run_reads(caller, reads, workers)
    message = run.raised[None]
    assert message.startswith("Field 'read_id' not found in DataBlock object.")
    # 47 bytes of the value: 23 whole characters, the half of the 24th left out.
    assert "data_id\tstring [120, capacity " in message and "] = " + "\u00e9" * 23 + "...\n" in message
    assert "\ufffd" not in message
    for read in called_reads():
        assert run.results[read["read_id"]]["basecall_1d_callback"]["sequence"]


@pytest.fixture
def aligner_road(tmp_path, example_config):
    """The hmm road with an aligner behind the call handler, run by a fake
    aligner program."""
    def build(binary, workers):
        aligner = tmp_path / ("aligner_binary" if binary else "aligner_latin1")
        aligner.write_text(FAKE_ALIGNER % {"binary": binary})
        aligner.chmod(0o755)
        reference = tmp_path / "reference.fa"
        reference.write_text(">chr1\nACGT\n")
        config = example_config("hmm_1d")
        with open(config, "a") as f:
            f.write("\n[aligner]\nmethod = external_process\nexecutable = %s\nreference = %s\n"
                    "align_command = {executable} {reference} {strand}\n" % (aligner, reference))
        desc = example_roads.descriptor("hmm_1d")
        desc["nodes"]["aligner"] = "aligner"
        desc["links"].append({"name": "accept_fastq", "source": "call_handler", "destination": "aligner",
                              "method": "accept_fastq"})
        desc["callbacks"].append({"link_name": "summary", "source": "aligner", "callback_name": "aligner_summary_1d"})
        return brennvik.Brennvik(json.dumps(desc), config, workers)
    return build


@pytest.mark.parametrize("workers", [0, 2])
@pytest.mark.parametrize("binary", [False, True], ids=["latin1_reference_name", "binary_output"])
def test_aligner_output_that_is_not_utf8_reaches_python_and_costs_no_read(aligner_road, workers, binary):
    reads = called_reads()
    run = run_reads(aligner_road(binary, workers), reads, workers)
    assert run.counts() == {read["read_id"]: 1 for read in reads}
    assert run.raised == {} and run.failures == []
    for read in reads:
        record = run.results[read["read_id"]]
        assert record["basecall_1d_callback"]["sequence"]
        alignment = record["aligner_summary_1d"]
        if binary:
            assert alignment["alignment_genome"] == "alignment_failed"
            assert isinstance(alignment["error_message"], str)
        else:
            assert alignment["alignment_genome"] == "chr\ufffd"
            assert "\tchr\ufffd\t1\t60\t" in alignment["alignment_sam_output"]


@pytest.mark.parametrize("line, quoted", [
    (b"slice_length = 1\xe9", "Invalid setting read_slicer.slice_length = 1\ufffd"),  # refused
    (b"slice_lengt\xe9 = 5", "\nread_slicer.slice_lengt\ufffd\n"),  # an unknown key: a warning
])
def test_a_message_quoting_a_configuration_file_that_is_not_utf8_keeps_its_text(tmp_path, line, quoted):
    config = tmp_path / "latin1.ini"
    config.write_bytes(b"[pipeline]\nlog_intermodule_messages = false\n[read_slicer]\n" + line + b"\n")
    try:
        messages = brennvik.Brennvik(echo_descriptor(), str(config), 0).get_warnings()
    except RuntimeError as error:
        messages = [str(error)]
    assert any(quoted in message for message in messages), messages
