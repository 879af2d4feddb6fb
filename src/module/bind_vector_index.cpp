// Python class VectorIndex: add takes exclusive access to the instance, the other methods
// shared access.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "module/binding.hpp"
#include "module/class_type.hpp"
#include "module/once.hpp"
#include "module/ref.hpp"
#include "module/registry.hpp"
#include "vector_index/vector_index.hpp"

namespace orvane::binding {
namespace {

using vector_index::VectorIndex;

// The short class name, passed to every Borrow and to the class definition.
constexpr const char* kClassName = "VectorIndex";

// Backs vector_index_class, which creates the class type through it on first use.
PyOnce vector_index_type_once;

// The vectors, one after another in one buffer, with the end offset of each.
struct Vectors {
  // All components, vector after vector, with no gaps between them.
  std::vector<float> values;
  // ends[i] is the offset one past vector i in values. The offsets never decrease, and the last
  // one equals values.size().
  std::vector<std::size_t> ends;

  // Builds one view per vector. For ends {3, 5}, vector 0 is values[0..3) and vector 1 is
  // values[3..5). The views point into values, so they must be built after every append, because a
  // later append may reallocate the buffer.
  std::vector<std::span<const float>> spans() const {
    std::vector<std::span<const float>> out(ends.size());
    std::size_t begin = 0;
    for (std::size_t i = 0; i < ends.size(); ++i) {
      out[i] = std::span<const float>(values.data() + begin, ends[i] - begin);
      begin = ends[i];
    }
    return out;
  }
};

// NumPy arrays: iterating one item by item would create a scalar object per component. An
// exact numpy.ndarray of float32 or float64 with the expected number of axes is taken whole
// instead: unless it is float32 in the machine's byte order, astype() makes it so (float64
// rounds to nearest, as the item conversion does), and tobytes() copies it out in C order
// whatever its strides, so that views and transposed or big-endian arrays give the values the
// item conversion gives. 1 when taken, 0 when the object is not such an array, -1 on error.
int take_numpy_floats(PyObject* obj, long axes, std::vector<float>& values, std::size_t& rows, std::size_t& width) {
  // After the first match, an array is recognised by comparing one pointer.
  static PyTypeObject* ndarray = nullptr;  // found once; the interpreter lock guards it
  PyTypeObject* type = Py_TYPE(obj);
  if (type != ndarray) {
    // Once ndarray is known, any other type, including an ndarray subclass, goes through item
    // conversion. Before that, str, list and tuple skip the attribute lookups.
    if (ndarray || PyUnicode_Check(obj) || PyList_CheckExact(obj) || PyTuple_CheckExact(obj)) return 0;
    Ref module(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
    Ref name(module ? PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__name__") : nullptr);
    // A type whose names cannot be read is simply not an array, so the error is cleared.
    if (!module || !name) {
      PyErr_Clear();
      return 0;
    }
    if (!PyUnicode_Check(module.get()) || !PyUnicode_Check(name.get()) ||
        PyUnicode_CompareWithASCIIString(module.get(), "numpy") != 0 ||
        PyUnicode_CompareWithASCIIString(name.get(), "ndarray") != 0) {
      return 0;
    }
    ndarray = type;
    // The reference keeps the type alive, so no other type can later appear at the same address.
    Py_INCREF(reinterpret_cast<PyObject*>(ndarray));  // kept: its address must stay numpy's
  }
  Ref ndim(PyObject_GetAttrString(obj, "ndim"));
  Ref dtype(ndim ? PyObject_GetAttrString(obj, "dtype") : nullptr);
  Ref kind(dtype ? PyObject_GetAttrString(dtype.get(), "char") : nullptr);
  Ref shape(kind ? PyObject_GetAttrString(obj, "shape") : nullptr);
  // Each lookup runs only when the previous one succeeded, so a null shape means one of the four
  // failed with an exception set.
  if (!shape) return -1;
  if (PyLong_AsLong(ndim.get()) != axes || !PyUnicode_Check(kind.get()) || !PyTuple_Check(shape.get())) {
    // A wrong number of axes, or odd attribute types, falls back to item conversion unless reading
    // ndim raised.
    return PyErr_Occurred() ? -1 : 0;
  }
  // dtype char "f" is float32 and "d" is float64. Any other dtype returns 0 and is converted item
  // by item.
  const bool single = PyUnicode_CompareWithASCIIString(kind.get(), "f") == 0;
  if (!single && PyUnicode_CompareWithASCIIString(kind.get(), "d") != 0) return 0;
  Ref native_order(PyObject_GetAttrString(dtype.get(), "isnative"));
  const int native = native_order ? PyObject_IsTrue(native_order.get()) : -1;
  if (native < 0) return -1;
  const Py_ssize_t first = PyLong_AsSsize_t(PyTuple_GetItem(shape.get(), 0));
  // For shape (4, 3) with two axes: first is 4, second is 3, and 12 floats are copied.
  const Py_ssize_t second = axes == 2 ? PyLong_AsSsize_t(PyTuple_GetItem(shape.get(), 1)) : 1;
  if (PyErr_Occurred()) return -1;
  // Native float32 is read as it is, through a borrowed reference. Every other accepted array is
  // converted by astype first.
  Ref floats(single && native ? Ref::borrowed(obj) : Ref(PyObject_CallMethod(obj, "astype", "s", "float32")));
  Ref bytes(floats ? PyObject_CallMethod(floats.get(), "tobytes", nullptr) : nullptr);
  char* data = nullptr;
  Py_ssize_t length = 0;
  if (!bytes || PyBytes_AsStringAndSize(bytes.get(), &data, &length) < 0) return -1;
  rows = static_cast<std::size_t>(first);
  // With one axis, rows and width both hold the length.
  width = axes == 2 ? static_cast<std::size_t>(second) : static_cast<std::size_t>(first);
  const std::size_t count = static_cast<std::size_t>(length) / sizeof(float);
  // Appends after what values already holds, so rows of a sequence can each be a 1-D array.
  const std::size_t old = values.size();
  values.resize(old + count);
  if (count) std::memcpy(values.data() + old, data, count * sizeof(float));
  return 1;
}

// Appends the floats of a 1-D array or of any sequence of numbers to values, without clearing it.
// On failure, items converted before the bad one stay appended.
bool convert_floats(PyObject* sequence, std::vector<float>& values) {
  std::size_t rows = 0;
  std::size_t width = 0;
  const int taken = take_numpy_floats(sequence, 1, values, rows, width);
  // 1 means taken and -1 means error. 0 falls through to item conversion.
  if (taken != 0) return taken > 0;
  return for_each_item(sequence, [&](PyObject* item) {
    float value;
    if (!convert_item(item, value)) return false;
    values.push_back(value);
    return true;
  });
}

bool convert_vectors(PyObject* sequence, Vectors& vectors) {
  std::size_t rows = 0;
  std::size_t width = 0;
  const int taken = take_numpy_floats(sequence, 2, vectors.values, rows, width);
  // An error in the fast path is not retried item by item.
  if (taken < 0) return false;
  if (taken > 0) {
    vectors.ends.resize(rows);
    // Every row has the same width, so rows 2 and width 3 give ends {3, 6}.
    for (std::size_t i = 0; i < rows; ++i) vectors.ends[i] = (i + 1) * width;
    return true;
  }
  // Set by the reserve callback, which for_each_item calls before the first item.
  std::size_t count = 0;
  bool first = true;
  return for_each_item(
      sequence,
      [&](PyObject* vector) {
        if (first) {
          // The first vector's length sizes the buffer for all of them.
          const std::size_t width = length_hint(vector);
          // Capped at 2**28 floats. For example, 1000 vectors of width 128 reserve 128000 floats.
          if (count && width) vectors.values.reserve(std::min(count * width, std::size_t{1} << 28));
          first = false;
        }
        if (!convert_floats(vector, vectors.values)) return false;
        // The offset is recorded after each vector, and nothing here checks that the vectors have
        // equal lengths.
        vectors.ends.push_back(vectors.values.size());
        return true;
      },
      [&](std::size_t hint) {
        count = hint;
        vectors.ends.reserve(count);
      });
}

// With no type given, the registered class is used. __new__ passes its own type, so a subclass
// constructs instances of itself.
PyObject* wrap(VectorIndex&& index, PyTypeObject* type = nullptr) {
  if (!type) {
    PyObject* cls = vector_index_class();
    if (!cls) return nullptr;
    type = reinterpret_cast<PyTypeObject*>(cls);
  }
  return wrap_record(type, std::make_unique<VectorIndex>(std::move(index)));
}

PyObject* vector_index_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    // __new__ is called with a tuple and a dict, so the tuple/dict binding is used. metric stays
    // "cos" when it is not given.
    static constexpr Signature<2> kSignature{"VectorIndex.__new__", {{{"dimensions"}, {"metric", false}}}};
    PyObject* bound[2];
    std::uint64_t dimensions = 0;
    std::string_view metric = "cos";
    if (!bind_arguments(kSignature, args, kwargs, bound) || !convert(bound[0], "dimensions", dimensions) ||
        (bound[1] && !convert(bound[1], "metric", metric))) {
      return nullptr;
    }
    Result<VectorIndex> index = VectorIndex::create(dimensions, metric);
    if (!index) return raise(index.error());
    return wrap(std::move(*index), type);
  });
}

PyObject* vector_index_add(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr Signature<2> kSignature{"VectorIndex.add", {{{"keys"}, {"vectors"}}}};
    PyObject* bound[2];
    if (!bind_arguments(kSignature, args, nargs, kwnames, bound)) return nullptr;
    // Exclusive access is taken before any conversion and held until the handler returns.
    Borrow<VectorIndex> index(self, vector_index_class(), kClassName, Access::exclusive);
    if (!index) return nullptr;
    std::vector<std::uint64_t> keys;
    if (!convert(bound[0], "keys", keys)) return nullptr;
    Vectors vectors;
    if (!convert_vectors(bound[1], vectors)) {
      // convert_vectors works at item level without a note, so the note is added here. keys gets
      // its note inside convert.
      add_processing_note("vectors");
      return nullptr;
    }
    // Built only now, after every append to values, so the views are not left pointing at a
    // reallocated buffer.
    const std::vector<std::span<const float>> spans = vectors.spans();
    const Status added = index->add(keys, spans);
    return added ? to_python_none() : raise(added.error());
  });
}

