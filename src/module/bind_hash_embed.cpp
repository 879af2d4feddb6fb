// Python function hash_embed: texts to lists of floats.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "hash_embed/hash_embed.hpp"
#include "module/binding.hpp"
#include "module/ref.hpp"
#include "module/registry.hpp"

namespace orvane::binding {
namespace {

// A row as a list of floats. Most slots are zero and the others repeat a few values (count over
// norm), and floats are immutable: equal values share one object.
PyObject* row_to_list(std::span<const float> row, PyObject* zero) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(row.size()));
  if (!list) return nullptr;
  constexpr std::size_t kCacheSize = 16;
  std::uint32_t cached_bits[kCacheSize];
  PyObject* cached[kCacheSize] = {};  // borrowed: the list keeps them
  for (std::size_t i = 0; i < row.size(); ++i) {
    const float value = row[i];
    PyObject* item;
    if (value == 0.0f) {
      item = Py_NewRef(zero);
    } else {
      const auto bits = std::bit_cast<std::uint32_t>(value);
      const std::size_t slot = (bits * 0x9E3779B9u) >> 28;
      if (cached[slot] && cached_bits[slot] == bits) {
        item = Py_NewRef(cached[slot]);
      } else {
        item = PyFloat_FromDouble(static_cast<double>(value));
        if (!item) {
          Py_DECREF(list);
          return nullptr;
        }
        cached[slot] = item;
        cached_bits[slot] = bits;
      }
    }
    PyList_SetItem(list, static_cast<Py_ssize_t>(i), item);
  }
  return list;
}

PyObject* hash_embed(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr Signature<2> kSignature{"hash_embed", {{{"texts"}, {"dimensions", false}}}};
    PyObject* bound[2];
    std::vector<std::string_view> texts;  // each str kept alive until the call ends
    std::uint64_t dimensions = 384;
    if (!bind_arguments(kSignature, args, nargs, kwnames, bound) || !convert(bound[0], "texts", texts)) {
      return nullptr;
    }
    if (bound[1] && !convert(bound[1], "dimensions", dimensions)) return nullptr;
    Result<hash_embed::Embedder> embedder = hash_embed::Embedder::create(dimensions);
    if (!embedder) return raise(embedder.error());

    Ref zero(PyFloat_FromDouble(0.0));
    if (!zero) return nullptr;
    Ref result(PyList_New(static_cast<Py_ssize_t>(texts.size())));
    if (!result) return nullptr;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      Result<std::span<const float>> row = embedder->embed(texts[i]);
      if (!row) return raise(row.error());
      PyObject* list = row_to_list(*row, zero.get());
      if (!list) return nullptr;
      PyList_SetItem(result.get(), static_cast<Py_ssize_t>(i), list);
    }
    return result.release();
  });
}

}  // namespace

PyMethodDef hash_embed_def =
    function_def("hash_embed", hash_embed, "hash_embed(texts, dimensions=384)\n--\n\n");

}  // namespace orvane::binding
