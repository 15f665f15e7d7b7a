"""The barcode example of docs/barcodes.md, pasted into Python's prompt as
the page shows it: the script is taken from the page itself, so the two
cannot drift apart."""
import pytest

from readme_blocks import Prompt, doc_script


@pytest.fixture
def example(tmp_path, monkeypatch):
    """The page's script and the output it shows, to be run in a scratch
    directory that sees the repository's examples/ and tests/."""
    return doc_script("docs/barcodes.md", "## Worked example", tmp_path, monkeypatch)


def test_readme_example_classifies_the_barcoded_read(example, capsys):
    script, shown = example
    namespace = Prompt().paste(script)
    assert capsys.readouterr().out == shown

    results = namespace["results"]
    assert set(results) == {"with_bc02", "plain"}
    barcoded = results["with_bc02"]["barcode_summary"]
    assert barcoded["barcode_arrangement"] == "BC02"
    assert barcoded["barcode_full_arrangement"] == "example_02_var1"
    assert barcoded["barcode_kit"] == "EXAMPLE" and barcoded["barcode_variant"] == "var1"
    assert barcoded["barcode_front_id"] == "BC02_FWD" and barcoded["barcode_rear_id"] == "BC02_REV"
    bc02 = namespace["bc02"]
    assert barcoded["barcode_front_refseq"] == bc02
    # Two ends of at most 5 per base each; the calls are near perfect.
    assert 9.0 <= barcoded["barcode_score"] <= 10.0
    # Behind the 8-base flanks, give or take a few bases of the call at the ends.
    assert 0 <= barcoded["barcode_front_begin_index"] <= 16
    assert 0 <= barcoded["barcode_rear_end_index"] <= 16
    call = results["with_bc02"]["basecall_1d_callback"]["sequence"]
    assert barcoded["barcode_front_foundseq"] in call[:40]
    assert barcoded["barcode_rear_foundseq"] in call[-40:]

    plain = results["plain"]["barcode_summary"]
    assert plain["barcode_arrangement"] == "unclassified"
    assert plain["barcode_score"] < 7.0
