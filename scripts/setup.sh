#!/usr/bin/env bash
# Installs everything the build, the tests, the benchmarks and the demo need. Safe to run again.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/apt_packages.sh"

# libstemmer-dev: Snowball 2.2.0's C library, linked in (the build refuses 3.x).
# snowball-data, manpages-zh: reference vocabulary and real Chinese text for the keyword tests.
# libssl-dev: OpenSSL's libcrypto for the SHA-256 of the hash embedding.
# libqpdf-dev: the PDF reader; aglfn, libgs10-common (ghostscript's encoding resources) and
# poppler-data: glyph names, base encodings and CID-to-Unicode tables read at build time;
# fonts-dejavu-core: a TrueType program for the PDF tests.
# Real text in fifteen languages for the token tests and benchmarks (tests/corpus.py): translated
# manual pages, message catalogues (LibreOffice's, GTK's, GLib's, ...), and keyboard-configuration,
# tzdata and locales, whose debconf templates mix dozens of scripts in one document (with those
# of debconf and base-passwd, which every Debian system has).
apt_packages=(libicu-dev libsimdjson-dev dict-gcide libstemmer-dev snowball-data manpages-zh libssl-dev
              libqpdf-dev aglfn libgs10-common poppler-data fonts-dejavu-core
              manpages-de manpages-fr manpages-es manpages-it manpages-pl manpages-cs manpages-tr
              manpages-ru manpages-uk manpages-el manpages-vi manpages-ja
              libreoffice-l10n-it libreoffice-l10n-cs libreoffice-l10n-tr libreoffice-l10n-el
              libreoffice-l10n-ar libreoffice-l10n-hi libreoffice-l10n-vi libreoffice-l10n-ko
              libgtk-3-common libgtk2.0-common libglib2.0-data gsettings-desktop-schemas iso-codes xkb-data
              shared-mime-info keyboard-configuration tzdata locales)
install_missing_packages "${apt_packages[@]}"

python3 -m pip install -q --disable-pip-version-check -r "$here/scripts/requirements-dev.txt"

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
