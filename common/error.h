// SPDX-License-Identifier: Apache-2.0
// Error values. Operations that can fail return an Error (or a Result<T>)
// instead of throwing. Callers only ever ask whether an error is present; the
// message is for logs and tests, never for the user.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace pelkora {

class Error {
 public:
  // No error.
  Error() = default;

  // A present error. An empty message still makes a present error.
  static Error Make(std::string message) {
    Error e;
    e.present_ = true;
    e.message_ = message.empty() ? std::string("error") : std::move(message);
    return e;
  }

  explicit operator bool() const noexcept { return present_; }
  const std::string& message() const noexcept { return message_; }

 private:
  bool present_ = false;
  std::string message_;
};

// A value or a present error: never both, never neither.
template <typename T>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  // An absent error is turned into a present one, so a Result is never empty.
  Result(Error error)  // NOLINT: implicit by design
      : v_(std::in_place_index<1>, error ? std::move(error) : Error::Make("unspecified error")) {}

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  // Only valid when ok().
  const T& value() const& { return std::get<0>(v_); }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }

  // An absent error when ok().
  Error error() const { return ok() ? Error() : std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace pelkora
