#pragma once
// The reading road wired to the application model: messages looked up in the model's published
// mailbox lists, body updates published to every list holding the message, failures shown in the
// model's error banner and logged through its log, the fit-to-pane choice read from the shared
// preferences ("TovrinMail.mailFitHtmlToPane", true when unset or not a Boolean).

#include <functional>
#include <memory>

#include "tovrin_app_mail_reading/mail_reading.hpp"

namespace tovrin_app {

class AppModel;
class AccountProviderRegistry;

// The fetch comes from the caller (providerFetchHooks); without it the road reads the store and
// repairs, and never fetches.
MailReading::Hooks modelReadingHooks(AppModel& model);
// The full-message fetch through the registry's mail provider of the message's account, taken
// on the GUI thread when the fetch starts (the registry is replaced there), run on the pool. The
// registry must outlive the road.
MailReading::Hooks providerFetchHooks(const AccountProviderRegistry& registry);
// A reading road over the model's store and pool, its error text forwarded to the model's banner.
// Made once the model's store is open (its ready stage): the road keeps the store it was given.
std::unique_ptr<MailReading> makeModelMailReading(AppModel& model, MailReading::Hooks extra = {});

}  // namespace tovrin_app
