#pragma once
// The address lists of the composer: the suggestions before anything is typed, the
// autocomplete list for the entry being typed, and the address picker's results for one
// account. Each list merges the account's recent recipients, its stored contacts, its directory
// and (autocomplete only) the other accounts' stored contacts, in that order; an address (or a
// name-only contact) is listed once, by the first source that has it; the address book (every
// account's synced contacts, searched in its three passes) comes last. Every source is bounded
// and a failing one only leaves its own part empty. Blocking (store and directory calls): run
// on the core pool. There is no separate system address book on this desktop: the synced
// contacts are the address book.

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "tovrin_app/account.hpp"
#include "tovrin_app/mail_store.hpp"
#include "tovrin_app/presentation.hpp"
#include "tovrin_app/task_contact.hpp"

namespace tovrin_app {

class AddressSuggestions {
 public:
  // An account's directory search; throws on failure. Nothing: no directory for that account.
  using DirectorySearch = std::function<std::vector<Contact>(const AccountID&, const std::string& query)>;
  using HasDirectory = std::function<bool(const AccountID&)>;

  AddressSuggestions(MailStore& store, std::vector<Account> accounts, DirectorySearch directory = {},
                     HasDirectory hasDirectory = {});

  // At most 20: recent recipients and stored contacts of the composing account.
  std::vector<ComposeAddressSuggestion> initial(const std::optional<AccountID>& composingAccountId);
  // At most 32, for the last entry of the field (nothing below two characters).
  std::vector<ComposeAddressSuggestion> compose(const std::optional<AccountID>& composingAccountId,
                                                const QString& partialField);
  // At most 40 for one account and the picker's search text.
  std::vector<ComposeAddressSuggestion> browse(const AccountID& accountId, const QString& query);

 private:
  struct Collector;
  // Candidates the store finds for one address-book search, per account.
  static constexpr std::int64_t kAddressBookCandidates = 50;
  // The address book's hits (every account's synced contacts) not listed yet, labelled "Contacts".
  void addAddressBookHits(Collector& c, const QString& query, int limit);
  std::optional<QString> accountName(const AccountID& id) const;
  bool hasDirectory(const AccountID& id) const;

  MailStore& store_;
  std::vector<Account> accounts_;
  DirectorySearch directory_;
  HasDirectory hasDirectory_;
};

}  // namespace tovrin_app
