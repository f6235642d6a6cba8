#pragma once
// Feeds the list controller from the application model: the selected mailbox's published list
// becomes the proxy's snapshot whenever the selection changes or that list is committed again,
// and Delete on the list deletes the selection through the mail actions. A folder is read from
// the store a page at a time: its newest page first, the next when the view reaches the last
// row. GUI thread only.

#include <functional>

#include "tovrin_app/ids.hpp"

namespace tovrin_app {

class AppModel;
class MailActions;
class MailListController;

// How a shown folder not yet in memory is asked for; by default the model reads its newest page.
// The answer may be committed before the call returns.
using FolderRead = std::function<void(const MailboxID&)>;

// The connections live as long as the three objects; `actions` may be null.
void bindMailList(AppModel& model, MailListController& list, MailActions* actions, FolderRead read = {});

}  // namespace tovrin_app
