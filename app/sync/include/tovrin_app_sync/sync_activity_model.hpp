#pragma once
// The "Mail sync" panel's rows: newest first, at most 48 after each begin, an ended row removed
// 8 seconds after its end. Views hear of changes at most every kPublishInterval on the sync
// clock: a large sync begins, moves and ends rows many times a second, and each announcement
// redraws the panel. GUI thread only; never touches the store.

#include <QAbstractListModel>

#include <optional>
#include <vector>

#include "tovrin_app/sync_activity.hpp"
#include "tovrin_app_sync/sync_clock.hpp"

namespace tovrin_app {

class MailSyncActivityModel : public QAbstractListModel {
  Q_OBJECT

 public:
  static constexpr int kMaxRows = 48;
  static constexpr std::chrono::seconds kRemovalDelay{8};
  static constexpr std::chrono::milliseconds kPublishInterval{250};

  enum class Role {
    accountName = Qt::UserRole + 1,
    kind,
    title,
    mailboxName,
    detail,
    progressCurrent,
    progressTotal,
    state,
    subtitle,  // the folder, "All folders" for a folder list refresh, else none
    elapsed,   // "7s", "2m 5s"
    progress,  // 0...1, none without a total
  };

  explicit MailSyncActivityModel(SyncClock& clock, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  Uuid begin(const AccountID& accountId, const std::string& accountName, MailSyncActivityKind kind,
             std::optional<std::string> mailboxName);
  // Present arguments replace their fields; absent ones leave them.
  void update(const Uuid& id, std::optional<std::string> detail, std::optional<std::int64_t> progressCurrent,
              std::optional<std::int64_t> progressTotal);
  // Sets the detail directly (the "Updated folder list" style texts).
  void setDetail(const Uuid& id, const std::string& detail);
  void end(const Uuid& id, bool failed, const std::optional<std::string>& errorMessage);

  // The current rows, also those views have not been told of yet.
  const std::vector<MailSyncActivityRow>& rows() const { return rows_; }
  const MailSyncActivityRow* row(const Uuid& id) const;

 private:
  int indexOf(const Uuid& id) const;
  void changed(const Uuid& id, std::initializer_list<int> roles);
  // Announces at once when the last announcement is kPublishInterval old, else once then.
  void requestPublish();
  void publish();

  SyncClock& clock_;
  std::vector<MailSyncActivityRow> rows_;
  // What views were last told: the rows in their order (values as last announced, read only
  // for a row gone since); and the roles changed since, by row.
  std::vector<MailSyncActivityRow> shown_;
  std::vector<std::pair<Uuid, QList<int>>> dirty_;
  std::optional<Instant> lastPublish_;
  bool publishPending_ = false;
};

}  // namespace tovrin_app
