#include "module/class_type.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orvane::binding {
namespace {

// Accesses that the calling thread holds, on any instance.
thread_local std::size_t accesses_held = 0;

// Every release of an access that a thread waits for is signalled here; waiters check again.
std::mutex release_mutex;
std::condition_variable released;

// How often a waiting thread looks at pending signals (Ctrl-C).
constexpr std::chrono::milliseconds kSignalCheck{100};

bool available(const Instance* instance, Access access) {
  if (access == Access::exclusive) return instance->borrows == 0;
  return instance->borrows >= 0 && (instance->waiting_exclusive == 0 || accesses_held > 0);
}

// Wakes the threads waiting for an access to the instance, if any.
void notify_waiters(const Instance* instance) {
  if (instance->waiting == 0) return;
  std::lock_guard<std::mutex> guard(release_mutex);
  released.notify_all();
}

// Gives up the interpreter lock until an access is released (or a while has passed). The
// mutex is taken before the lock is given up: no release can come between the caller's check
// and the wait, since a release needs the lock first.
void wait_for_release() {
  std::unique_lock<std::mutex> guard(release_mutex);
  PyThreadState* thread = PyEval_SaveThread();
  released.wait_for(guard, kSignalCheck);
  // The mutex goes before the lock comes back: a releasing thread holds the lock and wants it.
  guard.unlock();
  PyEval_RestoreThread(thread);
}

void instance_dealloc(PyObject* self) {
  auto* instance = reinterpret_cast<Instance*>(self);
  if (instance->record) instance->destroy_record(instance->record);
  PyTypeObject* type = Py_TYPE(self);
  auto free_instance = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_instance(self);
  Py_DECREF(type);
}

}  // namespace

bool acquire(Instance* instance, Access access) {
  while (!available(instance, access)) {
    if (accesses_held > 0) {
      const bool exclusive_held = instance->borrows < 0;
      PyErr_SetString(PyExc_RuntimeError,
                      access == Access::shared && exclusive_held ? "Already mutably borrowed" : "Already borrowed");
      return false;
    }
    const bool exclusive = access == Access::exclusive;
    ++instance->waiting;
    instance->waiting_exclusive += exclusive;
    wait_for_release();
    --instance->waiting;
    instance->waiting_exclusive -= exclusive;
    if (PyErr_CheckSignals() != 0) {
      // Shared requests that queued behind this one may go now.
      if (exclusive) notify_waiters(instance);
      return false;
    }
  }
  instance->borrows = access == Access::exclusive ? -1 : instance->borrows + 1;
  ++accesses_held;
  return true;
}

void release(Instance* instance, Access access) {
  instance->borrows = access == Access::exclusive ? 0 : instance->borrows - 1;
  --accesses_held;
  notify_waiters(instance);
}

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
