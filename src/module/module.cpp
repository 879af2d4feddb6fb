// The module object and its registration: classes, functions and attributes, each name
// appended to __all__ before the attribute is set, in this order.
#include "module/binding.hpp"
#include "module/registry.hpp"

namespace orvane::binding {
namespace {

// pyproject.toml's version, passed by the build (CMakeLists.txt).
constexpr const char* kVersion = ORVANE_VERSION;

// The functions exec_module registers, in this order. Each becomes an attribute named by its
// function's __name__, which comes from the PyMethodDef, and that name is also appended to
// __all__.
PyMethodDef* const kFunctions[] = {
    &parse_pdf_text_def,
    &string_tokenizer_def,
    &split_text_into_keywords_def,
    &tokenize_and_filter_def,
    &clean_en_token_def,
    &stem_words_def,
    &init_mirel_tokenizer_def,
    &count_mirel_tokens_def,
    &encode_mirel_tokens_def,
    &decode_mirel_tokens_def,
    &truncate_mirel_text_def,
    &batch_count_mirel_tokens_def,
    &hash_embed_def,
    &split_doc_to_chunks_def,
    &truncate_messages_def,
};

// Appends `name` to the module's __all__ (created empty when missing), then sets the
// attribute. Steals `value`.
int add_public(PyObject* module, PyObject* name, PyObject* value) {
  // A null value is a failed constructor whose exception is already set, so the failure passes
  // straight to the caller.
  if (!value) return -1;
  PyObject* all = PyObject_GetAttrString(module, "__all__");
  // A missing __all__ raises AttributeError. It is cleared and a new empty list is attached, so
  // later calls find this same list and append to it.
  if (!all) {
    PyErr_Clear();
    all = PyList_New(0);
    if (!all || PyObject_SetAttrString(module, "__all__", all) < 0) {
      Py_XDECREF(all);
      Py_DECREF(value);
      return -1;
    }
  }
  const int appended = PyList_Append(all, name);
  // The module keeps its own reference to the list, so the one from GetAttr is dropped as soon as
  // the name is in.
  Py_DECREF(all);
  const int status = appended < 0 ? -1 : PyObject_SetAttr(module, name, value);
  Py_DECREF(value);
  return status;
}

int add_public(PyObject* module, const char* name, PyObject* value) {
  PyObject* key = PyUnicode_FromString(name);
  if (!key) {
    // The value is stolen even when the key cannot be made. It may itself be null, hence
    // Py_XDECREF.
    Py_XDECREF(value);
    return -1;
  }
  const int status = add_public(module, key, value);
  // The inner overload only borrows the name, so the key is released here whatever the status.
  Py_DECREF(key);
  return status;
}

int add_function(PyObject* module, PyObject* module_name, PyMethodDef* definition) {
  // module_name becomes the function's __module__.
  PyObject* function = PyCFunction_NewEx(definition, module, module_name);
  if (!function) return -1;
  PyObject* name = PyObject_GetAttrString(function, "__name__");
  if (!name) {
    Py_DECREF(function);
    return -1;
  }
  const int status = add_public(module, name, function);
  Py_DECREF(name);
  return status;
}

int exec_module(PyObject* module) {
  // Py_XNewRef gives add_public a reference it may steal, while the class keeps its own. A null
  // class passes through as the error.
  if (add_public(module, "RagIndex", Py_XNewRef(rag_index_class())) < 0) return -1;
  if (add_public(module, "VectorIndex", Py_XNewRef(vector_index_class())) < 0) return -1;
  PyObject* module_name = PyModule_GetNameObject(module);
  if (!module_name) return -1;
  for (PyMethodDef* definition : kFunctions) {
    if (add_function(module, module_name, definition) < 0) {
      Py_DECREF(module_name);
      return -1;
    }
  }
  Py_DECREF(module_name);
  if (add_public(module, "__version__", PyUnicode_FromString(kVersion)) < 0) return -1;
  return add_public(module, "WORDS_TO_IGNORE", words_to_ignore_list());
}

// exec_module runs on the module object after it has been created, as multi-phase initialisation.
PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

// An m_size of 0 means the module keeps no per-module state.
PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT, "_native", "", 0, nullptr, kSlots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace orvane::binding

// The import machinery finds the module by this exact name, PyInit_ followed by the module's name
// "_native".
extern "C" __attribute__((visibility("default"))) PyObject* PyInit__native() {
  return PyModuleDef_Init(&orvane::binding::kModule);
}
