#!/usr/bin/env bash
# Builds the libraries that the distributable wheel links in statically, as position-independent
# static archives, from the Debian source packages of the machine's release:
#   ICU's common library with an empty data package (NFC and case mapping are built into it),
#   qpdf with its own crypto (no GnuTLS or OpenSSL behind it), simdjson.
# Debian ships these either as shared libraries only or as static archives built without -fPIC
# (qpdf's own build, too, leaves its static library without -fPIC unless the flags say so).
# Prints the install prefix. The result is cached outside the clone, keyed by this script and
# the source versions (not its comments), so a second run costs nothing.
#   ORVANE_DEPS_CACHE=dir   cache folder (default: ~/.cache/orvane-static-deps)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cache=${ORVANE_DEPS_CACHE:-$HOME/.cache/orvane-static-deps}
jobs=$(nproc)

# A private apt configuration with the source twins of the machine's configured archives, so
# that the system's own apt settings stay untouched.
apt_dir="$cache/apt"
mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
: > "$apt_dir/parts/sources.sources"
for f in /etc/apt/sources.list.d/*.sources; do
  [ -e "$f" ] && sed 's/^Types:.*\bdeb\b.*$/Types: deb-src/' "$f" >> "$apt_dir/parts/sources.sources"
  echo >> "$apt_dir/parts/sources.sources"
done
: > "$apt_dir/parts/sources.list"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -e "$f" ] && sed -n 's/^deb \(.*\)$/deb-src \1/p' "$f" >> "$apt_dir/parts/sources.list"
done
apt_options=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/parts"
             -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
             -o APT::Sandbox::User=root)
source_version() { apt-cache "${apt_options[@]}" showsrc "$1" | sed -n 's/^Version: //p' | sort -V | tail -1; }

if [ -z "$(ls "$apt_dir/lists" | grep -i sources)" ] || [ -n "$(find "$apt_dir/lists" -maxdepth 0 -mtime +7)" ]; then
  apt-get "${apt_options[@]}" update -qq >&2
fi
icu_version=$(source_version icu)
qpdf_version=$(source_version qpdf)
simdjson_version=$(source_version simdjson)
[ -n "$icu_version" ] && [ -n "$qpdf_version" ] && [ -n "$simdjson_version" ] || {
  echo "cannot find the icu, qpdf and simdjson source packages in the configured apt archives" >&2; exit 1; }

key=$( { grep -v '^ *#' "$0"; echo "$icu_version $qpdf_version $simdjson_version"; } | sha256sum | cut -c1-16)
prefix="$cache/$key"
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

rm -rf "$prefix" "$cache/work"
mkdir -p "$cache/work" "$prefix/licenses"
cd "$cache/work"
apt-get "${apt_options[@]}" source -qq "icu=$icu_version" "qpdf=$qpdf_version" "simdjson=$simdjson_version" >&2

flags="-O2 -fPIC -fvisibility=hidden -fvisibility-inlines-hidden"

echo "== ICU $icu_version (common library and stub data)" >&2
icu_src=$(ls -d "$cache"/work/icu-*/)
(cd "$icu_src/source" &&
 CFLAGS="${flags/ -fvisibility-inlines-hidden/}" CXXFLAGS="$flags" ./configure -q --prefix="$prefix" \
   --enable-static --disable-shared --disable-dyload --disable-tools --disable-tests \
   --disable-samples --disable-extras --disable-icuio --disable-layoutex \
   --with-data-packaging=static >&2 &&
 mkdir -p lib && make -j"$jobs" -C stubdata > make.log 2>&1 && make -j"$jobs" -C common >> make.log 2>&1 &&
 make -C stubdata install >> make.log 2>&1 && make -C common install >> make.log 2>&1) ||
  { tail -40 "$icu_src/source/make.log" >&2; exit 1; }
# The build's own data archive is ICU's stub: an empty package.
cp "$icu_src/LICENSE" "$prefix/licenses/ICU.txt"

echo "== qpdf $qpdf_version (native crypto)" >&2
qpdf_src=$(ls -d "$cache"/work/qpdf-*/)
cmake -S "$qpdf_src" -B "$cache/work/qpdf-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_CXX_FLAGS=-fPIC \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
  -DCMAKE_CXX_VISIBILITY_PRESET=hidden -DCMAKE_VISIBILITY_INLINES_HIDDEN=ON \
  -DUSE_IMPLICIT_CRYPTO=OFF -DREQUIRE_CRYPTO_NATIVE=ON -DBUILD_DOC=OFF -DINSTALL_EXAMPLES=OFF \
  -DINSTALL_PKGCONFIG=OFF >&2
ninja -C "$cache/work/qpdf-build" -j"$jobs" libqpdf >&2
cmake --install "$cache/work/qpdf-build" --component dev >&2
cmake --install "$cache/work/qpdf-build" --component Unspecified >&2
{ cat "$qpdf_src/LICENSE.txt"; [ -f "$qpdf_src/NOTICE.md" ] && cat "$qpdf_src/NOTICE.md"; } > "$prefix/licenses/qpdf.txt"

echo "== simdjson $simdjson_version" >&2
simdjson_src=$(ls -d "$cache"/work/simdjson-*/)
cmake -S "$simdjson_src" -B "$cache/work/simdjson-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
  -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
  -DCMAKE_CXX_VISIBILITY_PRESET=hidden -DCMAKE_VISIBILITY_INLINES_HIDDEN=ON \
  -DSIMDJSON_DEVELOPER_MODE=OFF >&2
ninja -C "$cache/work/simdjson-build" -j"$jobs" >&2
cmake --install "$cache/work/simdjson-build" >&2
cp "$simdjson_src/LICENSE" "$prefix/licenses/simdjson.txt"

rm -rf "$cache/work"
touch "$prefix/.complete"
# Builds of earlier versions of this script are of no further use.
find "$cache" -mindepth 1 -maxdepth 1 -type d ! -name apt ! -name "$key" -exec rm -rf {} +
echo "$prefix"
