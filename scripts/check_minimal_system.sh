#!/usr/bin/env bash
# Installs a wheel into a minimal Debian 12 root that has none of the build libraries
# (debootstrap minbase with python3 and python3-venv only) and runs the demo there from the
# installed wheel, and the `orvane` command over the root's licence texts. Nothing but the wheel
# is installed into the root. The pristine root is
# cached outside the clone as a tarball; each run unpacks a fresh copy. Needs root.
#   scripts/check_minimal_system.sh wheelhouse/orvane-*.whl
#   ORVANE_ROOT_CACHE=dir   where the pristine root is kept (default: /var/cache/orvane-ci)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
wheel=$(realpath "$1")
cache=${ORVANE_ROOT_CACHE:-/var/cache/orvane-ci}
tarball="$cache/debian12-minbase-python3.tar"

if [ ! -f "$tarball" ]; then
  command -v debootstrap >/dev/null ||
    { apt-get update -qq; DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap; }
  # The first archive the machine's apt sources name.
  mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -1)
  [ -n "$mirror" ] || mirror=$(sed -n 's/^deb \(\[[^]]*\] \)\?\([^ ]*\) .*/\2/p' /etc/apt/sources.list | head -1)
  mkdir -p "$cache"
  staging=$(mktemp -d "$cache/staging.XXXXXX")
  debootstrap --variant=minbase --include=python3,python3-venv bookworm "$staging" "$mirror" > "$cache/debootstrap.log" 2>&1 ||
    { tail -20 "$cache/debootstrap.log" >&2; rm -rf "$staging"; exit 1; }
  tar -C "$staging" -cf "$tarball.partial" . && mv "$tarball.partial" "$tarball"
  rm -rf "$staging"
fi

root=$(mktemp -d /tmp/orvane-minimal-root.XXXXXX)
cleanup() { umount "$root/proc" 2>/dev/null || true; rm -rf "$root"; }
trap cleanup EXIT
tar -C "$root" -xf "$tarball"

# The point of the check: none of the libraries the build links against is on this system.
found=$(find "$root/usr/lib" "$root/lib" \( -name 'libqpdf*' -o -name 'libicu*' -o -name 'libsimdjson*' \
          -o -name 'libstemmer*' -o -name 'libjpeg*' \) 2>/dev/null || true)
if [ -n "$found" ]; then
  echo "the minimal root is not minimal: $found" >&2
  exit 1
fi

mkdir -p "$root/tmp/orvane"
cp "$wheel" "$here/examples/demo.py" "$root/tmp/orvane/"
mount -t proc proc "$root/proc"
chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/tmp /bin/sh -ec "
  python3 --version
  python3 -m venv /tmp/orvane/venv
  /tmp/orvane/venv/bin/python -m pip install -q --no-index --no-deps --disable-pip-version-check /tmp/orvane/$(basename "$wheel")
  cd /tmp/orvane && /tmp/orvane/venv/bin/python demo.py
  /tmp/orvane/venv/bin/orvane index /usr/share/common-licenses --out /tmp/orvane/index --quiet
  /tmp/orvane/venv/bin/orvane search /tmp/orvane/index 'no warranty for the program' -k 3"
