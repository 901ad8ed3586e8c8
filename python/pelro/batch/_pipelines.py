"""The pipelines the workers run: what names one, and the pelro calls on it.

A PipelineSpec is picklable and travels with every task; the worker makes a pelro.Transformer of
it (a pipeline of its own) at the first task that needs one and keeps it.
"""

import dataclasses
from typing import Optional, Tuple

import pelro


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


def open_pipeline(spec):
    """A Transformer for `spec`; pelro.Error with the core's message when it refuses."""
    return pelro.Transformer(spec.width, spec.height, spec.target, spec.side_files,
                             dq_params=None if spec.dq_params is None else dict(spec.dq_params),
                             allow_empty=spec.allow_empty)


def close_pipeline(pipeline):
    pipeline.close()


def transform(pipeline, frame, spec):
    """(result, FrameReport) of one frame; pelro.EmptyResult unless `spec.allow_empty`."""
    return pipeline.transform(frame, spec.source, report=True)

