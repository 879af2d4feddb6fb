# Sourced by scripts/demo.sh, scripts/test.sh and .ci/run: from this checkout to a virtual
# environment with orvane installed.

orvane_checkout=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# build_dev_wheel OUT [pip wheel option...]: builds a wheel of the checkout against the system's
# shared libraries (a development wheel; scripts/build_wheel.sh makes the distributable one) into
# the emptied folder OUT, and prints its path. The build folder under build/ is kept, so a
# second build only compiles what changed.
build_dev_wheel() {
  local out=$1
  shift
  rm -rf "$out"
  python3 -m pip wheel --no-deps --no-build-isolation -q -w "$out" "$@" "$orvane_checkout" >&2 || return
  ls "$out"/orvane-*.whl
}

# install_in_venv VENV WHEEL [REQUIREMENT...]: creates the virtual environment VENV with $PYTHON
# (default python3) unless it exists, installs the requirements (pip install arguments, with
# their dependencies), then WHEEL itself afresh, so that a rebuilt wheel of the same version
# replaces the installed one.
install_in_venv() {
  local venv=$1 wheel=$2
  shift 2
  [ -x "$venv/bin/python" ] || "${PYTHON:-python3}" -m venv "$venv"
  [ $# -eq 0 ] || "$venv/bin/python" -m pip install -q --disable-pip-version-check "$@"
  "$venv/bin/python" -m pip install -q --disable-pip-version-check --no-deps --force-reinstall "$wheel"
}
