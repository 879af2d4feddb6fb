#!/usr/bin/env bash
# Installs what the build needs (scripts/setup.sh only: not the tests' corpora), builds and
# installs the package into .venv-demo, then runs the main job: the documentation and licences
# of this system (/usr/share/doc, /usr/share/common-licenses) indexed with the `orvane` command
# and searched, then the tour of the native steps (examples/demo.py).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/dev_wheel.sh"
"$here/scripts/setup.sh"
wheel=$(build_dev_wheel "$here/dist")
venv="$here/.venv-demo"
install_in_venv "$venv" "$wheel"
orvane="$venv/bin/orvane"
index="$here/build/demo-index"

echo "== orvane index /usr/share/doc /usr/share/common-licenses --out $index"
"$orvane" index /usr/share/doc /usr/share/common-licenses --out "$index" || [ $? -eq 3 ]  # 3: some files failed
"$orvane" info "$index" | head -9
for query in "no warranty for the program" "how do I configure the locale" "public key certificate"; do
  echo "== orvane search $index \"$query\" -k 3"
  "$orvane" search "$index" "$query" -k 3
done

cd "$here/examples"
"$venv/bin/python" demo.py
