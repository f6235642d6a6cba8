#include "tovrin_app_adapters/login_refusals.hpp"

#include <QByteArray>
#include <QCryptographicHash>
#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "tovrin_app/provider_error.hpp"
#include "tovrin_app/sign_in_declined.hpp"

namespace tovrin_app::LoginRefusals {

namespace {

// The names the core asks for and the stored secret each reads: one refusal covers them all.
std::string storedName(const std::string& key) {
  if (key == "imap_password") return "imap";
  if (key == "ews_password") return "ews_basic_password";
  return key;
}

QByteArray digest(const std::string& secret) {
  return QCryptographicHash::hash(QByteArray::fromStdString(secret), QCryptographicHash::Sha256);
}

struct Entry {
  QByteArray handed;
  std::optional<QByteArray> refused;
  std::string sentence;
};

struct Declined {
  std::string sentence;
  std::chrono::steady_clock::time_point until;
};

std::mutex g_lock;
std::map<std::pair<AccountID, std::string>, Entry> g_entries;
std::map<AccountID, std::uint64_t> g_generations;
std::map<AccountID, Declined> g_declined;
std::function<std::chrono::steady_clock::time_point()> g_clock = [] { return std::chrono::steady_clock::now(); };

// The declined login's sentence while its wait lasts; an ended wait is forgotten. Lock held.
const std::string* declinedNow(const AccountID& accountId) {
  const auto it = g_declined.find(accountId);
  if (it == g_declined.end()) return nullptr;
  if (g_clock() >= it->second.until) {
    g_declined.erase(it);
    return nullptr;
  }
  return &it->second.sentence;
}

}  // namespace

bool isPasswordKey(const std::string& key) {
  // The core tells a refused login apart from other failures for IMAP's and Exchange's passwords.
  const std::string name = storedName(key);
  return name == "imap" || name == "ews_basic_password";
}

void handed(const AccountID& accountId, const std::string& key, const std::string& secret) {
  if (!isPasswordKey(key)) return;
  const auto d = digest(secret);
  std::lock_guard guard(g_lock);
  g_entries[{accountId, storedName(key)}].handed = d;
}

std::uint64_t generation(const AccountID& accountId) {
  std::lock_guard guard(g_lock);
  const auto it = g_generations.find(accountId);
  return it == g_generations.end() ? 0 : it->second;
}

bool noteFailure(const AccountID& accountId, std::exception_ptr error, std::optional<std::uint64_t> since) {
  if (!error) return false;
  const ProviderError translated = ProviderError::translated(error);
  const bool declined = isSignInDeclined(translated);
  if (!translated.isLoginRefusal() && !declined) return false;
  std::lock_guard guard(g_lock);
  // A password saved since the work began is not the one refused.
  if (since) {
    const auto it = g_generations.find(accountId);
    if ((it == g_generations.end() ? 0 : it->second) != *since) return true;
  }
  if (declined) {
    g_declined[accountId] = Declined{translated.message(), g_clock() + kDeclinedWait};
    return true;
  }
  for (auto& [key, entry] : g_entries) {
    if (key.first != accountId || entry.handed.isEmpty()) continue;
    entry.refused = entry.handed;
    entry.sentence = translated.message();
  }
  return true;
}

bool refusedNow(const AccountID& accountId) {
  std::lock_guard guard(g_lock);
  if (declinedNow(accountId)) return true;
  return std::any_of(g_entries.begin(), g_entries.end(), [&](const auto& e) {
    return e.first.first == accountId && e.second.refused && *e.second.refused == e.second.handed;
  });
}

std::optional<std::string> refusal(const AccountID& accountId, const std::string& key, const std::string& secret) {
  if (!isPasswordKey(key)) return std::nullopt;
  const auto d = digest(secret);
  std::lock_guard guard(g_lock);
  if (const auto* declined = declinedNow(accountId)) return *declined;
  const auto it = g_entries.find({accountId, storedName(key)});
  if (it == g_entries.end() || !it->second.refused || *it->second.refused != d) return std::nullopt;
  return it->second.sentence;
}

void retryNow(const AccountID& accountId) {
  std::lock_guard guard(g_lock);
  g_declined.erase(accountId);
}

void setClock(std::function<std::chrono::steady_clock::time_point()> clock) {
  std::lock_guard guard(g_lock);
  g_clock = std::move(clock);
}

void cleared(const AccountID& accountId, const std::string& key) {
  std::lock_guard guard(g_lock);
  ++g_generations[accountId];
  g_declined.erase(accountId);
  g_entries.erase({accountId, storedName(key)});
}

void clearedAll(const AccountID& accountId) {
  std::lock_guard guard(g_lock);
  ++g_generations[accountId];
  g_declined.erase(accountId);
  for (auto it = g_entries.begin(); it != g_entries.end();) {
    if (it->first.first == accountId) {
      it = g_entries.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace tovrin_app::LoginRefusals
