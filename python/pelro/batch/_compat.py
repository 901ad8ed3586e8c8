"""The pelro calls the workers make, in one place.

PipelineSpec names a pipeline; open_pipeline makes it, transform runs one frame and gives the
frame's report, cloud back-projects a result.
"""

import dataclasses
import os
import shutil
import tempfile
from typing import Optional, Tuple

import numpy as np

import pelro
from pelro import _types


@dataclasses.dataclass(frozen=True)
class PipelineSpec:
    width: int
    height: int
    target: int
    side_files: str
    dq_params: Optional[Tuple[Tuple[str, int], ...]] = None  # in place of "DQ_params.txt"
    allow_empty: bool = False
    source: int = 4
    unit_mm: float = 0.1

    def key(self):
        return dataclasses.astuple(self)


@dataclasses.dataclass(frozen=True)
class _Report:
    valid_input: int
    valid_output: int
    saturated: int
    empty: bool


class _Pipeline:
    def __init__(self, transformer, folder=None):
        self.transformer = transformer
        self.folder = folder  # a side-file folder of its own, removed on close


def _valid_input(source, frame):
    if source in (0, 1):
        return int(np.count_nonzero(frame))
    if source == 6:
        return int(np.count_nonzero(((frame >> 10) & 7) < 7))
    return int(np.count_nonzero((frame >> 10) < 7))


def open_pipeline(spec):
    folder = None
    side_files = spec.side_files
    if spec.dq_params is not None:
        folder = tempfile.mkdtemp(prefix="pelro-batch-")
        coefficients = _types.coefficient_file(spec.target)
        if coefficients:
            shutil.copyfile(os.path.join(spec.side_files, coefficients),
                            os.path.join(folder, coefficients))
        with open(os.path.join(folder, "DQ_params.txt"), "w") as file:
            file.write("".join("%s %d\n" % item for item in spec.dq_params))
        side_files = folder
    try:
        transformer = pelro.Transformer(spec.width, spec.height, spec.target, side_files)
    except BaseException:
        if folder:
            shutil.rmtree(folder, ignore_errors=True)
        raise
    return _Pipeline(transformer, folder)


def close_pipeline(pipeline):
    if pipeline.folder:
        shutil.rmtree(pipeline.folder, ignore_errors=True)


def transform(pipeline, frame, spec):
    depth = pipeline.transformer.transform(frame, spec.source)
    valid_output = int(np.count_nonzero((depth != 0) & (depth != 65535)))
    saturated = int(np.count_nonzero(depth == 65535))
    valid_input = _valid_input(spec.source, frame)
    report = _Report(valid_input, valid_output, saturated, valid_input > 0 and valid_output == 0)
    if report.empty and not spec.allow_empty:
        raise pelro.Error(0, "the result of a frame with %d valid pixels is empty" % valid_input)
    return depth, report


def cloud(pipeline, depth, spec, organised):
    return pipeline.transformer.point_cloud(depth, organized=organised, unit_mm=spec.unit_mm)


def read_dq_params(path):
    if os.path.isdir(path):
        path = os.path.join(path, "DQ_params.txt")
    with open(path) as file:
        words = file.read().split()
    return {key: int(value) for key, value in zip(words[0::2], words[1::2])}


def version():
    return pelro.__version__
