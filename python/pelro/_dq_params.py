"""The "key value" pairs of a "DQ_params.txt", for settings made in memory from a file's."""

from __future__ import annotations

import os

from ._cloud import PathLike

DQ_PARAMS_FILE = "DQ_params.txt"


def read_dq_params(path: PathLike) -> dict[str, int]:
    """The pairs of a "DQ_params.txt" (the file, or a side-file folder holding one) as a dict of
    key to integer, in the file's order, as written: what ``Transformer(dq_params=...)`` takes,
    so that ``{**pelro.read_dq_params(folder), "ShadowRegsDqKr": 14}`` is the folder's setting
    with one value changed. The pipeline checks the values when a Transformer takes them; this
    raises ValueError only where the text holds no "key integer" pair."""
    path = os.fspath(path)
    if os.path.isdir(path):
        path = os.path.join(path, DQ_PARAMS_FILE)
    with open(path, encoding="utf-8", errors="replace") as file:
        tokens = file.read().split()
    if len(tokens) % 2:
        raise ValueError("'%s': the key %r has no value" % (path, tokens[-1]))
    pairs = {}
    for key, value in zip(tokens[::2], tokens[1::2]):
        try:
            pairs[key] = int(value, 10)
        except ValueError:
            raise ValueError("'%s': the value %r of %s is no integer" % (path, value, key)) \
                from None
    return pairs
