# The distributable module links against the C library in ORVANE_GLIBC_ROOT (Debian 11's glibc
# 2.31, unpacked by scripts/build_static_deps.sh) instead of the build machine's, so that it asks
# for no symbol version newer than 2.31 and loads on every system from glibc 2.31 on. The
# headers stay the build machine's; a function they declare that 2.31 lacks fails the symbol
# check (scripts/check_wheel_symbols.sh) rather than the link, since a module may leave symbols
# undefined.
set(ORVANE_GLIBC_ROOT "" CACHE PATH "root of an older glibc to link the module against")
if(ORVANE_GLIBC_ROOT)
  set(lib_dir ${ORVANE_GLIBC_ROOT}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
  # --sysroot alone would keep the start files and the search path of the build machine's
  # glibc: -B and -L point the driver and the linker at the older one.
  target_link_options(_native PRIVATE --sysroot=${ORVANE_GLIBC_ROOT} -B${lib_dir} -L${lib_dir}
                      -L${ORVANE_GLIBC_ROOT}/lib/${CMAKE_LIBRARY_ARCHITECTURE} -pthread)
  target_sources(_native PRIVATE ${CMAKE_SOURCE_DIR}/src/glibc_compat/glibc_compat.c)
endif()
