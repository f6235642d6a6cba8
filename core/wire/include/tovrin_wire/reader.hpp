#pragma once
// The strict JSON pull reader shared by every record and payload codec.
//
// A record reader is a loop over a RecordShape:
//
//   static const RecordShape kShape{"MailboxId", {{"accountId"}, {"providerMailboxId"}}};
//   void read(Reader& r, MailboxId& v) {
//     for (RecordReader rec(r, kShape); rec.next();) switch (rec.field()) {
//       case 0: read(r, v.account_id); break;
//       case 1: r.read_string(v.provider_mailbox_id); break;
//     }
//   }
//
// RecordReader accepts the object and the array form, skips unlisted keys, refuses
// duplicates and reports missing fields. Every failure throws JsonError whose text
// ends in " at line L column C".

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin_wire {

class JsonError : public std::exception {
 public:
  JsonError(std::string message, std::size_t line, std::size_t column);
  const char* what() const noexcept override { return text_.c_str(); }
  // The fault alone, without the position suffix.
  std::string_view message() const noexcept { return std::string_view(text_).substr(0, message_size_); }
  std::size_t line() const noexcept { return line_; }
  std::size_t column() const noexcept { return column_; }

 private:
  std::string text_;
  std::size_t message_size_;
  std::size_t line_;
  std::size_t column_;
};

enum class FieldKind : std::uint8_t {
  required,   // must be given
  optional,   // may be left out of the object form; still needs an element in the array form
  defaulted,  // may be left out of both forms; the record keeps its preset value
};

struct Field {
  std::string_view key;
  FieldKind kind = FieldKind::required;
  std::string_view alias = {};   // alternative key name, if any
  std::string_view alias2 = {};  // a second one
};

// A record's name and fields in declaration order. Keep instances static.
class RecordShape {
 public:
  static constexpr std::size_t max_fields = 128;
  RecordShape(std::string_view name, std::initializer_list<Field> fields);

  std::string_view name() const noexcept { return name_; }
  const std::vector<Field>& fields() const noexcept { return fields_; }
  const std::string& expecting() const noexcept { return expecting_; }          // "struct X"
  const std::string& expecting_length() const noexcept { return expecting_len_; }  // "struct X with N elements"
  // Index of the field whose key or alias is `key`, starting the search at `hint`; -1 if none.
  int find(std::string_view key, std::size_t hint) const noexcept;

 private:
  std::string name_;
  std::vector<Field> fields_;
  std::string expecting_;
  std::string expecting_len_;
};

// The wire names of an enumeration in declaration order. Keep instances static.
class EnumShape {
 public:
  EnumShape(std::initializer_list<std::string_view> names);
  explicit EnumShape(std::span<const std::string_view> names);
  const std::vector<std::string_view>& names() const noexcept { return names_; }
  const std::string& expected_list() const noexcept { return expected_; }
  int find(std::string_view name) const noexcept;

 private:
  std::vector<std::string_view> names_;
  std::string expected_;
};

// A JSON number as read: which kind it is decides what an integer field accepts.
struct Number {
  enum class Kind : std::uint8_t { unsigned_int, signed_int, floating } kind;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

struct TimeValue {
  std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
  std::uint32_t nanos = 0;   // 0 .. 999'999'999
};

using UuidBytes = std::array<std::uint8_t, 16>;

class Reader {
 public:
  static constexpr std::size_t max_input = std::size_t{1} << 30;
  static constexpr int max_depth = 128;

  explicit Reader(std::string_view input);
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // After the whole value: only whitespace may follow.
  void finish();

  // Scalars. Each skips leading whitespace and reads one whole value.
  // A JSON string; the view is valid until the next read.
  std::string_view read_str(std::string_view expecting = "a string");
  std::string read_string() { return std::string(read_str()); }
  void read_string(std::string& out) { out.assign(read_str()); }
  bool read_bool();
  std::int32_t read_i32();
  std::uint32_t read_u32();
  std::int64_t read_i64();
  std::uint64_t read_u64();
  std::uint8_t read_u8();
  std::int16_t read_i16();
  std::uint16_t read_u16();
  double read_f64();
  Number read_number(std::string_view expecting);
  TimeValue read_time();
  UuidBytes read_uuid();
  // Standard padded base64 text, "" or null; `present` is false for none.
  // Only for record fields: a decode failure is placed after the following "}".
  std::vector<std::uint8_t> read_base64_field(bool& present);
  // A JSON array of numbers 0..255.
  std::vector<std::uint8_t> read_byte_array();
  std::size_t read_enum(const EnumShape& shape);

  // For an optional value: consumes `null` and returns true, else consumes nothing.
  bool read_null();
  // Skips one well-formed value of any depth without recursion.
  void skip_value();

  // Raises the invalid-type error for the value ahead (consumes it).
  [[noreturn]] void fail_invalid_type(std::string_view expecting);
  // Raises `message` at the current position.
  [[noreturn]] void fail(std::string_view message);

  // Low-level access for cursors and generic values.
  int peek_after_ws();  // next byte after whitespace, or -1 at the end
  std::size_t offset() const noexcept { return pos_; }
  void enter_level();  // before consuming "[" or "{"
  void leave_level() noexcept { ++depth_left_; }
  void bump() noexcept { ++pos_; }
  void expect_colon();
  void parse_ident(std::string_view rest);  // after the first letter of true/false/null
  Number parse_number();                    // at "-" or a digit
  std::string_view parse_string_body();     // after the opening quote
  [[noreturn]] void fail_at(std::size_t offset, std::string_view message) const;
  [[noreturn]] void fail_peek(std::string_view message) const;
  // For a field value that read well but does not convert: the fault is placed after the
  // value, its trailing whitespace and a closing bracket that follows.
  [[noreturn]] void fail_after_field(std::string_view message);

 private:
  void skip_ws() noexcept;
  std::string_view parse_string_slow(std::size_t start, std::size_t at);
  void skip_string_body();

  const char* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  int depth_left_ = max_depth;
  std::string scratch_;
};

// Iterates the fields of one record in object or array form (see the top of this file).
class RecordReader {
 public:
  RecordReader(Reader& reader, const RecordShape& shape);
  // True when a field value follows: read it with the field's reader before calling next() again.
  bool next();
  int field() const noexcept { return current_; }

 private:
  bool next_in_object();
  bool next_in_array();
  void check_missing();

  Reader& r_;
  const RecordShape& shape_;
  std::uint64_t seen_[2] = {0, 0};
  std::size_t index_ = 0;
  int current_ = -1;
  bool array_form_ = false;
  bool first_ = true;
  bool done_ = false;
};

// Iterates the elements of a JSON array: `for (ListReader l(r); l.next();) read(r, ...);`
class ListReader {
 public:
  explicit ListReader(Reader& reader, std::string_view expecting = "a sequence");
  bool next();

 private:
  Reader& r_;
  bool first_ = true;
  bool done_ = false;
};

// Iterates the members of a JSON object with free-form keys (a map); a repeated key is
// handed out again: `for (MapReader m(r); m.next();) map[std::string(m.key())] = ...;`
class MapReader {
 public:
  explicit MapReader(Reader& reader, std::string_view expecting = "a map");
  bool next();
  // The current member's key; valid until the value is read.
  std::string_view key() const noexcept { return key_; }

 private:
  Reader& r_;
  std::string_view key_;
  bool first_ = true;
  bool done_ = false;
};

// Reads `text` whole with `read(Reader&, T&)`.
template <class T>
T from_json(std::string_view text) {
  Reader r(text);
  T value{};
  read(r, value);
  r.finish();
  return value;
}

// Time and UUID text forms, shared with the codecs.
std::string format_time(TimeValue t);
void append_time(std::string& out, TimeValue t);
// Parses RFC 3339 text; on failure returns false and sets `reason`.
bool parse_time(std::string_view text, TimeValue& out, const char*& reason);
void append_uuid(std::string& out, const UuidBytes& u);
bool parse_uuid(std::string_view text, UuidBytes& out, std::string& reason);
std::string encode_base64(const std::uint8_t* data, std::size_t size);

}  // namespace tovrin_wire
