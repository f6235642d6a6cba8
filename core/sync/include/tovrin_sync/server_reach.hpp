#pragma once
// The accounts whose server was not reached or stopped answering (a connect, greeting or answer
// that timed out), for the whole process: every road to a server (a folder's poll and its bodies,
// the queue of changes, the launch's connection) reads and sets the same mark. A marked account
// is tried once a pause, the pause doubling with each try that fails; meanwhile its work fails at
// once with the failure that marked it, connecting to nothing, and other accounts' work does not
// wait behind its connects. The first try that the server answers clears the mark.
#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_sync/domain.hpp"

namespace tovrin_sync {

class ServerReach {
 public:
  static constexpr std::chrono::seconds kFirstPause{15};
  static constexpr std::chrono::seconds kLongestPause{300};

  static ServerReach& shared();

  // Whether a failure says the server did not answer in time (a refusal is an answer).
  static bool not_reached(const tovrin_domain::ProviderError& error);

  // One try of an account's server. Throws the mark's failure (as Unreachable: nothing went out)
  // while the account's pause runs or another road's try of it is under way; otherwise the try
  // may connect, and a marked account's try holds the others back until it ends.
  class Try {
   public:
    enum class Kind {
      inTurn,   // of the account's mail server, after its pause
      asked,    // of the same, asked for by the person: the pause is not waited out
      sending,  // of the server that takes its outgoing mail (another host on IMAP accounts)
    };
    Try(const AccountId& account, Timestamp now, Kind kind = Kind::inTurn, ServerReach& reach = shared());
    ~Try();
    Try(const Try&) = delete;
    Try& operator=(const Try&) = delete;
    // The server answered: the mark goes.
    void reached();
    // Not reached when `error` says so; any other failure is an answer.
    void failed(const tovrin_domain::ProviderError& error, Timestamp now);
    // Not reached, as `error` tells the person: the account is marked, or its pause grows.
    void unreached(const tovrin_domain::ProviderError& error, Timestamp now);

   private:
    ServerReach& reach_;
    std::string key_;
    bool claimed_ = false;
    bool ended_ = false;
  };

 private:
  struct Mark {
    tovrin_domain::ProviderError error;
    Timestamp next_try;
    std::chrono::seconds pause;
    bool trying = false;
  };
  std::mutex lock_;
  std::map<std::string, Mark> marks_;
};

}  // namespace tovrin_sync
