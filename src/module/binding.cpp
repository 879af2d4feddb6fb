/*
 * Maps Python call arguments onto declared parameters, converts Python objects into the program's
 * C++ values, and turns core errors into Python exceptions. Both bind_arguments overloads fill a
 * borrowed array first by position, then by keyword through place_keyword, and last run
 * check_missing; each failure raises a TypeError worded like the interpreter's own. Every convert
 * overload wraps a convert_item and attaches a "while processing" note when it fails.
 * kept_references and CallScope hold references taken during a call until the guarded handler that
 * opened the scope returns. raise picks the exception class from the error kind, and for
 * errno-bearing OS errors the matching OSError subclass.
 */
#include "module/binding.hpp"

#include <algorithm>
#include <cerrno>

#include "module/once.hpp"
#include "module/ref.hpp"

namespace orvane::binding {
namespace {

// Joins names the way TypeError messages list them: {"a","b"} gives 'a' and 'b', while
// {"a","b","c"} gives 'a', 'b', and 'c'.
std::string quoted_list(const std::vector<const char*>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      if (names.size() == 2) {
        out += " and ";
      } else {
        out += i + 1 == names.size() ? ", and " : ", ";
      }
    }
    out += '\'';
    out += names[i];
    out += '\'';
  }
  return out;
}

void raise_type_error(const std::string& message) {
  PyErr_SetString(PyExc_TypeError, message.c_str());
}

std::string function_label(SignatureView signature) {
  return std::string(signature.display_name) + "()";
}

// Always returns false with TypeError set. With 1 of 2 parameters required and 3 given, the
// message is "X() takes from 1 to 2 positional arguments but 3 were given". When every parameter
// is required, only the total is shown.
bool too_many_positional(SignatureView signature, Py_ssize_t given) {
  std::size_t required = 0;
  for (const Parameter& parameter : signature.parameters) required += parameter.required;
  const std::size_t total = signature.parameters.size();
  std::string message = function_label(signature) + " takes ";
  message += required == total ? std::to_string(total)
                               : "from " + std::to_string(required) + " to " + std::to_string(total);
  message += " positional arguments but " + std::to_string(given) + (given == 1 ? " was" : " were") +
             " given";
  raise_type_error(message);
  return false;
}

// Places one keyword argument; false with TypeError set when it names no parameter or a
// parameter that already has a value.
bool place_keyword(SignatureView signature, PyObject* key, PyObject* value, PyObject** bound) {
  for (std::size_t i = 0; i < signature.parameters.size(); ++i) {
    if (PyUnicode_CompareWithASCIIString(key, signature.parameters[i].name) != 0) continue;
    // A non-null slot means a positional argument or an earlier keyword already filled it, so the
    // same parameter given twice is rejected.
    if (bound[i]) {
      raise_type_error(function_label(signature) + " got multiple values for argument '" +
                       signature.parameters[i].name + "'");
      return false;
    }
    bound[i] = value;
    return true;
  }
  Py_ssize_t size = 0;
  // Decoding the key can fail; false is then returned with that exception instead of the
  // TypeError.
  const char* key_text = PyUnicode_AsUTF8AndSize(key, &size);
  if (!key_text) return false;
  raise_type_error(function_label(signature) + " got an unexpected keyword argument '" +
                   std::string(key_text, static_cast<std::size_t>(size)) + "'");
  return false;
}

// Optional parameters left unset stay nullptr. Only required ones are reported, all in one
// message, for example "missing 2 required positional arguments: 'a' and 'b'".
bool check_missing(SignatureView signature, PyObject** bound) {
  std::vector<const char*> missing;
  for (std::size_t i = 0; i < signature.parameters.size(); ++i) {
    if (!bound[i] && signature.parameters[i].required) missing.push_back(signature.parameters[i].name);
  }
  if (missing.empty()) return true;
  raise_type_error(function_label(signature) + " missing " + std::to_string(missing.size()) +
                   " required positional argument" + (missing.size() > 1 ? "s" : "") + ": " +
                   quoted_list(missing));
  return false;
}

PyOnce sequence_abc_once;
PyOnce internal_failure_once;

// Imports collections.abc once and keeps Sequence. Returns nullptr with the import error set if
// that fails.
PyObject* sequence_abc() {
  return sequence_abc_once.get([]() -> PyObject* {
    Ref abc(PyImport_ImportModule("collections.abc"));
    return abc ? PyObject_GetAttrString(abc.get(), "Sequence") : nullptr;
  });
}

