#!/usr/bin/env bash
# Runs an aarch64 wheel on arm64 under user-mode emulation, on this x86-64 machine and without
# binfmt: Debian 12's arm64 Python 3.11, unpacked from the archive's packages into a root that
# holds only the interpreter and its libraries, runs as `qemu-aarch64-static -L root`. A virtual
# environment whose python starts it that way gets the arm64 wheels of the test requirements and
# the wheel with its cli extra; then the demo, the `orvane` command, and the tests that reach
# every function and file format of the module (the choice is below) run under emulation.
# The root and the requirements' wheels are cached outside the clone; each run unpacks a fresh
# root. Needs root (debootstrap) the first time.
#   scripts/check_aarch64_wheel.sh wheelhouse/orvane-*-manylinux_2_31_aarch64.whl
#   ORVANE_ROOT_CACHE=dir   where the arm64 root and the wheels are kept (default: /var/cache/orvane-ci)
# Extra arguments go to pytest.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
wheel=$(realpath "$1")
shift
cache=${ORVANE_ROOT_CACHE:-/var/cache/orvane-ci}
tarball="$cache/debian12-arm64-python3.11.tar"
requirements="$here/scripts/requirements-test.txt"
source "$here/scripts/apt_packages.sh"
install_missing_packages qemu-user-static debootstrap

timings=()
step_started=$SECONDS
step_done() { timings+=("$(printf '%-40s %5d s' "$1" $((SECONDS - step_started)))"); step_started=$SECONDS; }

if [ ! -f "$tarball" ]; then
  # The first archive the machine's apt sources name.
  mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -1)
  [ -n "$mirror" ] || mirror=$(sed -n 's/^deb \(\[[^]]*\] \)\?\([^ ]*\) .*/\2/p' /etc/apt/sources.list | head -1)
  mkdir -p "$cache"
  staging=$(mktemp -d "$cache/staging.XXXXXX")
  # --foreign: the first stage only downloads and unpacks, which needs no arm64 execution.
  debootstrap --foreign --arch=arm64 --variant=minbase --include=python3.11-minimal,libpython3.11-stdlib,libstdc++6 \
    bookworm "$staging" "$mirror" > "$cache/debootstrap-arm64.log" 2>&1 ||
    { tail -20 "$cache/debootstrap-arm64.log" >&2; rm -rf "$staging"; exit 1; }
  # The first stage unpacks the essential packages only; the rest (Python and the libraries it
  # loads) wait for a second stage, which would run arm64 programs: unpack them here instead.
  for package in $(cat "$staging/debootstrap/base"); do
    deb=$(awk -v package="$package" '$1 == package { print $2 }' "$staging/debootstrap/debpaths")
    dpkg-deb --fsys-tarfile "$staging$deb" | tar -C "$staging" --keep-directory-symlink -xf -
  done
  # Only the interpreter and its libraries: under `-L root` a path that exists in the root hides
  # the host's, and the tests read the host's /usr/share, /etc, /var/lib/dpkg and /tmp, and
  # run its programs.
  tar -C "$staging" -cf "$tarball.partial" lib usr/bin/python3.11 usr/lib/ld-linux-aarch64.so.1 \
    usr/lib/aarch64-linux-gnu usr/lib/python3.11 && mv "$tarball.partial" "$tarball"
  rm -rf "$staging"
fi
step_done "arm64 root"

# Every manylinux level that the root's glibc (2.36) runs: pip does not widen a --platform to
# the older levels that it includes.
platforms=(--platform manylinux2014_aarch64)
for glibc_minor in $(seq 17 36); do platforms+=(--platform "manylinux_2_${glibc_minor}_aarch64"); done
target=("${platforms[@]}" --only-binary=:all: --python-version 3.11 --implementation cp --abi cp311)
# The test requirements and the cli extra's progress bar (Ray is not needed: its tests stay on
# x86-64), as arm64 wheels, fetched again only when the requirements change.
extra_requirements=(tqdm)
wheels="$cache/aarch64-wheels-$({ cat "$requirements"; echo "${extra_requirements[@]}"; } | sha256sum | head -c 12)"
if [ ! -f "$wheels/complete" ]; then
  rm -rf "$cache"/aarch64-wheels-*
  mkdir -p "$wheels"
  {
    # jieba is published as a source archive only, in pure Python: its wheel is built here.
    python3 -m pip wheel -q --no-deps -w "$wheels" "$(grep -i '^jieba' "$requirements")" &&
      python3 -m pip download -q "${target[@]}" --find-links "$wheels" -d "$wheels" -r "$requirements" "${extra_requirements[@]}"
  } > "$cache/aarch64-wheels.log" 2>&1 || { tail -20 "$cache/aarch64-wheels.log" >&2; exit 1; }
  touch "$wheels/complete"
