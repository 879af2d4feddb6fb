#!/usr/bin/env bash
# Checks the type stubs of an installed orvane against the module itself:
#   1. mypy's stubtest compares orvane/_native.pyi with what orvane._native registers at run time
#      (names, __all__, signatures, final classes);
#   2. mypy --strict checks the package's own Python modules (the collection tool, the command);
#   3. mypy --strict checks tests/support/typing_usage.py, typed calls as a user writes them (numpy arrays
#      included) plus calls the stubs must refuse.
# The interpreter must have orvane (the wheel), mypy and numpy installed, e.g. the test venv:
#   PYTHON=.venv-test/bin/python scripts/stubtest.sh      or      scripts/stubtest.sh .venv-test/bin/python
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
python=${1:-${PYTHON:-python3}}
# An absolute path (not resolved through symbolic links: a venv's python must keep its own).
case "$python" in
  */*) python="$(cd "$(dirname "$python")" && pwd)/$(basename "$python")" ;;
  *) python=$(command -v "$python") ;;
esac
"$python" -c "import mypy, numpy, tqdm" 2>/dev/null ||
  "$python" -m pip install -q --disable-pip-version-check mypy numpy tqdm types-tqdm

# Run outside the source tree, so that the folder orvane/ there cannot shadow the installed
# package, and keep mypy's cache out of the tree.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
cp "$here/tests/support/typing_usage.py" .
printf '[mypy]\n' > mypy.ini

echo "== stubtest orvane._native ($("$python" --version))"
"$python" -m mypy.stubtest --mypy-config-file mypy.ini orvane._native
echo "== mypy --strict orvane"
"$python" -m mypy --strict --no-incremental --config-file mypy.ini -p orvane
echo "== mypy --strict tests/support/typing_usage.py"
"$python" -m mypy --strict --no-incremental --config-file mypy.ini typing_usage.py
