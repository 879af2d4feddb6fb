#!/usr/bin/env bash
# Builds the wheel that users install, into a clean wheelhouse/: the module with ICU, qpdf,
# simdjson, OpenSSL's libcrypto, Snowball and the C++ runtime linked in, then repaired by
# auditwheel, which grafts what is left (libjpeg, for qpdf) and gives the lowest
# manylinux tag the module allows. Checks the stable-ABI use and prints the wheel's path.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
"$here/scripts/setup.sh" >&2
python3 -m pip install -q --disable-pip-version-check -r "$here/scripts/requirements-release.txt" >&2
prefix=$("$here/scripts/build_static_deps.sh")

rm -rf "$here/wheelhouse" "$here/build/wheel-unrepaired" "$here/build/wheel-static"
python3 -m pip wheel --no-deps --no-build-isolation -q -w "$here/build/wheel-unrepaired" \
  -C build-dir=build/wheel-static -C cmake.define.ORVANE_STATIC_DEPENDENCIES=ON \
  -C "cmake.define.CMAKE_PREFIX_PATH=$prefix" "$here" >&2
python3 -m auditwheel repair -w "$here/wheelhouse" "$here"/build/wheel-unrepaired/orvane-*.whl >&2
wheel=$(ls "$here"/wheelhouse/orvane-*.whl)

# The tag is the promise to users: anything newer than glibc 2.34 (RHEL 9, Ubuntu 22.04) fails.
glibc=$(basename "$wheel" | sed -n 's/.*manylinux_2_\([0-9]*\)_.*/\1/p')
if [ -z "$glibc" ] || [ "$glibc" -gt 34 ]; then
  echo "the wheel's platform tag is newer than manylinux_2_34: $(basename "$wheel")" >&2
  python3 -m auditwheel show "$wheel" >&2
  exit 1
fi
python3 -m abi3audit --strict --summary "$wheel" >&2
echo "$(basename "$wheel"): $(du -k "$wheel" | cut -f1) KB" >&2
echo "$wheel"
