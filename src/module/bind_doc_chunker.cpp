// Python function split_doc_to_chunks: converts the whole document into page records (lookups
// in the dicts' own storage), lets the core chunk it, builds the chunk dicts.
#include "doc_chunker/doc_chunker.hpp"
#include "mirel_tokenizer/mirel_tokenizer.hpp"
#include "module/binding.hpp"
#include "module/ref.hpp"
#include "module/registry.hpp"

namespace orvane::binding {
namespace {

namespace dc = orvane::doc_chunker;

// Key objects for every dict field read or written here, created once at namespace scope and
// shared by all calls.
Key kPageNum("page_num"), kContent("content"), kText("text"), kTable("table"), kToken("token"),
    kMetadata("metadata"), kSource("source"), kTitle("title"), kChunkId("chunk_id");

// Looks `key` up in the dict's own storage: `found` is the borrowed value or nullptr. False
// only when the lookup itself raised.
bool lookup(PyObject* dict, Key& key, PyObject*& found) {
  // A null key object makes lookup report failure before any dict access.
  PyObject* name = key.get();
  if (!name) return false;
  found = PyDict_GetItemWithError(dict, name);
  // PyDict_GetItemWithError returns null both for a missing key and for an error, so
  // PyErr_Occurred tells them apart: a missing key returns true with `found` still null.
  return found || !PyErr_Occurred();
}

bool check_type(PyObject* obj, bool ok, const char* expected) {
  if (ok) return true;
  // None gets its own message naming the expected type; every other object goes through
  // raise_not_instance.
  if (obj == Py_None) {
    PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", expected);
  } else {
    raise_not_instance(obj, expected);
  }
  return false;
}

// The text of a "text" or "table" value: a str that encodes to UTF-8, else "".
std::string_view item_text(PyObject* value, std::vector<Ref>& keep_alive) {
  std::string_view text;
  if (!PyUnicode_Check(value)) return text;
  // A str that fails to convert does not fail the call: the exception is cleared and the item gets
  // empty text.
  if (!convert_item(value, text)) {
    PyErr_Clear();
    return {};
  }
  // The returned view points into this str's UTF-8, so the str is added to keep_alive for as long
  // as the pages are used.
  keep_alive.push_back(Ref::borrowed(value));
  return text;
}

bool read_item(PyObject* item, std::vector<Ref>& keep_alive, dc::DocItem& out) {
  if (!check_type(item, PyDict_Check(item), "dict")) return false;
  PyObject *text = nullptr, *table = nullptr, *token = nullptr;
  // "text" takes precedence: "table" is looked up only when the item has no "text" key, even if
  // that "text" value is not a str.
  if (!lookup(item, kText, text)) return false;
  if (text) {
    out.text = item_text(text, keep_alive);
  } else {
    if (!lookup(item, kTable, table)) return false;
    if (table) out.text = item_text(table, keep_alive);
  }
  if (!lookup(item, kToken, token)) return false;
  if (token) {
    Ref hold = Ref::borrowed(token);
    std::uint64_t given = 0;
    // A token value that does not convert is dropped with its exception cleared, so the item keeps
    // the starting value 0 in `given`.
    if (!convert_item(token, given)) PyErr_Clear();
    out.token = given;
  }
  return true;
}

bool read_page(PyObject* page, std::vector<Ref>& keep_alive, dc::DocPage& out) {
  if (!check_type(page, PyDict_Check(page), "dict")) return false;
  PyObject *page_num = nullptr, *content = nullptr;
  if (!lookup(page, kPageNum, page_num)) return false;
  if (!page_num) {
    PyErr_SetString(PyExc_ValueError, "page_num missing");
    return false;
  }
  // PyNumber_Index accepts int and objects with __index__ and raises TypeError for others such as
  // float.
  Ref number(PyNumber_Index(page_num));
  if (!number) return false;
  out.page_num = PyLong_AsLongLong(number.get());
  // -1 is also a valid page number, so only a pending exception marks an overflow failure.
  if (out.page_num == -1 && PyErr_Occurred()) return false;
  if (!lookup(page, kContent, content)) return false;
  if (!content) {
    PyErr_SetString(PyExc_ValueError, "content missing");
    return false;
  }
  Ref items = Ref::borrowed(content);
  if (!check_type(content, PyList_Check(content), "list")) return false;
  // The list size is read on every step rather than once, and a null item from PyList_GetItem ends
  // the read with its error.
  for (Py_ssize_t i = 0; i < PyList_Size(content); ++i) {
    Ref item = Ref::borrowed(PyList_GetItem(content, i));
    if (!item) return false;
    // The item slot is appended before it is filled, so a failed read leaves a partial entry, but
    // the whole call then returns null.
    out.items.emplace_back();
    if (!read_item(item.get(), keep_alive, out.items.back())) return false;
  }
  return true;
}

// A chunk's dict; `source` and `title` are the str objects every chunk's metadata shares.
PyObject* chunk_dict(const dc::Chunk& chunk, std::size_t chunk_id, PyObject* source, PyObject* title) {
  Ref dict(PyDict_New());
  Ref metadata(PyDict_New());
  if (!dict || !metadata) return nullptr;
  // Py_NewRef gives each chunk's metadata its own reference to the shared source and title
  // strings; the chain stops at the first failed set_item.
  if (!set_item(dict.get(), kContent, to_python(chunk.content)) ||
      !set_item(metadata.get(), kSource, Py_NewRef(source)) ||
      !set_item(metadata.get(), kTitle, Py_NewRef(title)) ||
      !set_item(metadata.get(), kChunkId, to_python(static_cast<std::uint64_t>(chunk_id))) ||
      !set_item(dict.get(), kMetadata, metadata.release()) ||
      !set_item(dict.get(), kToken, to_python(chunk.token))) {
    return nullptr;
  }
  return dict.release();
}

// All five parameters are required. The document list is read into pages, chunked by the core
// using parser_page_size as the budget, then each chunk becomes a dict whose chunk_id is its index
// in the result.
PyObject* split_doc_to_chunks(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr Signature<5> kSignature{
        "split_doc_to_chunks",
        {{{"doc"}, {"path"}, {"title"}, {"parser_page_size"}, {"paragraph_split_symbol"}}}};
    PyObject* bound[5];
    std::string_view path, title, separator;
    std::uint64_t budget = 0;
    if (!bind_arguments(kSignature, args, nargs, kwnames, bound) || !convert(bound[1], "path", path) ||
        !convert(bound[2], "title", title) || !convert(bound[3], "parser_page_size", budget) ||
        !convert(bound[4], "paragraph_split_symbol", separator)) {
      return nullptr;
    }
    PyObject* doc = bound[0];
    if (!check_type(doc, PyList_Check(doc), "list")) return nullptr;
    std::vector<Ref> keep_alive;  // the str objects whose UTF-8 the pages point into
    std::vector<dc::DocPage> pages;
    for (Py_ssize_t i = 0; i < PyList_Size(doc); ++i) {
      Ref page = Ref::borrowed(PyList_GetItem(doc, i));
      if (!page) return nullptr;
      pages.emplace_back();
      if (!read_page(page.get(), keep_alive, pages.back())) return nullptr;
    }
    // The pages hold views into str objects held by keep_alive, so chunking must happen while
    // keep_alive is still in scope.
    const std::vector<dc::Chunk> chunks = dc::split_doc_to_chunks(pages, budget, separator);
    Ref result(PyList_New(static_cast<Py_ssize_t>(chunks.size())));
    // source and title are made once and shared by every chunk's metadata.
    Ref source(to_python(path));
    Ref title_text(to_python(title));
    if (!result || !source || !title_text) return nullptr;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      PyObject* dict = chunk_dict(chunks[i], i, source.get(), title_text.get());
      if (!dict) return nullptr;
      // PyList_SetItem takes the dict's reference, so the loop does not release it.
      PyList_SetItem(result.get(), static_cast<Py_ssize_t>(i), dict);
    }
    return result.release();
  });
}

}  // namespace

PyMethodDef split_doc_to_chunks_def = function_def(
    "split_doc_to_chunks", split_doc_to_chunks,
    "split_doc_to_chunks(doc, path, title, parser_page_size, paragraph_split_symbol)\n--\n\n");

}  // namespace orvane::binding
