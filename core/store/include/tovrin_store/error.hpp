#pragma once

#include <stdexcept>
#include <string>

namespace tovrin_store {

// The failure of every store operation. what() is the display text:
// "sqlite: ..." for the engine, "json: ..." for JSON, the plain message otherwise.
class StoreError : public std::runtime_error {
 public:
  enum class Kind { Sqlite, Json, Message };

  StoreError(Kind kind, const std::string& detail);

  static StoreError sqlite(const std::string& detail) { return {Kind::Sqlite, detail}; }
  static StoreError json(const std::string& detail) { return {Kind::Json, detail}; }
  static StoreError message(const std::string& text) { return {Kind::Message, text}; }

  Kind kind() const noexcept { return kind_; }
  // The text without the "sqlite: " / "json: " prefix.
  const std::string& detail() const noexcept { return detail_; }

 private:
  Kind kind_;
  std::string detail_;
};

}  // namespace tovrin_store
