// Python function truncate_messages: reads the message dictionaries (JSON-carried fields through
// the interpreter's json module), lets the core choose and shorten, builds the result dicts.
#include <array>
#include <optional>

#include "message_truncation/message_truncation.hpp"
#include "module/binding.hpp"
#include "module/ref.hpp"
#include "module/registry.hpp"

namespace orvane::binding {
namespace {

namespace mt = orvane::message_truncation;

// A JSON-carried field, kept in the form the result needs:
//  - text: a str kept as is (its JSON literal reads back as the same text);
//  - value: what json.loads(json.dumps(x)) gives, built directly for plain JSON data;
//  - dumped: the text json.dumps gave, for json.loads when the result is built.
struct JsonField {
  enum Kind { text, value, dumped } kind;
  Ref object;
};

enum JsonRule { kStrAsText, kAlwaysDumps };

struct ChatMessage {
  Ref role;
  std::string_view role_text;
  std::string_view text;
  Ref text_object;
  Ref name, text_baseline, tool_call_id;
  std::optional<JsonField> content, function_call, tool_calls, extra, reasoning_content;
};

class JsonModule {
 public:
  PyObject* get() {
    if (!module_) module_ = Ref(PyImport_ImportModule("json"));
    return module_.get();
  }

 private:
  Ref module_;
};

Key kRole("role"), kText("text"), kName("name"), kTextBaseline("text_baseline"), kContent("content"),
    kFunctionCall("function_call"), kToolCalls("tool_calls"), kToolCallId("tool_call_id"),
    kExtra("extra"), kReasoningContent("reasoning_content");

// Borrowed value of `key` from the dict's own storage, or nullptr.
PyObject* lookup(PyObject* dict, Key& key) {
  PyObject* name = key.get();
  return name ? PyDict_GetItemWithError(dict, name) : nullptr;
}

Ref optional_str(PyObject* dict, Key& key) {
  PyObject* value = lookup(dict, key);
  return value && PyUnicode_Check(value) ? Ref::borrowed(value) : Ref();
}

constexpr int kPlainDepthLimit = 64;

// json.loads(json.dumps(x)) for plain JSON data (exact dicts with str keys, lists, tuples, str,
// int, float, bool, None, nested at most kPlainDepthLimit deep), built without the text in
// between: the round trip through the json module cost about as much as counting the tokens.
// Immutable leaves are shared, containers are new. Returns nullptr without an exception set
// when `x` is not plain; the json module then handles it (and raises what it raises).
PyObject* plain_json_copy(PyObject* x, int depth = 0) {
  if (x == Py_None || PyBool_Check(x) || PyUnicode_CheckExact(x) || PyLong_CheckExact(x) ||
      PyFloat_CheckExact(x)) {
    return Py_NewRef(x);
  }
  if (depth >= kPlainDepthLimit) return nullptr;
  if (PyList_CheckExact(x) || PyTuple_CheckExact(x)) {
    const bool is_list = PyList_CheckExact(x);
    const Py_ssize_t size = is_list ? PyList_Size(x) : PyTuple_Size(x);
    Ref copy(PyList_New(size));
    if (!copy) return nullptr;
    for (Py_ssize_t i = 0; i < size; ++i) {
      PyObject* item = plain_json_copy(is_list ? PyList_GetItem(x, i) : PyTuple_GetItem(x, i), depth + 1);
      if (!item) return nullptr;
      PyList_SetItem(copy.get(), i, item);
    }
    return copy.release();
  }
  if (PyDict_CheckExact(x)) {
    Ref copy(PyDict_New());
    if (!copy) return nullptr;
    PyObject *key, *value;
    Py_ssize_t position = 0;
    while (PyDict_Next(x, &position, &key, &value)) {
      if (!PyUnicode_CheckExact(key)) return nullptr;
      Ref item(plain_json_copy(value, depth + 1));
      if (!item || PyDict_SetItem(copy.get(), key, item.get()) < 0) return nullptr;
    }
    return copy.release();
  }
  return nullptr;
}

bool read_json_field(PyObject* dict, Key& key, JsonRule rule, JsonModule& json,
                     std::optional<JsonField>& out) {
  Ref value = Ref::borrowed(lookup(dict, key));
  if (!value) return !PyErr_Occurred();
  if (value.get() == Py_None) return true;
  if (rule == kStrAsText && PyUnicode_Check(value.get())) {
    out = JsonField{JsonField::text, std::move(value)};
    return true;
  }
  if (Ref copy(plain_json_copy(value.get())); copy) {
    out = JsonField{JsonField::value, std::move(copy)};
    return true;
  }
  if (PyErr_Occurred()) return false;
  PyObject* module = json.get();
  if (!module) return false;
  Ref dumped(PyObject_CallMethod(module, "dumps", "(O)", value.get()));
  if (!dumped) return false;
  out = JsonField{JsonField::dumped, std::move(dumped)};
  return true;
}

bool read_message(PyObject* item, JsonModule& json, ChatMessage& message) {
  if (!PyDict_Check(item)) {
    raise_not_instance(item, "dict");
    return false;
  }
  PyObject* role = lookup(item, kRole);
  if (!role) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "role missing");
    return false;
  }
  message.role = Ref::borrowed(role);
  if (!convert_item(role, message.role_text)) return false;
  message.text_object = optional_str(item, kText);
  if (PyErr_Occurred()) return false;
  if (message.text_object && !convert_item(message.text_object.get(), message.text)) return false;
  message.name = optional_str(item, kName);
  message.text_baseline = optional_str(item, kTextBaseline);
  if (PyErr_Occurred()) return false;
  if (!read_json_field(item, kContent, kStrAsText, json, message.content) ||
      !read_json_field(item, kFunctionCall, kAlwaysDumps, json, message.function_call) ||
      !read_json_field(item, kToolCalls, kAlwaysDumps, json, message.tool_calls)) {
    return false;
  }
  message.tool_call_id = optional_str(item, kToolCallId);
  if (PyErr_Occurred()) return false;
  return read_json_field(item, kExtra, kAlwaysDumps, json, message.extra) &&
         read_json_field(item, kReasoningContent, kStrAsText, json, message.reasoning_content);
}

