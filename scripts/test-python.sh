#!/usr/bin/env bash
# The Python package's tests, with Debian's Python and its pytest: each test in a forked process of
# its own, so that no test inherits another's pipelines or logger. Arguments go to pytest (test files,
# -k ...); without any, the whole suite. PELRO_LIBRARY, PELRO_SYNTH, PELRO_TRANSFORM and
# PELRO_BUILD_DIR name what to test (default: the build tree build/linux).
set -uo pipefail
cd "$(dirname "$0")/.."
export PYTHONPATH=python${PYTHONPATH:+:$PYTHONPATH}
export PYTHONDONTWRITEBYTECODE=1
if [[ $# -eq 0 ]]; then
    set -- tests/python
fi
# pytest's temporary folders in one of this run's own, removed when it ends: its numbered folders
# under the system's temporary folder are not pruned when many runs go at once, as ctest starts
# them, and a few gigabytes a suite stayed behind.
base=$(mktemp -d) || exit 1
trap 'rm -rf "$base"' EXIT
/usr/bin/python3 -m pytest -p no:cacheprovider --forked -q --basetemp="$base/pytest" "$@"
status=$?
# pytest's 5 is "no tests collected": a run that tested nothing is no pass.
if [[ $status -eq 5 ]]; then
    echo "test-python: pytest collected no tests from $*" >&2
    exit 1
fi
exit $status
