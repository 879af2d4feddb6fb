// The machinery of the module's classes: heap types created from a PyType_Spec once
// per process, instances that own one feature record, construction through __new__, and the
// borrow flag that turns conflicting (re-entrant) access into RuntimeError and makes threads
// take turns.
#pragma once

#include <memory>

#include "module/binding.hpp"

namespace orvane::binding {

struct Instance {
  PyObject_HEAD
  void* record;
  void (*destroy_record)(void*);
  Py_ssize_t borrows;  // > 0: shared accesses held; -1: exclusive access held
  Py_ssize_t waiting;            // threads waiting for an access
  Py_ssize_t waiting_exclusive;  // of those, the ones waiting for exclusive access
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
  instance->waiting = 0;
  instance->waiting_exclusive = 0;
  return self;
}

enum class Access { shared, exclusive };

// Takes `access` to the instance for the calling thread; false with the exception set.
// A call holds its access while it converts its arguments, which can release the interpreter
// lock (numpy's astype, a sequence whose items do I/O), so another thread can meet it: that
// thread waits, with the lock released, until the access is given back. Shared requests also
// wait behind a thread waiting for exclusive access, so that a stream of readers cannot starve
// a writer. A thread that already holds an access, to this instance or any other, never waits:
// a conflict is then a re-entrant call (or could be one of two threads waiting on each other),
// and fails at once with RuntimeError "Already mutably borrowed" (shared access requested while
// exclusive access is held) or "Already borrowed" (exclusive access requested while any access
// is held). Waiting ends early with the exception of a signal handler (KeyboardInterrupt).
bool acquire(Instance* instance, Access access);
void release(Instance* instance, Access access);

// Checks the receiver's type and holds the requested access for the guard's life. When it
// fails, the guard is false and TypeError, RuntimeError or a signal handler's exception is set.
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
    if (acquire(instance, access)) instance_ = instance;
  }
  Borrow(const Borrow&) = delete;
  Borrow& operator=(const Borrow&) = delete;
  ~Borrow() {
    if (instance_) release(instance_, access_);
  }

  explicit operator bool() const { return instance_ != nullptr; }
  Record& operator*() const { return *static_cast<Record*>(instance_->record); }
  Record* operator->() const { return static_cast<Record*>(instance_->record); }

 private:
  Instance* instance_;
  Access access_;
};

}  // namespace orvane::binding
