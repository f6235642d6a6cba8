/*
 * Hands a message and its heuristic settings to the core library's scanner as JSON and turns the
 * JSON answer into findings. One scanner object, made on first use, serves the analysis, the
 * engine version and the body hash. When the core library is not available, the analysis throws,
 * while the version and the hash still have an answer from a constant and a local SHA-256.
 */
#include "tovrin_app_security/phishing_engine.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "tovrin_app/json.hpp"
#include "tovrin_app_adapters/ews_http.hpp"
#include "tovrin_app_platform/app_group.hpp"
#include "tovrin_bindings/errors.hpp"
#include "tovrin_bindings/objects.hpp"

namespace tovrin_app::PhishingHeuristicsEngine {

namespace {

constexpr int kFallbackEngineVersion = 2;

// Availability is tested before call_once, so a call made while the library is missing does not
// use up the flag and a later one can still make the object. Callers share the one object and do
// not own it.
const tovrin_bindings::CoreSecurityScanner* scanner() {
  static std::once_flag once;
  static std::unique_ptr<tovrin_bindings::CoreSecurityScanner> object;
  if (!TovrinCoreLibrary::isAvailable()) return nullptr;
  std::call_once(once, [] { object = std::make_unique<tovrin_bindings::CoreSecurityScanner>(); });
  return object.get();
}

}  // namespace

PhishingScanFindings analyze(const Message& message, const PhishingHeuristicConfig& config) {
  const auto* core = scanner();
  if (!core) throw PhishingAnalysisError("The phishing scanner is not available.");
  std::string messageJson;
  if (!isValidUtf8(message.from.email) || (message.bodyPlain && !isValidUtf8(*message.bodyPlain)) ||
      (message.bodyHtml && !isValidUtf8(message.bodyHtml->str())) || !isValidUtf8(message.subject))
    throw PhishingAnalysisError("The message holds text that is not UTF-8 and could not be scanned.");
  try {
    // The scanner judges the bodies, the senders and the attachments' names: the source and the
    // attachments' data would only be encoded and decoded again on the way.
    if ((message.rawRFC822 && !message.rawRFC822->empty()) ||
        std::any_of(message.attachments.begin(), message.attachments.end(),
                    [](const MessageAttachment& a) { return a.dataBase64.has_value(); })) {
      // The copy is made only when there is something to strip; the caller's message keeps its
      // source and attachment data.
      Message judged = message;
      judged.rawRFC822.reset();
      for (MessageAttachment& a : judged.attachments) a.dataBase64.reset();
      messageJson = toJson(judged);
    } else {
      messageJson = toJson(message);
    }
  } catch (const std::exception& e) {
    throw PhishingAnalysisError(std::string("The message could not be prepared for scanning: ") + e.what());
  }
  std::string answer;
  try {
    answer = core->scanMessage(messageJson, config.toJson());
  } catch (const tovrin_bindings::SecurityBridgeError& e) {
    throw PhishingAnalysisError("The phishing scanner refused the message: " + e.message());
  }
  auto findings = PhishingScanFindings::fromScannerJson(answer);
  // An unreadable answer is an error: empty findings would read as a message without warning
  // signs.
  if (!findings) throw PhishingAnalysisError("The phishing scanner's answer could not be read.");
  return *findings;
}

int currentScanEngineVersion() {
  const auto* core = scanner();
  return core ? static_cast<int>(core->scanEngineVersion()) : kFallbackEngineVersion;
}

// SHA-256 over sender, line feed, HTML, line feed, plain text, as 64 lowercase hex digits. The
// line feeds are added even for a missing body, so "ab" as HTML alone differs from "ab" as plain
// text alone; a missing body and an empty one hash alike.
std::string localBodyHash(const std::optional<std::string>& html, const std::optional<std::string>& plain,
                          const std::string& fromEmail) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  EVP_DigestUpdate(ctx, fromEmail.data(), fromEmail.size());
  EVP_DigestUpdate(ctx, "\n", 1);
  if (html) EVP_DigestUpdate(ctx, html->data(), html->size());
  EVP_DigestUpdate(ctx, "\n", 1);
  if (plain) EVP_DigestUpdate(ctx, plain->data(), plain->size());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  EVP_MD_CTX_free(ctx);
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: byte 0xA7 gives index 10, "a", then index 7, "7".
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

std::string computeBodyHash(const std::optional<std::string>& html, const std::optional<std::string>& plain,
                            const std::string& fromEmail) {
  // The core takes text only; bytes that are not UTF-8 get the same function here instead of
  // stopping the process.
  const bool text = isValidUtf8(fromEmail) && (!html || isValidUtf8(*html)) && (!plain || isValidUtf8(*plain));
  if (const auto* core = scanner(); core && text) return core->computeBodyHash(html, plain, fromEmail);
  return localBodyHash(html, plain, fromEmail);
}

}  // namespace tovrin_app::PhishingHeuristicsEngine
