#!/usr/bin/env bash
# Builds what the distributable wheel of one architecture links, into one prefix, and prints it:
#   sysroot/   Debian 11's C library, libgcc_s and zlib: the module links against glibc 2.31, so
#              it loads on every system from glibc 2.31 on (the wheel's manylinux_2_31 tag);
#   lib/, include/, licenses/: position-independent static archives built from the Debian
#              source packages of the machine's release: ICU's common library with an empty
#              data package (NFC and case mapping are built into it), qpdf with its own crypto
#              (no GnuTLS or OpenSSL behind it), libjpeg-turbo (for qpdf) and simdjson;
#   debian/    (aarch64 only) the machine's release's arm64 packages of what the x86-64 build
#              takes from the system: Snowball's and OpenSSL's static archives, Python's headers.
# Debian ships these either as shared libraries only or as static archives built without -fPIC
# (qpdf's own build, too, leaves its static library without -fPIC unless the flags say so).
# aarch64 is cross-compiled with g++-aarch64-linux-gnu and cmake/toolchain-aarch64.cmake.
# The result is cached outside the clone, keyed by the architecture, this script, the toolchain
# file and the source versions (not the comments), so a second run costs nothing.
#   scripts/build_static_deps.sh [x86_64|aarch64]    (default: x86_64)
#   ORVANE_DEPS_CACHE=dir   cache folder (default: ~/.cache/orvane-static-deps)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
arch=${1:-x86_64}
cache=${ORVANE_DEPS_CACHE:-$HOME/.cache/orvane-static-deps}
jobs=$(nproc)
work="$cache/work-$arch"
case "$arch" in
  x86_64) debian_arch=amd64 ;;
  aarch64) debian_arch=arm64 ;;
  *) echo "unknown architecture $arch (x86_64 or aarch64)" >&2; exit 1 ;;
esac
triplet=$arch-linux-gnu
# The first archive the machine's apt sources name; it serves Debian 11 too.
mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -1)
[ -n "$mirror" ] || mirror=$(sed -n 's/^deb \(\[[^]]*\] \)\?\([^ ]*\) .*/\2/p' /etc/apt/sources.list | head -1)
release=$(. /etc/os-release && echo "$VERSION_CODENAME")

# Private apt configurations, so that the system's own apt settings and dpkg stay untouched:
# one with the source twins of the machine's configured archives, one per (release, architecture)
# for binary packages.
apt_options() {
  local dir=$1
  mkdir -p "$dir/parts" "$dir/lists/partial" "$dir/cache/archives/partial"
  touch "$dir/status"
  echo -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$dir/parts" \
       -o "Dir::State::Lists=$dir/lists" -o "Dir::Cache=$dir/cache" -o "Dir::State::status=$dir/status" \
       -o APT::Sandbox::User=root
}
apt_update_weekly() {
  local dir=$1
  shift
  if [ -z "$(ls "$dir/lists" | grep -v partial)" ] || [ -n "$(find "$dir/lists" -maxdepth 0 -mtime +7)" ]; then
    apt-get "$@" update -qq >&2
  fi
}

