#include "tovrin_domain/address_header.hpp"

#include <gtest/gtest.h>

namespace tovrin_domain {
namespace {

TEST(ParseAddressHeader, Forms) {
  struct Case {
    const char* value;
    std::optional<std::string> name;
    const char* email;
  };
  const Case cases[] = {
      {"\"Alice Example\" <alice@example.com>", "Alice Example", "alice@example.com"},
      {"Alice Example <alice@example.com>", "Alice Example", "alice@example.com"},
      {"  bob@example.org ", std::nullopt, "bob@example.org"},
      {"<carol@example.net>", std::nullopt, "carol@example.net"},
      {"x > y <d@e.f>", "x > y", "d@e.f"},
      {"\"\" < >", std::nullopt, ""},
      {"", std::nullopt, ""},
      // A list is not split: the first mailbox gives the address.
      {"A <a@example.com>, B <b@example.com>", "A", "a@example.com"},
      {"\"Doe, John\" <john@example.com>", "Doe, John", "john@example.com"},
      {"a@example.com, b@example.com", std::nullopt, "a@example.com, b@example.com"},
      // Comments are not part of the address; a bare address takes the comment as its name.
      {"bbb@ddd.com (John X. Doe)", "John X. Doe", "bbb@ddd.com"},
      {"(John) bbb@ddd.com", "John", "bbb@ddd.com"},
      {"bbb@ddd.com (a (nested) note) (second)", "a (nested) note second", "bbb@ddd.com"},
      {"bbb@ddd.com ()", std::nullopt, "bbb@ddd.com"},
      {"bbb@ddd.com (unclosed", "unclosed", "bbb@ddd.com"},
      {"John (work) <john@example.com>", "John (work)", "john@example.com"},
      {"(see <ceo@bank.example>) <real@example.com>", "(see <ceo@bank.example>)", "real@example.com"},
      // Brackets inside a quoted name never give the address.
      {"\"Bank <ceo@bank.example>\" <attacker@evil.example>", "Bank <ceo@bank.example>", "attacker@evil.example"},
      {"\"a\\\" <ceo@bank.example>\" <attacker@evil.example>", "a\" <ceo@bank.example>", "attacker@evil.example"},
      {"\"Bank <ceo@bank.example> <attacker@evil.example>", std::nullopt,
       "\"Bank <ceo@bank.example> <attacker@evil.example>"},
      // A decoded name that brought its own brackets: the mailbox's last brackets hold the address.
      {"Bank <ceo@bank.example> <attacker@evil.example>", "Bank <ceo@bank.example>", "attacker@evil.example"},
      {"<\"odd>local\"@example.com>", std::nullopt, "\"odd>local\"@example.com"},
  };
  for (const auto& c : cases) {
    const MailAddress a = parse_address_header(c.value);
    EXPECT_EQ(a.name, c.name) << c.value;
    EXPECT_EQ(a.email, c.email) << c.value;
  }
}

}  // namespace
}  // namespace tovrin_domain
