// The machinery of the module's classes: heap types created from a PyType_Spec once
// per process, instances that own one feature record, construction through __new__, and the
// borrow flag that turns conflicting (re-entrant) access into RuntimeError.
#pragma once

#include <memory>

#include "module/binding.hpp"

namespace orvane::binding {

struct Instance {
  PyObject_HEAD
  void* record;
  void (*destroy_record)(void*);
  Py_ssize_t borrows;  // > 0: shared accesses held; -1: exclusive access held
};

struct ClassDefinition {
  const char* qualified_name;  // "orvane._native.RagIndex"
  const char* class_name;      // "RagIndex", for messages
  const char* doc;             // constructor signature and the "--" header
  newfunc construct;           // __new__
  lenfunc length;              // len()
  PyMethodDef* methods;        // terminated by a zeroed entry
};

// A new heap type for the definition, or nullptr with the exception set.
PyObject* create_class_type(const ClassDefinition& definition);

// A new instance of `type` that owns `record`.
template <class Record>
PyObject* wrap_record(PyTypeObject* type, std::unique_ptr<Record> record) {
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* self = alloc(type, 0);
  if (!self) return nullptr;
  auto* instance = reinterpret_cast<Instance*>(self);
  instance->record = record.release();
  instance->destroy_record = [](void* p) { delete static_cast<Record*>(p); };
  instance->borrows = 0;
  return self;
}

enum class Access { shared, exclusive };

// Checks the receiver's type and holds the requested access for the guard's life. When it
// fails, the guard is false and TypeError or RuntimeError is set.
template <class Record>
class Borrow {
 public:
  Borrow(PyObject* self, PyObject* type, const char* class_name, Access access)
      : instance_(nullptr), access_(access) {
    const int is_instance = PyObject_IsInstance(self, type);
    if (is_instance <= 0) {
      if (is_instance == 0) raise_not_instance(self, class_name);
      return;
    }
    auto* instance = reinterpret_cast<Instance*>(self);
    if (access == Access::shared) {
      if (instance->borrows < 0) {
        PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
        return;
      }
      ++instance->borrows;
    } else {
      if (instance->borrows != 0) {
        PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
        return;
      }
      instance->borrows = -1;
    }
    instance_ = instance;
  }
  Borrow(const Borrow&) = delete;
  Borrow& operator=(const Borrow&) = delete;
  ~Borrow() {
    if (!instance_) return;
    if (access_ == Access::shared) {
      --instance_->borrows;
    } else {
      instance_->borrows = 0;
    }
  }

  explicit operator bool() const { return instance_ != nullptr; }
  Record& operator*() const { return *static_cast<Record*>(instance_->record); }
  Record* operator->() const { return static_cast<Record*>(instance_->record); }

 private:
  Instance* instance_;
  Access access_;
};

}  // namespace orvane::binding
