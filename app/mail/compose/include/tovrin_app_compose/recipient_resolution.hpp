#pragma once
// Turns a recipient field into addresses for sending. An entry that is already a deliverable
// address (bare, or a name with the address in angle brackets) is taken as typed. A name is
// looked up in the account's recent recipients, stored contacts and directory, in that order,
// and resolves only to an exact, unique match; several matches, or only partial ones, ask the
// user with the candidates. Nothing is ever picked silently. Blocking (store and directory
// calls): run on the core pool.

#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "tovrin_app/mail_store.hpp"
#include "tovrin_app/message.hpp"
#include "tovrin_app/task_contact.hpp"

namespace tovrin_app {

struct RecipientResolution {
  enum class Problem { none, notFound, ambiguous };
  std::vector<MailAddress> addresses;  // every entry, in field order, when there is no problem
  Problem problem = Problem::none;
  QString token;                        // the entry that needs the user
  std::vector<MailAddress> candidates;  // what the user may pick from (ambiguous)
  QString message() const;              // the text shown for the problem
};

class RecipientResolver {
 public:
  // The account's directory search; nothing or an empty function: no directory.
  using DirectorySearch = std::function<std::vector<Contact>(const QString& query)>;

  RecipientResolver(MailStore& store, AccountID accountId, DirectorySearch directory = {});

  // Stops at the first entry that needs the user.
  RecipientResolution resolveField(const QString& field);
  RecipientResolution resolveToken(const QString& token);

 private:
  MailStore& store_;
  AccountID accountId_;
  DirectorySearch directory_;
};

}  // namespace tovrin_app
