// The binding layer: argument binding, conversion of arguments into the program's own values,
// result conversion and the raising of core errors. Nothing here knows any feature.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/result.hpp"
#include "module/python.hpp"

namespace orvane::binding {

// ---- Signatures and argument binding ----

struct Parameter {
  const char* name;
  bool required = true;
};

// A callable's parameters (all positional-or-keyword). `display_name` is how messages name it:
// "count_mirel_tokens" or "RagIndex.scores".
struct SignatureView {
  const char* display_name;
  std::span<const Parameter> parameters;
};

template <std::size_t N>
struct Signature {
  const char* display_name;
  std::array<Parameter, N> parameters;
  operator SignatureView() const { return {display_name, parameters}; }
};

// Binds a fast call's arguments to the parameters: `bound[i]` is the argument of parameter i
// (borrowed) or nullptr for an optional one not given. False with TypeError set on failure.
bool bind_arguments(SignatureView signature, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, PyObject** bound);

// The same for a tuple/dict call (constructors).
bool bind_arguments(SignatureView signature, PyObject* args, PyObject* kwargs, PyObject** bound);

// ---- Conversions (false with the exception set; `name` gets the note on failure) ----

// str: a view of the object's UTF-8 text, valid while the argument lives (the whole call).
bool convert(PyObject* obj, const char* name, std::string_view& out);
bool convert(PyObject* obj, const char* name, std::uint64_t& out);
bool convert(PyObject* obj, const char* name, std::uint32_t& out);
bool convert(PyObject* obj, const char* name, float& out);
bool convert(PyObject* obj, const char* name, bool& out);
template <class T>
bool convert(PyObject* obj, const char* name, std::vector<T>& out);

// The conversions without the note, for items and for operations that convert later.
bool convert_item(PyObject* obj, std::string_view& out);
bool convert_item(PyObject* obj, std::uint64_t& out);
bool convert_item(PyObject* obj, std::uint32_t& out);
bool convert_item(PyObject* obj, float& out);
bool convert_item(PyObject* obj, bool& out);
template <class T>
bool convert_item(PyObject* obj, std::vector<T>& out);

// Attaches "while processing '{name}'" to the pending exception where notes exist (3.11+).
void add_processing_note(const char* name);

// Name of the object's type, as messages show it.
std::string type_name(PyObject* obj);

// TypeError "'{type}' object is not an instance of '{expected}'".
void raise_not_instance(PyObject* obj, const char* expected);

// A str created once per process on first use (under the interpreter lock) and kept: dict keys
// used on every call, so that no call builds them again.
class Key {
 public:
  explicit constexpr Key(const char* text) : text_(text) {}
  PyObject* get() {  // borrowed; nullptr with the exception set if it cannot be created
    if (!object_) object_ = PyUnicode_InternFromString(text_);
    return object_;
  }

