/*
 * Builds the sentences that tell a person what a kind of account can hold, and which kinds could
 * take a new event, contact or reminder. kindHolds reads the provider's capabilities and both
 * sentence builders go through it, so their wording follows those capabilities. The texts are
 * computed afresh on each call and no state is shared.
 */
#include "tovrin_app_calendar/account_holdings.hpp"

#include <QStringList>

#include "tovrin_app_accounts/provider_registry.hpp"

namespace tovrin_app::account_holdings {

namespace {

// The order here is the order in which missingReason names the kinds able to hold an item; a kind
// absent from this list would not be offered there.
constexpr ProviderType kAllKinds[] = {ProviderType::microsoftGraph, ProviderType::gmail, ProviderType::exchangeEws,
                                      ProviderType::imapSmtp};

// "a, b and c"
QString joined(const QStringList& parts, const QString& last) {
  if (parts.size() <= 1) return parts.join(QString());
  return parts.mid(0, parts.size() - 1).join(QStringLiteral(", ")) + QLatin1Char(' ') + last + QLatin1Char(' ') +
         parts.back();
}

}  // namespace

QString kindName(ProviderType type) {
  switch (type) {
    case ProviderType::microsoftGraph:
      return QStringLiteral("Microsoft 365");
    case ProviderType::gmail:
      return QStringLiteral("Google");
    case ProviderType::exchangeEws:
      return QStringLiteral("Exchange");
    case ProviderType::imapSmtp:
      break;
  }
  return QStringLiteral("IMAP");
}

bool kindHolds(ProviderType type, Item item) {
  const auto kinds = providerKinds(type);
  switch (item) {
    case Item::calendar:
      return kinds.calendar;
    case Item::contacts:
      return kinds.contact;
    case Item::reminders:
      return kinds.task;
  }
  return false;
}

QString holdingsSentence(ProviderType type) {
  QStringList held{QStringLiteral("mail")};
  if (kindHolds(type, Item::calendar)) held << QStringLiteral("a calendar");
  if (kindHolds(type, Item::contacts)) held << QStringLiteral("contacts");
  if (kindHolds(type, Item::reminders)) held << QStringLiteral("reminders");
  // Mail is in the list from the start, so it is never empty and a single entry means no other
  // capability; two entries read "mail and contacts".
  const QString what = held.size() == 1 ? QStringLiteral("mail only") : joined(held, QStringLiteral("and"));
  return kindName(type) + QStringLiteral(" accounts hold ") + what + QLatin1Char('.');
}

QString missingReason(Item item, const std::vector<Account>& accounts) {
  QStringList able;
  for (auto type : kAllKinds)
    if (kindHolds(type, item)) able << kindName(type);
  QString need;
  switch (item) {
    case Item::calendar:
      need = QStringLiteral("New events need an account with a calendar");
      break;
    case Item::contacts:
      need = QStringLiteral("New contacts need an account with contacts");
      break;
    case Item::reminders:
      need = QStringLiteral("New reminders need an account with reminders");
      break;
  }
  QString text = need + QStringLiteral(" (") + joined(able, QStringLiteral("or")) + QStringLiteral("). ");
  // Accounts of one kind give the same sentence, so three Google accounts are described once, at
  // the place of the first.
  QStringList seen;
  for (const auto& a : accounts) {
    const QString sentence = holdingsSentence(a.providerType);
    if (!seen.contains(sentence)) seen << sentence;
  }
  if (!seen.isEmpty()) text += seen.join(QLatin1Char(' ')) + QLatin1Char(' ');
  return text + QStringLiteral("Add one under Settings \u2192 Accounts.");
}

}  // namespace tovrin_app::account_holdings
