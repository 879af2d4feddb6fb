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

bool convert_query(PyObject* query, std::vector<std::string>& tokens) {
  return for_each_item(
      query,
      [&](PyObject* item) {
        std::string_view token;
        if (!convert_item(item, token)) return false;
        tokens.emplace_back(token);
        return true;
      },
      [&](std::size_t length) { tokens.reserve(length); });
}

// Builds the list of scores with as few float objects as it can: floats are immutable, so
// equal scores may share one. Most documents hold no query term: the list starts as one 0.0
// repeated (a C-level fill). Documents with the same count and length score alike, so a
// direct-mapped cache of recent values finds most of the others (a query of common words
// gives some 50,000 scores with under 5,000 distinct values).
PyObject* scores_to_list(const std::vector<double>& scores) {
  PyObject* zero = PyFloat_FromDouble(0.0);
  PyObject* single = zero ? PyList_New(1) : nullptr;
  if (!single) {
    Py_XDECREF(zero);
    return nullptr;
  }
  PyList_SetItem(single, 0, zero);
  PyObject* list = PySequence_Repeat(single, static_cast<Py_ssize_t>(scores.size()));
  Py_DECREF(single);
  if (!list) return nullptr;

  constexpr int kCacheBits = 12;
  struct Cached {
    std::uint64_t bits;
    PyObject* object;  // borrowed: the list keeps it
  };
  std::vector<Cached> cache(std::size_t{1} << kCacheBits, Cached{0, nullptr});
  for (std::size_t i = 0; i < scores.size(); ++i) {
    const double score = scores[i];
    if (score == 0.0 && !std::signbit(score)) continue;
    const auto bits = std::bit_cast<std::uint64_t>(score);
    Cached& slot = cache[(bits * 0x9E3779B97F4A7C15ull) >> (64 - kCacheBits)];
    PyObject* item = nullptr;
    if (slot.object && slot.bits == bits) {
      item = Py_NewRef(slot.object);
    } else {
      item = PyFloat_FromDouble(score);
      if (!item) {
        Py_DECREF(list);
        return nullptr;
      }
      slot = {bits, item};
    }
    PyList_SetItem(list, static_cast<Py_ssize_t>(i), item);
  }
  return list;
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
    std::vector<std::string> tokens;
    if (!convert_query(bound[0], tokens)) {
      add_processing_note("query");
      return nullptr;
    }
    const std::vector<std::string_view> query(tokens.begin(), tokens.end());
    Result<std::vector<double>> scores = index->scores(query);
    if (!scores) return raise(scores.error());
    return scores_to_list(*scores);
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