source_apt="$cache/apt"
read -ra source_options <<< "$(apt_options "$source_apt")"
: > "$source_apt/parts/sources.sources"
for f in /etc/apt/sources.list.d/*.sources; do
  [ -e "$f" ] && sed 's/^Types:.*\bdeb\b.*$/Types: deb-src/' "$f" >> "$source_apt/parts/sources.sources"
  echo >> "$source_apt/parts/sources.sources"
done
: > "$source_apt/parts/sources.list"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -e "$f" ] && sed -n 's/^deb \(.*\)$/deb-src \1/p' "$f" >> "$source_apt/parts/sources.list"
done
apt_update_weekly "$source_apt" "${source_options[@]}"
source_version() { apt-cache "${source_options[@]}" showsrc "$1" | sed -n 's/^Version: //p' | sort -V | tail -1; }

# fetch_packages RELEASE DEST PACKAGE...: unpacks the release's binary packages of this
# architecture into DEST, with absolute symbolic links made relative so that they stay inside.
fetch_packages() {
  local dist=$1 dest=$2 dir
  shift 2
  dir="$cache/apt-$dist-$debian_arch"
  local -a options
  read -ra options <<< "$(apt_options "$dir") -o APT::Architecture=$debian_arch -o APT::Architectures=$debian_arch"
  echo "deb [arch=$debian_arch signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $dist main" \
    > "$dir/parts/sources.list"
  apt_update_weekly "$dir" "${options[@]}"
  mkdir -p "$dest" "$work/debs-$dist"
  (cd "$work/debs-$dist" && apt-get "${options[@]}" download -qq "$@" >&2)
  for deb in "$work/debs-$dist"/*.deb; do dpkg-deb -x "$deb" "$dest"; done
  find "$dest" -type l -lname '/*' -print0 | while IFS= read -r -d '' link; do
    ln -sfnr "$dest$(readlink "$link")" "$link"
  done
}

icu_version=$(source_version icu)
qpdf_version=$(source_version qpdf)
simdjson_version=$(source_version simdjson)
jpeg_version=$(source_version libjpeg-turbo)
[ -n "$icu_version" ] && [ -n "$qpdf_version" ] && [ -n "$simdjson_version" ] && [ -n "$jpeg_version" ] || {
  echo "cannot find the icu, qpdf, simdjson and libjpeg-turbo source packages in the configured apt archives" >&2; exit 1; }

key=$( { grep -hv '^ *#' "$0" "$here/cmake/toolchain-aarch64.cmake"
         echo "$arch $icu_version $qpdf_version $simdjson_version $jpeg_version"; } | sha256sum | cut -c1-16)
prefix="$cache/$arch-$key"
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

rm -rf "$prefix" "$work"
mkdir -p "$work" "$prefix/licenses"
cd "$work"

echo "== Debian 11's C library ($arch)" >&2
fetch_packages bullseye "$prefix/sysroot" libc6 libc6-dev libgcc-s1 zlib1g zlib1g-dev

cmake_cross=()
configure_cross=()
c_compiler=gcc
cxx_compiler=g++
if [ "$arch" = aarch64 ]; then
  echo "== $release's arm64 packages" >&2
  fetch_packages "$release" "$prefix/debian" libstemmer-dev libstemmer0d libssl-dev libssl3 libpython3.11-dev zlib1g
  cmake_cross=(--toolchain "$here/cmake/toolchain-aarch64.cmake" -DORVANE_CROSS_PREFIX="$prefix")
  c_compiler=aarch64-linux-gnu-gcc
  cxx_compiler=aarch64-linux-gnu-g++
fi

apt-get "${source_options[@]}" source -qq "icu=$icu_version" "qpdf=$qpdf_version" \
  "simdjson=$simdjson_version" "libjpeg-turbo=$jpeg_version" >&2

flags="-O2 -fPIC -fvisibility=hidden -fvisibility-inlines-hidden"

echo "== ICU $icu_version (common library and stub data)" >&2
icu_src=$(ls -d "$work"/icu-*/)
if [ "$arch" = aarch64 ]; then
  # A cross build of ICU reads its build machine's configuration from a configured native build
  # folder; building the common library and its stub data needs none of the native tools.
  mkdir -p "$work/icu-native"
  (cd "$work/icu-native" && "$icu_src/source/configure" -q --disable-tools --disable-tests \
     --disable-samples --disable-extras >&2 && make config/icucross.mk config/icucross.inc >&2)
  configure_cross=(--host="$triplet" --with-cross-build="$work/icu-native")
fi
(cd "$icu_src/source" &&
 CC=$c_compiler CXX=$cxx_compiler CFLAGS="${flags/ -fvisibility-inlines-hidden/}" CXXFLAGS="$flags" \
 ./configure -q --prefix="$prefix" "${configure_cross[@]}" \
   --enable-static --disable-shared --disable-dyload --disable-tools --disable-tests \
   --disable-samples --disable-extras --disable-icuio --disable-layoutex \
   --with-data-packaging=static >&2 &&
 mkdir -p lib && make -j"$jobs" -C stubdata > make.log 2>&1 && make -j"$jobs" -C common >> make.log 2>&1 &&
 make -C stubdata install >> make.log 2>&1 && make -C common install >> make.log 2>&1) ||
  { tail -40 "$icu_src/source/make.log" >&2; exit 1; }
