// Outside input reaching the application's records: address headers and store answers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tovrin_app/json.hpp"
#include "tovrin_app/mail_store.hpp"
#include "tovrin_app/message.hpp"
#include "tovrin_app/rules.hpp"

// Both address parsers run outside any try, so whatever they throw ends the run as a crash, while
// the three record readers may refuse a text with JsonDecodeError only.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)tovrin_app::MailAddress::parseRFC822(text);
  (void)tovrin_app::MailAddress::parseRFC822List(text);
  // Each reader has its own try, so a text refused here still reaches the next ones.
  try {
    (void)tovrin_app::fromJson<tovrin_app::Message>(text);
  } catch (const tovrin_app::JsonDecodeError&) {
  }
  try {
    (void)tovrin_app::decodeMailOpRecords(text);
  } catch (const tovrin_app::JsonDecodeError&) {
  }
  try {
    (void)tovrin_app::fromJsonArray<tovrin_app::MailServerRule>(text);
  } catch (const tovrin_app::JsonDecodeError&) {
  }
  return 0;
}
