// The distributable module links against glibc 2.31 (cmake/glibc_floor.cmake), but the static C++
// runtime of GCC 12 was built against a newer glibc: its guards of function-local statics, its
// locale and its streams read `__libc_single_threaded`, which glibc added in 2.32. Without this
// definition the module would ask for it unversioned, and fail to load on glibc 2.31.
//
// Zero means "maybe threaded", so the runtime always takes its atomic paths: correct on every
// glibc, as it was before 2.32. Hidden, so it serves only the module and never the process.
__attribute__((visibility("hidden"))) char __libc_single_threaded = 0;