PyObject* vector_index_search(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr Signature<2> kSignature{"VectorIndex.search", {{{"query"}, {"k"}}}};
    PyObject* bound[2];
    if (!bind_arguments(kSignature, args, nargs, kwnames, bound)) return nullptr;
    Borrow<VectorIndex> index(self, vector_index_class(), kClassName, Access::shared);
    if (!index) return nullptr;
    std::vector<float> query;
    // Reserves the index's dimensions unless there are 2**20 or more, in which case nothing is
    // reserved up front.
    query.reserve(index->dimensions() < (std::size_t{1} << 20) ? index->dimensions() : 0);
    if (!convert_floats(bound[0], query)) {
      add_processing_note("query");
      return nullptr;
    }
    std::uint64_t k = 0;
    if (!convert(bound[1], "k", k)) return nullptr;
    Result<std::vector<vector_index::Match>> matches = index->search(query, k);
    if (!matches) return raise(matches.error());
    // The result is a list of (key, distance) tuples in the order the index returned them.
    Ref list(PyList_New(static_cast<Py_ssize_t>(matches->size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < matches->size(); ++i) {
      const vector_index::Match& match = (*matches)[i];
      PyObject* key = to_python(match.key);
      PyObject* distance = key ? to_python(match.distance) : nullptr;
      PyObject* pair = distance ? PyTuple_New(2) : nullptr;
      // On any failed conversion, the objects built so far for this pair are released. The Ref
      // drops the partly filled list.
      if (!pair) {
        Py_XDECREF(key);
        Py_XDECREF(distance);
        return nullptr;
      }
      // SetItem steals each reference, so nothing is released here on success.
      PyTuple_SetItem(pair, 0, key);
      PyTuple_SetItem(pair, 1, distance);
      PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), pair);
    }
    return list.release();
  });
}

