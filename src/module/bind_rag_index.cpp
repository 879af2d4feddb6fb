// Python class RagIndex: the BM25 index and its file. Every method only reads the index, so
// each takes shared access.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "module/binding.hpp"
#include "module/class_type.hpp"
#include "module/once.hpp"
#include "module/registry.hpp"
#include "rag_index/rag_index.hpp"

namespace orvane::binding {
namespace {

using rag_index::RagIndex;

constexpr const char* kClassName = "RagIndex";

PyOnce rag_index_type_once;

// The list of scores is built with as few float objects as it can: floats are immutable, so
// equal scores may share one. Documents that no query term reaches score 0.0: the list starts
// as one 0.0 repeated (a C-level fill), and only the reached ones are set.
PyObject* zero_list(std::size_t size) {
  PyObject* zero = PyFloat_FromDouble(0.0);
  PyObject* single = zero ? PyList_New(1) : nullptr;
  if (!single) {
    Py_XDECREF(zero);
    return nullptr;
  }
  PyList_SetItem(single, 0, zero);
  PyObject* list = PySequence_Repeat(single, static_cast<Py_ssize_t>(size));
  Py_DECREF(single);
  return list;
}

// Documents with the same count and length score alike, so a direct-mapped cache of recent
// values finds most scores (a query of common words gives some 40,000 scores with under 2,000
// distinct values; 16,384 slots keep the float objects made to about 2,200). Makes floats
// only, which never starts the garbage collector and so never runs Python code.
bool set_scores(PyObject* list, const RagIndex::Scores& scores) {
  constexpr int kCacheBits = 14;
  struct Cached {
    std::uint64_t bits;
    PyObject* object;  // borrowed: the list keeps it
  };
  std::vector<Cached> cache(std::size_t{1} << kCacheBits, Cached{0, nullptr});
  const std::span<const std::uint32_t> documents = scores.documents();
  const std::span<const double> values = scores.values();
  for (std::size_t i = 0; i < documents.size(); ++i) {
    const double score = values[i];
    if (score == 0.0 && !std::signbit(score)) continue;
    const auto bits = std::bit_cast<std::uint64_t>(score);
    Cached& slot = cache[(bits * 0x9E3779B97F4A7C15ull) >> (64 - kCacheBits)];
    PyObject* item = nullptr;
    if (slot.object && slot.bits == bits) {
      item = Py_NewRef(slot.object);
    } else {
      item = PyFloat_FromDouble(score);
      if (!item) return false;
      slot = {bits, item};
    }
    PyList_SetItem(list, static_cast<Py_ssize_t>(documents[i]), item);
  }
  return true;
}

PyObject* rag_index_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr Signature<1> kSignature{"RagIndex.__new__", {{{"corpus"}}}};
    PyObject* bound[1];
    if (!bind_arguments(kSignature, args, kwargs, bound)) return nullptr;
    RagIndex::Builder builder;
    const auto reserve_documents = [&](std::size_t count) { builder.reserve_documents(count); };
    const bool converted = for_each_item(
        bound[0],
        [&](PyObject* document) {
          const bool tokens = for_each_item(document, [&](PyObject* item) {
            std::string_view token;
            if (!convert_item(item, token)) return false;
            builder.add_token(token);
            return true;
          });
          if (tokens) builder.end_document();
          return tokens;
        },
        reserve_documents);
    if (!converted) {
      add_processing_note("corpus");
      return nullptr;
    }
    Result<RagIndex> index = std::move(builder).finish();
    if (!index) return raise(index.error());
    return wrap_record(type, std::make_unique<RagIndex>(std::move(*index)));
  });
}

PyObject* rag_index_scores(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr Signature<1> kSignature{"RagIndex.scores", {{{"query"}}}};
    PyObject* bound[1];
    if (!bind_arguments(kSignature, args, nargs, kwnames, bound)) return nullptr;
    Borrow<RagIndex> index(self, rag_index_class(), kClassName, Access::shared);
    if (!index) return nullptr;
    std::vector<std::string_view> query;  // each str kept alive until the call ends
    if (!convert(bound[0], "query", query)) return nullptr;
    // The list comes first: making it may run a finalizer that scores on this thread, which
    // must not happen between the scoring and the reading of the per-thread buffer.
    PyObject* list = zero_list(index->size());
    if (!list) return nullptr;
    // Per thread, so that its scratch of one sum per document is allocated once.
    thread_local RagIndex::Scores scores;
    const Status scored = index->scores(query, scores);
    if (!scored || !set_scores(list, scores)) {
      Py_DECREF(list);
      return scored ? nullptr : raise(scored.error());
    }
    return list;
  });
}

PyObject* rag_index_save(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr Signature<1> kSignature{"RagIndex.save", {{{"path"}}}};
    PyObject* bound[1];
    std::string_view path;
    if (!bind_arguments(kSignature, args, nargs, kwnames, bound)) return nullptr;
    Borrow<RagIndex> index(self, rag_index_class(), kClassName, Access::shared);
    if (!index || !convert(bound[0], "path", path)) return nullptr;
    const Status saved = index->save(std::string(path));
    return saved ? to_python_none() : raise(saved.error());
  });
}

PyObject* rag_index_load(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr Signature<1> kSignature{"RagIndex.load", {{{"path"}}}};
    PyObject* bound[1];
    std::string_view path;
    if (!bind_arguments(kSignature, args, nargs, kwnames, bound) || !convert(bound[0], "path", path)) {
      return nullptr;
    }
    Result<RagIndex> index = RagIndex::load(std::string(path));
    if (!index) return raise(index.error());
    PyObject* type = rag_index_class();
    if (!type) return nullptr;
    return wrap_record(reinterpret_cast<PyTypeObject*>(type), std::make_unique<RagIndex>(std::move(*index)));
  });
}

Py_ssize_t rag_index_length(PyObject* self) {
  Borrow<RagIndex> index(self, rag_index_class(), kClassName, Access::shared);
  return index ? static_cast<Py_ssize_t>(index->size()) : -1;
}

PyMethodDef kMethods[] = {
    function_def("scores", rag_index_scores, "scores($self, query)\n--\n\n"),
    function_def("save", rag_index_save, "save($self, path)\n--\n\n"),
    function_def("load", rag_index_load, "load(path)\n--\n\n", METH_STATIC),
    {nullptr, nullptr, 0, nullptr},
};

const ClassDefinition kRagIndexClass = {
    "orvane._native.RagIndex", kClassName, "RagIndex(corpus)\n--\n\n",
    rag_index_new, rag_index_length, kMethods,
};

}  // namespace

PyObject* rag_index_class() {
  return rag_index_type_once.get([] { return create_class_type(kRagIndexClass); });
}

}  // namespace orvane::binding
