#include "module/class_type.hpp"

namespace orvane::binding {
namespace {

void instance_dealloc(PyObject* self) {
  auto* instance = reinterpret_cast<Instance*>(self);
  if (instance->record) instance->destroy_record(instance->record);
  PyTypeObject* type = Py_TYPE(self);
  auto free_instance = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_instance(self);
  Py_DECREF(type);
}

}  // namespace

PyObject* create_class_type(const ClassDefinition& definition) {
  PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>(definition.doc)},
      {Py_tp_new, reinterpret_cast<void*>(definition.construct)},
      {Py_tp_dealloc, reinterpret_cast<void*>(instance_dealloc)},
      {Py_tp_methods, definition.methods},
      {Py_sq_length, reinterpret_cast<void*>(definition.length)},
      {Py_mp_length, reinterpret_cast<void*>(definition.length)},
      {0, nullptr},
  };
  PyType_Spec spec = {definition.qualified_name, static_cast<int>(sizeof(Instance)), 0,
                      Py_TPFLAGS_DEFAULT, slots};
  return PyType_FromSpec(&spec);
}

}  // namespace orvane::binding
