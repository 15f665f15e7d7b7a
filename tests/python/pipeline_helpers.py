"""Small pipelines and reads shared by the tests."""
import contextlib
import json
import os
import resource
import time

EXAMPLES = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "examples")


def example_descriptor(road):
    """The descriptor file of an example road ("hmm_1d", "nn_raw", ...)."""
    return os.path.join(EXAMPLES, road + ".jsn")


def echo_descriptor():
    """A read slicer that passes every read on unchanged (no slice length) to
    the two self-test callbacks, whose aggregators copy a few fields verbatim:
    module1_summary keeps "str_len", module2_output "final_value" and
    "final_string"."""
    callbacks = [
        {"link_name": "accept_sliced_read", "source": "slicer", "callback_name": "module1_summary"},
        {"link_name": "accept_sliced_read", "source": "slicer", "callback_name": "module2_output"},
    ]
    return json.dumps({
        "nodes": {"slicer": "read_slicer"},
        "entry": {"node": "slicer", "method": "accept_entire_read"},
        "links": [],
        "callbacks": callbacks,
    })


# A 2D node without 1D callers, which loads its own networks (or k-mer
# tables) from the settings of its own section, calling 1D-squared pairs.
TWOD_ALONE = json.dumps({
    "nodes": {"prepare_1dsq": "prepare_1dsq", "basecaller_2d": "basecaller_2d"},
    "entry": {"node": "prepare_1dsq", "method": "accept_paired_reads"},
    "links": [{"name": "notify_2d", "source": "prepare_1dsq", "destination": "basecaller_2d", "method": "confirm_2d"}] +
             [{"name": "accept_%s_fastq" % s, "source": "prepare_1dsq", "destination": "basecaller_2d",
               "method": "accept_basecall"} for s in ("template", "complement")],
    "callbacks": [{"link_name": "accept_2d_call", "source": "basecaller_2d", "callback_name": "basecall_2d_callback"}]})


def fields_refusal(where, node, module_type, fields, method, kind, origin, instead, state=""):
    """The refusal of a link or the entry whose blocks lack fields a node
    reads of every block it takes."""
    return ("%s: node '%s' (module type '%s') reads %s of every block it takes on method '%s'%s, and these blocks, of "
            "kind '%s' from %s, carry none, so every read would fail there. %s" % (
                where, node, module_type, fields, method, state, kind, origin, instead))


def no_summary_warning(callback_name, link_name, node, gives=None):
    """What get_warnings() says of a callback whose name gives no summary, on
    an output that gives the summaries `gives` (quoted and sorted)."""
    return ("Callback '%s' on link '%s' of node '%s' gives no summary: its name is not in the summary table, so what "
            "it takes comes back in no record. %s" % (callback_name, link_name, node, "This output gives %s." % gives
                                                      if gives else "This output gives no summary."))


def make_read(read_id="r1", **fields):
    """A read dict with every field the echo pipeline's aggregators copy."""
    read = {"data_id": "d-" + read_id, "read_id": read_id, "start_time": 0, "read_start_time": 0,
            "str_len": 0, "final_value": 0, "final_string": ""}
    read.update(fields)
    return read


def harvest(caller, *read_ids, timeout=10.0):
    """get_results() of a caller with workers, collected until every read of
    `read_ids` has come back (with its summaries or its error record)."""
    results = {}
    deadline = time.monotonic() + timeout
    while not set(read_ids) <= set(results):
        assert time.monotonic() < deadline, "%r did not all come back: %r" % (read_ids, results)
        results.update(caller.get_results())
        time.sleep(0.002)
    return results


class Run:
    """What a run of reads gave back."""

    def __init__(self):
        self.results = {}   # read id -> record
        self.returned = []  # read ids, once per time a read came back
        self.raised = {}    # read id -> text of what pass_data raised for it
        self.failures = []  # the record of the read "error" of each harvest with failed jobs

    def counts(self):
        counts = {}
        for read_id in self.returned:
            counts[read_id] = counts.get(read_id, 0) + 1
        return counts

    def errors(self):
        """read id -> {"data_id", "error_message"} of every read that failed:
        its own error record, or what pass_data raised for a read that was
        refused and so never came back."""
        errors = {read_id: {"data_id": None, "error_message": text} for read_id, text in self.raised.items()}
        for read_id, record in self.results.items():
            if "error" in record:
                errors[read_id] = record["error"]
        return errors


def run_reads(caller, reads, workers, timeout=300.0):
    """The README's loop: passes read dicts (or simulated reads) whenever a
    worker is ready, keeping what pass_data raises, and harvests until every
    worker is idle; then ends the stream and harvests once more. Without
    workers a read that raised is harvested before the next is passed."""
    run = Run()

    def take(harvest):
        failure = harvest.pop("error", None)
        if failure is not None:
            run.failures.append(failure["error"])
        run.returned.extend(harvest)
        run.results.update(harvest)

    pending = [read.as_dict() if hasattr(read, "as_dict") else read for read in reversed(reads)]
    deadline = time.monotonic() + timeout
    while pending or caller.workers_ready() < max(workers, 1):
        assert time.monotonic() < deadline, "reads did not come back: %r" % sorted(run.results)
        if pending and caller.workers_ready() > 0:
            read = pending.pop()
            try:
                caller.pass_data(read)
            except Exception as error:
                run.raised[read.get("read_id")] = str(error)
            continue
        harvest = caller.get_results()
        empty = not harvest
        take(harvest)
        if workers and empty:
            time.sleep(0.001)
    caller.finish_all_jobs()
    take(caller.get_results())
    return run


def run_unthreaded(caller, reads):
    """Every summary of simulated reads passed to a caller without workers,
    by read id; no read may raise."""
    run = run_reads(caller, reads, 0)
    assert not run.raised, run.raised
    return run.results


@contextlib.contextmanager
def address_space_capped(room):
    """Caps the process's address space `room` bytes above what it holds (a
    new thread's stack takes 8 MiB), for a child process to try what runs out
    of memory; the limit is lifted again on leaving."""
    with open("/proc/self/status") as status:
        held = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize"))
    limits = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (held + room, limits[1]))
    try:
        yield
    finally:
        resource.setrlimit(resource.RLIMIT_AS, limits)
