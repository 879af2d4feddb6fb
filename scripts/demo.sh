#!/usr/bin/env bash
# Builds and installs the package into .venv-demo, then runs the end-to-end demo.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
rm -rf "$here/dist"
python3 -m pip wheel --no-deps --no-build-isolation -q -w "$here/dist" "$here"
venv="$here/.venv-demo"
[ -x "$venv/bin/python" ] || python3 -m venv "$venv"
"$venv/bin/python" -m pip install -q --disable-pip-version-check --no-deps --force-reinstall "$here"/dist/orvane-*.whl
cd "$here/examples"
"$venv/bin/python" demo.py