PyObject* vector_index_save(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr Signature<1> kSignature{"VectorIndex.save", {{{"path"}}}};
    PyObject* bound[1];
    std::string_view path;
    if (!bind_arguments(kSignature, args, nargs, kwnames, bound)) return nullptr;
    Borrow<VectorIndex> index(self, vector_index_class(), kClassName, Access::shared);
    // The path view stays valid for the call and is copied into a std::string for save.
    if (!index || !convert(bound[0], "path", path)) return nullptr;
    const Status saved = index->save(std::string(path));
    return saved ? to_python_none() : raise(saved.error());
  });
}

// A static method: the first parameter is unused, and the result is always of the base class.
PyObject* vector_index_load(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr Signature<3> kSignature{"VectorIndex.load",
                                             {{{"path"}, {"dimensions"}, {"metric", false}}}};
    PyObject* bound[3];
    std::string_view path;
    std::uint64_t dimensions = 0;
    std::string_view metric = "cos";
    if (!bind_arguments(kSignature, args, nargs, kwnames, bound) || !convert(bound[0], "path", path) ||
        !convert(bound[1], "dimensions", dimensions) || (bound[2] && !convert(bound[2], "metric", metric))) {
      return nullptr;
    }
    Result<VectorIndex> index = VectorIndex::load(std::string(path), dimensions, metric);
    if (!index) return raise(index.error());
    return wrap(std::move(*index));
  });
}

Py_ssize_t vector_index_length(PyObject* self) {
  Borrow<VectorIndex> index(self, vector_index_class(), kClassName, Access::shared);
  // -1 tells len() that an exception is set.
  return index ? static_cast<Py_ssize_t>(index->size()) : -1;
}

// The text after each name up to "--\n\n" becomes the signature that inspect reports. The all-null
// entry ends the table.
PyMethodDef kMethods[] = {
    function_def("add", vector_index_add, "add($self, keys, vectors)\n--\n\n"),
    function_def("search", vector_index_search, "search($self, query, k)\n--\n\n"),
    function_def("save", vector_index_save, "save($self, path)\n--\n\n"),
    function_def("load", vector_index_load, "load(path, dimensions, metric=\"cos\")\n--\n\n", METH_STATIC),
    {nullptr, nullptr, 0, nullptr},
};

const ClassDefinition kVectorIndexClass = {
    "orvane._native.VectorIndex", kClassName, "VectorIndex(dimensions, metric=\"cos\")\n--\n\n",
    vector_index_new, vector_index_length, kMethods,
};

}  // namespace

PyObject* vector_index_class() {
  // The class type is created on the first call and the same object is returned afterwards.
  return vector_index_type_once.get([] { return create_class_type(kVectorIndexClass); });
}

}  // namespace orvane::binding
