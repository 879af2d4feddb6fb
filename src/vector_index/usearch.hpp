// USearch's dense index, as this core builds it: SimSIMD kernels picked at run time (the
// definitions come from this folder's CMakeLists.txt).
#pragma once

#include <usearch/index_dense.hpp>
