#!/usr/bin/env bash
# Installs what only the tests, the benchmarks and the distributable builds need, on top of
# scripts/setup.sh: real text and reference data from Debian packages, the Python reference
# libraries, the benchmark peers and the release tools. Safe to run again.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/apt_packages.sh"

# dict-gcide: the dictionary entries of the BM25 tests and benchmark (tests/support/dictionary.py).
# snowball-data, manpages-zh: reference vocabulary and real Chinese text for the keyword tests.
# fonts-dejavu-core: a TrueType program for the PDF tests.
# shared-mime-info (below): also the PDF that the README's example reads.
# Real text in fifteen languages for the token tests and benchmarks (tests/support/corpus.py):
# translated manual pages, message catalogues (LibreOffice's, GTK's, GLib's, ...), and
# keyboard-configuration, tzdata and locales, whose debconf templates mix dozens of scripts in
# one document (with those of debconf and base-passwd, which every Debian system has).
apt_packages=(dict-gcide snowball-data manpages-zh fonts-dejavu-core
              manpages-de manpages-fr manpages-es manpages-it manpages-pl manpages-cs manpages-tr
              manpages-ru manpages-uk manpages-el manpages-vi manpages-ja
              libreoffice-l10n-it libreoffice-l10n-cs libreoffice-l10n-tr libreoffice-l10n-el
              libreoffice-l10n-ar libreoffice-l10n-hi libreoffice-l10n-vi libreoffice-l10n-ko
              libgtk-3-common libgtk2.0-common libglib2.0-data gsettings-desktop-schemas iso-codes xkb-data
              shared-mime-info keyboard-configuration tzdata locales)
install_missing_packages "${apt_packages[@]}"

python3 -m pip install -q --disable-pip-version-check -r "$here/scripts/requirements-dev.txt"