# The build's own data archive is ICU's stub: an empty package.
cp "$icu_src/LICENSE" "$prefix/licenses/ICU.txt"

# cmake_build NAME SOURCE [OPTION...]: configures a CMake project that installs into the prefix
# as position-independent static archives with hidden symbols. The flags come from the
# environment, so that the toolchain file's add to them; pkg-config sees only the prefix, or it
# would offer the build machine's libraries.
cmake_build() {
  local name=$1 src=$2
  shift 2
  CFLAGS=-fPIC CXXFLAGS=-fPIC PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" cmake -S "$src" -B "$work/$name-build" -G Ninja "${cmake_cross[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_PREFIX_PATH="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    -DCMAKE_C_VISIBILITY_PRESET=hidden -DCMAKE_CXX_VISIBILITY_PRESET=hidden \
    -DCMAKE_VISIBILITY_INLINES_HIDDEN=ON "$@" > "$work/$name-cmake.log" 2>&1 ||
    { tail -40 "$work/$name-cmake.log" >&2; exit 1; }
}

echo "== libjpeg-turbo $jpeg_version" >&2
jpeg_src=$(ls -d "$work"/libjpeg-turbo-*/)
# Text extraction never decodes an image, so the SIMD decoders (and nasm) are not needed.
cmake_build jpeg "$jpeg_src" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF \
  -DWITH_SIMD=OFF -DWITH_JPEG8=OFF
ninja -C "$work/jpeg-build" -j"$jobs" jpeg-static >&2
install -D -m644 "$work/jpeg-build/libjpeg.a" "$prefix/lib/libjpeg.a"
install -m644 "$jpeg_src"/jpeglib.h "$jpeg_src"/jmorecfg.h "$jpeg_src"/jerror.h \
  "$work/jpeg-build/jconfig.h" "$prefix/include/"
cp "$jpeg_src/LICENSE.md" "$prefix/licenses/libjpeg-turbo.txt"

# zlib's header is the build machine's (the same on every architecture), its library Debian 11's.
echo "== qpdf $qpdf_version (native crypto)" >&2
qpdf_src=$(ls -d "$work"/qpdf-*/)
cmake_build qpdf "$qpdf_src" -DBUILD_STATIC_LIBS=ON \
  -DUSE_IMPLICIT_CRYPTO=OFF -DREQUIRE_CRYPTO_NATIVE=ON -DBUILD_DOC=OFF -DINSTALL_EXAMPLES=OFF \
  -DINSTALL_PKGCONFIG=OFF -DRANDOM_DEVICE=/dev/urandom \
  -DLIBJPEG_H_PATH="$prefix/include" -DLIBJPEG_LIB_PATH="$prefix/lib/libjpeg.a" \
  -DZLIB_H_PATH=/usr/include -DZLIB_LIB_PATH="$prefix/sysroot/usr/lib/$triplet/libz.so"
ninja -C "$work/qpdf-build" -j"$jobs" libqpdf >&2
cmake --install "$work/qpdf-build" --component dev >&2
cmake --install "$work/qpdf-build" --component Unspecified >&2
{ cat "$qpdf_src/LICENSE.txt"; [ -f "$qpdf_src/NOTICE.md" ] && cat "$qpdf_src/NOTICE.md"; } > "$prefix/licenses/qpdf.txt"

echo "== simdjson $simdjson_version" >&2
simdjson_src=$(ls -d "$work"/simdjson-*/)
cmake_build simdjson "$simdjson_src" -DSIMDJSON_DEVELOPER_MODE=OFF
ninja -C "$work/simdjson-build" -j"$jobs" >&2
cmake --install "$work/simdjson-build" >&2
cp "$simdjson_src/LICENSE" "$prefix/licenses/simdjson.txt"

rm -rf "$work"
touch "$prefix/.complete"
# Builds of earlier versions of this script are of no further use.
find "$cache" -mindepth 1 -maxdepth 1 -type d -name "$arch-*" ! -name "$arch-$key" -exec rm -rf {} +
echo "$prefix"
