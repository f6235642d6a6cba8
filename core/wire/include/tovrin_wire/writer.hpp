#pragma once
// Compact JSON writer: keys in the order the codec emits them, no whitespace.
//
//   void write(Writer& w, const MailboxId& v) {
//     auto o = w.object();
//     o.key("accountId"); write(w, v.account_id);
//     o.key("providerMailboxId"); w.string(v.provider_mailbox_id);
//     o.end();
//   }

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_wire/reader.hpp"

namespace tovrin_wire {

class Writer {
 public:
  class Object {
   public:
    explicit Object(Writer& w) : w_(w) { w_.out_ += '{'; }
    // `key` is a plain ASCII constant: written without escaping.
    void key(std::string_view key) {
      if (!first_) w_.out_ += ',';
      first_ = false;
      w_.out_ += '"';
      w_.out_ += key;
      w_.out_ += "\":";
    }
    // A key that may need escaping (generic values).
    void escaped_key(std::string_view key) {
      if (!first_) w_.out_ += ',';
      first_ = false;
      w_.string(key);
      w_.out_ += ':';
    }
    void end() { w_.out_ += '}'; }

   private:
    Writer& w_;
    bool first_ = true;
  };

  class Array {
   public:
    explicit Array(Writer& w) : w_(w) { w_.out_ += '['; }
    void next() {
      if (!first_) w_.out_ += ',';
      first_ = false;
    }
    void end() { w_.out_ += ']'; }

   private:
    Writer& w_;
    bool first_ = true;
  };

  Writer() = default;
  explicit Writer(std::size_t reserve) { out_.reserve(reserve); }

  Object object() { return Object(*this); }
  Array array() { return Array(*this); }

  void string(std::string_view s);
  void boolean(bool b) { out_ += b ? "true" : "false"; }
  void null() { out_ += "null"; }
  void integer(std::int64_t v);
  void uinteger(std::uint64_t v);
  void f64(double v);  // shortest text that reads back; non-finite as null
  void time(TimeValue t);
  void uuid(const UuidBytes& u);
  void base64(const std::uint8_t* data, std::size_t size);
  void byte_array(const std::uint8_t* data, std::size_t size);
  void raw(std::string_view s) { out_ += s; }

  // Grows the buffer once for about `total` more bytes (long lists), not per element.
  void expect_more(std::size_t total) {
    if (out_.capacity() - out_.size() < total) out_.reserve(out_.size() + total);
  }
  std::size_t size() const noexcept { return out_.size(); }
  const std::string& str() const noexcept { return out_; }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// Writes `value` with `write(Writer&, const T&)` as compact JSON text.
template <class T>
std::string to_json(const T& value) {
  Writer w;
  write(w, value);
  return w.take();
}

}  // namespace tovrin_wire
