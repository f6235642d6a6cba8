#pragma once
// Shared helpers of the tests that run against the real Dovecot peer.

#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_imap/provider.hpp"
#include "tovrin_providers_imap/wire.hpp"
#include "tovrin_test/dovecot_peer.hpp"

namespace imap_live {

inline const std::string kDotPassword = R"(pa"ss\wd)";

// One server per hierarchy delimiter, started on first use and stopped at exit.
tovrin_test::DovecotPeer& dot_peer();
tovrin_test::DovecotPeer& slash_peer();

tovrin_providers_imap::ImapConfig config_for(const tovrin_test::DovecotPeer& peer);
tovrin_providers_imap::ImapMailProvider provider_for(const tovrin_test::DovecotPeer& peer);

// A logged-in session of our own, for setting up and looking at server state.
std::unique_ptr<tovrin_providers_imap::wire::Session> raw_session(const tovrin_test::DovecotPeer& peer);
void must(tovrin_providers_imap::wire::Session& s, const tovrin_providers_imap::wire::Command& c);
void create_folder(const tovrin_test::DovecotPeer& peer, const std::string& name);
// APPENDs count simple messages numbered from `first`.
void append_many(const tovrin_test::DovecotPeer& peer, const std::string& folder, int count, int first = 1);
void append_one(const tovrin_test::DovecotPeer& peer, const std::string& folder, const std::string& rfc822,
                const std::string& flags = "()", const std::string& date = "");
struct Listed {
    std::uint32_t uid;
    std::vector<std::string> flags;
};
std::vector<Listed> list_uids(const tovrin_test::DovecotPeer& peer, const std::string& folder);
bool has_flag(const Listed& l, const std::string& flag);

tovrin_domain::ProviderError::Kind error_kind_of(const std::function<void()>& f, std::string* message = nullptr);

tovrin_domain::AccountId test_account();

// Where moves' copies went, kept in memory as the queue keeps them in the store.
class KeptCopies {
public:
    tovrin_providers_imap::ImapMailProvider::CopyRecords records();
    // The copy kept for moving `source` to `target`.
    std::optional<tovrin_providers_imap::CopiedUid> of(const std::string& source, const std::string& target) const;

private:
    mutable std::mutex lock_;
    std::map<std::string, tovrin_providers_imap::CopiedUid> kept_;
};

// The program's own deletion marks, kept in memory as the store keeps them.
class KeptMarks {
public:
    using OwnMark = tovrin_providers_imap::ImapMailProvider::OwnMark;
    tovrin_providers_imap::ImapMailProvider::OwnMarks marks();
    void keep(const OwnMark& mark);
    // The UIDs kept as ours in `folder`.
    std::set<std::uint32_t> in(const std::string& folder) const;

private:
    mutable std::mutex lock_;
    std::vector<OwnMark> kept_;
};

}  // namespace imap_live
