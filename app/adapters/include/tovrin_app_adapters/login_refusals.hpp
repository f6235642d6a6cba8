#pragma once
// Passwords a server refused, per account: a refused password is not handed to the core again
// until it changes or the person saves it again (signs in again), so the program never repeats a
// refused login (servers with lock-out rules lock the account after a few). Process-wide, in
// memory; only digests of secrets are kept, never a secret.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "tovrin_app/ids.hpp"

namespace tovrin_app::LoginRefusals {

// The passwords a refused login is known for, by the names the core asks for.
bool isPasswordKey(const std::string& key);
// The core was handed this password for the account.
void handed(const AccountID& accountId, const std::string& key, const std::string& secret);
// Moves on each time the person saves one of the account's passwords. Read before work that signs
// in and handed to noteFailure: a refusal met by work that began before a password was saved says
// nothing of the new one.
std::uint64_t generation(const AccountID& accountId);
// How long the account's passwords wait after a login the server declined for the person to see
// to (an administrator to call, a privacy rule, an alert): asking again sooner gets the same answer.
inline constexpr std::chrono::minutes kDeclinedWait{60};
// A failure of the account's work: when it is a refused login, the passwords last handed for the
// account are refused from now on, unless the person saved one since `since`; when it is a declined
// one, they wait kDeclinedWait or until the person acts (saves a password, asks for the mail). True
// when it was either.
bool noteFailure(const AccountID& accountId, std::exception_ptr error,
                 std::optional<std::uint64_t> since = std::nullopt);
// Whether a password of the account is refused now (until the person saves one).
bool refusedNow(const AccountID& accountId);
// The refusal's sentence (the server's reason included) when this password was refused.
std::optional<std::string> refusal(const AccountID& accountId, const std::string& key, const std::string& secret);
// The person asked for the account's mail: a declined login is tried again now.
void retryNow(const AccountID& accountId);
// The clock the declined wait runs on (tests move it).
void setClock(std::function<std::chrono::steady_clock::time_point()> clock);
// The person saved the password (again): it may be tried.
void cleared(const AccountID& accountId, const std::string& key);
void clearedAll(const AccountID& accountId);

// Runs the account's `work` and records a refused or declined login it meets, as every road that
// signs in does; the failure goes on to the caller.
template <class F>
auto noting(const AccountID& accountId, F&& work) -> decltype(work()) {
  const auto since = generation(accountId);
  try {
    return work();
  } catch (...) {
    noteFailure(accountId, std::current_exception(), since);
    throw;
  }
}

}  // namespace tovrin_app::LoginRefusals
