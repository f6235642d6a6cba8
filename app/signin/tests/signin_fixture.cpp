/*
 * Drives a PKCE sign-in end to end against a local HTTPS server. followingBrowser fetches the
 * authorize address, the authorize handler files the challenge under a fresh code and redirects,
 * and the token handler later hashes the posted verifier and compares it with the filed challenge.
 * Both handlers and the test's own calls share that state under lock_. The fixtures below supply
 * the store, the CA setting and endpoint settings based on the same server, so an IdentityProvider
 * has to be built with paths that match them.
 */
#include "signin_fixture.hpp"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <cstdlib>

#include "tovrin_app/json.hpp"
#include "tovrin_app_adapters/account_secrets.hpp"
#include "tovrin_app_platform/app_group.hpp"

namespace signin_test {

namespace {

// Decodes form text: "a%20b+c" becomes "a b c". A '%' with fewer than two characters after it is
// kept as it stands.
std::string percentDecode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else if (text[i] == '+') {
      out += ' ';
    } else {
      out += text[i];
    }
  }
  return out;
}

// The URL-safe alphabet without padding that PKCE and JWT parts use: '+' turns into '-', '/' into
// '_', and '=' is dropped.
std::string base64Url(const std::string& bytes) {
  std::string b64 = base64Encode(Bytes(bytes.begin(), bytes.end()));
  std::string out;
  for (char c : b64) {
    if (c == '+') out += '-';
    else if (c == '/') out += '_';
    else if (c != '=') out += c;
  }
  return out;
}

// Encodes the raw 32 digest bytes, not their hex text, which gives the 43 characters of an S256
// challenge.
std::string s256(const std::string& verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
  return base64Url(std::string(reinterpret_cast<char*>(digest), length));
}

}  // namespace

// Splits before decoding, so an escaped "%26" or "%3D" stays inside its value. "a=1&b" gives a="1"
// and b="", and a second '=' in a pair belongs to the value.
std::multimap<std::string, std::string> decodeForm(const std::string& text) {
  std::multimap<std::string, std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    const auto pair = text.substr(start, end - start);
    const auto eq = pair.find('=');
    if (eq == std::string::npos) out.emplace(percentDecode(pair), "");
    else out.emplace(percentDecode(pair.substr(0, eq)), percentDecode(pair.substr(eq + 1)));
    start = end + 1;
  }
  return out;
}

// An absent name and one with an empty value both give an empty string.
std::string formValue(const std::string& body, const std::string& name) {
  const auto form = decodeForm(body);
  auto it = form.find(name);
  return it == form.end() ? std::string() : it->second;
}

// The payload is encoded as given, unchecked, and the third part is fixed text, so a reader that
// verifies signatures rejects the token.
std::string jwt(const std::string& payloadJson) {
  return base64Url(R"({"alg":"none","typ":"JWT"})") + "." + base64Url(payloadJson) + ".sig";
}

// The system clock's own tick varies by platform, hence the cast to nanoseconds.
Instant now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

// The handlers capture `this`, so this object has to outlive the requests the server answers on
// these two paths.
IdentityProvider::IdentityProvider(tovrin_test::HttpFixtureServer& server, std::string authorizePath,
                                   std::string tokenPath)
    : server_(server), authorizePath_(std::move(authorizePath)), tokenPath_(std::move(tokenPath)) {
  server_.on("GET", authorizePath_, [this](const tovrin_test::RecordedRequest& request) {
    auto param = [&](const std::string& name) {
      auto it = request.params.find(name);
      return it == request.params.end() ? std::string() : it->second;
    };
    std::lock_guard<std::mutex> guard(lock_);
    const std::string code = "code-" + std::to_string(++issued_);
    // Filed even when the request carried no challenge; the empty entry then makes the exchange of
    // that code fail.
    challengeByCode_[code] = param("code_challenge");
    auto items = callbackItems_;
    // Custom items replace the whole query, so neither the issued code nor the state is added to
    // them.
    if (items.empty()) items = {{"code", code}, {"state", param("state")}};
    const auto location = OAuthPkce::urlWithQuery(param("redirect_uri"), items);
    return tovrin_test::Reply{302, {{"Location", location}}, "", {}};
  });
  server_.on("POST", tokenPath_, [this](const tovrin_test::RecordedRequest& request) {
    std::lock_guard<std::mutex> guard(lock_);
    // Other grants, such as a refresh, skip the PKCE check and go straight to the queue.
    if (formValue(request.body, "grant_type") == "authorization_code") {
      ++exchanges_;
      auto it = challengeByCode_.find(formValue(request.body, "code"));
      if (it == challengeByCode_.end() || it->second.empty() ||
          s256(formValue(request.body, "code_verifier")) != it->second) {
        // Stays false from here on, so one bad exchange fails pkceVerified() for good. Returning
        // here also leaves the queued replies for later requests.
        pkceOk_ = false;
        return tovrin_test::Reply::json(R"({"error":"invalid_grant"})", 400);
      }
    }
    if (!queued_.empty()) {
      auto reply = queued_.front();
      queued_.erase(queued_.begin());
      return reply;
    }
    return defaultAnswer;
  });
}

void IdentityProvider::setCallbackItems(std::vector<std::pair<std::string, std::string>> items) {
  std::lock_guard<std::mutex> guard(lock_);
  callbackItems_ = std::move(items);
}