// Created on first use and cached by the PyOnce.
PyObject* internal_failure_class() {
  return internal_failure_once.get([]() -> PyObject* {
    // Derived from BaseException so that handlers of Exception do not swallow it.
    return PyErr_NewExceptionWithDoc(
        "orvane._native.InternalFailure",
        "An internal invariant of orvane._native failed; please report it.", PyExc_BaseException,
        nullptr);
  });
}

// A missing or non-str attribute counts as no match, and its error is cleared so the caller can go
// on to raise its own.
bool type_attribute_is(PyObject* type, const char* attribute, std::initializer_list<const char*> values) {
  Ref value(PyObject_GetAttrString(type, attribute));
  if (!value || !PyUnicode_Check(value.get())) {
    PyErr_Clear();
    return false;
  }
  for (const char* candidate : values) {
    if (PyUnicode_CompareWithASCIIString(value.get(), candidate) == 0) return true;
  }
  return false;
}

}  // namespace

bool bind_arguments(SignatureView signature, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, PyObject** bound) {
  const std::size_t count = signature.parameters.size();
  // Checked before bound is written, because bound has room for exactly count entries.
  if (static_cast<std::size_t>(nargs) > count) return too_many_positional(signature, nargs);
  for (std::size_t i = 0; i < count; ++i) bound[i] = i < static_cast<std::size_t>(nargs) ? args[i] : nullptr;
  if (kwnames) {
    const Py_ssize_t keywords = PyTuple_Size(kwnames);
    for (Py_ssize_t k = 0; k < keywords; ++k) {
      // In a fast call the keyword values follow the positional ones in args, so the value for
      // kwnames[k] is args[nargs + k].
      if (!place_keyword(signature, PyTuple_GetItem(kwnames, k), args[nargs + k], bound)) return false;
    }
  }
  return check_missing(signature, bound);
}

bool bind_arguments(SignatureView signature, PyObject* args, PyObject* kwargs, PyObject** bound) {
  const std::size_t count = signature.parameters.size();
  const Py_ssize_t nargs = PyTuple_Size(args);
  // PyTuple_Size returns -1 with an exception set when args is not a tuple.
  if (nargs < 0) return false;
  if (static_cast<std::size_t>(nargs) > count) return too_many_positional(signature, nargs);
  for (std::size_t i = 0; i < count; ++i) {
    bound[i] = i < static_cast<std::size_t>(nargs) ? PyTuple_GetItem(args, static_cast<Py_ssize_t>(i)) : nullptr;
  }
  if (kwargs) {
    PyObject *key, *value;
    Py_ssize_t position = 0;
    // PyDict_Next yields borrowed key and value, which matches bound holding borrowed references.
    while (PyDict_Next(kwargs, &position, &key, &value)) {
      if (!place_keyword(signature, key, value, bound)) return false;
    }
  }
  return check_missing(signature, bound);
}

