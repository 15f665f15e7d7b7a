"""Settings of the two-strand roads that empty, spoil or stall every call
construct with a warning naming the setting and what it does; the overlaps
and search distances their meaning defines are taken and call well; a 2D
decode too large to allocate fails its read by name."""
import json
import os
import re
import subprocess
import sys

import brennvik
import pytest
from pipeline_helpers import run_reads

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(_ROOT, "tests", "sim"))
import hairpin_sim  # noqa: E402
import readsim  # noqa: E402
import test_basecall_2d as hmm2d  # noqa: E402
import test_basecall_2d_nn as nn2d  # noqa: E402
from test_basecall_2d import models  # noqa: E402,F401  (fixture)

ROADS = {"hmm-2d": (hmm2d.DESCRIPTOR, "models", hmm2d.config_for),
         "nn-2d": (nn2d.DESCRIPTOR, "example_model_dir", nn2d.config_for)}


def configured(request, tmp_path, road, settings):
    """The road's descriptor and its example configuration with each
    "section.key" of `settings` set (added where the example leaves it out)."""
    descriptor, fixture, config_for = ROADS[road]
    path = config_for(request.getfixturevalue(fixture), tmp_path)
    with open(path) as f:
        text = f.read()
    for key, value in settings.items():
        section, name = key.split(".")
        head, body = text.split("[%s]\n" % section, 1)
        body, n = re.subn(r"(?m)^%s = .*$" % name, "%s = %s" % (name, value), body, count=1)
        if n == 0:
            body = "%s = %s\n" % (name, value) + body
        text = head + "[%s]\n" % section + body
    with open(path, "w") as f:
        f.write(text)
    return descriptor, path


# (road, settings, the start of the one warning they draw, of each in order
# where they draw several, or None where they draw none).
WARNED = [
    ("hmm-2d", {"basecaller_2d.start_end_penalty": 100},
     "Setting basecaller_2d.start_end_penalty = 100 is at most half of basecaller_2d.gap_penalty = 400: leaving both "
     "strands apart"),
    ("nn-2d", {"basecaller_2d.start_end_penalty": 10},
     "Setting basecaller_2d.start_end_penalty = 10 is at most half of basecaller_2d.gap_penalty = 400"),
    ("hmm-2d", {"basecaller_2d.gap_penalty": 10000, "basecaller_2d.start_end_penalty": 7500},
     "Setting basecaller_2d.gap_penalty = 10000 is above 1000 (scored as a probability, a gap rarer than 1 in "
     "22,000 positions): the rough alignment then pairs"),
    ("nn-2d", {"basecaller_2d.chunksize": 10, "basecaller_2d.overlap": 5},
     "Setting basecaller_2d.chunksize = 10 is below 200: each chunk's events are called again"),
    ("nn-2d", {"basecaller_2d.chunksize": 4, "basecaller_2d.overlap": 1},
     "Setting basecaller_2d.chunksize = 4 is below 200: each chunk's events are called again without the events "
     "around it, and the calls of short chunks lose identity at their ends. Measured on the example roads' 600-base "
     "hairpin reads: with overlap 5, network 2D calls at identity 0.45-0.56 with chunksize 10, 0.88-0.93 with 100 and "
     "0.96-1.00 with 200 (0.99-1.00 with the example's 500), HMM calls 0.98-1.00 down to 10; with overlap 1, network "
     "calls at 0.33-0.44 and HMM calls at 0.39-0.93 with chunksize 4 to 10, at mean qscores of 12-18 (23-34 with the "
     "example's settings), and with chunksize 2 or 3 two to five reads of six get an empty 2D call."),
    ("hmm-2d", {"basecaller_2d.chunksize": 2, "basecaller_2d.overlap": 30},
     ["Setting basecaller_2d.chunksize = 2 is below 200",
      "Setting basecaller_2d.overlap = 30 is above half of basecaller_2d.chunksize = 2: a chunk is cut at least "
      "overlap positions before its end and in its second half, so a chunk of fewer than 2 x overlap positions adds "
      "nothing and is decoded again inside the next one, the last spanning the whole read at the worst. Measured on "
      "the example roads' 600-base hairpin reads: with chunksize 500 and overlap 250 to 2000 the same identity "
      "(0.99-1.00), the 2D call taking up to 3 times as long; with chunks of a few events and an overlap several times "
      "as large, empty 2D calls: every read with chunksize 2 to 6 and overlap 30, or 8 and 100"]),
    ("hmm-2d", {"basecaller_2d.overlap": 400},
     "Setting basecaller_2d.overlap = 400 is above half of basecaller_2d.chunksize = 500: a chunk is cut"),
    ("hmm-2d", {"basecaller_2d.band_size": 214748364, "basecaller_2d.chunksize": 214748364},
     "Settings basecaller_2d.band_size = 214748364 and basecaller_2d.chunksize = 214748364: a chunk's band may hold "
     "up to 46116859840676496 cells"),
    ("hmm-2d", {"basecaller_2d.1d_iterations": 2147483647},
     "Setting basecaller_2d.1d_iterations = 2147483647 is above 100: every chunk of a 2D call re-calls both strands "
     "that many times. Measured on the example's 600-base hairpin reads, each iteration adds about 2 ms to a read's "
     "2D call (0.2 s with 1), so this takes about 4.29e+06 s"),
    # Network re-calls do not read it.
    ("nn-2d", {"basecaller_2d.1d_iterations": 2147483647}, None),
    ("hmm-2d", {"basecaller_hmm.new_channel_iterations": 2147483647},
     "Setting basecaller_hmm.new_channel_iterations = 2147483647 is above 100: the first chunk of every channel is "
     "called that many times."),
    ("hmm-2d", {"basecaller_hmm.new_read_iterations": 1000},
     "Setting basecaller_hmm.new_read_iterations = 1000 is above 100: the first chunk of every read is called that "
     "many times. Measured on the example's 600-base hairpin reads, an iteration takes about 0.6 ms a strand, so "
     "this takes about 0.6 s"),
]


