# Cross-compiles for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu, the same GCC as the
# x86-64 build. Libraries and headers are looked up only in the cross compiler's own root and in
# ORVANE_CROSS_PREFIX (scripts/build_static_deps.sh aarch64), never in the build machine's.
# Programs the build runs (table generators, try_run) run under qemu's user-mode emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L /usr/aarch64-linux-gnu)

# Passed on to try_compile projects, which see only the toolchain file.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVANE_CROSS_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
if(ORVANE_CROSS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${ORVANE_CROSS_PREFIX} ${ORVANE_CROSS_PREFIX}/debian)
  # Debian's cross compiler also reads the build machine's /usr/include: the arm64 packages'
  # headers, the architecture-specific ones (OpenSSL's configuration, Python's pyconfig.h) among
  # them, go first.
  foreach(language C CXX)
    string(APPEND CMAKE_${language}_FLAGS_INIT " -isystem ${ORVANE_CROSS_PREFIX}/debian/usr/include/aarch64-linux-gnu"
                                               " -isystem ${ORVANE_CROSS_PREFIX}/debian/usr/include")
  endforeach()
  # The table generators link the arm64 zlib of the machine's release.
  list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -E LD_LIBRARY_PATH=${ORVANE_CROSS_PREFIX}/debian/lib/aarch64-linux-gnu)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
