#pragma once
// Folder operations and draft storage, each on a copy of the account settings.

#include <optional>
#include <string>

#include "tovrin_domain/mailbox.hpp"
#include "tovrin_domain/message.hpp"
#include "tovrin_domain/provider_results.hpp"
#include "tovrin_domain/time.hpp"
#include "tovrin_providers_imap/config.hpp"

namespace tovrin_providers_imap::folders {

class ImapFolderOps {
public:
    ImapFolderOps(ImapConfig config, std::string password);

    tovrin_domain::Mailbox create_mailbox(const tovrin_domain::AccountId& account, const std::string& display_name,
                                          const std::optional<tovrin_domain::MailboxId>& parent) const;
    void rename_mailbox(const tovrin_domain::MailboxId& mailbox, const std::string& new_name) const;
    void delete_mailbox(const tovrin_domain::MailboxId& mailbox) const;
    void empty_mailbox(const tovrin_domain::MailboxId& mailbox) const;
    void mark_all_as_read(const tovrin_domain::MailboxId& mailbox) const;
    // APPEND to "Drafts"; `now` is the draft's Date and received time.
    tovrin_domain::Message save_draft(const tovrin_domain::MessageDraft& draft, tovrin_domain::Timestamp now) const;

private:
    ImapConfig config_;
    std::string password_;
};

}  // namespace tovrin_providers_imap::folders
