#!/usr/bin/env bash
# Builds the wheel, installs it into a fresh virtual environment and runs the tests against the
# installed package (never the source tree).
#   PYTHON=python3.12   interpreter for the virtual environment (default: python3)
#   ORVANE_WHEEL=path   test this wheel instead of building one
#   ORVANE_VENV=dir     where to create the environment (default: .venv-test)
#   ORVANE_PRELOAD=libs sanitizer runtimes to preload into the test process (sanitizer builds)
#   ORVANE_TEST_RAY=0   do not install Ray (its tests are then skipped)
# Extra arguments go to pytest.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
"$here/scripts/setup.sh"

python=${PYTHON:-python3}
wheel=${ORVANE_WHEEL:-}
if [ -z "$wheel" ]; then
  rm -rf "$here/dist"
  python3 -m pip wheel --no-deps --no-build-isolation -q -w "$here/dist" "$here"
  wheel=$(ls "$here"/dist/orvane-*.whl)
fi

venv=${ORVANE_VENV:-$here/.venv-test}
rm -rf "$venv"
"$python" -m venv "$venv"
"$venv/bin/python" -m pip install -q --disable-pip-version-check -r "$here/scripts/requirements-test.txt"
# The wheel with its extras' dependencies (the progress bar, and Ray unless ORVANE_TEST_RAY=0:
# without it the Ray runner's tests are skipped), then the wheel itself afresh.
extras=cli
[ "${ORVANE_TEST_RAY:-1}" = 0 ] || extras=cli,ray
"$venv/bin/python" -m pip install -q --disable-pip-version-check "$wheel[$extras]"
"$venv/bin/python" -m pip install -q --disable-pip-version-check --no-deps --force-reinstall "$wheel"

# Run from tests/ so that the source folder orvane/ cannot shadow the installed package.
cd "$here/tests"
runner=()
capture=()
if [ -n "${ORVANE_PRELOAD:-}" ]; then
  runner=(env LD_PRELOAD="$ORVANE_PRELOAD" ASAN_OPTIONS=detect_leaks=0
          UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ORVANE_SANITIZED=1)
  # Capture only Python-level output, so that a sanitizer report written to the process's
  # stderr reaches the log even when it ends the process.
  capture=(--capture=sys)
fi
set +e
"${runner[@]}" "$venv/bin/python" -m pytest -q -p no:cacheprovider "${capture[@]}" --rootdir "$here" -c "$here/pyproject.toml" "$@" .
status=$?
set -e
# pytest's 5 means no test ran: that is a failure too.
[ $status -eq 5 ] && echo "no tests were collected" >&2
exit $status
