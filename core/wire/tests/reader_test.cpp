#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "error_text.hpp"
#include "tovrin_domain/uuid.hpp"
#include "tovrin_wire/reader.hpp"
#include "tovrin_wire/value.hpp"
#include "tovrin_wire/writer.hpp"

namespace tw = tovrin_wire;
using tovrin_wire_test::error_of;

namespace probe {

// A record with one field of every kind, named like the mailbox record (8 fields).
struct Mailbox {
  std::string id;
  std::string name;
  std::int32_t count = 0;
  std::optional<bool> flag;
  std::optional<std::size_t> audience;
  std::optional<tw::TimeValue> when;
  std::optional<tw::UuidBytes> uid;
  std::vector<std::string> tags = {"preset"};
};

const tw::EnumShape kAudience{"all", "internalOnly", "externalOnly"};
const tw::RecordShape kMailboxShape{"Mailbox",
                                    {{"id"},
                                     {"name", tw::FieldKind::required, "displayName"},
                                     {"count"},
                                     {"flag", tw::FieldKind::optional},
                                     {"audience", tw::FieldKind::optional},
                                     {"when", tw::FieldKind::optional},
                                     {"uid", tw::FieldKind::optional},
                                     {"tags", tw::FieldKind::defaulted}}};

void read(tw::Reader& r, Mailbox& v) {
  for (tw::RecordReader rec(r, kMailboxShape); rec.next();) {
    switch (rec.field()) {
      case 0: r.read_string(v.id); break;
      case 1: r.read_string(v.name); break;
      case 2: v.count = r.read_i32(); break;
      case 3: v.flag = r.read_null() ? std::nullopt : std::optional<bool>(r.read_bool()); break;
      case 4: v.audience = r.read_null() ? std::nullopt : std::optional<std::size_t>(r.read_enum(kAudience)); break;
      case 5: v.when = r.read_null() ? std::nullopt : std::optional<tw::TimeValue>(r.read_time()); break;
      case 6: v.uid = r.read_null() ? std::nullopt : std::optional<tw::UuidBytes>(r.read_uuid()); break;
      case 7:
        v.tags.clear();
        for (tw::ListReader l(r); l.next();) v.tags.push_back(r.read_string());
        break;
    }
  }
}

struct Blob {
  std::optional<std::vector<std::uint8_t>> data;
  std::string after;
};
const tw::RecordShape kBlobShape{"Blob", {{"data", tw::FieldKind::optional}, {"after", tw::FieldKind::optional}}};
void read(tw::Reader& r, Blob& v) {
  for (tw::RecordReader rec(r, kBlobShape); rec.next();) {
    switch (rec.field()) {
      case 0: {
        bool present;
        auto bytes = r.read_base64_field(present);
        if (present) v.data = std::move(bytes);
        break;
      }
      case 1: r.read_string(v.after); break;
    }
  }
}

struct Audience {
  std::size_t value = 0;
};
void read(tw::Reader& r, Audience& v) { v.value = r.read_enum(kAudience); }

struct I32 {
  std::int32_t value = 0;
};
void read(tw::Reader& r, I32& v) { v.value = r.read_i32(); }

struct Text {
  std::string value;
};
void read(tw::Reader& r, Text& v) { r.read_string(v.value); }

struct Uuid {
  tw::UuidBytes value{};
};
void read(tw::Reader& r, Uuid& v) { v.value = r.read_uuid(); }

struct Time {
  tw::TimeValue value{};
};
void read(tw::Reader& r, Time& v) { v.value = r.read_time(); }

struct Any {
  nlohmann::json value;
};
void read(tw::Reader& r, Any& v) { tw::read(r, v.value); }

}  // namespace probe

struct ErrorCase {
  const char* input;
  const char* message;
};

const std::string kMin = R"({"id":"a","name":"b","count":1})";

