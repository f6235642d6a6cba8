#pragma once

#include <optional>

#include "tovrin_app/mail_store.hpp"

namespace tovrin_app {

// The stored message; a row that does not read counts as not stored.
inline std::optional<Message> storedMessage(MailStore& store, const MessageID& id) {
  try {
    return store.loadMessage(id);
  } catch (...) {
    return std::nullopt;
  }
}

// The same without its source and attachments' data (MailStore::loadMessageText).
inline std::optional<Message> storedMessageText(MailStore& store, const MessageID& id) {
  try {
    return store.loadMessageText(id);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace tovrin_app
