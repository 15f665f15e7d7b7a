"""Statements of the README and docs/ about behaviour, checked against the
code: the simulation script as the README shows it, the 2D call summary's
fields, how quality characters and mean qscores are made, the read slicer's
records and calls, whole-number 2D penalties, the build scripts' job count,
and a glitch sample in a hairpin's poly-T stretch."""
import os
import re
import subprocess
import sys

import numpy as np
import pytest

import brennvik
from readme_blocks import ROOT, Prompt, doc_says, doc_script, doc_text

sys.path.insert(0, os.path.join(ROOT, "tests", "sim"))
sys.path.insert(0, os.path.join(ROOT, "examples"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
import basecall_example  # noqa: E402
from doc_figures import descriptor  # noqa: E402
import hairpin_sim  # noqa: E402
import road_2d  # noqa: E402


def backticked(text):
    return re.findall(r"`([^`]+)`", text)


@pytest.fixture
def simulation(tmp_path, monkeypatch):
    """The README's simulation script and the output it shows, to be run in
    a scratch directory that sees the repository's examples/ and tests/."""
    return doc_script("README.md", "### Simulating reads", tmp_path, monkeypatch)


def test_simulation_script_and_2d_summary_as_the_readme_says(simulation, capsys):
    script, shown = simulation
    namespace = Prompt().paste(script)
    assert capsys.readouterr().out == shown

    # The field lists of the README's paragraph on the 2D call's summary.
    text = doc_text("README.md")
    paragraph = text[text.index("The 2D call's summary (`basecall_2d_callback`)"):]
    paragraph = " ".join(paragraph[:paragraph.index("\n\n")].split())
    held, absent = paragraph.split("and no per-event arrays")
    held = set(backticked(held[held.index("it holds"):]))
    absent = set(backticked(absent[:absent.index("(")]))
    assert absent == {"sequence_length", "called_events", "strand_section"}

    record = namespace["record"]
    call_2d = record["basecall_2d_callback"]
    identity = {"read_id", "data_id", "channel", "read_start_time"}
    assert set(call_2d) == held | identity and not absent & set(call_2d)
    template = record["basecall_template_callback"]
    assert absent <= set(template)
    # The README's types: a bool and a tuple beside ints, floats, strs and arrays.
    assert record["hairpin_splitter_summary"]["hairpin_found"] is True
    alignment = call_2d["alignment"]
    assert isinstance(alignment, tuple) and len(alignment) == 2
    positions = len(call_2d["model_state"])
    assert all(a.dtype == np.int32 and len(a) == positions for a in alignment)
    # Template events in order; complement events counted from the strand's
    # last. The joint path leaves out at most a few events at either end
    # (those the other strand does not cover).
    for events, strand in zip(alignment, ("template", "complement")):
        used = events[events >= 0]
        called = record["basecall_%s_callback" % strand]["called_events"]
        assert np.all(np.diff(used) >= 0) and used[0] <= 20 and called - 20 <= used[-1] < called
    movement = call_2d["movement"]
    assert movement.dtype == np.int8 and len(movement) == positions
    assert int(movement.sum()) + call_2d["label_len"] == len(call_2d["sequence"])


def qscores(qstring):
    """The whole qscores of FASTQ quality characters (Phred + 33)."""
    return np.frombuffer(qstring.encode("ascii"), np.uint8).astype(np.float64) - 33.0


def qscore_of_mean_error(q):
    return -10.0 * np.log10(np.mean(10.0 ** (-q / 10.0)))


def test_qstring_and_mean_qscore_of_the_2d_road_as_documented(simulation, capsys):
    """Each call of the simulation script: one character per base, and the
    mean qscore that of the mean error probability, within the half a qscore
    that the characters round away."""
    assert doc_says("docs/results.md", "`mean_qscore` is not the mean of the qscores: it is the qscore of the mean "
                                       "error probability, -10 log10 of the mean of 10^(-q/10) over the call's bases")
    record = Prompt().paste(simulation[0])["record"]
    capsys.readouterr()
    for callback in ("basecall_template_callback", "basecall_complement_callback", "basecall_2d_callback"):
        call = record[callback]
        q = qscores(call["qstring"])
        assert len(q) == len(call["sequence"]) and 1 <= q.min() and q.max() <= 93
        assert abs(call["mean_qscore"] - qscore_of_mean_error(q)) <= 0.5
        assert call["mean_qscore"] < q.mean() - 1.0  # poor bases weigh more than in the mean


@pytest.mark.parametrize("intercept, slope, characters, mean", [
    ("-100", "0", {'"'}, 1.0),  # every qscore raised to 1
    ("100", "0", {"~"}, 100.0),  # every qscore above 93
    ("4.63", "0.8", None, None),  # the example's adjuster
])
def test_quality_characters_of_a_1d_call_as_documented(tmp_path, intercept, slope, characters, mean):
    assert doc_says("docs/results.md", "the character of code 33 + q, q the base's qscore rounded to a whole number "
                                       "(halves away from zero) and capped at 93")
    config, reads = basecall_example.make_inputs(str(tmp_path), 5, 1, 600, 7, "hmm")
    with open(config) as f:
        text = f.read()
    text = re.sub("qscore_adjuster_intercept = .*", "qscore_adjuster_intercept = " + intercept, text)
    with open(config, "w") as f:
        f.write(re.sub("qscore_adjuster_slope = .*", "qscore_adjuster_slope = " + slope, text))
    [(_, record)] = records(os.path.join(ROOT, "examples", "hmm_1d.jsn"), config, reads)
    call = record["basecall_1d_callback"]
    assert len(call["qstring"]) == len(call["sequence"]) > 500
    if characters is None:
        q = qscores(call["qstring"])
        assert 1 <= q.min() < q.max() <= 93
        assert abs(call["mean_qscore"] - qscore_of_mean_error(q)) <= 0.5
    else:
        assert set(call["qstring"]) == characters
        assert call["mean_qscore"] == pytest.approx(mean, rel=1e-4)  # single-precision sums


def records(descriptor, config, reads):
    """Every record that comes back, as (read id, record) pairs in order."""
    caller = brennvik.Brennvik(descriptor, config, 0)
    back = []
    for read in reads:
        caller.pass_data(read.as_dict())
        back += list(caller.get_results().items())
    caller.finish_all_jobs()
    return back + list(caller.get_results().items())


@pytest.mark.parametrize("road, slice_length, same_call", [
    ("hmm", 4000, True), ("nn-raw", 4000, True), ("hmm", 8000, True),
    # A first slice too short for the data trimmer rejects the read.
    ("hmm", 2000, False), ("nn-events", 1000, False),
])
def test_a_sliced_read_comes_back_once_as_the_readme_says(tmp_path, road, slice_length, same_call):
    assert doc_says("README.md", "The read still comes back as one record under its id, not one per slice")
    assert doc_says("README.md", "slices of 4,000, 8,000 and 10,000 samples gave the same calls, byte for byte")
    assert doc_says("README.md", "slices of 1,000 and 2,000 samples rejected every read")
    config, reads = basecall_example.make_inputs(str(tmp_path), 5, 2, 2000, 7, road)
    sliced = str(tmp_path / "sliced.cfg")
    with open(config) as f, open(sliced, "w") as out:
        out.write(f.read() + "\n[read_slicer]\nslice_length = %d\n" % slice_length)
    whole = dict(records(os.path.join(ROOT, "examples", basecall_example.ROADS[road] + ".jsn"), config, reads))
    back = records(descriptor(road, slicer=True), sliced, reads)
    assert [read_id for read_id, _ in back] == [r.read_id for r in reads]
    for read_id, record in back:
        if same_call:
            assert record["basecall_1d_callback"]["sequence"] == whole[read_id]["basecall_1d_callback"]["sequence"]
        else:
            assert set(record) == {"data_trimmer_summary"}
            assert record["data_trimmer_summary"]["status"] == "not_found"


@pytest.mark.parametrize("value, constructs", [("400", True), ("400.0", False), ("4e2", False), ("400.5", False)])
def test_2d_penalties_take_whole_numbers_as_written(tmp_path, value, constructs):
    assert doc_says("docs/settings.md", "`400`; `400.0`, `4e2` and `400.5` are refused")
    config, _ = road_2d.make_inputs(str(tmp_path), 5, 0, 1000, 7, 1.0)
    with open(config) as f:
        text = f.read()
    with open(config, "w") as f:
        f.write(text.replace("gap_penalty = 400", "gap_penalty = " + value))
    if constructs:
        brennvik.Brennvik(road_2d.descriptor(), config, 0)
    else:
        with pytest.raises(RuntimeError, match="gap_penalty"):
            brennvik.Brennvik(road_2d.descriptor(), config, 0)


@pytest.mark.parametrize("level, jobs", [("2", "-j2"), (None, "-j%d" % len(os.sched_getaffinity(0)))])
def test_build_script_takes_the_standard_job_count(tmp_path, level, jobs):
    """scripts/build.sh, with a stand-in cmake that records its arguments."""
    assert doc_says("README.md", "set the standard `CMAKE_BUILD_PARALLEL_LEVEL` to the number of build jobs")
    log = tmp_path / "cmake.log"
    stub = tmp_path / "cmake"
    stub.write_text('#!/bin/sh\necho "$@" >> "%s"\n' % log)
    stub.chmod(0o755)
    env = dict(os.environ, PATH="%s:%s" % (tmp_path, os.environ["PATH"]))
    env.pop("CMAKE_BUILD_PARALLEL_LEVEL", None)
    if level:
        env["CMAKE_BUILD_PARALLEL_LEVEL"] = level
    subprocess.run([os.path.join(ROOT, "scripts", "build.sh"), "--sanitize"], env=env, check=True)
    builds = [line.split() for line in log.read_text().splitlines() if line.startswith("--build")]
    assert [b[:2] for b in builds] == [["--build", "build"], ["--build", "build-asan"]]
    assert all(b[2:] == [jobs] for b in builds)


@pytest.mark.parametrize("value", [1e4, 1e6, -1e4, float(np.float32(3.4028235e38))])
def test_a_glitch_sample_in_the_poly_t_stretch_as_documented(tmp_path, value):
    """One sample of any size in the middle of the poly-T stretch leaves the
    hairpin found and the read called in 2D (one of high current lifted the
    stretch above the splitter's threshold when the detector took it in)."""
    assert doc_says("docs/calling.md", "A glitch sample of any finite size, up to the largest `float32`, in the open-pore stall, "
                       "the strand or the hairpin, is passed over on every road that detects events")
    config, [read] = road_2d.make_inputs(str(tmp_path), 5, 1, 1000, 7, 1.0)
    polyt = read.split_sample + hairpin_sim.PEAK_SAMPLES + hairpin_sim.SLOPE_SAMPLES
    read.raw[polyt + hairpin_sim.POLYT_SAMPLES // 2] = value
    back = dict(records(road_2d.descriptor(), config, [read]))[read.read_id]
    assert back["hairpin_splitter_summary"]["hairpin_found"] is True
    assert "basecall_2d_callback" in back
