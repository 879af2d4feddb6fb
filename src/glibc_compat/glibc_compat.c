// The distributable module links against glibc 2.31 (cmake/glibc_floor.cmake), but the static C++
// runtime of GCC 12 was built against a newer glibc and refers to two of its later additions.
// These definitions are hidden, so they serve only the module and never replace the system's.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/random.h>
#include <unistd.h>

// glibc 2.32: lets libstdc++ skip atomic reference counts before a second thread exists. Zero
// means "maybe threaded", so every count stays atomic: always correct, as on glibc 2.31.
__attribute__((visibility("hidden"))) char __libc_single_threaded = 0;

// glibc 2.36: the seed of std::random_device. Kernel randomness; /dev/urandom where getrandom
// is missing (kernels before 3.17).
__attribute__((visibility("hidden"))) uint32_t arc4random(void) {
  uint32_t value;
  for (;;) {
    const ssize_t got = getrandom(&value, sizeof value, 0);
    if (got == (ssize_t)sizeof value) return value;
    if (got < 0 && errno == EINTR) continue;
    break;
  }
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    const ssize_t got = read(fd, &value, sizeof value);
    close(fd);
    if (got == (ssize_t)sizeof value) return value;
  }
  abort();  // arc4random cannot report failure: without any source of randomness, stop.
}
