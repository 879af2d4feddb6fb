#!/usr/bin/env bash
# Installs what the build and the demo need: the compiler, the libraries the module links, the
# tables it reads at build time, the build backend and USearch's headers. The tests and the
# benchmarks need more (scripts/setup_tests.sh). Safe to run again.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/apt_packages.sh"

# g++, cmake, ninja-build, python3-dev: the build; python3-venv, python3-pip: the demo's venv and
# the build backend.
# libstemmer-dev: Snowball 2.2.0's C library, linked in (the build refuses 3.x).
# libssl-dev: OpenSSL's libcrypto for the SHA-256 of the hash embedding.
# libqpdf-dev: the PDF reader; aglfn, libgs10-common (ghostscript's encoding resources) and
# poppler-data: glyph names, base encodings and CID-to-Unicode tables read at build time.
apt_packages=(g++ cmake ninja-build python3-dev python3-venv python3-pip
              libicu-dev libsimdjson-dev libstemmer-dev libssl-dev
              libqpdf-dev aglfn libgs10-common poppler-data)
install_missing_packages "${apt_packages[@]}"

# The build backend that pyproject.toml names, for builds without isolation.
mapfile -t build_requires < <(python3 -c 'import sys, tomllib
print(*tomllib.load(open(sys.argv[1], "rb"))["build-system"]["requires"], sep="\n")' "$here/pyproject.toml")
python3 -m pip install -q --disable-pip-version-check "${build_requires[@]}"

# USearch 2.21.4's headers (with SimSIMD and fp16) from the npm registry's package, unpacked
# into the git-ignored third_party/usearch, where the build looks for them.
usearch_dir="$here/third_party/usearch"
if ! grep -q '"version": "2.21.4"' "$usearch_dir/package.json" 2>/dev/null; then
  command -v npm >/dev/null || install_missing_packages npm
  scratch=$(mktemp -d)
  (cd "$scratch" && npm pack --silent usearch@2.21.4 >/dev/null && tar xzf usearch-2.21.4.tgz)
  rm -rf "$usearch_dir"
  mkdir -p "$here/third_party"
  mv "$scratch/package" "$usearch_dir"
  rm -rf "$scratch"
fi
