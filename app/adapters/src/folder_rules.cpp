#include "tovrin_app_adapters/folder_rules.hpp"

#include "json_support.hpp"
#include "tovrin_app_platform/app_group.hpp"
#include "tovrin_bindings/functions.hpp"

namespace tovrin_app::CoreFolderRulesOf {

namespace j = adapters_json;

void fill(std::vector<Mailbox>& mailboxes) {
  if (mailboxes.empty() || !TovrinCoreLibrary::isAvailable()) return;
  const auto answer =
      nlohmann::json::parse(tovrin_bindings::mailboxFolderRulesJson(j::dump(j::records(mailboxes))), nullptr, false);
  if (answer.is_discarded() || !answer.is_array() || answer.size() != mailboxes.size())
    throw JsonDecodeError(JsonDecodeError::Kind::dataCorrupted, "", "folder rules do not match the folders");
  for (std::size_t k = 0; k < mailboxes.size(); ++k) {
    const auto& r = answer[k];
    if (!r.is_object()) throw JsonDecodeError(JsonDecodeError::Kind::dataCorrupted, "", "folder rules are no object");
    auto& rules = mailboxes[k].coreRules;
    rules.supportsServerEmpty = r.value("supportsServerEmpty", false);
    rules.isUserMutableFolder = r.value("isUserMutableFolder", false);
    rules.isGmailSystemLabelId = r.value("isGmailSystemLabelId", false);
  }
}

std::vector<Mailbox> filled(std::vector<Mailbox> mailboxes) {
  fill(mailboxes);
  return mailboxes;
}

Mailbox filled(Mailbox mailbox) {
  std::vector<Mailbox> one{std::move(mailbox)};
  fill(one);
  return std::move(one.front());
}

}  // namespace tovrin_app::CoreFolderRulesOf
