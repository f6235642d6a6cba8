#pragma once
// Folder operations and draft storage, each on a copy of the account settings.

#include <optional>
#include <string>

#include "tovrin_domain/mailbox.hpp"
#include "tovrin_domain/message.hpp"
#include "tovrin_domain/provider_results.hpp"
#include "tovrin_domain/time.hpp"
#include "tovrin_providers_imap/config.hpp"
#include "tovrin_providers_imap/connection.hpp"

namespace tovrin_providers_imap::folders {

// Where the server keeps the account's own folders: "INBOX." with '.' on many servers, nothing
// with the hierarchy delimiter on others (NAMESPACE, else LIST "" "").
struct PersonalNamespace {
    std::string prefix;
    char delimiter = '/';
};
PersonalNamespace personal_namespace(connection::Session& session);

// The folder that holds the account's mail of `role` as the folder list shows it (special-use
// flag, else name); none when the server has none.
std::optional<std::string> role_folder(connection::Session& session, const tovrin_domain::AccountId& account,
                                       tovrin_domain::MailboxRole role);
// The same, made as `leaf` under the personal namespace when the server has none.
std::string role_folder_or_make(connection::Session& session, const tovrin_domain::AccountId& account,
                                tovrin_domain::MailboxRole role, std::string_view leaf);

class ImapFolderOps {
public:
    ImapFolderOps(ImapConfig config, std::string password);

    // Without a parent the folder goes under the personal namespace ("INBOX.Projects").
    tovrin_domain::Mailbox create_mailbox(const tovrin_domain::AccountId& account, const std::string& display_name,
                                          const std::optional<tovrin_domain::MailboxId>& parent) const;
    void rename_mailbox(const tovrin_domain::MailboxId& mailbox, const std::string& new_name) const;
    void delete_mailbox(const tovrin_domain::MailboxId& mailbox) const;
    void empty_mailbox(const tovrin_domain::MailboxId& mailbox) const;
    void mark_all_as_read(const tovrin_domain::MailboxId& mailbox) const;
    // APPEND to the account's drafts folder (made when there is none); `now` is the draft's Date
    // and received time.
    tovrin_domain::Message save_draft(const tovrin_domain::MessageDraft& draft, tovrin_domain::Timestamp now) const;

private:
    ImapConfig config_;
    std::string password_;
};

}  // namespace tovrin_providers_imap::folders
