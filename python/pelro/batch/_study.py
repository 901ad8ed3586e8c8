"""pelro.batch.study: which DQ parameters give the least error on recordings with known truth."""

import csv
import dataclasses
import itertools
import os
from typing import Dict, List, Mapping, Optional, Sequence, Union

from distributed import as_completed

import pelro
from pelro import _frames
from pelro._dq_params import DQ_PARAMS_FILE
from pelro._transformer import _dq_params_text
from pelro import _types

from . import _cluster
from . import _compare
from . import _pipelines
from . import _files
from . import _recordings
from . import _worker

PathLike = Union[str, os.PathLike]

# The name of the rows that pool every recording of a setting.
ALL_RECORDINGS = "all"
# What the best setting is chosen by: the pooled error of the measured pixels.
SCORES = ("rms_mm", "worst_mm")


@dataclasses.dataclass
class Study:
    """The outcome of a study: a table, the side files' own setting, the best setting."""

    grid_keys: List[str]
    rows: List[dict]  # one per setting and recording, and one per setting for "all"
    baseline: dict  # the pooled row of the side files' own setting
    best: Optional[dict]  # the pooled row of the best setting (None when none ran)
    score: str
    dq_params: Dict[str, Dict[str, int]]  # setting -> the full DQ parameters of it, per folder

    def pooled(self):
        """The rows over all recordings, one per setting, the baseline first."""
        return [row for row in self.rows if row["recording"] == ALL_RECORDINGS]

    def to_csv(self, path):
        """Writes the table as CSV (one header line), whole or not at all."""
        import io

        text = io.StringIO()
        writer = csv.DictWriter(text, fieldnames=list(self.rows[0]), lineterminator="\n")
        writer.writeheader()
        writer.writerows(self.rows)
        _replace(path, text.getvalue().encode("utf-8"))

    def plot(self, path):
        """Writes a PNG: the error against each varied parameter, the best over the others'
        values, pooled and per recording, with the side files' own setting as a line."""
        import matplotlib

        matplotlib.use("Agg")
        from matplotlib import pyplot

        keys = self.grid_keys
        figure, axes = pyplot.subplots(1, len(keys), figsize=(4.2 * len(keys), 3.6),
                                       squeeze=False)
        recordings = sorted({row["recording"] for row in self.rows} - {ALL_RECORDINGS})
        for axis, key in zip(axes[0], keys):
            for name in [ALL_RECORDINGS] + recordings:
                curve = {}
                for row in self.rows:
                    if row["recording"] == name and row["setting"] != "side files" and \
                            row["error"] == "":
                        value = row[key]
                        curve[value] = min(curve.get(value, float("inf")), row[self.score])
                if curve:
                    values = sorted(curve)
                    style = dict(linewidth=2.2, color="black") if name == ALL_RECORDINGS else {}
                    axis.plot(values, [curve[value] for value in values], marker="o",
                              label=name, **style)
            axis.set_xticks(sorted({row[key] for row in self.rows}))
            if self.baseline["error"] == "":
                axis.axhline(self.baseline[self.score], linestyle="--", color="grey",
                             label="side files' own")
            axis.set_xlabel(key)
            axis.set_ylabel(self.score.replace("_mm", "") + " error, mm (best over the others)")
            axis.grid(True, alpha=0.3)
        axes[0][0].legend(fontsize="small")
        figure.tight_layout()
        import io

        image = io.BytesIO()
        figure.savefig(image, format="png", dpi=100)
        pyplot.close(figure)
        _replace(path, image.getvalue())

    def write_dq_params(self, path, folder=None):
        """Writes the best setting as a "DQ_params.txt" (for the side files of `folder`, by
        default the first recording's)."""
        if self.best is None:
            raise ValueError("no setting of the study ran without an error")
        params = self.dq_params[self.best["setting"]]
        params = params[folder] if folder is not None else next(iter(params.values()))
        _replace(path, _dq_params_text(params).encode("utf-8"))


def _replace(path, data):
    _files.write_whole(os.path.abspath(os.fspath(path)), [data], replace=True)


def _settings(grid):
    keys = list(grid)
    for key, values in grid.items():
        if isinstance(values, (int, str)) or not len(values):
            raise ValueError("the grid's %s must be a list of values" % key)
    return keys, [dict(zip(keys, values)) for values in itertools.product(*grid.values())]


def _recording_names(paths):
    """Short names of the recordings for the table: their file names without extension, or their
    paths below the folder they share where the file names alone would be ambiguous."""
    names = [_recordings.result_name(path) for path in paths]
    if len(set(names)) == len(names):
        return names
    common = os.path.commonpath([os.path.dirname(path) for path in paths])
    return [os.path.splitext(os.path.relpath(path, common))[0] for path in paths]


def _label(setting):
    return " ".join("%s=%d" % item for item in setting.items())


