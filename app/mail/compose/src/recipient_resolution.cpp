/*
 * Turns the text of a recipient field into mail addresses. A field is split into tokens, and each
 * token is resolved on its own until one fails. A token that already parses as a deliverable
 * address is taken as it is. Otherwise recent recipients, the account's contacts and the optional
 * directory are asked in that order, and the first source with an exact match decides. Near misses
 * from the sources asked collect in one shared list, which is offered as candidates only when no
 * source decides.
 */
#include "tovrin_app_compose/recipient_resolution.hpp"

#include "tovrin_app_compose/compose_text.hpp"

namespace tovrin_app {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
// Only the first argument is normalised here: the needle must arrive trimmed and in lower case, or
// nothing matches.
bool same(const QString& a, const QString& needle) { return a.trimmed().toLower() == needle; }

MailAddress addressOf(const QString& name, const std::string& email) {
  const QString n = name.trimmed();
  return MailAddress{n.isEmpty() ? std::nullopt : std::optional(n.toStdString()), email};
}

// The first entry for an address stays, so a name found by an earlier source wins over a later one
// for the same address in another letter case.
void addCandidate(std::vector<MailAddress>& list, MailAddress a) {
  for (const auto& c : list)
    if (QString::fromStdString(c.email).compare(q(a.email), Qt::CaseInsensitive) == 0) return;
  list.push_back(std::move(a));
}

// Exact matches of the needle among contacts: the display name, or one of the addresses.
// A contact matched by name offers each of its addresses; one matched by address offers it.
void contactMatches(const std::vector<Contact>& contacts, const QString& needle, std::vector<MailAddress>& exact,
                    std::vector<MailAddress>& partial) {
  for (const auto& c : contacts) {
    const QString name = q(c.displayName);
    bool matched = false;
    for (const auto& e : c.emails) {
      if (q(e).toLower() == needle) {
        addCandidate(exact, addressOf(name, e));
        matched = true;
      }
    }
    // A contact found by address offers that address alone, even if its name equals the needle
    // too; its other addresses go to neither list.
    if (matched) continue;
    if (same(name, needle)) {
      for (const auto& e : c.emails) addCandidate(exact, addressOf(name, e));
    } else {
      for (const auto& e : c.emails) addCandidate(partial, addressOf(name, e));
    }
  }
}

}  // namespace

QString RecipientResolution::message() const {
  switch (problem) {
    case Problem::none:
      return {};
    case Problem::notFound:
      return QStringLiteral("Could not find an email address for \"") + token +
             QStringLiteral("\". Pick a contact from the directory picker or enter an email address.");
    case Problem::ambiguous:
      return QStringLiteral("\"") + token +
             QStringLiteral("\" matches more than one address. Pick the one you mean.");
  }
  return {};
}

RecipientResolver::RecipientResolver(MailStore& store, AccountID accountId, DirectorySearch directory)
    : store_(store), accountId_(std::move(accountId)), directory_(std::move(directory)) {}

RecipientResolution RecipientResolver::resolveField(const QString& field) {
  RecipientResolution out;
  for (const QString& token : compose::recipientTokens(field)) {
    RecipientResolution one = resolveToken(token);
    // The failing token's result replaces everything gathered so far, so the caller gets either
    // all addresses or one problem, never a partly resolved field.
    if (one.problem != RecipientResolution::Problem::none) return one;
    out.addresses.insert(out.addresses.end(), one.addresses.begin(), one.addresses.end());
  }
  return out;
}

RecipientResolution RecipientResolver::resolveToken(const QString& rawToken) {
  RecipientResolution out;
  const QString token = rawToken.trimmed();
  out.token = token;
  if (token.isEmpty()) return out;

  if (auto parsed = MailAddress::parseRFC822(token.toStdString());
      parsed && compose::isDeliverable(q(parsed->email))) {
    out.addresses.push_back(*parsed);
    return out;
  }

  const QString needle = token.toLower();
  std::vector<MailAddress> partial;
  // Returns true when this source settles the token. One exact address is taken and several make
  // it ambiguous; later sources are then not asked, even if they hold another exact match.
  auto decide = [&](std::vector<MailAddress>& exact) {
    if (exact.size() == 1) {
      out.addresses.push_back(exact.front());
      return true;
    }
    if (exact.size() > 1) {
      out.problem = RecipientResolution::Problem::ambiguous;
      out.candidates = exact;
      return true;
    }
    return false;
  };

  // Each source is asked in turn; a failing one only means it found nothing.
  try {
    std::vector<MailAddress> exact;
    for (const auto& r : store_.searchRecentRecipients(token.toStdString(), accountId_, 8)) {
      if (same(q(r.displayName), needle) || q(r.email).toLower() == needle)
        addCandidate(exact, addressOf(q(r.displayName), r.email));
      else
        addCandidate(partial, addressOf(q(r.displayName), r.email));
    }
    if (decide(exact)) return out;
  } catch (const std::exception&) {
  }
  try {
    std::vector<MailAddress> exact;
    contactMatches(store_.searchContacts(accountId_, token.toStdString(), 12), needle, exact, partial);
    if (decide(exact)) return out;
  } catch (const std::exception&) {
  }
  if (directory_) {
    try {
      std::vector<MailAddress> exact;
      contactMatches(directory_(token), needle, exact, partial);
      if (decide(exact)) return out;
    } catch (const std::exception&) {
    }
  }
  // A near miss is never taken by itself: if "ann" finds only "Ann Lee", the result is ambiguous
  // with that one candidate.
  out.problem = partial.empty() ? RecipientResolution::Problem::notFound : RecipientResolution::Problem::ambiguous;
  out.candidates = std::move(partial);
  return out;
}

}  // namespace tovrin_app
