/*
 * Stands in for the host's side of the callback and makes its answers predictable from its inputs.
 * Lookups go through one helper that records the tagged key and then searches the matching map.
 * The HTTP operations echo parts of their arguments, unless a failure switch is set and throws
 * first. Tests fill the maps and set the switches directly, without the lock, so this must happen
 * before another thread can call in.
 */
#pragma once
// An AccountSecretsCallback answering from maps, with switches for failures.

#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>

#include "tovrin_bindings/callback.hpp"
#include "tovrin_bindings/errors.hpp"

namespace bindings_test {

class FakeSecrets : public tovrin_bindings::AccountSecretsCallback {
 public:
  std::map<std::string, std::string> secrets;
  std::map<std::string, std::string> configs;
  // Thrown by the HTTP operations and, when set, by loadConfig.
  std::function<void()> httpFailure;
  // Consulted by loadConfig alone; loadSecret has no switch. It runs before the lookup, so a call
  // that throws leaves no entry in asked.
  std::function<void()> configFailure;
  mutable std::mutex mu;
  std::vector<std::string> asked;

  std::optional<std::string> loadSecret(const std::string& key) override { return find(secrets, "secret:" + key); }
  std::optional<std::string> loadConfig(const std::string& key) override {
    if (configFailure) configFailure();
    return find(configs, "config:" + key);
  }
  std::string ewsHttpPost(const std::string& endpoint, const std::string&, const std::string& envelope,
                          const std::string&) override {
    if (httpFailure) httpFailure();
    return endpoint + "|" + envelope;
  }
  tovrin_bindings::Bytes easHttpPost(const std::string&, const std::string&,
                                     const tovrin_bindings::Bytes& body) override {
    if (httpFailure) httpFailure();
    return body;
  }
  tovrin_bindings::BearerHttpBridgeResponse bearerHttpRequest(const std::string&, const std::string&,
                                                              const std::string&,
                                                              const std::optional<tovrin_bindings::Bytes>& body,
                                                              const std::string&,
                                                              const std::optional<std::string>& prefer) override {
    if (httpFailure) httpFailure();
    // An absent body counts as empty. A body of 6F with the last argument "k" gives 6F 6B.
    tovrin_bindings::Bytes out = body.value_or(tovrin_bindings::Bytes{});
    if (prefer) out.insert(out.end(), prefer->begin(), prefer->end());
    return {200, out};
  }

 private:
  std::optional<std::string> find(const std::map<std::string, std::string>& m, const std::string& tagged) {
    std::lock_guard lock(mu);
    asked.push_back(tagged);
    // Cuts at the first colon, which is the tag's own, so a key may contain colons: "secret:a:b"
    // is looked up as "a:b".
    auto it = m.find(tagged.substr(tagged.find(':') + 1));
    if (it == m.end()) return std::nullopt;
    return it->second;
  }
};

}  // namespace bindings_test