void IdentityProvider::queueTokenReply(tovrin_test::Reply reply) {
  std::lock_guard<std::mutex> guard(lock_);
  queued_.push_back(std::move(reply));
}

std::vector<tovrin_test::RecordedRequest> IdentityProvider::authorizeRequests() const {
  std::vector<tovrin_test::RecordedRequest> out;
  for (auto& r : server_.requests())
    if (r.path == authorizePath_) out.push_back(r);
  return out;
}

std::vector<tovrin_test::RecordedRequest> IdentityProvider::tokenRequests() const {
  std::vector<tovrin_test::RecordedRequest> out;
  for (auto& r : server_.requests())
    if (r.path == tokenPath_) out.push_back(r);
  return out;
}

// Needs at least one code exchange, so a sign-in that never reached the token endpoint does not
// pass as verified.
bool IdentityProvider::pkceVerified() const {
  std::lock_guard<std::mutex> guard(lock_);
  return pkceOk_ && exchanges_ > 0;
}

std::string IdentityProvider::authorizeUrl() const { return server_.base_url() + authorizePath_; }
std::string IdentityProvider::tokenUrl() const { return server_.base_url() + tokenPath_; }

// Blocks until the redirect chain ends, so whatever answers the last redirect has to run
// meanwhile. An HTTP error status still counts as success; false means curl could not start or the
// transfer failed.
BrowserLauncher followingBrowser(const std::string& caFile) {
  return [caFile](const std::string& url) {
    CURL* curl = curl_easy_init();
    if (!curl) return false;
    std::string sink;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    // Overrides proxy variables in the environment, which could otherwise carry these local
    // requests elsewhere.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    // Without a callback libcurl prints the body to stdout. The unary plus makes the lambda a
    // plain function pointer, which the variadic curl_easy_setopt needs.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,
                     +[](char* data, size_t size, size_t count, void* out) {
                       static_cast<std::string*>(out)->append(data, size * count);
                       return size * count;
                     });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    const auto result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return result == CURLE_OK;
  };
}

// Relies on the members' declared order: the folder exists before the store opens its file there,
// and the store before `credentials` refers to it. Destruction runs in reverse.
StoreFixture::StoreFixture()
    : store(std::make_unique<CoreMailStore>((dir.path() / "tovrinmail.sqlite").string(), makeKeychainSecretStore())),
      credentials(*store) {}

// The variable is process-wide and keeps its value after the fixture is gone, so build this before
// the code that reads it.
ServerFixture::ServerFixture() { ::setenv("TOVRIN_CA_FILE", server.ca_file().c_str(), 1); }

SignInSettings ServerFixture::settings() const {
  SignInSettings s;
  const auto base = server.base_url();
  s.microsoftAuthority = base;
  s.microsoftGraphBase = base;
  // Not built from the base: ".test" is a reserved top-level domain that public DNS does not
  // resolve.
  s.exchangeOnlineResource = "https://outlook.example.test";
  s.microsoftClientId = "11111111-2222-3333-4444-555555555555";
  s.googleAuthorizeEndpoint = base + "/o/oauth2/v2/auth";
  s.googleTokenEndpoint = base + "/token";
  s.googleUserInfoEndpoint = base + "/oauth2/v3/userinfo";
  s.googleClientId = "google-client.apps.example.test";
  s.googleClientSecret = "google-desktop-secret";
  s.zoomAuthorizeEndpoint = base + "/oauth/authorize";
  s.zoomTokenEndpoint = base + "/oauth/token";
  s.zoomRedirectPage = base + "/zoom/oauth/callback";
  s.zoomClientId = "zoom-client";
  s.zoomClientSecret = "zoom-secret";
  return s;
}

// Copies a chosen list of fields, so a new one in settings() has to be added here too. The client
// secrets and exchangeOnlineResource are not written.
void ServerFixture::writeSettings(Preferences& preferences) const {
  const SignInSettings s = settings();
  for (const auto& [key, value] : {std::pair{"microsoftAuthority", s.microsoftAuthority},
                                   {"microsoftGraphBase", s.microsoftGraphBase},
                                   {"microsoftClientId", s.microsoftClientId},
                                   {"googleAuthorizeEndpoint", s.googleAuthorizeEndpoint},
                                   {"googleTokenEndpoint", s.googleTokenEndpoint},
                                   {"googleUserInfoEndpoint", s.googleUserInfoEndpoint},
                                   {"googleClientId", s.googleClientId},
                                   {"zoomAuthorizeEndpoint", s.zoomAuthorizeEndpoint},
                                   {"zoomTokenEndpoint", s.zoomTokenEndpoint},
                                   {"zoomRedirectPage", s.zoomRedirectPage},
                                   {"zoomClientId", s.zoomClientId}})
    preferences.setValue(QStringLiteral("signin/") + QLatin1String(key), QString::fromStdString(value));
}

Account account(ProviderType type, const std::string& email) {
  Account a;
  a.id = AccountID();
  a.displayName = email;
  a.emailAddress = email;
  a.providerType = type;
  a.authType = type == ProviderType::imapSmtp ? AuthType::usernamePassword : AuthType::oauthPkce;
  a.createdAt = now();
  // Copied instead of calling now() again, so both times are equal.
  a.updatedAt = a.createdAt;
  return a;
}

}  // namespace signin_test
