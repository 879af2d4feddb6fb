#!/usr/bin/env bash
# Installs what the build and the tests need (scripts/setup.sh, scripts/setup_tests.sh), builds
# the wheel, installs it into a fresh virtual environment and runs the tests against the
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
source "$here/scripts/dev_wheel.sh"
"$here/scripts/setup.sh"
"$here/scripts/setup_tests.sh"

wheel=${ORVANE_WHEEL:-}
[ -n "$wheel" ] || wheel=$(build_dev_wheel "$here/dist")

venv=${ORVANE_VENV:-$here/.venv-test}
rm -rf "$venv"
# The test requirements and the wheel's extras' dependencies (the progress bar, and Ray unless
# ORVANE_TEST_RAY=0: without it the Ray runner's tests are skipped), then the wheel itself.
extras=cli
[ "${ORVANE_TEST_RAY:-1}" = 0 ] || extras=cli,ray
install_in_venv "$venv" "$wheel" -r "$here/scripts/requirements-test.txt" "$wheel[$extras]"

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