fi
step_done "arm64 wheels of the requirements"

work=$(mktemp -d /tmp/orvane-aarch64.XXXXXX)
trap 'rm -rf "$work"' EXIT
root="$work/root"
venv="$work/venv"
mkdir -p "$root" "$venv/bin" "$venv/lib/python3.11/site-packages"
tar -C "$root" -xf "$tarball"
# A virtual environment of the emulated interpreter, whose home is /usr/bin as the emulated
# programs see it. Its python starts the interpreter under qemu with argv[0] kept, so that
# sys.executable is this script and subprocesses of it are emulated too.
printf 'home = /usr/bin\ninclude-system-site-packages = false\nversion = 3.11.2\n' > "$venv/pyvenv.cfg"
printf '#!/bin/sh\nexec qemu-aarch64-static -L %s -0 "$0" %s/usr/bin/python3.11 "$@"\n' "$root" "$root" \
  > "$venv/bin/python3.11"
chmod +x "$venv/bin/python3.11"
ln -s python3.11 "$venv/bin/python3"
ln -s python3.11 "$venv/bin/python"
"$venv/bin/python" -c 'import platform, sys; print(sys.version.split()[0], platform.machine(), "under qemu")'
# The requirements are unpacked by the host's pip (bytecode compiled natively: half a minute,
# where pip under emulation takes over three); the wheel itself by pip under emulation, which
# checks its tags against the arm64 interpreter's.
python3 -m pip install -q --root-user-action=ignore --no-index --find-links "$wheels" "${target[@]}" \
  --target "$venv/lib/python3.11/site-packages" -r "$requirements" "${extra_requirements[@]}" > "$work/requirements.log" 2>&1 ||
  { tail -20 "$work/requirements.log" >&2; exit 1; }
step_done "fresh root, venv and requirements"
python3 -m pip --python "$venv/bin/python" install -q --no-index --find-links "$wheels" "$wheel[cli]"
step_done "the wheel (pip under qemu)"

# As scripts/demo.sh runs it.
(cd "$here/examples" && "$venv/bin/python" demo.py)
step_done "examples/demo.py"
"$venv/bin/orvane" index /usr/share/common-licenses --out "$work/index" --quiet
"$venv/bin/orvane" search "$work/index" 'no warranty for the program' -k 3
step_done "orvane index and search"

# The tests that reach every function and file format of the module run; left out are those
# that cost minutes of emulated Python or cannot hold under qemu, and test nothing that the
# architecture changes (the whole suite takes about 11 minutes here, this choice about 7).
# Ray is not installed: its runner's tests skip.
left_out=(
  # PDF text's word recall against PyMuPDF over hundreds of pages (3 minutes): emulated Python
  # and PyMuPDF. The reader's arm64 paths run in the rest of test_pdf_text.py.
  tests/test_pdf_text.py::test_word_recall_against_pymupdf
  # The PDF reader's budgets and limits on hostile files (2 minutes): bounds kept by the same
  # portable code on every architecture, and the memory limit that one of them sets is accepted
  # by qemu-user but not applied.
  tests/test_pdf_limits.py
  # The collection pipeline in Python over the module (1 minute): the `orvane index` and
  # `orvane search` run above covers it under emulation.
  tests/test_collection.py
  # The widest embedding (65,537 dimensions, 50 s) of a check that four other widths make.
  "tests/test_hash_embed.py::test_matches_float32_reference_on_real_text[65537]"
  # Installs the newest usearch from the network with pip under emulation. Files move both
  # ways with the pinned usearch in test_vector_index.py's other interop tests.
  tests/test_vector_index.py::test_files_move_both_ways_with_the_newest_usearch
)
deselect=()
for test in "${left_out[@]}"; do
  case "$test" in *::*) deselect+=(--deselect "$test") ;; *) deselect+=(--ignore "$here/$test") ;; esac
done

# Run from tests/ so that the source folder orvane/ cannot shadow the installed package.
cd "$here/tests"
set +e
"$venv/bin/python" -m pytest -q -p no:cacheprovider --rootdir "$here" -c "$here/pyproject.toml" \
  --durations=10 "${deselect[@]}" "$@" .
status=$?
set -e
step_done "tests"
printf '%s\n' "== left out under emulation" "${left_out[@]}" "== times under emulation" "${timings[@]}"
# pytest's 5 means no test ran: that is a failure too.
[ $status -eq 5 ] && echo "no tests were collected" >&2
exit $status
