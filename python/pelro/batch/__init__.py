"""pelro.batch: many recordings, and studies of the DQ parameters, on a Dask cluster.

- ``process(recordings, side_files, target, out_dir, width, height, client=None, ...)`` runs
  recordings (raw files, or folders of ``*.raw`` files) through the pipeline and writes the same
  result files as ``pelro-transform`` (raw or PNG, PLY or PCD clouds), each whole under its final
  name; a rerun skips what is there. Returns a RecordingSummary per recording. PNG files and
  clouds come from the tools' writer library (libpelro_writers, see _writers.py).
- ``study(recordings, truths, side_files, grid, ...)`` filters recordings of scenes with known
  truth with every setting of a grid of DQ parameters and compares them with the truth as
  ``pelro-transform --compare`` does. Returns a Study: ``rows``, ``to_csv``, ``plot`` (PNG),
  ``write_dq_params`` (the best setting as a "DQ_params.txt").

Both run on a ``distributed.Client`` given as ``client``, on the cluster whose scheduler is at
``scheduler="tcp://host:8786"``, or else on a local cluster of ``workers`` spawned worker
processes (by default one per usable core). On a cluster every worker must see the
recordings, the side files and the output folder under the same paths. The command line is
``python3 -m pelro.batch process|study ...`` (installed as ``pelro-batch``).
"""

from ._cluster import default_workers
from ._process import RecordingSummary, process
from ._study import Study, study

__all__ = ["RecordingSummary", "Study", "default_workers", "process", "study"]
