// Python functions of the token counter.
#include "mirel_tokenizer/mirel_tokenizer.hpp"
#include "module/binding.hpp"
#include "module/registry.hpp"

namespace orvane::binding {
namespace {

namespace tok = orvane::mirel_tokenizer;

// A list of the ids as int objects. Each id's int is created once per process and shared
// (ints are immutable): building a new int per id cost about a third of encode's time.
PyObject* id_list(const std::vector<tok::TokenId>& ids) {
  // Ids from 0 through kLargestTokenId get a cached int; larger ids fall through to a new int each
  // time.
  constexpr std::size_t kCached = tok::kLargestTokenId + 1;
  // The array is value-initialised to nulls and never freed, so every cached int stays alive for
  // the life of the process.
  static PyObject** const cache = new PyObject*[kCached]();  // filled under the interpreter lock
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(ids.size()));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const tok::TokenId id = ids[i];
    PyObject* item;
    if (id < kCached) {
      // If PyLong_FromUnsignedLong fails, the slot stays null and Py_XNewRef yields null, which
      // the check below catches; a later call tries to fill the slot again.
      if (!cache[id]) cache[id] = PyLong_FromUnsignedLong(id);
      item = Py_XNewRef(cache[id]);
    } else {
      // An id beyond the cache gets a fresh int that only the list owns.
      item = PyLong_FromUnsignedLong(id);
    }
    if (!item) {
      // Releasing the list also releases the ints already placed in it.
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SetItem(list, static_cast<Py_ssize_t>(i), item);
  }
  return list;
}

PyObject* init_mirel_tokenizer(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr Signature<1> kSignature{"init_mirel_tokenizer", {{{"_vocab_path"}}}};
    PyObject* bound[1];
    std::string_view vocab_path;
    // The path must still be a str, since convert runs on it, even though its value is never used.
    if (!bind_arguments(kSignature, args, nargs, kwnames, bound) ||
        !convert(bound[0], "_vocab_path", vocab_path)) {
      return nullptr;
    }
    // The rank table is compiled in: there is nothing to load.
    return to_python_none();
  });
}

PyObject* count_mirel_tokens(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr Signature<1> kSignature{"count_mirel_tokens", {{{"text"}}}};
    PyObject* bound[1];
    std::string_view text;
    if (!bind_arguments(kSignature, args, nargs, kwnames, bound) || !convert(bound[0], "text", text)) {
      return nullptr;
    }
    // The count is handed straight to to_python; no list is built for it.
    return to_python(tok::count_tokens(text));
  });
}

PyObject* encode_mirel_tokens(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr Signature<1> kSignature{"encode_mirel_tokens", {{{"text"}}}};
    PyObject* bound[1];
    std::string_view text;
    if (!bind_arguments(kSignature, args, nargs, kwnames, bound) || !convert(bound[0], "text", text)) {
      return nullptr;
    }
    // Encoding goes through id_list, so repeated ids share cached int objects.
    return id_list(tok::encode_text(text));
  });
}

PyObject* decode_mirel_tokens(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr Signature<1> kSignature{"decode_mirel_tokens", {{{"token_ids"}}}};
    PyObject* bound[1];
    // The ids are converted to 32-bit unsigned values before decoding.
    std::vector<std::uint32_t> ids;
    if (!bind_arguments(kSignature, args, nargs, kwnames, bound) ||
        !convert(bound[0], "token_ids", ids)) {
      return nullptr;
    }
    return to_python(tok::decode_tokens(ids));
  });
}

PyObject* truncate_mirel_text(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr Signature<3> kSignature{
        "truncate_mirel_text", {{{"text"}, {"max_token"}, {"keep_both_sides"}}}};
    PyObject* bound[3];
    std::string_view text;
    std::uint64_t max_token = 0;
    // All three arguments are required; keep_both_sides must convert to a bool.
    bool keep_both_sides = false;
    if (!bind_arguments(kSignature, args, nargs, kwnames, bound) || !convert(bound[0], "text", text) ||
        !convert(bound[1], "max_token", max_token) ||
        !convert(bound[2], "keep_both_sides", keep_both_sides)) {
      return nullptr;
    }
    return to_python(tok::truncate_text(text, max_token, keep_both_sides));
  });
}

PyObject* batch_count_mirel_tokens(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                   PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr Signature<1> kSignature{"batch_count_mirel_tokens", {{{"texts"}}}};
    PyObject* bound[1];
    std::vector<std::string_view> texts;
    if (!bind_arguments(kSignature, args, nargs, kwnames, bound) || !convert(bound[0], "texts", texts)) {
      return nullptr;
    }
    std::vector<std::uint64_t> counts;
    counts.reserve(texts.size());
    // Each text is counted independently, and the results keep the input order.
    for (std::string_view text : texts) counts.push_back(tok::count_tokens(text));
    return to_python(counts);
  });
}

}  // namespace

// The docstring says the path is ignored and the built-in encoding is used.
PyMethodDef init_mirel_tokenizer_def = function_def(
    "init_mirel_tokenizer", init_mirel_tokenizer,
    "init_mirel_tokenizer(_vocab_path)\n--\n\n"
    "No-op kept for callers that still invoke init before count/truncate.\n"
    "``vocab_path`` is ignored; encoding is the built-in ``o200k_base``.");
PyMethodDef count_mirel_tokens_def =
    function_def("count_mirel_tokens", count_mirel_tokens, "count_mirel_tokens(text)\n--\n\n");
PyMethodDef encode_mirel_tokens_def =
    function_def("encode_mirel_tokens", encode_mirel_tokens, "encode_mirel_tokens(text)\n--\n\n");
PyMethodDef decode_mirel_tokens_def = function_def("decode_mirel_tokens", decode_mirel_tokens,
                                                   "decode_mirel_tokens(token_ids)\n--\n\n");
PyMethodDef truncate_mirel_text_def =
    function_def("truncate_mirel_text", truncate_mirel_text,
                 "truncate_mirel_text(text, max_token, keep_both_sides)\n--\n\n");
PyMethodDef batch_count_mirel_tokens_def = function_def(
    "batch_count_mirel_tokens", batch_count_mirel_tokens, "batch_count_mirel_tokens(texts)\n--\n\n");

}  // namespace orvane::binding
