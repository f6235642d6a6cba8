/*
 * Gives tests a complete mail record in which only the account, the folder, the message id and the
 * presence of a body vary, while the remaining values are fixed so that results can be compared
 * exactly.
 */
#pragma once
// A whole mail record in the library's JSON form (every key present): one
// message in one folder.

#include <nlohmann/json.hpp>
#include <string>

namespace tovrin_ffi_test {

// with_body sets three keys together: bodyPlain becomes "body" or null, and storeHasBodyPayload
// and attachmentMetadataConfirmed follow it, so the record never claims a body it lacks.
inline nlohmann::json message_record(const std::string &account, const std::string &folder, const std::string &id,
                                     bool with_body) {
  // Pairs that begin with a string become a JSON object. The account must be the same here, in the
  // id and at the top level.
  nlohmann::json box = {{"accountId", account}, {"providerMailboxId", folder}};
  // Lists are written with array() because empty braces would become null, and an absent value is
  // null so that its key stays present.
  return nlohmann::json{{"id", {{"accountId", account}, {"providerMessageId", id}}},
                        {"accountId", account},
                        {"providerMessageId", id},
                        {"threadId", nullptr},
                        {"mailboxIds", nlohmann::json::array({box})},
                        {"from", {{"name", "Sender"}, {"email", "sender@example.org"}}},
                        {"to", nlohmann::json::array()},
                        {"cc", nlohmann::json::array()},
                        {"bcc", nlohmann::json::array()},
                        {"replyTo", nlohmann::json::array()},
                        {"subject", "Hello"},
                        {"receivedAt", "2026-12-15T10:00:00Z"},
                        {"sentAt", nullptr},
                        {"flags", nlohmann::json::array()},
                        {"labels", nlohmann::json::array()},
                        {"snippet", nullptr},
                        {"bodyPlain", with_body ? nlohmann::json("body") : nlohmann::json(nullptr)},
                        {"bodyHtml", nullptr},
                        {"attachments", nlohmann::json::array()},
                        {"internetMessageId", nullptr},
                        {"inReplyTo", nullptr},
                        {"references", nlohmann::json::array()},
                        {"syncVersion", nullptr},
                        {"isImportant", false},
                        {"followUpAt", nullptr},
                        {"category", nullptr},
                        {"storeHasBodyPayload", with_body},
                        {"attachmentMetadataConfirmed", with_body}};
}

}  // namespace tovrin_ffi_test