std::string type_name(PyObject* obj) {
  Ref name(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__name__"));
  Py_ssize_t size = 0;
  const char* text = name && PyUnicode_Check(name.get()) ? PyUnicode_AsUTF8AndSize(name.get(), &size) : nullptr;
  // Falls back to "object" so that building an error message never fails because of the type name.
  if (!text) {
    PyErr_Clear();
    return "object";
  }
  return std::string(text, static_cast<std::size_t>(size));
}

void raise_not_instance(PyObject* obj, const char* expected) {
  raise_type_error("'" + type_name(obj) + "' object is not an instance of '" + expected + "'");
}

void add_processing_note(const char* name) {
  PyObject *type, *value, *traceback;
  // Fetch and normalize so that value is an exception instance on which add_note can be called.
  // The exception is restored afterwards in every case.
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  if (value && PyObject_HasAttrString(value, "add_note")) {
    const std::string note = std::string("while processing '") + name + "'";
    Ref result(PyObject_CallMethod(value, "add_note", "s", note.c_str()));
    // If the note cannot be added, that failure is dropped so the original exception stays the
    // pending one.
    if (!result) PyErr_Clear();
  }
  PyErr_Restore(type, value, traceback);
}

bool convert_item(PyObject* obj, std::string_view& out) {
  if (!PyUnicode_Check(obj)) {
    // None has its own wording, without the "object" of raise_not_instance.
    if (obj == Py_None) {
      raise_type_error("'None' is not an instance of 'str'");
    } else {
      raise_not_instance(obj, "str");
    }
    return false;
  }
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(obj, &size);
  if (!text) return false;
  // The view points into the str's cached UTF-8, so it lives only as long as obj does.
  out = std::string_view(text, static_cast<std::size_t>(size));
  return true;
}

bool convert_item(PyObject* obj, std::uint64_t& out) {
  // PyNumber_Index accepts ints and objects with __index__ and rejects floats. A negative value or
  // one above 2**64-1 then raises OverflowError in PyLong_AsUnsignedLongLong.
  Ref index(PyNumber_Index(obj));
  if (!index) return false;
  const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
  // All ones is also the valid value 2**64-1, so only a pending exception marks failure.
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  out = value;
  return true;
}

bool convert_item(PyObject* obj, std::uint32_t& out) {
  Ref index(PyNumber_Index(obj));
  if (!index) return false;
  const long long value = PyLong_AsLongLong(index.get());
  if (value == -1 && PyErr_Occurred()) return false;
  // The range 0..4294967295 is checked by hand, since the long long read accepts wider values.
  if (value < 0 || value > 0xFFFFFFFFll) {
    PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
    return false;
  }
  out = static_cast<std::uint32_t>(value);
  return true;
}

bool convert_item(PyObject* obj, float& out) {
  // PyFloat_AsDouble also accepts objects with __float__ or __index__. The double is then narrowed
  // to float.
  const double value = PyFloat_AsDouble(obj);
  if (value == -1.0 && PyErr_Occurred()) return false;
  out = static_cast<float>(value);
  return true;
}

bool convert_item(PyObject* obj, bool& out) {
  // Only True, False and numpy's bool scalar are taken. The int 1 or any other truthy object
  // raises TypeError.
  if (obj == Py_True || obj == Py_False) {
    out = obj == Py_True;
    return true;
  }
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(obj));
  if (type_attribute_is(type, "__module__", {"numpy"}) &&
      type_attribute_is(type, "__name__", {"bool_", "bool"})) {
    if (!PyObject_HasAttrString(type, "__bool__")) {
      raise_type_error("object of type '" + type_name(obj) + "' does not define a '__bool__' conversion");
      return false;
    }
    const int truth = PyObject_IsTrue(obj);
    if (truth < 0) return false;
    out = truth != 0;
    return true;
  }
  raise_not_instance(obj, "bool");
  return false;
}

std::size_t length_hint(PyObject* sequence) {
  // The cap is 2**24 = 16777216 items.
  constexpr Py_ssize_t kMaxHint = Py_ssize_t{1} << 24;
  const Py_ssize_t length = PyObject_Size(sequence);
  if (length >= 0) return static_cast<std::size_t>(std::min(length, kMaxHint));
  PyErr_Clear();
  return 0;
}

namespace detail {
namespace {
// References kept by the calls running on this thread (nested calls stack up).
thread_local std::vector<PyObject*> kept_references;
}  // namespace

void keep_until_call_ends(PyObject* obj) { kept_references.push_back(obj); }

// Records how many references are already kept, so this scope releases only its own.
CallScope::CallScope() : mark_(kept_references.size()) {}

CallScope::~CallScope() {
  // Pops and releases in reverse order only what was pushed after mark_. References kept by an
  // enclosing call stay until that call's scope ends.
  while (kept_references.size() > mark_) {
    PyObject* obj = kept_references.back();
    kept_references.pop_back();
    Py_DECREF(obj);
  }
}

bool check_sequence(PyObject* obj) {
  // str is rejected first because it passes the sequence checks below as a sequence of
  // one-character strings.
  if (PyUnicode_Check(obj)) {
    raise_type_error("a 'str' cannot be taken as a sequence of items");
    return false;
  }
  if (PySequence_Check(obj)) return true;
  PyObject* abc = sequence_abc();
  // The abc check accepts types registered as Sequence that do not fill the sequence protocol
  // slots.
  if (!abc) return false;
  const int is_sequence = PyObject_IsInstance(obj, abc);
  if (is_sequence < 0) return false;
  if (is_sequence) return true;
  raise_not_instance(obj, "Sequence");
  return false;
}
}  // namespace detail

// Defines each convert overload as its convert_item plus the note naming the parameter.
#define ORVANE_CONVERT_WITH_NOTE(T)                          \
  bool convert(PyObject* obj, const char* name, T& out) {   \
    if (convert_item(obj, out)) return true;                 \
    add_processing_note(name);                               \
    return false;                                            \
  }
