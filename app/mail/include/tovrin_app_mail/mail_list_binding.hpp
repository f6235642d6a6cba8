#pragma once
// Feeds the list controller from the application model: the selected mailbox's published list
// becomes the proxy's snapshot whenever the selection changes or that list is committed again,
// and Delete on the list deletes the selection through the mail actions. A folder is read from
// the store a page at a time: its newest page first, the next when the view reaches the last
// row. GUI thread only.

namespace tovrin_app {

class AppModel;
class MailActions;
class MailListController;

// The connections live as long as the three objects; `actions` may be null.
void bindMailList(AppModel& model, MailListController& list, MailActions* actions);

}  // namespace tovrin_app
