"""How far results lie from their ground truth: the comparison of ``pelro-transform --compare``.

Over the pixels where the truth has a value (not 0), how many the result keeps and the error of
those it keeps. A word of 65535 says only "this far or farther": result pixels saturated at it and
truth pixels clipped to it are counted apart and left out of the error. Comparisons add up (frames,
recordings) before the error is taken, so that the error of several frames is that of all their
pixels.
"""

import math

import numpy as np

_TOP_OF_WORD = 65535

# The columns of a comparison in tables, in order: name -> what it is.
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


class Comparison:
    """Counts and error sums of results against truths, in counts of the depth word."""

    def __init__(self):
        self.truth_pixels = 0
        self.kept = 0
        self.invented = 0
        self.saturated = 0
        self.clipped = 0
        self.measured = 0
        self.worst = 0.0
        self.total = 0.0
        self.total_of_squares = 0.0

    def add(self, result, truth):
        """Adds one result frame and its truth (arrays of the same shape, uint16)."""
        result = np.asarray(result).ravel()
        truth = np.asarray(truth).ravel()
        has_truth = truth != 0
        kept = has_truth & (result != 0)
        clipped = kept & (truth == _TOP_OF_WORD)
        saturated = kept & ~clipped & (result == _TOP_OF_WORD)
        measured = kept & ~clipped & ~saturated
        self.truth_pixels += int(np.count_nonzero(has_truth))
        self.invented += int(np.count_nonzero(~has_truth & (result != 0)))
        self.kept += int(np.count_nonzero(kept))
        self.clipped += int(np.count_nonzero(clipped))
        self.saturated += int(np.count_nonzero(saturated))
        self.measured += int(np.count_nonzero(measured))
        error = result[measured].astype(np.float64) - truth[measured].astype(np.float64)
        if error.size:
            self.worst = max(self.worst, float(np.abs(error).max()))
            self.total += float(error.sum())
            self.total_of_squares += float(np.dot(error, error))
        return self

    def __iadd__(self, other):
        for name in ("truth_pixels", "kept", "invented", "saturated", "clipped", "measured",
                     "total", "total_of_squares"):
            setattr(self, name, getattr(self, name) + getattr(other, name))
        self.worst = max(self.worst, other.worst)
        return self

    def rms(self):
        return math.sqrt(self.total_of_squares / self.measured) if self.measured else 0.0

    def mean(self):
        return self.total / self.measured if self.measured else 0.0

    def columns(self, unit_mm):
        """The values of COLUMNS, errors in millimetres (`unit_mm` per count)."""
        values = {
            "rms_mm": self.rms() * unit_mm,
            "worst_mm": self.worst * unit_mm,
            "mean_mm": self.mean() * unit_mm,
            "kept": self.kept,
            "truth_pixels": self.truth_pixels,
            "kept_percent": 100.0 * self.kept / self.truth_pixels if self.truth_pixels else 0.0,
            "saturated": self.saturated,
            "clipped": self.clipped,
            "invented": self.invented,
            "measured": self.measured,
        }
        return {name: values[name] for name in COLUMNS}