 private:
  const char* text_;
  PyObject* object_ = nullptr;
};

// Sets dict[key] = value, stealing `value`; false with the exception set (also when `value` is
// nullptr because building it failed).
bool set_item(PyObject* dict, Key& key, PyObject* value);

// ---- Results and errors ----

PyObject* raise(const Error& error);  // always nullptr

PyObject* to_python(std::string_view text);
PyObject* to_python(std::uint64_t value);
PyObject* to_python(std::uint32_t value);
PyObject* to_python(float value);
PyObject* to_python(double value);
PyObject* to_python_none();
template <class T>
PyObject* to_python(const std::vector<T>& items);

// Returns the converted value, or raises the error.
template <class T>
PyObject* to_python(Result<T>&& result) {
  if (!result) return raise(result.error());
  return to_python(*result);
}

// Runs a handler body, turning escaped C++ exceptions into Python exceptions (MemoryError, or
// the internal-failure class) so that nothing unwinds into the interpreter.
template <class Body>
PyObject* guarded(Body&& body) noexcept;

// ---- Sequence conversion (template definitions) ----

namespace detail {
// Whether `obj` may be converted as a sequence; sets the exception when not.
bool check_sequence(PyObject* obj);

// Keeps a reference (stolen) until the current call returns: a converted str item is a view of
// the item's own UTF-8, and a sequence may create a new item object on every access.
void keep_until_call_ends(PyObject* obj);

// Marks the start of a call; the references kept during it are released when it ends.
class CallScope {
 public:
  CallScope();
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  std::size_t mark_;
};
}  // namespace detail

// The length of a sequence argument as a capacity hint: 0 when len() fails, capped so that a
// lying __len__ cannot make a call reserve gigabytes.
std::size_t length_hint(PyObject* sequence);

struct NoReserve {};

// Takes a sequence argument as every sequence conversion does: the check, the length as a hint
// to `reserve` (optional), then `each(item)` for the items in iteration order (each item
// borrowed for the step); false with the exception set. Exact lists and tuples are indexed
// instead of iterated (the same items, no iterator object; a list's size is read again at each
// step, as its iterator does).
template <class Each, class Reserve = NoReserve>
bool for_each_item(PyObject* sequence, Each&& each, Reserve&& reserve = {}) {
  if (!detail::check_sequence(sequence)) return false;
  if constexpr (!std::is_same_v<std::decay_t<Reserve>, NoReserve>) reserve(length_hint(sequence));
  if (PyList_CheckExact(sequence) || PyTuple_CheckExact(sequence)) {
    const bool list = PyList_CheckExact(sequence);
    for (Py_ssize_t i = 0; i < (list ? PyList_Size(sequence) : PyTuple_Size(sequence)); ++i) {
      PyObject* item = Py_NewRef(list ? PyList_GetItem(sequence, i) : PyTuple_GetItem(sequence, i));
      const bool ok = each(item);
      Py_DECREF(item);
      if (!ok) return false;
    }
    return true;
  }
  PyObject* iterator = PyObject_GetIter(sequence);
  if (!iterator) return false;
  while (PyObject* item = PyIter_Next(iterator)) {
    const bool ok = each(item);
    Py_DECREF(item);
    if (!ok) {
      Py_DECREF(iterator);
      return false;
    }
  }
  Py_DECREF(iterator);
  return !PyErr_Occurred();
}

template <class T>
bool convert_item(PyObject* obj, std::vector<T>& out) {
  out.clear();
  return for_each_item(
      obj,
      [&](PyObject* item) {
        T value{};
        if (!convert_item(item, value)) return false;
        if constexpr (std::is_same_v<T, std::string_view>) {
          detail::keep_until_call_ends(Py_NewRef(item));
        }
        out.push_back(std::move(value));
        return true;
      },
      [&](std::size_t hint) { out.reserve(hint); });
}

template <class T>
bool convert(PyObject* obj, const char* name, std::vector<T>& out) {
  if (convert_item(obj, out)) return true;
  add_processing_note(name);
  return false;
}

template <class T>
PyObject* to_python(const std::vector<T>& items) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(items.size()));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyObject* item = to_python(items[i]);
    if (!item) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SetItem(list, static_cast<Py_ssize_t>(i), item);
  }
  return list;
}

inline PyObject* to_python(const std::string& text) { return to_python(std::string_view(text)); }

PyObject* raise_internal(const char* message);
PyObject* raise_memory();

template <class Body>
PyObject* guarded(Body&& body) noexcept {
  try {
    detail::CallScope scope;
    return body();
  } catch (const std::bad_alloc&) {
    return raise_memory();
  } catch (const std::exception& error) {
    return raise_internal(error.what());
  } catch (...) {
    return raise_internal("internal failure");
  }
}

// A module function: `Impl` receives the already bound arguments.
using FastHandler = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

// Builds a PyMethodDef entry for a fast-call-with-keywords handler.
inline PyMethodDef function_def(const char* name, FastHandler handler, const char* doc,
                                int extra_flags = 0) {
  return PyMethodDef{name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(handler)),
                     METH_FASTCALL | METH_KEYWORDS | extra_flags, doc};
}

}  // namespace orvane::binding
