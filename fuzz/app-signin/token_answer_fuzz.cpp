// A token endpoint's answer is outside input: the first two bytes are its HTTP status (mod 600),
// the rest its body, and the Retry-After header is the body's first line. Reading it ends in
// tokens, a TokenRequestError or a JsonDecodeError, never a crash; the tokens' own claims (the
// expiry and the hosted domain of the ID token) are read as sign-in reads them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "tovrin_app/json.hpp"
#include "tovrin_app_signin/credentials.hpp"
#include "tovrin_app_signin/oauth_flow.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int status = (data[0] << 8 | data[1]) % 600;
  const std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::optional<std::string> retry_after(std::string(body.substr(0, body.find('\n'))));
  try {
    const auto answer = tovrin_app::readTokenAnswer(status, body, retry_after);
    if (status < 200 || status > 299) std::abort();  // only a 2xx answer gives tokens
    (void)tovrin_app::TokenClaims::expirationDate(answer.accessToken);
    (void)tovrin_app::TokenClaims::hostedDomain(answer.idToken);
  } catch (const tovrin_app::TokenRequestError& e) {
    if (e.status() != status || (status >= 200 && status <= 299)) std::abort();
  } catch (const tovrin_app::JsonDecodeError&) {
  }
  (void)tovrin_app::TokenClaims::expirationDate(body);
  (void)tovrin_app::TokenClaims::hostedDomain(body);
  return 0;
}
