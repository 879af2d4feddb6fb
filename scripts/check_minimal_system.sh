#!/usr/bin/env bash
# Installs a wheel into a minimal Debian root that has none of the build libraries and runs the
# demo there from the installed wheel, and the `orvane` command over the root's licence texts.
# Nothing but the wheel is installed into the root. The system is one of:
#   bookworm  Debian 12: debootstrap minbase with python3 and python3-venv only (the default).
#   bullseye  Debian 11, whose glibc 2.31 is the floor that a manylinux_2_31 wheel promises. Its
#             python3 (3.9) is older than the package supports, so CPython 3.11 is built inside
#             the root, against that glibc, from the upstream tarball in Debian 12's python3.11
#             source package; the compiler and headers for it are removed again.
# The pristine root is cached outside the clone as a tarball; each run unpacks a fresh copy into
# memory. Needs root.
#   scripts/check_minimal_system.sh wheelhouse/orvane-*.whl
#   scripts/check_minimal_system.sh --system bullseye wheelhouse/orvane-*manylinux_2_31*.whl
#   ORVANE_ROOT_CACHE=dir   where the pristine roots are kept (default: /var/cache/orvane-ci)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
system=bookworm
if [ "${1:-}" = --system ]; then system=$2; shift 2; fi
wheel=$(realpath "$1")
cache=${ORVANE_ROOT_CACHE:-/var/cache/orvane-ci}
cpython=python3.11
case "$system" in
  bookworm) tarball="$cache/debian12-minbase-python3.tar"; python=/usr/bin/python3
            packages=python3,python3-venv ;;
  # The libraries that the built interpreter's modules link against stay in the root.
  bullseye) tarball="$cache/debian11-minbase-$cpython.tar"; python=/opt/$cpython/bin/python3
            packages=libsqlite3-0,libffi7,zlib1g,libbz2-1.0,liblzma5 ;;
  *) echo "unknown system '$system': bookworm or bullseye" >&2; exit 1 ;;
esac

scratch=()
cleanup() {
  for dir in "${scratch[@]}"; do
    umount "$dir/dev/shm" "$dir/proc" "$dir" 2>/dev/null || true
    rm -rf --one-file-system "$dir"
  done
}
trap cleanup EXIT

# What a booted system has mounted. Named semaphores (multiprocessing's locks, which the
# indexing processes use) need /dev/shm to be a tmpfs where glibc is older than 2.34.
mount_system_dirs() {
  mount -t proc proc "$1/proc"
  mount -t tmpfs -o size=64m tmpfs "$1/dev/shm"
}

# Builds CPython inside the root at $1 with the root's own compiler, then removes the compiler,
# the headers and what the check never uses (the archive for embedding, debug symbols).
build_cpython_in_root() {
  local staging=$1 apt_dir=$1/tmp/apt
  local build_deps="gcc make libc6-dev pkg-config zlib1g-dev libffi-dev libsqlite3-dev libbz2-dev liblzma-dev"
  # A private apt configuration with Debian 12's source archive, so that the machine's own
  # apt settings stay untouched.
  mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$staging/tmp/cpython"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror bookworm main" \
    > "$apt_dir/parts/bookworm-sources.list"
  local apt_options=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/parts"
                     -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
                     -o APT::Sandbox::User=root)
  apt-get "${apt_options[@]}" update -qq
  (cd "$staging/tmp/cpython" && apt-get "${apt_options[@]}" source --download-only -qq "$cpython")
  rm -rf "$apt_dir"
  # Configure probes named semaphores: without them multiprocessing would be built without locks.
  mount_system_dirs "$staging"
  chroot "$staging" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    DEBIAN_FRONTEND=noninteractive /bin/sh -ec "
    apt-get install -y -qq --no-install-recommends $build_deps
    cd /tmp/cpython && tar -xf ${cpython}_*.orig.tar.* && cd Python-*/
    ./configure -q --prefix=/opt/$cpython --disable-test-modules --with-ensurepip=no
    nice make -j$(nproc) -s
    make -s install
    rm /opt/$cpython/lib/lib$cpython.a /opt/$cpython/lib/$cpython/config-*/lib$cpython.a
    strip --strip-debug /opt/$cpython/bin/$cpython /opt/$cpython/lib/$cpython/lib-dynload/*.so
    apt-get purge -y -qq --autoremove $build_deps
    apt-get clean
    rm -rf /var/lib/apt/lists/* /tmp/cpython" > "$cache/$cpython-$system.log" 2>&1 ||
    { tail -40 "$cache/$cpython-$system.log" >&2; return 1; }
  umount "$staging/dev/shm" "$staging/proc"
}

if [ ! -f "$tarball" ]; then
  command -v debootstrap >/dev/null ||
    { apt-get update -qq; DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap; }
  # The first archive the machine's apt sources name.
  mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -1)
  [ -n "$mirror" ] || mirror=$(sed -n 's/^deb \(\[[^]]*\] \)\?\([^ ]*\) .*/\2/p' /etc/apt/sources.list | head -1)
  mkdir -p "$cache"
  staging=$(mktemp -d "$cache/staging.XXXXXX")
  scratch+=("$staging")
  debootstrap --variant=minbase --include="$packages" "$system" "$staging" "$mirror" \
    > "$cache/debootstrap-$system.log" 2>&1 || { tail -20 "$cache/debootstrap-$system.log" >&2; exit 1; }
  [ "$system" = bookworm ] || build_cpython_in_root "$staging"
  tar -C "$staging" -cf "$tarball.partial" . && mv "$tarball.partial" "$tarball"
fi

root=$(mktemp -d /tmp/orvane-minimal-root.XXXXXX)
scratch+=("$root")
# In memory: a copy used once costs no disk writes, which other work on the machine would slow.
mount -t tmpfs -o size=2g tmpfs "$root"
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
mount_system_dirs "$root"
chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/tmp /bin/sh -ec "
  getconf GNU_LIBC_VERSION
  $python --version
  $python -m venv /tmp/orvane/venv
  /tmp/orvane/venv/bin/python -m pip install -q --no-index --no-deps --disable-pip-version-check /tmp/orvane/$(basename "$wheel")
  cd /tmp/orvane && /tmp/orvane/venv/bin/python demo.py
  /tmp/orvane/venv/bin/orvane index /usr/share/common-licenses --out /tmp/orvane/index --quiet
  /tmp/orvane/venv/bin/orvane search /tmp/orvane/index 'no warranty for the program' -k 3"
