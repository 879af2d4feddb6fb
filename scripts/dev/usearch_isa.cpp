// Prints the distance kernels USearch picks on this machine for the index's metrics, to check
// that SimSIMD's run-time dispatch is compiled in (a build without it reports "serial").
#include <cstdio>

#include "vector_index/usearch.hpp"

int main() {
  using namespace unum::usearch;
  for (const metric_kind_t kind : {metric_kind_t::cos_k, metric_kind_t::l2sq_k, metric_kind_t::ip_k}) {
    const metric_punned_t metric = metric_punned_t::builtin(384, kind, scalar_kind_t::f32_k);
    std::printf("%c f32: %s\n", static_cast<char>(kind), metric.isa_name());
  }
  return 0;
}