ORVANE_CONVERT_WITH_NOTE(std::string_view)
ORVANE_CONVERT_WITH_NOTE(std::uint64_t)
ORVANE_CONVERT_WITH_NOTE(std::uint32_t)
ORVANE_CONVERT_WITH_NOTE(float)
ORVANE_CONVERT_WITH_NOTE(bool)
#undef ORVANE_CONVERT_WITH_NOTE

bool set_item(PyObject* dict, Key& key, PyObject* value) {
  // A null value means building it failed and its exception is already set.
  if (!value) return false;
  PyObject* name = key.get();
  const int status = name ? PyDict_SetItem(dict, name, value) : -1;
  // The stolen reference is dropped whether or not the insert succeeded.
  Py_DECREF(value);
  return status == 0;
}

namespace {

// The OSError subclass that Python itself raises for the errno (FileNotFoundError for ENOENT, ...).
PyObject* os_error_class(int number) {
  switch (number) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Guarded because EWOULDBLOCK usually equals EAGAIN, and a repeated case label would not
    // compile.
    case EWOULDBLOCK:
#endif
    case EALREADY:
    case EINPROGRESS: return PyExc_BlockingIOError;
    case ECHILD: return PyExc_ChildProcessError;
    case EPIPE:
    case ESHUTDOWN: return PyExc_BrokenPipeError;
    case ECONNABORTED: return PyExc_ConnectionAbortedError;
    case ECONNREFUSED: return PyExc_ConnectionRefusedError;
    case ECONNRESET: return PyExc_ConnectionResetError;
    case EEXIST: return PyExc_FileExistsError;
    case ENOENT: return PyExc_FileNotFoundError;
    case EISDIR: return PyExc_IsADirectoryError;
    case ENOTDIR: return PyExc_NotADirectoryError;
    case EINTR: return PyExc_InterruptedError;
    case EACCES:
    case EPERM: return PyExc_PermissionError;
    case ESRCH: return PyExc_ProcessLookupError;
    case ETIMEDOUT: return PyExc_TimeoutError;
    default: return PyExc_OSError;
  }
}

// The subclass with `errno` set, made from the message alone so that str() stays the message
// (OSError(errno, text) would show "[Errno n] text").
void set_system_error(int number, PyObject* message) {
  // If creating the exception or setting errno fails, that failure's exception is the one left
  // pending.
  PyObject* type = os_error_class(number);
  Ref exception(PyObject_CallFunctionObjArgs(type, message, nullptr));
  Ref code(PyLong_FromLong(number));
  if (exception && code && PyObject_SetAttrString(exception.get(), "errno", code.get()) == 0) {
    PyErr_SetObject(type, exception.get());
  }
}

}  // namespace

PyObject* raise(const Error& error) {
  PyObject* type = nullptr;
  // Each kind either sets type or returns early, so type is set before any later use.
  switch (error.kind) {
    case ErrorKind::value: type = PyExc_ValueError; break;
    case ErrorKind::os: type = PyExc_OSError; break;
    case ErrorKind::runtime: type = PyExc_RuntimeError; break;
    case ErrorKind::type: type = PyExc_TypeError; break;
    case ErrorKind::internal: return raise_internal(error.message.c_str());
  }
  // "replace" keeps invalid UTF-8 in a core message from turning into a decoding error.
  Ref message(PyUnicode_DecodeUTF8(error.message.data(), static_cast<Py_ssize_t>(error.message.size()), "replace"));
  if (!message) return nullptr;
  // An OS error without an errno becomes a plain OSError carrying the message.
  if (error.kind == ErrorKind::os && error.system_error != 0) {
    set_system_error(error.system_error, message.get());
  } else {
    PyErr_SetObject(type, message.get());
  }
  return nullptr;
}

PyObject* raise_internal(const char* message) {
  // If the class cannot be created, the exception from that attempt is left set instead.
  if (PyObject* failure = internal_failure_class()) PyErr_SetString(failure, message);
  return nullptr;
}

PyObject* raise_memory() { return PyErr_NoMemory(); }

PyObject* to_python(std::string_view text) {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}
PyObject* to_python(std::uint64_t value) { return PyLong_FromUnsignedLongLong(value); }
PyObject* to_python(std::uint32_t value) { return PyLong_FromUnsignedLong(value); }
// Widening float to double is exact, so Python sees the same value.
PyObject* to_python(float value) { return PyFloat_FromDouble(static_cast<double>(value)); }
PyObject* to_python(double value) { return PyFloat_FromDouble(value); }
// A new reference, as every handler result must be.
PyObject* to_python_none() { return Py_NewRef(Py_None); }

}  // namespace orvane::binding
