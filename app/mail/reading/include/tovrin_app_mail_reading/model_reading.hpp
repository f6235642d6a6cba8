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

// `hasMailProvider` and `fetchFullMessage` come from the caller (the account's provider
// registry); without them the road reads the store and repairs, and never fetches.
MailReading::Hooks modelReadingHooks(AppModel& model);
// A reading road over the model's store and pool, its error text forwarded to the model's banner.
// Made once the model's store is open (its ready stage): the road keeps the store it was given.
std::unique_ptr<MailReading> makeModelMailReading(AppModel& model, MailReading::Hooks extra = {});

}  // namespace tovrin_app