def study(recordings: Sequence[PathLike], truths: Sequence[PathLike],
          side_files: Union[PathLike, Sequence[PathLike]], grid: Mapping[str, Sequence[int]],
          target="z-dq", width: int = 640, height: int = 480, client=None, *,
          scheduler: Optional[str] = None, workers: Optional[int] = None, score: str = "rms_mm",
          unit_mm: float = 0.1, quiet: bool = False) -> Study:
    """Filters every recording with every setting of `grid` and compares it with its truth.

    ``recordings`` are raw files of raw frames, ``truths`` raw files of the true depth words of
    the same frames (as ``pelro-synth`` writes them: "truth_z.raw" for Z targets,
    "truth_range.raw" for range), ``side_files`` one folder for all or one per recording.
    ``grid`` maps DQ keys of "DQ_params.txt" to the values to try; a setting is one value for
    each, the other keys stay as the side files have them. The settings reach the pipelines in
    memory, no files are written for them. The side files' own setting is run too ("side
    files" in the table).

    The comparison is that of ``pelro-transform --compare``: pixels with a true value kept, the
    rms, worst and mean error of the kept ones in millimetres (``unit_mm`` per count), pixels
    saturated at 65535 or clipped in the truth counted apart. The best setting has the least
    ``score`` ("rms_mm" or "worst_mm") pooled over all recordings among the settings that keep
    at least as many pixels as the side files' own; a setting the pipeline refuses gets its
    error in the table. Returns a Study (``rows``, ``to_csv``, ``plot``, ``write_dq_params``).
    """
    width = _frames.frame_dimension("width", width)
    height = _frames.frame_dimension("height", height)
    target_code = _types.target_code(target)
    if score not in SCORES:
        raise ValueError("score must be one of %s, not %r" % (", ".join(SCORES), score))
    recordings = [os.path.abspath(os.fspath(path)) for path in recordings]
    truths = [os.path.abspath(os.fspath(path)) for path in truths]
    if len(truths) != len(recordings):
        raise ValueError("%d truths for %d recordings: give one truth file per recording"
                         % (len(truths), len(recordings)))
    if not recordings:
        raise ValueError("no recordings to study")
    if isinstance(side_files, (str, os.PathLike)):
        folders = [os.path.abspath(os.fspath(side_files))] * len(recordings)
    else:
        folders = [os.path.abspath(os.fspath(folder)) for folder in side_files]
    own = {folder: pelro.read_dq_params(folder) for folder in set(folders)}
    keys, settings = _settings(grid)
    for key in keys:
        for folder, params in own.items():
            if key not in params:
                raise ValueError("'%s' is no key of '%s' (its keys: %s)" % (
                    key, os.path.join(folder, DQ_PARAMS_FILE), ", ".join(params)))
    frames = []
    for recording, truth in zip(recordings, truths):
        count = _recordings.find(recording, width, height, os.curdir, None, None).frames
        truth_count = _recordings.find(truth, width, height, os.curdir, None, None).frames
        if os.path.isdir(recording) or count != truth_count:
            raise ValueError("'%s' needs a raw file and a truth of as many frames ('%s' holds %d,"
                             " '%s' %d)" % (recording, recording, count, truth, truth_count))
        frames.append(count)

    names = _recording_names(recordings)
    runs = [("side files", {})] + [(_label(setting), setting) for setting in settings]
    dq_params = {label: {folder: {**params, **setting} for folder, params in own.items()}
                 for label, setting in runs}
    results = {}
    with _cluster.connect(client, scheduler, workers) as connected:
        futures = {}
        for label, setting in runs:
            for number, (recording, truth) in enumerate(zip(recordings, truths)):
                params = dq_params[label][folders[number]]
                spec = _pipelines.PipelineSpec(width, height, target_code, folders[number],
                                            dq_params=tuple(params.items()), unit_mm=unit_mm)
                future = connected.submit(_worker.compare_recording, spec, recording, truth,
                                          frames[number], pure=False)
                futures[future] = (label, number)
        progress = _cluster.Progress(sum(frames) * len(runs), "pelro-batch study", quiet)
        try:
            for future in as_completed(list(futures)):
                label, number = futures[future]
                try:
                    results[label, number] = future.result()
                except Exception as error:
                    results[label, number] = _worker.describe(error)
                progress.update(frames[number])
        finally:
            progress.close()

    rows = []
    for label, setting in runs:
        values = {key: setting.get(key, own[folders[0]][key]) for key in keys}
        pooled = _compare.Comparison()
        errors = []
        for number, name in enumerate(names):
            outcome = results[label, number]
            row = {"setting": label, **values, "recording": name}
            if isinstance(outcome, str):
                errors.append(outcome)
                row.update({column: "" for column in _compare.COLUMNS}, error=outcome)
            else:
                pooled += outcome
                row.update(outcome.columns(unit_mm), error="")
            rows.append(row)
        row = {"setting": label, **values, "recording": ALL_RECORDINGS}
        if errors:
            row.update({column: "" for column in _compare.COLUMNS}, error=errors[0])
        else:
            row.update(pooled.columns(unit_mm), error="")
        rows.append(row)
    pooled_rows = [row for row in rows if row["recording"] == ALL_RECORDINGS]
    baseline = pooled_rows[0]
    candidates = [row for row in pooled_rows[1:] if row["error"] == ""
                  and (baseline["error"] != "" or row["kept"] >= baseline["kept"])]
    best = min(candidates, key=lambda row: row[score]) if candidates else None
    return Study(keys, rows, baseline, best, score, dq_params)
