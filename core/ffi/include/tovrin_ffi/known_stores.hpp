#pragma once
// The store files this process holds open through store handles. A mail session has no store of
// its own; through these it learns the numbering under which the application got an IMAP
// folder's message ids, so a direct change on an id of a renumbered folder is refused instead of
// reaching another message.

#include <memory>
#include <optional>
#include <string>

#include "tovrin_domain/ids.hpp"
#include "tovrin_providers_common/traits.hpp"

namespace tovrin_ffi::known_stores {

// Names a store file while it lives.
class Registration {
 public:
  explicit Registration(std::string path);
  ~Registration();
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  std::string path_;
};

// Whether `path` names a store file this process holds open.
bool is_open(const std::string& path);

// The folder's sync token in the first open store that keeps one; none when no store does.
std::optional<std::string> sync_token(const tovrin_domain::MailboxId& mailbox);

// An IMAP provider is copied to check its folders' numbering against `path`'s tokens (or, with no
// path, those of every open store); any other provider is answered as it is.
std::shared_ptr<const tovrin_providers_common::MailProvider> checking_numbering(
    std::shared_ptr<const tovrin_providers_common::MailProvider> provider,
    const std::optional<std::string>& path = std::nullopt);

}  // namespace tovrin_ffi::known_stores
