// The distributable module links against glibc 2.31 (cmake/glibc_floor.cmake), but the static C++
// runtime of GCC 12 was built against a newer glibc: its reference counts (shared_ptr, qpdf's
// objects), guards of function-local statics, locale and streams read `__libc_single_threaded`,
// which glibc added in 2.32, to skip atomic instructions while the process has one thread.
//
// Exported, so that the loader binds the module's reads to glibc's own variable where glibc has
// one (it comes first in the lookup order), and the runtime keeps that saving; on glibc 2.31
// the reads fall back to this definition. Zero means "maybe threaded": every count stays
// atomic, which is correct on every glibc and is how the runtime worked before 2.32.
__attribute__((visibility("default"))) char __libc_single_threaded = 0;
