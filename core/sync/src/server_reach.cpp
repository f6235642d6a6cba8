#include "tovrin_sync/server_reach.hpp"

#include <algorithm>

#include "tovrin_providers_common/outcome.hpp"

namespace tovrin_sync {

using tovrin_domain::ProviderError;

ServerReach& ServerReach::shared() {
  static ServerReach* reach = new ServerReach();
  return *reach;
}

bool ServerReach::not_reached(const ProviderError& error) {
  // A refused connection or a "not now" costs no time: only silence is marked.
  if (tovrin_providers_common::is_unreachable(error)) return tovrin_providers_common::is_no_answer(error);
  return error.kind() == ProviderError::Kind::NetworkTimeout;
}

ServerReach::Try::Try(const AccountId& account, Timestamp now, Kind kind, ServerReach& reach)
    : reach_(reach), key_(account_key(account) + (kind == Kind::sending ? "/sending" : "")) {
  std::lock_guard guard(reach_.lock_);
  const auto it = reach_.marks_.find(key_);
  if (it == reach_.marks_.end()) return;
  // A clock set back counts as the pause over.
  const bool waiting = kind != Kind::asked && now < it->second.next_try && it->second.next_try - now <= it->second.pause;
  if (it->second.trying || waiting) throw tovrin_providers_common::Unreachable(it->second.error);
  it->second.trying = true;
  claimed_ = true;
}

ServerReach::Try::~Try() {
  if (ended_ || !claimed_) return;
  // Ended by something other than the server (the store, a stop): the next try may go at once.
  std::lock_guard guard(reach_.lock_);
  if (const auto it = reach_.marks_.find(key_); it != reach_.marks_.end()) it->second.trying = false;
}

void ServerReach::Try::reached() {
  ended_ = true;
  std::lock_guard guard(reach_.lock_);
  reach_.marks_.erase(key_);
}

void ServerReach::Try::failed(const ProviderError& error, Timestamp now) {
  if (!not_reached(error)) return reached();
  unreached(error, now);
}

void ServerReach::Try::unreached(const ProviderError& error, Timestamp now) {
  ended_ = true;
  std::lock_guard guard(reach_.lock_);
  const auto it = reach_.marks_.find(key_);
  if (it == reach_.marks_.end()) {
    reach_.marks_.insert_or_assign(key_, Mark{error, now + kFirstPause, kFirstPause, false});
    return;
  }
  // A try of its own that failed doubles the pause; one begun before the mark keeps it.
  if (claimed_) {
    it->second.pause = std::min(kLongestPause, it->second.pause * 2);
    it->second.trying = false;
  }
  it->second.error = error;
  it->second.next_try = now + it->second.pause;
}

}  // namespace tovrin_sync
