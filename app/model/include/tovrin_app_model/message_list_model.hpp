#pragma once
// The message list the mail view shows: one mailbox's list, or several merged newest first (a
// unified folder). Rows are handed to the view a page at a time; each new list is merged and
// compared with the rows shown on a worker, and only the differences come back as row changes
// (inserted, removed and changed rows), so the GUI thread never sorts or compares a whole list.
//
// States: empty -> showing (setSources) -> updating (a worker computes the next rows; a newer
// update makes an older answer stale, and the stale answer is dropped) -> showing.

#include <QAbstractListModel>
#include <QThreadPool>
#include <vector>

#include "tovrin_app_model/mail_lists.hpp"

namespace tovrin_app {

class MessageListModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
  Q_PROPERTY(int totalCount READ totalCount NOTIFY countChanged)
  Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)

 public:
  static constexpr int kPageSize = 200;

  enum class Role {
    messageId = Qt::UserRole + 1,
    accountId,
    subject,
    senderName,
    senderEmail,
    receivedAt,
    snippet,
    isRead,
    isStarred,
    isDraft,
    hasAttachments,
  };

  explicit MessageListModel(QThreadPool& pool, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

  // What the list shows from now on; the rows follow once the worker has merged them. Passing the
  // same lists again (after a commit) updates the rows in place.
  void setSources(std::vector<MessageList> sources);
  // Whether the store holds older rows than the lists in memory: once every row in memory is
  // shown, fetching more asks for them (moreWanted) instead of ending the list.
  void setMoreInStore(bool more);
  int totalCount() const { return static_cast<int>(all_ ? all_->size() : 0); }
  bool loading() const { return pending_ != applied_; }
  const Message* messageAt(int row) const;

 signals:
  void countChanged();
  void loadingChanged();
  // A worker's rows were applied (tests and the start-up benchmark wait for it).
  void rowsApplied();
  // Every row in memory is shown and the store has older ones: the owner of the lists reads the
  // next page and passes the longer lists in again. Asked once per list passed in.
  void moreWanted();

 private:
  struct Plan;
  void apply(quint64 generation, std::shared_ptr<Plan> plan);

  QThreadPool& pool_;
  std::shared_ptr<const std::vector<Message>> all_;  // the merged list
  std::vector<const Message*> rows_;                 // rows handed to the view, into all_
  quint64 pending_ = 0;
  quint64 applied_ = 0;
  bool moreInStore_ = false;
  bool moreAsked_ = false;
};

}  // namespace tovrin_app
