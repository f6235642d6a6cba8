#pragma once
// The message list's view state on the GUI thread: the view options (search text, category,
// unread only, sort order, conversations), the single selection and the multi-selection, the
// pane that has the keyboard and the routing of key presses. Owns the list model; never
// touches the store. The list order the selection walks is the model's applied rows, so a
// keyboard step never waits for a recompute.

#include <QObject>
#include <QVariantList>
#include <QString>

#include "tovrin_app_mail/list_selection.hpp"
#include "tovrin_app_mail/mail_list_proxy_model.hpp"

namespace tovrin_app {

class MailListController : public QObject {
  Q_OBJECT
  Q_PROPERTY(MailListProxyModel* messages READ messages CONSTANT)
  Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY viewOptionsChanged)
  // Where the search text's free words are looked for: "all", "from", "to", "subject" or "body".
  Q_PROPERTY(QString searchScope READ searchScope WRITE setSearchScope NOTIFY viewOptionsChanged)
  Q_PROPERTY(QString categoryFilter READ categoryFilter WRITE setCategoryFilter NOTIFY viewOptionsChanged)
  Q_PROPERTY(bool showUnreadOnly READ showUnreadOnly WRITE setShowUnreadOnly NOTIFY viewOptionsChanged)
  Q_PROPERTY(QString sortMode READ sortMode WRITE setSortMode NOTIFY viewOptionsChanged)
  Q_PROPERTY(bool groupByConversation READ groupByConversation WRITE setGroupByConversation NOTIFY
                 viewOptionsChanged)
  Q_PROPERTY(QString selectedMessageId READ selectedMessageIdText NOTIFY selectionChanged)
  Q_PROPERTY(bool hasToolbarSelection READ hasToolbarSelection NOTIFY selectionChanged)
  Q_PROPERTY(QString keyboardPane READ keyboardPaneText NOTIFY keyboardPaneChanged)

 public:
  explicit MailListController(QObject* parent = nullptr);

  MailListProxyModel* messages() { return &model_; }

  QString searchText() const { return searchText_; }
  void setSearchText(const QString& text);
  QString searchScope() const { return QString::fromUtf8(rawValue(scope_).data()); }
  void setSearchScope(const QString& raw);  // unknown texts are ignored
  MailSearchFieldScope searchFieldScope() const { return scope_; }
  // The scopes in menu order: {value, label}.
  Q_INVOKABLE QVariantList searchScopes() const;
  // The parsed search text; its free text and filters are the store search's business.
  const MailSearchQuery& searchQuery() const { return query_; }
  QString categoryFilter() const;
  void setCategoryFilter(const QString& raw);  // "" for all categories; unknown texts are ignored
  bool showUnreadOnly() const { return unreadOnly_; }
  void setShowUnreadOnly(bool on);
  QString sortMode() const { return QString::fromUtf8(rawValue(sortMode_).data()); }
  void setSortMode(const QString& raw);
  bool groupByConversation() const { return model_.groupByConversation(); }
  void setGroupByConversation(bool on);
  Q_INVOKABLE void toggleConversationExpanded(const QString& threadId);

  const ListSelection& selection() const { return selection_; }
  // Replaces both selections (the view's clicks, the delete commands).
  void setSelection(ListSelection selection);
  QString selectedMessageIdText() const;
  bool hasToolbarSelection() const { return tovrin_app::hasToolbarSelection(selection_); }
  std::unordered_set<MessageID> bulkTargets() const { return tovrin_app::bulkTargets(selection_); }
  std::optional<MessageID> primaryMessageId() const { return tovrin_app::primaryMessageId(selection_); }
  const std::vector<MessageID>& messageIdsInListOrder() const { return model_.messageIdsInListOrder(); }

  Q_INVOKABLE void selectMessage(const QString& storageKey);
  // Takes the message out of both selections; nothing else is selected in its place.
  void deselect(const MessageID& id);
  Q_INVOKABLE void stepSelection(int rowDelta);
  // Moves the selection past messages about to be deleted and ends the multi-selection.
  void selectAfterDeleting(const std::unordered_set<MessageID>& deleted);
  // A message now known under another id stays selected under it.
  void followMessageIdentity(const tovrin_app::MessageID& previousId, const tovrin_app::MessageID& currentId);

  MailKeyboardPane keyboardPane() const { return pane_; }
  QString keyboardPaneText() const;
  void setKeyboardPane(MailKeyboardPane pane);
  Q_INVOKABLE void cycleKeyboardPane(bool backward) { setKeyboardPane(cycleMailKeyboardPane(pane_, backward)); }

  // The window's key press: true when handled here (the event is then consumed). The rest of
  // the context (key window, section, inline composer) comes from the shell.
  Q_INVOKABLE bool routeKey(int key, int modifiers, bool editingText, bool eventInKeyWindow = true,
                            bool mailSection = true, bool inlineComposerOpen = false);

 signals:
  void viewOptionsChanged();
  void selectionChanged();
  void keyboardPaneChanged();
  // Delete pressed with something selected; the mail actions delete the bulk targets.
  void deleteRequested();

 private:
  void pushSettings();
  void afterLayout();

  MailListProxyModel model_;
  QString searchText_;
  MailSearchFieldScope scope_ = MailSearchFieldScope::all;
  MailSearchQuery query_;
  std::optional<MessageColorCategory> categoryFilter_;
  bool unreadOnly_ = false;
  MessageSortMode sortMode_ = MessageSortMode::newestFirst;
  ListSelection selection_;
  MailKeyboardPane pane_ = MailKeyboardPane::messageList;
};

}  // namespace tovrin_app
