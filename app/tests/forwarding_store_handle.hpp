/*
 * Wraps a shared store handle in an object of the same protocol, so a derived class can step in on
 * chosen calls while the rest still reach the real store. Each method hands its arguments to the
 * wrapped handle's method of the same name and returns that result, with nothing cached or checked
 * on the way.
 */
#pragma once
// A store handle that passes every call to the real one: a test's own handle overrides the calls
// it watches or breaks.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "tovrin_bindings/objects.hpp"

namespace app_test {

class ForwardingStoreHandle : public tovrin_bindings::CoreMailStoreHandleProtocol {
 public:
  // `real` must not be null: the methods dereference it without a check.
  explicit ForwardingStoreHandle(std::shared_ptr<tovrin_bindings::CoreMailStoreHandle> real) : real_(std::move(real)) {}

  // An override of this does not see deleteMessageJson or the other named calls, which go to the
  // real handle by their own names.
  std::string invokeJson(const std::string& op, const std::optional<std::string>& payload) const override {
    return real_->invokeJson(op, payload);
  }
  void deleteMessageJson(const std::string& m) const override { real_->deleteMessageJson(m); }
  void enqueueMailOpJson(const std::string& o) const override { real_->enqueueMailOpJson(o); }
  std::string listAccountsJson() const override { return real_->listAccountsJson(); }
  std::string listMailboxesJson(const std::string& a) const override { return real_->listMailboxesJson(a); }
  std::string listMessagesJson(const std::string& m) const override { return real_->listMessagesJson(m); }
  std::string loadMessageJson(const std::string& m) const override { return real_->loadMessageJson(m); }
  std::optional<std::string> loadSyncToken(const std::string& m) const override { return real_->loadSyncToken(m); }
  void saveSyncToken(const std::string& m, const std::string& t) const override { real_->saveSyncToken(m, t); }
  std::int32_t schemaVersion() const override { return real_->schemaVersion(); }
  std::string searchMessagesJson(const std::string& a, const std::string& q, std::int32_t l) const override {
    return real_->searchMessagesJson(a, q, l);
  }
  void upsertAccountJson(const std::string& a) const override { real_->upsertAccountJson(a); }
  void upsertMailboxJson(const std::string& m) const override { real_->upsertMailboxJson(m); }
  void upsertMessageJson(const std::string& m) const override { real_->upsertMessageJson(m); }

 private:
  // Private, so an override that still wants the real effect calls the base method, such as
  // ForwardingStoreHandle::saveSyncToken(m, t). Sharing ownership keeps the real handle alive as
  // long as this one.
  std::shared_ptr<tovrin_bindings::CoreMailStoreHandle> real_;
};

}  // namespace app_test