// A new str with the same text (results never share argument objects' identity by accident
// of the implementation; strings are rebuilt from their UTF-8).
PyObject* copy_str(PyObject* text) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text, &size);
  return data ? PyUnicode_FromStringAndSize(data, size) : nullptr;
}

bool set_json(PyObject* dict, Key& key, const std::optional<JsonField>& field, JsonModule& json) {
  if (!field) return true;
  switch (field->kind) {
    case JsonField::text:
      return set_item(dict, key, copy_str(field->object.get()));
    case JsonField::value:
      return set_item(dict, key, Py_NewRef(field->object.get()));
    case JsonField::dumped:
      break;
  }
  PyObject* module = json.get();
  if (!module) return false;
  return set_item(dict, key, PyObject_CallMethod(module, "loads", "(O)", field->object.get()));
}

PyObject* build_message(const ChatMessage& message, const std::optional<std::string>& new_text,
                        JsonModule& json) {
  Ref dict(PyDict_New());
  if (!dict) return nullptr;
  PyObject* d = dict.get();
  const std::string_view text = new_text ? std::string_view(*new_text) : message.text;
  const bool ok =
      set_item(d, kRole, copy_str(message.role.get())) && set_item(d, kText, to_python(text)) &&
      (!message.name || set_item(d, kName, copy_str(message.name.get()))) &&
      (!message.text_baseline || set_item(d, kTextBaseline, copy_str(message.text_baseline.get()))) &&
      set_json(d, kContent, message.content, json) &&
      set_json(d, kFunctionCall, message.function_call, json) &&
      set_json(d, kToolCalls, message.tool_calls, json) &&
      (!message.tool_call_id || set_item(d, kToolCallId, copy_str(message.tool_call_id.get()))) &&
      set_json(d, kExtra, message.extra, json) &&
      set_json(d, kReasoningContent, message.reasoning_content, json);
  return ok ? dict.release() : nullptr;
}

PyObject* truncate_messages(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr Signature<2> kSignature{"truncate_messages", {{{"messages"}, {"max_tokens"}}}};
    PyObject* bound[2];
    std::uint64_t max_tokens = 0;
    if (!bind_arguments(kSignature, args, nargs, kwnames, bound) ||
        !convert(bound[1], "max_tokens", max_tokens)) {
      return nullptr;
    }
    PyObject* list = bound[0];
    if (!PyList_Check(list)) {
      raise_not_instance(list, "list");
      return nullptr;
    }
    JsonModule json;
    std::vector<ChatMessage> messages;
    // The size is read again on every step: json.dumps may run code that changes the list.
    for (Py_ssize_t i = 0; i < PyList_Size(list); ++i) {
      Ref item = Ref::borrowed(PyList_GetItem(list, i));
      if (!item) return nullptr;
      messages.emplace_back();
      if (!read_message(item.get(), json, messages.back())) return nullptr;
    }
    std::vector<mt::Message> views;
    views.reserve(messages.size());
    for (const ChatMessage& message : messages) {
      views.push_back({mt::role_of(message.role_text), message.text});
    }
    auto kept = mt::truncate_messages(views, max_tokens);
    if (!kept) return raise(kept.error());
    Ref result(PyList_New(static_cast<Py_ssize_t>(kept->size())));
    if (!result) return nullptr;
    for (std::size_t i = 0; i < kept->size(); ++i) {
      const mt::KeptMessage& message = (*kept)[i];
      PyObject* dict = build_message(messages[message.position], message.new_text, json);
      if (!dict) return nullptr;
      PyList_SetItem(result.get(), static_cast<Py_ssize_t>(i), dict);
    }
    return result.release();
  });
}

}  // namespace

PyMethodDef truncate_messages_def = function_def("truncate_messages", truncate_messages,
                                                 "truncate_messages(messages, max_tokens)\n--\n\n");

}  // namespace orvane::binding
