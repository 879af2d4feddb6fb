#!/usr/bin/env bash
# Builds the wheels that users install, into a clean wheelhouse/: one for x86-64 and one for
# 64-bit ARM (cross-compiled by the same GCC, cmake/toolchain-aarch64.cmake), both linked
# against glibc 2.31 and tagged manylinux_2_31. Each carries the module with ICU, qpdf,
# libjpeg-turbo, simdjson, OpenSSL's libcrypto, Snowball and the C++ runtime linked in
# (scripts/build_static_deps.sh), and asks the system only for the C library, libgcc_s and zlib.
# auditwheel gives each its tag; then each is checked: the tag, the symbols
# (scripts/check_wheel_symbols.sh), the stable-ABI use and the size. Prints the wheels' paths,
# x86-64 first.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
source "$here/scripts/apt_packages.sh"
"$here/scripts/setup.sh" >&2
# The cross compiler, and qemu for the table generators that the arm64 build runs.
install_missing_packages g++-aarch64-linux-gnu qemu-user-static >&2
python3 -m pip install -q --disable-pip-version-check -r "$here/scripts/requirements-release.txt" >&2

glibc_floor=31
max_wheel_bytes=$((15 * 1000 * 1000))
rm -rf "$here/wheelhouse" "$here"/build/wheel-unrepaired-*
wheels=()

for arch in x86_64 aarch64; do
  echo "== wheel for $arch" >&2
  prefix=$("$here/scripts/build_static_deps.sh" "$arch")
  # One build folder per build of the static libraries (the folder's name is their cache key),
  # so that a folder never points at libraries that are gone.
  build_dir="build/wheel-$(basename "$prefix")"
  find "$here/build" -maxdepth 1 -name "wheel-$arch-*" ! -path "$here/$build_dir" -exec rm -rf {} + 2>/dev/null || true
  options=(-C "build-dir=$build_dir" -C cmake.define.ORVANE_STATIC_DEPENDENCIES=ON
           -C "cmake.define.CMAKE_PREFIX_PATH=$prefix" -C "cmake.define.ORVANE_GLIBC_ROOT=$prefix/sysroot")
  platform=()
  if [ "$arch" = aarch64 ]; then
    options+=(-C "cmake.define.CMAKE_TOOLCHAIN_FILE=$here/cmake/toolchain-aarch64.cmake"
              -C "cmake.define.ORVANE_CROSS_PREFIX=$prefix"
              -C "cmake.define.Python_INCLUDE_DIR=$prefix/debian/usr/include/python3.11")
    platform=(_PYTHON_HOST_PLATFORM=linux-aarch64)
  fi
  env "${platform[@]}" python3 -m pip wheel --no-deps --no-build-isolation -q \
    -w "$here/build/wheel-unrepaired-$arch" "${options[@]}" "$here" >&2
  # auto: the lowest tag the module allows, for the wheel's own architecture.
  python3 -m auditwheel repair --plat auto -w "$here/wheelhouse" \
    "$here/build/wheel-unrepaired-$arch"/orvane-*.whl >&2
  wheel=$(ls "$here"/wheelhouse/orvane-*"_$arch.whl")

  # The tag is the promise to users: this architecture, glibc 2.31.
  case "$(basename "$wheel")" in
    *-cp310-abi3-manylinux_2_${glibc_floor}_$arch.whl) ;;
    *) echo "unexpected platform tag: $(basename "$wheel")" >&2; python3 -m auditwheel show "$wheel" >&2; exit 1 ;;
  esac
  "$here/scripts/check_wheel_symbols.sh" "$wheel" >&2
  python3 -m abi3audit --strict --summary "$wheel" >&2
  size=$(stat -c %s "$wheel")
  if [ "$size" -gt "$max_wheel_bytes" ]; then
    echo "$(basename "$wheel") is $size bytes, over the limit of $max_wheel_bytes" >&2
    exit 1
  fi
  echo "$(basename "$wheel"): $size bytes" >&2
  wheels+=("$wheel")
done
printf '%s\n' "${wheels[@]}"
