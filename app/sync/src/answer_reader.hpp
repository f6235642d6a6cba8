#pragma once
// A pull reader over JSON text for the work answers: values are read where they stand, without
// building a tree, and a whole value can be skipped as its text. Strict as the record coders
// are: invalid JSON, a wrong type or a missing required key throws JsonDecodeError naming the key.

#include <cstdint>
#include <string>
#include <string_view>

#include "tovrin_app/json.hpp"
#include "tovrin_app/message.hpp"

namespace tovrin_app::answer {

// Where a value sits; turned into text only when reading fails.
struct Path {
  const Path* parent = nullptr;
  std::string_view key;
  std::size_t index = 0;
  bool isIndex = false;

  Path child(std::string_view k) const { return Path{this, k, 0, false}; }
  Path element(std::size_t k) const { return Path{this, {}, k, true}; }
  std::string text() const;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // The next significant character, '\0' at the end.
  char peek();
  bool atEnd() { return peek() == '\0' && p_ == end_; }
  // Consumes "null" when it stands next.
  bool takeNull();

  // Objects: `beginObject`, then `nextKey` until it answers false.
  void beginObject(const Path& path);
  bool nextKey(bool& first, std::string_view& key);
  // Arrays: `beginArray`, then `nextElement` until it answers false.
  void beginArray(const Path& path);
  bool nextElement(bool& first);

  std::string string(const Path& path);
  bool boolean(const Path& path);
  std::int64_t integer(const Path& path);

  // Skips one value, checking it is valid JSON; answers its text.
  std::string_view skip();
  // Skips one value by its brackets and quotes only (its text is checked by whoever reads it).
  std::string_view skipUnchecked();

  [[noreturn]] void mismatch(const Path& path, const char* expected);
  [[noreturn]] void corrupt(const std::string& detail);

 private:
  std::string_view rawString();  // the quoted text, quotes included
  std::string decodeString(std::string_view quoted);
  std::string_view number(bool& integral);
  void literal(std::string_view word);
  void skipChecked(int depth);

  const char* p_;
  const char* end_;
  std::string keyScratch_;
};

// One message record of the answer's list, as the Message coder reads it.
void readMessage(Reader& r, Message& out, const Path& path);

}  // namespace tovrin_app::answer
