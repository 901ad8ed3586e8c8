"""The Dask cluster a batch runs on, and its progress bar.

Without a client or a scheduler address a run starts a LocalCluster of worker processes on this
machine, spawned (a forked child cannot use a pipeline its parent has set up), one thread each,
and closes it at the end. A scheduler address ("tcp://host:8786") or a ``distributed.Client``
names a cluster that is already running; it is left running.
"""

import contextlib
import os
import sys

import dask
from distributed import Client, LocalCluster

# Cores each worker's pipeline gets on this machine: several small pipelines make more frames per
# second than one pipeline over every core (docs/batch-benchmark.md).
CORES_PER_WORKER = 2


def usable_cores():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def default_workers():
    """The worker count of a local cluster on this machine."""
    return max(1, usable_cores() // CORES_PER_WORKER)


def _pocl_threads(workers):
    # The device's worker threads per pipeline, so that the workers share the cores rather than
    # each starting one per core; one more than the cores, as the library picks for a confined
    # process.
    return str(max(1, usable_cores() // workers) + 1)


@contextlib.contextmanager
def connect(client=None, scheduler=None, workers=None):
    """A distributed.Client: `client` itself, one for `scheduler`, or a new local cluster's."""
    if client is not None:
        yield client
        return
    if scheduler is not None:
        with Client(scheduler) as connected:
            yield connected
        return
    workers = workers or default_workers()
    environment = {}
    if "POCL_MAX_PTHREAD_COUNT" not in os.environ:
        environment["POCL_MAX_PTHREAD_COUNT"] = _pocl_threads(workers)
    with dask.config.set({"distributed.worker.multiprocessing-method": "spawn"}):
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                               host="127.0.0.1", dashboard_address=None, env=environment,
                               silence_logs=40)
        try:
            with Client(cluster) as local:
                yield local
        finally:
            cluster.close()


class Progress:
    """A tqdm bar over frames on the error output, or nothing when quiet."""

    def __init__(self, total, description, quiet):
        self._bar = None
        if not quiet:
            from tqdm import tqdm

            self._bar = tqdm(total=total, desc=description, unit="frame", file=sys.stderr,
                             dynamic_ncols=True)

    def update(self, frames):
        if self._bar is not None:
            self._bar.update(frames)

    def close(self):
        if self._bar is not None:
            self._bar.close()
