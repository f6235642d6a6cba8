#pragma once
// The message list the view draws: a proxy over a snapshot of the shown folder's messages.
// Filtering, sorting and threading run on the model's own worker whenever the snapshot or a
// view setting changes; the answer is applied on the GUI thread as row removals, insertions
// and changed rows (a reset only when the order itself changed). data() reads one row in O(1)
// and never waits. Never touches the store.
//
// A snapshot whose messages all keep their places (the same messages in the same order, with the
// same times, flags, categories and conversation links: a sync step changing bodies, versions or
// shown values in place) keeps the applied layout: only its changed rows are compared and
// announced, nothing is filtered, sorted or threaded again.
//
// States: idle -> (setSource / a setting changes) computing -> applied (layoutApplied) -> idle.
// A newer request while computing supersedes the older one; only the newest answer is applied.

#include <QAbstractListModel>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tovrin_app/message.hpp"
#include "tovrin_app_mail/list_transforms.hpp"
#include "tovrin_app_model/mail_lists.hpp"

namespace tovrin_app {

class MailListProxyModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(bool computing READ computing NOTIFY computingChanged)

 public:
  enum Role {
    MessageIdRole = Qt::UserRole + 1,
    SubjectRole,
    SenderNameRole,
    SenderEmailRole,
    SnippetRole,
    ReceivedAtRole,  // milliseconds since 1970, as the follow-up date (none: undefined)
    IsReadRole,
    IsStarredRole,
    IsImportantRole,
    CategoryRole,
    FollowUpAtRole,
    HasAttachmentsRole,
    ThreadIdRole,
    ThreadSizeRole,
    IsThreadHeadRole,
    IsExpandedRole,
    AccountIdRole,
    FirstRecipientRole,
  };
  Q_ENUM(Role)

  explicit MailListProxyModel(QObject* parent = nullptr);
  ~MailListProxyModel() override;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // Older rows the store holds beyond the snapshot: the view asks for them (fetchMore) when it
  // reaches the last row; they arrive as a new snapshot. Without hooks the list ends here.
  struct MoreRows {
    std::function<bool()> available;
    std::function<void()> load;
  };
  void setMoreRows(MoreRows more) { more_ = std::move(more); }
  bool canFetchMore(const QModelIndex& parent = {}) const override;
  void fetchMore(const QModelIndex& parent = {}) override;

  // A new snapshot of the source rows (the shown folder, unified list or search results).
  void setSource(MessageList messages);
  void setSettings(const ListTransformSettings& settings);
  void setGroupByConversation(bool on);
  // Adds the key when absent, removes it when present; kept across folders.
  void toggleConversationExpanded(const std::string& threadId);

  const ListTransformSettings& settings() const { return settings_; }
  bool groupByConversation() const { return group_; }
  const std::unordered_set<std::string>& expandedConversationThreadIds() const { return expanded_; }
  bool computing() const { return computing_; }

  // The applied rows: the list order, and the message of a row (nullptr out of range).
  const std::vector<MessageID>& messageIdsInListOrder() const { return applied_->ids; }
  const Message* messageAt(int row) const;
  int rowOf(const MessageID& id) const;
  const std::vector<ConversationThread>& conversationThreads() const { return applied_->layout.threads; }

 signals:
  void computingChanged();
  // An answer was applied; the list order may have changed.
  void layoutApplied();

 private:
  struct State {
    MessageList messages;
    // What the layout was made under.
    ListTransformSettings settings;
    bool group = false;
    std::unordered_set<std::string> expanded;
    ListLayout layout;
    std::vector<MessageID> ids;
    // Rows by message id: open addressing over `ids` (row + 1 per slot, 0 empty), so a new
    // snapshot of a large folder neither copies the ids again nor allocates per row.
    std::vector<std::uint32_t> rowSlots;
    void index();
    int rowOf(const MessageID& id) const;
  };
  struct Plan;
  void recompute();
  void apply(const std::shared_ptr<const State>& next, const Plan& plan);

  std::shared_ptr<const State> applied_;
  MessageList source_;
  ListTransformSettings settings_;
  bool group_ = false;
  std::unordered_set<std::string> expanded_;
  MoreRows more_;
  quint64 generation_ = 0;
  bool computing_ = false;
  bool applying_ = false;
  QThreadPool worker_;
};

}  // namespace tovrin_app
