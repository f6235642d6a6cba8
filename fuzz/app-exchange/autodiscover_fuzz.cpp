// Autodiscover answers are outside input (any host of the mailbox's domain may answer): the
// JSON and POX readers and the SOAP GetUserSettings reader take the input as the body of an
// answer for "user@example.org". Each ends in endpoints or a ProviderError, never a crash.
#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "tovrin_app_exchange/autodiscover.hpp"
#include "tovrin_app_exchange/soap_autodiscover.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const std::string email = "user@example.org";
  try {
    (void)tovrin_app::ExchangeAutodiscoverService::parseJSON(body, email);
  } catch (const std::exception&) {
  }
  try {
    (void)tovrin_app::ExchangeAutodiscoverService::parsePOX(body, email);
  } catch (const std::exception&) {
  }
  try {
    (void)tovrin_app::ExchangeSOAPAutodiscover::parseGetUserSettingsResponse(body.toStdString());
  } catch (const std::exception&) {
  }
  return 0;
}
