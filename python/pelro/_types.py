"""The library's source, target and result codes, by the names of the command-line tool.

The codes are those of the public headers (``PelroSourceType``, ``PelroTargetType``,
``PelroResult`` and ``PelroPipelineResult``); each name is its header constant without the prefix, in lower case with "-" for
"_" (``PELRO_TARGET_Z_DQ`` is "z-dq"), which is also what ``pelro-transform`` accepts. Codes that
the library handles like another one (source 1 and 5, targets 2, 3, 7, 8) have no name and are
taken as codes only. The test suite checks these tables against the header and the tool.
"""

import operator

# What the input frame holds.
SOURCE_TYPES = {"range": 0, "raw": 4, "decoded": 6}
SOURCE_CODES = (0, 1, 4, 5, 6)

# What the output frame holds.
TARGET_TYPES = {"range": 0, "z": 1, "column": 4, "range-dq": 5, "z-dq": 6}
TARGET_CODES = tuple(range(9))
# The calibration file the initialisation reads for each target type; the column target reads none.
_RANGE_TARGETS = (0, 2, 5, 7)
_Z_TARGETS = (1, 3, 6, 8)

# Result codes: those of the public header's PelroResult, then those that pelro.h adds
# (PelroPipelineResult).
RESULT_NAMES = {
    0: "etSuccess",
    1: "etNullArgument",
    2: "etFailure",
    3: "etUnsupportedTarget",
    4: "etFileNotFound",
    5: "etTargetTypeEconsist",
    6: "etInvalidSideFile",
    7: "etWrongProcess",
}


def _code_of(kind, value, names, codes):
    """The code of a type given by name or by code; ValueError or TypeError for anything else."""
    choices = "%s or a code %s" % (", ".join(names), ", ".join(str(code) for code in codes))
    if isinstance(value, str):
        if value in names:
            return names[value]
        raise ValueError("unknown %s type %r; choose %s" % (kind, value, choices))
    if isinstance(value, bool):
        raise TypeError("%s type must be a name or an integer code, not a bool" % kind)
    try:
        code = operator.index(value)
    except TypeError:
        raise TypeError(
            "%s type must be a name or an integer code, not %s" % (kind, type(value).__name__)
        ) from None
    if code not in codes:
        raise ValueError("unknown %s type code %d; choose %s" % (kind, code, choices))
    return code


def source_code(source):
    """The code of a source type: "raw", "decoded", "range" or one of the codes 0, 1, 4, 5, 6."""
    return _code_of("source", source, SOURCE_TYPES, SOURCE_CODES)


def target_code(target):
    """The code of a target type: "column", "range", "z", "range-dq", "z-dq" or a code 0 to 8."""
    return _code_of("target", target, TARGET_TYPES, TARGET_CODES)


def label(code, names):
    """ "z-dq (6)", or "code 8" for a code without a name, as the tool prints it."""
    for name, named_code in names.items():
        if named_code == code:
            return "%s (%d)" % (name, code)
    return "code %d" % code


def coefficient_file(target):
    """ "Rcoef.bin" for the range targets, "Zcoef.bin" for the Z targets, None for "column"."""
    if target in _RANGE_TARGETS:
        return "Rcoef.bin"
    if target in _Z_TARGETS:
        return "Zcoef.bin"
    return None


def is_z_target(target):
    """True for the targets whose words are Z (depth along the optical axis), not range."""
    return target in _Z_TARGETS


def result_name(result):
    """ "etFileNotFound (4)", or "unknown result 9"."""
    if result in RESULT_NAMES:
        return "%s (%d)" % (RESULT_NAMES[result], result)
    return "unknown result %d" % result