TEST(Reader, RecordErrorsCarryExactTextAndPosition) {
  const ErrorCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"{}", "missing field `id` at line 1 column 2"},
      {"{\n}", "missing field `id` at line 2 column 1"},
      {R"({"id":"a","count":1})", "missing field `name` at line 1 column 20"},
      {"[]", "invalid length 0, expected struct Mailbox with 8 elements at line 1 column 2"},
      {R"(["a","b",1])", "invalid length 3, expected struct Mailbox with 8 elements at line 1 column 11"},
      {R"(["a","b",1,null,null,null,null,[],5])", "trailing characters at line 1 column 35"},
      {R"(["a","b",1,null,null,null,null,[],])", "trailing comma at line 1 column 35"},
      {R"(["a","b",1,])", "trailing comma at line 1 column 12"},
      {R"(["a" "b"])", "expected `,` or `]` at line 1 column 6"},
      {"[\"a\"", "EOF while parsing a list at line 1 column 4"},
      {"{\"id\"", "EOF while parsing an object at line 1 column 5"},
      {"{\"id\":", "EOF while parsing a value at line 1 column 6"},
      {"{\"id\" 1", "expected `:` at line 1 column 7"},
      {"{\"id\":\"a\" \"name\"", "expected `,` or `}` at line 1 column 11"},
      {"{\"id\":\"a\",}", "trailing comma at line 1 column 11"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"id\":\"a", "EOF while parsing a string at line 1 column 8"},
      {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14"},
      {R"({"flag":null,"flag" :null})", "duplicate field `flag` at line 1 column 20"},
      {R"({"name":"a","displayName":"b"})", "duplicate field `name` at line 1 column 25"},
      {R"({"flag":null,"flag":null})", "duplicate field `flag` at line 1 column 19"},
      {R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
      {R"({"id":5})", "invalid type: integer `5`, expected a string at line 1 column 7"},
      {R"({"id":[1]})", "invalid type: sequence, expected a string at line 1 column 6"},
      {R"({"id":{}})", "invalid type: map, expected a string at line 1 column 6"},
      {R"({"id":"a","name":"b","count":2147483648})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 39"},
      {R"({"id":"a","name":"b","count":-2147483649})",
       "invalid value: integer `-2147483649`, expected i32 at line 1 column 40"},
      {R"({"id":"a","name":"b","count":1.5})", "invalid type: floating point `1.5`, expected i32 at line 1 column 32"},
      {R"({"id":"a","name":"b","count":1e2})", "invalid type: floating point `100.0`, expected i32 at line 1 column 32"},
      {R"({"id":"a","name":"b","count":"5"})", "invalid type: string \"5\", expected i32 at line 1 column 32"},
      {R"({"id":"a","name":"b","count":true})", "invalid type: boolean `true`, expected i32 at line 1 column 33"},
      {R"({"id":"a","name":"b","count":01})", "invalid number at line 1 column 31"},
      {R"({"id":"a","name":"b","count":-})", "invalid number at line 1 column 31"},
      {R"({"id":"a","name":"b","count":1.})", "invalid number at line 1 column 32"},
      {R"({"id":"a","name":"b","count":1e})", "invalid number at line 1 column 32"},
      {R"({"id":"a","name":"b","count":1e999})", "number out of range at line 1 column 34"},
      {R"({"id":"a","name":"b","count":99999999999999999999})",
       "invalid type: floating point `1e+20`, expected i32 at line 1 column 49"},
      {R"({"id":"a","name":"b","count":+1})", "expected value at line 1 column 30"},
      {R"({"flag":tru})", "expected ident at line 1 column 12"},
      {R"({"flag":nul)", "EOF while parsing a value at line 1 column 11"},
      {R"({"flag":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 13"},
      {R"({"audience":"everyone"})",
       "unknown variant `everyone`, expected one of `all`, `internalOnly`, `externalOnly` at line 1 column 22"},
      {R"({"audience":1})", "expected value at line 1 column 13"},
      {R"({"id":"\q"})", "invalid escape at line 1 column 9"},
      {R"({"id":"\u12G4"})", "invalid escape at line 1 column 12"},
      {R"({"id":"\uDC00"})", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"({"id":"\uD800\u0041"})", "lone leading surrogate in hex escape at line 1 column 19"},
      {R"({"id":"\uD800x"})", "unexpected end of hex escape at line 1 column 14"},
      {"{\"id\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
      {"{\"id\":\"\xC3\x28\"}", "invalid unicode code point at line 1 column 8"},
      {"{\"id\":\"\xED\xA0\x80\"}", "invalid unicode code point at line 1 column 8"},
      {"{\"zz\":\"\xFF\"}", "invalid unicode code point at line 1 column 8"},
      {R"({"zz":[1,{"a":tru}]})", "expected ident at line 1 column 18"},
      {R"({"zz":[1,]})", "trailing comma at line 1 column 10"},
      {R"({"zz":{"a":1,}})", "trailing comma at line 1 column 14"},
      {R"({"zz":[1 2]})", "expected `,` or `]` at line 1 column 10"},
      {R"({"zz":{"a" 1}})", "expected `:` at line 1 column 12"},
      {R"({"zz":[)", "EOF while parsing a list at line 1 column 7"},
      {R"({"zz":[1,)", "EOF while parsing a value at line 1 column 9"},
      {R"({"zz":[1)", "EOF while parsing a list at line 1 column 8"},
      {"{\"when\":\"2024-13-01T00:00:00Z\"}", "input is out of range at line 1 column 30"},
      {"{\"when\":\"2024-02-30T00:00:00Z\"}", "input is out of range at line 1 column 30"},
      {"{\"when\":\"2024-01-01\"}", "premature end of input at line 1 column 20"},
      {"{\"when\":\"2024-01-01T00:00:00Zx\"}", "trailing input at line 1 column 31"},
      {"{\"when\":\"2024-01-01X00:00:00Z\"}", "input contains invalid characters at line 1 column 30"},
      {"{\"when\":5}", "invalid type: integer `5`, expected an RFC 3339 formatted date and time string at line 1 column 9"},
      {"{\"uid\":\"abc\"}", "UUID parsing failed: invalid length: found 3 at line 1 column 12"},
      {"{\"uid\":\"67e5504410b1426f9247bb680e5fe0cg\"}",
       "UUID parsing failed: invalid character: found `g` at 31 at line 1 column 41"},
      {"{\"uid\":\"67e55044-10b1-426f-9247bb680e5fe0c8\"}",
       "UUID parsing failed: invalid group count: expected 5, found 4 at line 1 column 44"},
      {"{\"uid\":\"67e5504-410b1-426f-9247-bb680e5fe0c8\"}",
       "UUID parsing failed: invalid group length in group 0: expected 8, found 7 at line 1 column 45"},
      {"{\"uid\":\"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8\"}",
       "UUID parsing failed: invalid character: found `U` at 0 at line 1 column 54"},
      {"{\"uid\":[]}", "invalid type: sequence, expected a formatted UUID string at line 1 column 7"},
      {"{\"tags\":\"x\"}", "invalid type: string \"x\", expected a sequence at line 1 column 11"},
      {"{\"tags\":[\"a\",]}", "trailing comma at line 1 column 14"},
      {"5", "invalid type: integer `5`, expected struct Mailbox at line 1 column 1"},
      {"\n  null", "invalid type: null, expected struct Mailbox at line 2 column 6"},
      {"\"x\\ny\"", "invalid type: string \"x\\ny\", expected struct Mailbox at line 1 column 6"},
      {"x", "expected value at line 1 column 1"},
      {"{\"id\":\"a\",\n \"name\":\"b\",\n \"count\": x}", "expected value at line 3 column 11"},
      {"{\"id\":\"a\",\r\n\"id\":1}", "duplicate field `id` at line 2 column 4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of<probe::Mailbox>(c.input), c.message) << "input: " << c.input;
  }
}

// UUID text has one reader: the wire's answers and faults are the domain's, form by form.
TEST(Reader, UuidTextIsReadAsTheDomainReadsIt) {
  const char* texts[] = {"67e55044-10b1-426f-9247-bb680e5fe0c8", "67E5504410B1426F9247BB680E5FE0C8",
                         "{67e55044-10b1-426f-9247-bb680e5fe0c8}", "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
                         "abc", "67e55044-10b1-426f-9247-bb680e5fe0cg", "{67e55044-10b1-426f-9247-bb680e5fe0c8",
                         "67e55044-10b1-426f-9247-bb680e5fe0c8}", "67e55044-10b1-426f-9247-bb680e5fe0c8\u00e9",
                         "{67e55044-10b1-426f-9247-bb680e5fe0c}", "67e55044--10b1-426f-9247-bb680e5fe0c8", ""};
  for (const char* text : texts) {
    const std::string input = std::string("\"") + text + "\"";
    tw::Reader reader(input);
    std::string fault;
    std::optional<tw::UuidBytes> read;
    try {
      read = reader.read_uuid();
    } catch (const std::exception& e) {
      fault = e.what();
    }
    const auto domain = tovrin_domain::Uuid::try_parse(nlohmann::json::parse(input).get<std::string>());
    ASSERT_EQ(read.has_value(), domain.has_value()) << text;
    if (domain) {
      EXPECT_EQ(*read, domain->bytes) << text;
    } else {
      EXPECT_EQ(fault.rfind("UUID parsing failed: " +
                                tovrin_domain::Uuid::parse_fault(nlohmann::json::parse(input).get<std::string>()),
                            0),
                0u)
          << text << ": " << fault;
    }
  }
}

TEST(Reader, TrailingTextAfterValue) {
  EXPECT_EQ(error_of<probe::Mailbox>(kMin + " x"), "trailing characters at line 1 column 33");
  EXPECT_NO_THROW(tw::from_json<probe::Mailbox>(" \t\r\n" + kMin + " \t\r\n "));
  EXPECT_EQ(error_of<probe::Mailbox>(kMin + "\xEF\xBB\xBF"), "trailing characters at line 1 column 32");
}

TEST(Reader, ObjectAndArrayFormsReadTheSameRecord) {
  auto a = tw::from_json<probe::Mailbox>(
      R"({"zz":[[[{"deep":[true,false,null,1.5e3,"\u00e9"]}]]],"count":-7,"name":"N","id":"I","flag":true,)"
      R"("audience":{"internalOnly":null},"when":"2024-03-05T16:07:09.12+02:00",)"
      R"("uid":"{67E55044-10B1-426F-9247-BB680E5FE0C8}","tags":["x","y"],"zz":1})");
  auto b = tw::from_json<probe::Mailbox>(
      R"(["I","N",-7,true,"internalOnly","2024-03-05T14:07:09.120Z","urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",["x","y"]])");
  for (const auto* m : {&a, &b}) {
    EXPECT_EQ(m->id, "I");
    EXPECT_EQ(m->name, "N");
    EXPECT_EQ(m->count, -7);
    EXPECT_EQ(m->flag, true);
    EXPECT_EQ(m->audience, 1u);
    ASSERT_TRUE(m->when);
    EXPECT_EQ(tw::format_time(*m->when), "2024-03-05T14:07:09.120Z");
    ASSERT_TRUE(m->uid);
    std::string u;
    tw::append_uuid(u, *m->uid);
    EXPECT_EQ(u, "67e55044-10b1-426f-9247-bb680e5fe0c8");
    EXPECT_EQ(m->tags, (std::vector<std::string>{"x", "y"}));
  }
}

TEST(Reader, OptionalAndDefaultedFields) {
  auto m = tw::from_json<probe::Mailbox>(kMin);
  EXPECT_FALSE(m.flag);
  EXPECT_FALSE(m.audience);
  EXPECT_EQ(m.tags, std::vector<std::string>{"preset"});
  // The array form may end before a defaulted field, never before an optional one.
  auto a = tw::from_json<probe::Mailbox>(R"(["a","b",1,null,null,null,null])");
  EXPECT_EQ(a.tags, std::vector<std::string>{"preset"});
  EXPECT_EQ(error_of<probe::Mailbox>(R"(["a","b",1,null])"),
            "invalid length 4, expected struct Mailbox with 8 elements at line 1 column 16");
  // An unlisted key may repeat; the first letter of a listed key may be escaped.
  auto k = tw::from_json<probe::Mailbox>(R"({"x":1,"x":2,"\u0069d":"a","name":"b","count":1,"Id":3})");
  EXPECT_EQ(k.id, "a");
}

TEST(Reader, EnumerationForms) {
  EXPECT_EQ(tw::from_json<probe::Audience>(R"("all")").value, 0u);
  EXPECT_EQ(tw::from_json<probe::Audience>(R"({ "externalOnly" : null })").value, 2u);
  const ErrorCase cases[] = {
      {"null", "expected value at line 1 column 1"},
      {"{}", "expected value at line 1 column 2"},
      {R"({"all":1})", "invalid type: integer `1`, expected unit at line 1 column 8"},
      {R"({"all":null,"x":null})", "expected value at line 1 column 11"},
      {R"({"nope":null})", "unknown variant `nope`, expected one of `all`, `internalOnly`, `externalOnly` at line 1 column 7"},
      {R"("All")", "unknown variant `All`, expected one of `all`, `internalOnly`, `externalOnly` at line 1 column 5"},
      {"[]", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<probe::Audience>(c.input), c.message) << c.input;
  EXPECT_EQ(tw::EnumShape({"a"}).expected_list(), "`a`");
  EXPECT_EQ(tw::EnumShape({"a", "b"}).expected_list(), "`a` or `b`");
}

TEST(Reader, NestingLimit) {
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  EXPECT_NO_THROW(tw::from_json<probe::Any>(nested(127)));
  EXPECT_EQ(error_of<probe::Any>(nested(128)), "recursion limit exceeded at line 1 column 128");
  // Skipped values are not counted, and skipping does not recurse.
  std::string deep = "{\"zz\":" + std::string(200000, '[') + std::string(200000, ']') + "," + kMin.substr(1);
  EXPECT_NO_THROW(tw::from_json<probe::Mailbox>(deep));
  std::string open = "{\"zz\":" + std::string(200000, '[');
  EXPECT_EQ(error_of<probe::Mailbox>(open), "EOF while parsing a list at line 1 column 200006");
}

TEST(Reader, Integers) {
  EXPECT_EQ(tw::from_json<probe::I32>("2147483647").value, 2147483647);
  EXPECT_EQ(tw::from_json<probe::I32>("-2147483648").value, -2147483648);
  EXPECT_EQ(tw::from_json<probe::I32>("0").value, 0);
  EXPECT_EQ(error_of<probe::I32>("2147483648"), "invalid value: integer `2147483648`, expected i32 at line 1 column 10");
  EXPECT_EQ(error_of<probe::I32>("\"5\""), "invalid type: string \"5\", expected i32 at line 1 column 3");
  tw::Reader r("[18446744073709551615,-9223372036854775808,255,256,-1]");
  tw::ListReader l(r);
  ASSERT_TRUE(l.next());
  EXPECT_EQ(r.read_u64(), 18446744073709551615ULL);
  ASSERT_TRUE(l.next());
  EXPECT_EQ(r.read_i64(), INT64_MIN);
  ASSERT_TRUE(l.next());
  EXPECT_EQ(r.read_u8(), 255);
  ASSERT_TRUE(l.next());
  EXPECT_THROW(r.read_u8(), tw::JsonError);
}

TEST(Reader, Strings) {
  EXPECT_EQ(tw::from_json<probe::Text>(R"("a\"\\\/\b\f\n\r\t\u00e9\uD83D\uDE00z")").value,
            "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80z");
  EXPECT_EQ(tw::from_json<probe::Text>("\"h\xC3\xA9llo w\xF0\x9F\x98\x80rld, a longer plain text\"").value,
            "h\xC3\xA9llo w\xF0\x9F\x98\x80rld, a longer plain text");
  EXPECT_EQ(error_of<probe::Text>("\"abc"), "EOF while parsing a string at line 1 column 4");
  EXPECT_EQ(error_of<probe::Text>("\"\\uD800"), "EOF while parsing a string at line 1 column 7");
}

TEST(Reader, Base64Field) {
  auto b = tw::from_json<probe::Blob>(R"({"data":"QUJD"})");
  ASSERT_TRUE(b.data);
  EXPECT_EQ(*b.data, (std::vector<std::uint8_t>{0x41, 0x42, 0x43}));
  EXPECT_EQ(*tw::from_json<probe::Blob>(R"({"data":"QUI="})").data, (std::vector<std::uint8_t>{0x41, 0x42}));
  EXPECT_FALSE(tw::from_json<probe::Blob>(R"({"data":""})").data);
  EXPECT_FALSE(tw::from_json<probe::Blob>(R"({"data":null})").data);
  const ErrorCase cases[] = {
      {R"({"data":"QUI"})", "Invalid padding at line 1 column 14"},
      {R"({"data":"QUI" })", "Invalid padding at line 1 column 15"},
      {R"({"data":"QUI" ,"after":"x"})", "Invalid padding at line 1 column 14"},
      {R"({"data":"QU J"})", "Invalid symbol 32, offset 2. at line 1 column 15"},
      {R"({"data":"QUJ="})", "Invalid last symbol 74, offset 2. at line 1 column 15"},
      {R"({"data":"Q"})", "Invalid input length: 1 at line 1 column 12"},
      {R"({"data":"QU=A"})", "Invalid symbol 61, offset 2. at line 1 column 15"},
      {R"({"data":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<probe::Blob>(c.input), c.message) << c.input;
  EXPECT_EQ(tw::encode_base64(reinterpret_cast<const std::uint8_t*>("ABC"), 3), "QUJD");
  EXPECT_EQ(tw::encode_base64(reinterpret_cast<const std::uint8_t*>("AB"), 2), "QUI=");
}

TEST(Texts, TimesAreWrittenWithTheShortestExactFraction) {
  auto t = tw::from_json<probe::Time>(R"("2024-03-05T14:07:09Z")").value;
  EXPECT_EQ(tw::format_time(t), "2024-03-05T14:07:09Z");
  t.nanos = 120000000;
  EXPECT_EQ(tw::format_time(t), "2024-03-05T14:07:09.120Z");
  t.nanos = 250000;
  EXPECT_EQ(tw::format_time(t), "2024-03-05T14:07:09.000250Z");
  t.nanos = 7;
  EXPECT_EQ(tw::format_time(t), "2024-03-05T14:07:09.000000007Z");
  const std::pair<const char*, const char*> reads[] = {
      {"2024-03-05T16:07:09+02:00", "2024-03-05T14:07:09Z"},
      {"2024-03-05t12:07:09-02:00", "2024-03-05T14:07:09Z"},
      {"2024-03-05 14:07:09 UTC", "2024-03-05T14:07:09Z"},
      {"2024-03-05T14:07:09z", "2024-03-05T14:07:09Z"},
      {"2024-03-05T12:07:09\xE2\x88\x92" "02 00", "2024-03-05T14:07:09Z"},
      {"2024-03-05T14:07:09.1234567891234Z", "2024-03-05T14:07:09.123456789Z"},
      {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.500Z"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {"2024-02-29T00:00:00+00:00", "2024-02-29T00:00:00Z"},
  };
  for (const auto& [in, out] : reads) {
    std::string json = std::string("\"") + in + "\"";
    EXPECT_EQ(tw::format_time(tw::from_json<probe::Time>(json).value), out) << in;
  }
  EXPECT_EQ(tw::format_time({-1, 0}), "1969-12-31T23:59:59Z");
}

TEST(Texts, UuidSpellings) {
  const char* spellings[] = {
      "\"67e55044-10b1-426f-9247-bb680e5fe0c8\"", "\"67E5504410B1426F9247BB680E5FE0C8\"",
      "\"{67e55044-10b1-426f-9247-bb680e5fe0c8}\"", "\"urn:uuid:67E55044-10B1-426F-9247-BB680E5FE0C8\""};
  for (const char* s : spellings) {
    std::string out;
    tw::append_uuid(out, tw::from_json<probe::Uuid>(s).value);
    EXPECT_EQ(out, "67e55044-10b1-426f-9247-bb680e5fe0c8") << s;
  }
  EXPECT_NO_THROW(tw::from_json<probe::Uuid>("\"00000000-0000-0000-0000-000000000000\""));
}

TEST(Writer, EscapesOnlyWhatItMust) {
  tw::Writer w;
  w.string(std::string("a\"b\\c\b\f\n\r\t\x1e\x01/\x7f\xC3\xA9", 16));
  EXPECT_EQ(w.str(), "\"a\\\"b\\\\c\\b\\f\\n\\r\\t\\u001e\\u0001/\x7f\xC3\xA9\"");
  tw::Writer n;
  auto a = n.array();
  for (double d : {1.0, 1.5, 0.1, -2.5e-8}) {
    a.next();
    n.f64(d);
  }
  a.next();
  n.integer(-42);
  a.next();
  n.f64(std::numeric_limits<double>::infinity());
  a.end();
  EXPECT_EQ(n.str(), "[1.0,1.5,0.1,-2.5e-08,-42,null]");
}

TEST(Value, GenericValuesReadStrictlyAndWriteSortedKeys) {
  auto v = tw::from_json<probe::Any>(R"({"b":[1,-2,2.5,"x\u001e",true,null],"a":{"z":1,"A":2}})").value;
  EXPECT_EQ(tw::to_json(v), R"({"a":{"A":2,"z":1},"b":[1,-2,2.5,"x\u001e",true,null]})");
  EXPECT_EQ(error_of<probe::Any>("[1,]"), "trailing comma at line 1 column 4");
  EXPECT_EQ(error_of<probe::Any>("{\"a\":1,}"), "trailing comma at line 1 column 8");
  EXPECT_EQ(error_of<probe::Any>("[1] 2"), "trailing characters at line 1 column 5");
}

TEST(Value, RecordsAsGenericValues) {
  nlohmann::json v = tw::value_from_json(R"({"b":1,"a":[true]})");
  EXPECT_EQ(tw::value_to_json(v), R"({"a":[true],"b":1})");
  EXPECT_THROW(tw::value_from_json("{\"a\":}"), tw::JsonError);
}
