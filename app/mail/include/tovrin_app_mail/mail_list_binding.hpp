#pragma once
// Feeds the list controller from the application model: the selected mailbox's published list
// becomes the proxy's snapshot whenever the selection changes or that list is committed again,
// and Delete on the list deletes the selection through the mail actions. A folder is read from
// the store a page at a time: its newest page first, the next when the view reaches the last
// row. GUI thread only.

#include <functional>
#include <optional>
#include <vector>

#include "tovrin_app/ids.hpp"
#include "tovrin_app/message.hpp"

namespace tovrin_app {

class AppModel;
class MailActions;
class MailListController;

// How a shown folder not yet in memory is asked for; by default the model reads its newest page.
// The answer may be committed before the call returns.
using FolderRead = std::function<void(const MailboxID&)>;

// The store search's answer for what the list shows; nothing: the folder's own list is shown.
using SearchHits = std::function<std::optional<std::vector<Message>>()>;

// The connections live as long as the three objects; `actions` may be null. The answer shows
// the list again (the search's answer changed).
std::function<void()> bindMailList(AppModel& model, MailListController& list, MailActions* actions,
                                   FolderRead read = {}, SearchHits search = {});

}  // namespace tovrin_app