@pytest.mark.parametrize("road, settings, warning", WARNED)
def test_settings_that_empty_spoil_or_stall_calls_are_warned_of(request, tmp_path, road, settings, warning):
    descriptor, config = configured(request, tmp_path, road, settings)
    warnings = brennvik.Brennvik(descriptor, config, 0).get_warnings()
    starts = [] if warning is None else [warning] if isinstance(warning, str) else warning
    # Chunks of the largest size also let the penalties' sums reach the floor.
    floor = int(settings.get("basecaller_2d.chunksize", 0) > 10 ** 6)
    assert len(warnings) == floor + len(starts), warnings
    for said, start in zip(warnings[floor:], starts):
        assert said.startswith(start), warnings


# Penalties whose sums over a piece of the rough alignment can reach the
# score of unreachable cells, -1e9: a piece of 10 x chunksize positions of
# each strand has paths of up to 40 x chunksize + 2 terms. Three quarters of
# the gap penalty draws no other warning.
@pytest.mark.parametrize("gap, chunksize, warned", [
    (10 ** 8, 500, True), (10 ** 8, 2, True), (2 ** 31 - 4, 2, True),
    # The bound, 1e9 / (terms + 1): 49992.5 at chunksize 500, 12048192.8 at 2.
    (49992, 500, False), (49993, 500, True), (12048192, 2, False), (12048193, 2, True),
])
def test_penalties_whose_sums_can_reach_the_floor_are_warned_of(request, tmp_path, gap, chunksize, warned):
    settings = {"basecaller_2d.gap_penalty": gap, "basecaller_2d.start_end_penalty": gap * 3 // 4,
                "basecaller_2d.chunksize": chunksize, "basecaller_2d.overlap": 1}
    descriptor, config = configured(request, tmp_path, "hmm-2d", settings)
    warnings = [w for w in brennvik.Brennvik(descriptor, config, 0).get_warnings() if "-1,000,000,000" in w]
    assert len(warnings) == int(warned), warnings
    if warned:
        assert warnings[0].startswith("Settings basecaller_2d.gap_penalty = %d and basecaller_2d.start_end_penalty = "
                                      "%d with basecaller_2d.chunksize = %d: a piece of the rough alignment"
                                      % (gap, gap * 3 // 4, chunksize))


@pytest.mark.parametrize("road", sorted(ROADS))
@pytest.mark.parametrize("overlap", [250, 400, 2000])
def test_overlaps_above_half_the_chunk_size_call_as_the_examples(request, tmp_path, road, overlap):
    """Chunks too short to be cut are decoded again inside the next, along
    the rough alignment: 600-base reads get calls of their length."""
    descriptor, config = configured(request, tmp_path, road, {"basecaller_2d.overlap": overlap})
    model = readsim.make_model(5, seed=nn2d.labelled.EXAMPLE_PORE_SEED if road == "nn-2d" else 11)
    reads = hairpin_sim.simulate_reads(model, 3, 600, seed=8)
    run = run_reads(brennvik.Brennvik(descriptor, config, 0), reads, 0)
    assert run.errors() == {}
    for read in reads:
        call = run.results[read.read_id]["basecall_2d_callback"]["sequence"]
        assert abs(len(call) - len(read.template)) <= 6, (read.read_id, len(call), len(read.template))
        assert readsim.identity(call, read.template) >= 0.98


def test_a_negative_search_distance_finds_the_hairpin_without_bound(request, tmp_path):
    descriptor, config = configured(request, tmp_path, "hmm-2d", {"hairpin_splitter.max_polyt_search_distance_time": -1})
    reads = hairpin_sim.simulate_reads(readsim.make_model(5, seed=11), 2, 500, seed=12)
    run = run_reads(brennvik.Brennvik(descriptor, config, 0), reads, 0)
    for read in reads:
        assert run.results[read.read_id]["hairpin_splitter_summary"]["hairpin_found"]
        assert readsim.identity(run.results[read.read_id]["basecall_2d_callback"]["sequence"], read.template) >= 0.98


# The read's 2D decode asks for some 50 GB (a band of about 7,000 x 7,000
# events for a 4,000-base read): in a child whose address space is capped a
# little above what it holds, so that the allocation fails also on a host
# that would grant and touch it.
TOO_LARGE = """
import json, sys
import brennvik
import hairpin_sim, readsim
from pipeline_helpers import address_space_capped, run_reads

caller = brennvik.Brennvik(sys.argv[1], sys.argv[2], 0)
reads = hairpin_sim.simulate_reads(readsim.make_model(5, seed=11), 1, 4000, seed=12)
with address_space_capped(2 << 30):
    run = run_reads(caller, reads, 0)
print(json.dumps(run.errors()[reads[0].read_id]["error_message"]))
"""


def test_a_2d_decode_too_large_to_allocate_fails_its_read_by_name(request, tmp_path):
    settings = {"basecaller_2d.band_size": 214748364, "basecaller_2d.chunksize": 214748364}
    descriptor, config = configured(request, tmp_path, "hmm-2d", settings)
    path = os.pathsep.join([os.path.dirname(brennvik.__file__), os.path.dirname(os.path.abspath(__file__)),
                            os.path.join(_ROOT, "tests", "sim")])
    done = subprocess.run([sys.executable, "-c", TOO_LARGE, descriptor, config], capture_output=True, text=True,
                          env=dict(os.environ, PYTHONPATH=path), timeout=600)
    assert done.returncode == 0, done.stderr[-2000:]
    error = json.loads(done.stdout)
    assert re.search(r"the 2D decode of a chunk of \d+ template and \d+ complement events needs \d+ band cells of "
                     r"1024 states, \d+ bytes, which could not be allocated; basecaller_2d.band_size = 214748364 and "
                     r"basecaller_2d.chunksize = 214748364 set the band's size.", error), error
