#pragma once
// What each kind of account can hold besides mail, in words the user reads before a form
// opens: an IMAP-only profile learns why it cannot make events or reminders, and which
// account to add, instead of filling a form that is then refused.

#include <QString>

#include <vector>

#include "tovrin_app/account.hpp"

namespace tovrin_app::account_holdings {

enum class Item { calendar, contacts, reminders };

// "IMAP", "Google", "Microsoft 365", "Exchange".
QString kindName(ProviderType type);
// Whether accounts of this kind can hold the item at all.
bool kindHolds(ProviderType type, Item item);
// "IMAP accounts hold mail only." / "Google accounts hold mail, a calendar and contacts."
QString holdingsSentence(ProviderType type);
// Why none of `accounts` can hold the item: what is needed, what each kind the user has holds,
// and where to add an account that can.
QString missingReason(Item item, const std::vector<Account>& accounts);

}  // namespace tovrin_app::account_holdings
