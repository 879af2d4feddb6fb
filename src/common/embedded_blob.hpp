// Links a build-time generated binary file into the module's read-only data, so tables are
// usable in place at run time: no file is read and nothing is parsed.
#pragma once

#include <cstddef>
#include <span>




// `path` is a string literal (a compile definition set by CMake). Declares
// `std::span<const unsigned char> name()` in the enclosing namespace.
#define ORVANE_EMBED_BLOB(name, path)                                                        \
  __asm__(".section .rodata.orvane_" #name ",\"a\",@progbits\n"                             \
          ".balign 64\n"                                                                     \
          ".hidden orvane_blob_" #name "_begin\n"                                            \
          ".globl orvane_blob_" #name "_begin\n"                                             \
          "orvane_blob_" #name "_begin:\n"                                                   \
          ".incbin \"" path "\"\n"                                                           \
          ".hidden orvane_blob_" #name "_end\n"                                              \
          ".globl orvane_blob_" #name "_end\n"                                               \
          "orvane_blob_" #name "_end:\n"                                                     \
          ".previous\n");                                                                    \
  extern "C" const unsigned char orvane_blob_##name##_begin[];                               \
  extern "C" const unsigned char orvane_blob_##name##_end[];                                 \
  inline std::span<const unsigned char> name() {                                             \
    return {orvane_blob_##name##_begin,                                                      \
            static_cast<std::size_t>(orvane_blob_##name##_end - orvane_blob_##name##_begin)}; \
  }
