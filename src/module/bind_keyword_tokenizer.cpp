// Python functions of keyword analysis and the WORDS_TO_IGNORE list.
#include "keyword_tokenizer/keyword_tokenizer.hpp"
#include "module/binding.hpp"
#include "module/registry.hpp"

namespace orvane::binding {
namespace {

namespace kw = orvane::keyword_tokenizer;

// The three pipelines share one shape: one str argument, a list of str back.
template <const char* Name, const char* Parameter, Result<kw::Keywords> (*Operation)(std::string_view)>
PyObject* text_to_keywords(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // guarded wraps the body, and every pipeline instance shares this argument binding and
  // conversion.
  return guarded([&]() -> PyObject* {
    // Name and Parameter are template arguments, so each instantiation gets its own static
    // signature.
    static constexpr Signature<1> kSignature{Name, {{{Parameter}}}};
    PyObject* bound[1];
    std::string_view text;
    if (!bind_arguments(kSignature, args, nargs, kwnames, bound) || !convert(bound[0], Parameter, text)) {
      return nullptr;
    }
    return to_python(Operation(text));
  });
}

// These arrays are both the Python names and the template arguments; a template needs a named
// array object, not a string literal.
constexpr char kStringTokenizer[] = "string_tokenizer";
constexpr char kSplitTextIntoKeywords[] = "split_text_into_keywords";
constexpr char kTokenizeAndFilter[] = "tokenize_and_filter";
constexpr char kText[] = "text";
// tokenize_and_filter names its parameter input_text, while the other two pipelines use text.
constexpr char kInputText[] = "input_text";

PyObject* clean_en_token(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr Signature<1> kSignature{"clean_en_token", {{{"token"}}}};
    PyObject* bound[1];
    std::string_view token;
    // A non-str token fails in convert and returns null with its error set.
    if (!bind_arguments(kSignature, args, nargs, kwnames, bound) || !convert(bound[0], "token", token)) {
      return nullptr;
    }
    return to_python(kw::clean_en_token(token));
  });
}

PyObject* stem_words(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr Signature<1> kSignature{"stem_words", {{{"words"}}}};
    PyObject* bound[1];
    std::vector<std::string_view> words;
    if (!bind_arguments(kSignature, args, nargs, kwnames, bound) || !convert(bound[0], "words", words)) {
      return nullptr;
    }
    // The core gets a span over the views, which point into the str objects of the argument list.
    return to_python(kw::stem_words(std::span<const std::string_view>(words)));
  });
}

}  // namespace

// Each instantiation below pairs a Python name, its parameter name and the core operation.
PyMethodDef string_tokenizer_def =
    function_def(kStringTokenizer, text_to_keywords<kStringTokenizer, kText, kw::string_tokenizer>,
                 "string_tokenizer(text)\n--\n\n");
PyMethodDef split_text_into_keywords_def = function_def(
    kSplitTextIntoKeywords, text_to_keywords<kSplitTextIntoKeywords, kText, kw::split_text_into_keywords>,
    "split_text_into_keywords(text)\n--\n\n");
PyMethodDef tokenize_and_filter_def = function_def(
    kTokenizeAndFilter, text_to_keywords<kTokenizeAndFilter, kInputText, kw::tokenize_and_filter>,
    "tokenize_and_filter(input_text)\n--\n\n");
PyMethodDef clean_en_token_def =
    function_def("clean_en_token", clean_en_token, "clean_en_token(token)\n--\n\n");
PyMethodDef stem_words_def = function_def("stem_words", stem_words, "stem_words(words)\n--\n\n");

// Builds a new list of the stop words in table order; its size matches kStopWordTable.
PyObject* words_to_ignore_list() {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(kw::kStopWordTable.size()));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < kw::kStopWordTable.size(); ++i) {
    PyObject* word = to_python(kw::kStopWordTable[i]);
    if (!word) {
      // Releasing the list also releases the words already stored in it; the remaining slots are
      // still null.
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SetItem(list, static_cast<Py_ssize_t>(i), word);
  }
  return list;
}

}  // namespace orvane::binding
