"""How far results lie from their ground truth: the comparison of ``pelro-transform --compare``.

Over the pixels where the truth has a value (not 0), how many the result keeps and the error of
those it keeps. A word of 65535 says only "this far or farther": result pixels saturated at it and
truth pixels clipped to it are counted apart and left out of the error. Comparisons add up (frames,
recordings) before the error is taken, so that the error of several frames is that of all their
pixels. The counting, the errors and the summary line are the tool's own, from the writer library
(_writers.py); a Comparison carries its sums as plain numbers, from worker to client.
"""

from . import _writers

# The columns of a comparison in tables, in order: name -> what it is. Each is a field of the
# library's figures or sums.
COLUMNS = {
    "rms_mm": "rms error of the measured pixels, mm",
    "worst_mm": "largest error, mm",
    "mean_mm": "mean signed error (result - truth), mm",
    "kept": "pixels with a true value that the result keeps",
    "truth_pixels": "pixels with a true value",
    "kept_percent": "kept / truth_pixels, %",
    "saturated": "result 65535 where the truth is below it (left out of the error)",
    "clipped": "truth 65535 (left out of the error)",
    "invented": "values where the truth has none",
    "measured": "kept pixels the error is taken over",
}

_SUM_FIELDS = tuple(name for name, _ in _writers.ComparisonSums._fields_)
_FIGURE_FIELDS = tuple(name for name, _ in _writers.Figures._fields_)


class Comparison:
    """Counts and error sums of results against truths, in counts of the depth word: the
    attributes ``truth_pixels``, ``kept``, ``invented``, ``saturated``, ``clipped``,
    ``measured``, ``worst``, ``sum``, ``sum_of_squares``."""

    def __init__(self):
        self._sums = _writers.ComparisonSums()

    def __getattr__(self, name):
        if name in _SUM_FIELDS:
            return getattr(self._sums, name)
        raise AttributeError(name)

    # Sent between processes as its numbers; the ctypes struct stays in each.
    def __getstate__(self):
        return tuple(getattr(self._sums, name) for name in _SUM_FIELDS)

    def __setstate__(self, state):
        self._sums = _writers.ComparisonSums(*state)

    def add(self, result, truth):
        """Adds one result frame and its truth (arrays of the same shape, uint16)."""
        _writers.compare(self._sums, result, truth)
        return self

    def __iadd__(self, other):
        _writers.add_comparison(self._sums, other._sums)
        return self

    def _figures(self, unit_mm):
        return _writers.comparison_figures(self._sums, unit_mm)

    def rms(self):
        """rms error of the measured pixels, in counts."""
        return self._figures(1.0).rms_mm

    def mean(self):
        """Mean signed error (result - truth) of the measured pixels, in counts."""
        return self._figures(1.0).mean_mm

    def summary(self, unit_mm):
        """The line ``pelro-transform --compare`` prints after "compared with TRUTH: "."""
        return _writers.comparison_summary(self._sums, unit_mm)

    def columns(self, unit_mm):
        """The values of COLUMNS, errors in millimetres (`unit_mm` per count)."""
        figures = self._figures(unit_mm)
        values = {name: getattr(figures, name) for name in _FIGURE_FIELDS}
        values.update((name, getattr(self._sums, name)) for name in _SUM_FIELDS)
        return {name: values[name] for name in COLUMNS}
