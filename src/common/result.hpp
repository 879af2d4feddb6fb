// Result type shared by every core: a value or an error that names the Python exception
// kind and carries its message. Cores never throw across their interface.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace orvane {

enum class ErrorKind { value, os, runtime, type, internal };

struct Error {
  ErrorKind kind;
  std::string message;
  int system_error = 0;  // the errno of the system call that failed, for the OSError subclass
};

inline Error value_error(std::string message) { return {ErrorKind::value, std::move(message)}; }
inline Error os_error(std::string message, int system_error = 0) {
  return {ErrorKind::os, std::move(message), system_error};
}
inline Error runtime_error(std::string message) { return {ErrorKind::runtime, std::move(message)}; }
inline Error type_error(std::string message) { return {ErrorKind::type, std::move(message)}; }
inline Error internal_error(std::string message) { return {ErrorKind::internal, std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& { return std::get<1>(state_); }
  Error&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, Error> state_;
};

// For operations whose success carries no value.
struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

}  // namespace orvane
