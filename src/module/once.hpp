// One-time initialisation of the binding layer's own Python singletons (class types, imported
// helpers). A thread that finds another thread building the same singleton gives up the
// interpreter lock while it waits, so that the builder can take the lock if it needs it.
#pragma once

#include <atomic>
#include <mutex>

#include "module/python.hpp"

namespace orvane::binding {

class PyOnce {
 public:
  // The built object (a new strong reference kept for the process), or nullptr with the
  // exception set when `build` failed; a later call then tries again.
  template <class Build>
  PyObject* get(Build&& build) {
    if (PyObject* ready = value_.load(std::memory_order_acquire)) return ready;
    struct BuildFailed {};
    PyObject* result = nullptr;
    Py_BEGIN_ALLOW_THREADS
    try {
      std::call_once(flag_, [&] {
        const PyGILState_STATE gil = PyGILState_Ensure();
        PyObject* built = build();
        PyGILState_Release(gil);
        if (!built) throw BuildFailed{};
        value_.store(built, std::memory_order_release);
      });
      result = value_.load(std::memory_order_acquire);
    } catch (...) {
      // The builder's exception is already set on this thread; anything else is reported below.
    }
    Py_END_ALLOW_THREADS
    if (!result && !PyErr_Occurred()) PyErr_NoMemory();
    return result;
  }

 private:
  std::once_flag flag_;
  std::atomic<PyObject*> value_{nullptr};
};

}  // namespace orvane::binding
