#pragma once
// The Exchange SOAP POST the core asks the application to make, on Qt's network layer on a
// thread of its own (never the GUI thread, never a core pool thread). Only https; a redirect
// is never followed (a 3xx is reported as an HTTP failure, so credentials never go to another
// host); the request, the wait for a slot and the wait for the answer are all bounded.
// Failures are EwsHttpBridgeError::RequestFailed with one-line texts.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tovrin_app {

struct EwsPostLimits {
  std::chrono::milliseconds request = std::chrono::seconds(120);     // the transfer time-out
  std::chrono::milliseconds slotWait = std::chrono::seconds(120);    // waiting for the per-host slot
};

// Returns the response body of a 2xx answer that holds no SOAP fault and no error response
// class. The system's roots are always trusted; builds for tests and the demo add the PEM file
// of http::extraTrustFile.
std::string performEwsHttpPost(const std::string& endpoint, const std::string& soapAction,
                               const std::string& envelopeXml, const std::string& authorization,
                               const EwsPostLimits& limits = {});

// The message of a SOAP fault in the body, if there is one (exposed for tests).
std::optional<std::string> soapFaultMessage(const std::string& body);
// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(std::string_view bytes);

}  // namespace tovrin_app
