// Python function of the PDF text extraction.
#include "module/binding.hpp"
#include "module/registry.hpp"
#include "pdf_text/pdf_text.hpp"

namespace orvane::binding {
namespace {

// A new list of (page, text) tuples.
PyObject* pages_to_python(const std::vector<pdf_text::PdfPageText>& pages) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(pages.size()));
  if (!list) return nullptr;
  // Each page becomes a tuple of its page value and text, in the order the parser returned them.
  for (std::size_t i = 0; i < pages.size(); ++i) {
    PyObject* page = to_python(pages[i].page);
    // Each step runs only when the one before it succeeded, so a single null check on pair covers
    // all three allocations.
    PyObject* text = page ? to_python(pages[i].text) : nullptr;
    PyObject* pair = text ? PyTuple_New(2) : nullptr;
    if (!pair) {
      // Py_XDECREF releases whichever of page and text were made; releasing the list frees the
      // tuples already stored in it.
      Py_XDECREF(page);
      Py_XDECREF(text);
      Py_DECREF(list);
      return nullptr;
    }
    // PyTuple_SetItem and PyList_SetItem take ownership of their references, so no release
    // follows.
    PyTuple_SetItem(pair, 0, page);
    PyTuple_SetItem(pair, 1, text);
    PyList_SetItem(list, static_cast<Py_ssize_t>(i), pair);
  }
  return list;
}

PyObject* parse_pdf_text(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr Signature<1> kSignature{"parse_pdf_text", {{{"path"}}}};
    PyObject* bound[1];
    std::string_view path;
    if (!bind_arguments(kSignature, args, nargs, kwnames, bound) || !convert(bound[0], "path", path)) {
      return nullptr;
    }
    Result<std::vector<pdf_text::PdfPageText>> pages = pdf_text::parse_pdf_text(path);
    // A parse failure is turned into a Python exception by raise.
    if (!pages) return raise(pages.error());
    return pages_to_python(*pages);
  });
}

}  // namespace

PyMethodDef parse_pdf_text_def = function_def("parse_pdf_text", parse_pdf_text, "parse_pdf_text(path)\n--\n\n");

}  // namespace orvane::binding
