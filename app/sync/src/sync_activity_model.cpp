#include "tovrin_app_sync/sync_activity_model.hpp"

#include <algorithm>

namespace tovrin_app {

MailSyncActivityModel::MailSyncActivityModel(SyncClock& clock, QObject* parent)
    : QAbstractListModel(parent), clock_(clock) {}

int MailSyncActivityModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant MailSyncActivityModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const auto& r = rows_[static_cast<std::size_t>(index.row())];
  const auto text = [](const std::optional<std::string>& s) {
    return s ? QVariant(QString::fromStdString(*s)) : QVariant();
  };
  switch (static_cast<Role>(role)) {
    case Role::accountName: return QString::fromStdString(r.accountName);
    case Role::kind: return QString::fromUtf8(rawValue(r.kind).data(), qsizetype(rawValue(r.kind).size()));
    case Role::title: return QString::fromUtf8(title(r.kind).data(), qsizetype(title(r.kind).size()));
    case Role::mailboxName: return text(r.mailboxName);
    case Role::detail: return text(r.detail);
    case Role::progressCurrent: return r.progressCurrent ? QVariant(qint64(*r.progressCurrent)) : QVariant();
    case Role::progressTotal: return r.progressTotal ? QVariant(qint64(*r.progressTotal)) : QVariant();
    case Role::state: return QString::fromUtf8(rawValue(r.state).data(), qsizetype(rawValue(r.state).size()));
    case Role::subtitle: return text(r.targetSubtitle());
    case Role::elapsed: return QString::fromStdString(r.elapsedDescription(clock_.now()));
    case Role::progress:
      if (!r.progressCurrent || !r.progressTotal || *r.progressTotal < 1) return {};
      return std::clamp(double(*r.progressCurrent) / double(*r.progressTotal), 0.0, 1.0);
  }
  return {};
}

QHash<int, QByteArray> MailSyncActivityModel::roleNames() const {
  return {{int(Role::accountName), "accountName"}, {int(Role::kind), "kind"},
          {int(Role::title), "title"},             {int(Role::mailboxName), "mailboxName"},
          {int(Role::detail), "detail"},           {int(Role::progressCurrent), "progressCurrent"},
          {int(Role::progressTotal), "progressTotal"}, {int(Role::state), "state"},
          {int(Role::subtitle), "subtitle"},       {int(Role::elapsed), "elapsed"},
          {int(Role::progress), "progress"}};
}

int MailSyncActivityModel::indexOf(const Uuid& id) const {
  for (std::size_t k = 0; k < rows_.size(); ++k)
    if (rows_[k].id == id) return static_cast<int>(k);
  return -1;
}

const MailSyncActivityRow* MailSyncActivityModel::row(const Uuid& id) const {
  const int k = indexOf(id);
  return k < 0 ? nullptr : &rows_[static_cast<std::size_t>(k)];
}

Uuid MailSyncActivityModel::begin(const AccountID& accountId, const std::string& accountName,
                                  MailSyncActivityKind kind, std::optional<std::string> mailboxName) {
  MailSyncActivityRow r;
  r.id = Uuid::random();
  r.accountId = accountId;
  r.accountName = accountName;
  r.kind = kind;
  r.mailboxName = std::move(mailboxName);
  r.state = MailSyncActivityState::active;
  r.startedAt = clock_.now();
  beginInsertRows({}, 0, 0);
  rows_.insert(rows_.begin(), r);
  endInsertRows();
  if (rows_.size() > std::size_t(kMaxRows)) {
    beginRemoveRows({}, kMaxRows, int(rows_.size()) - 1);
    rows_.resize(kMaxRows);
    endRemoveRows();
  }
  return r.id;
}

void MailSyncActivityModel::update(const Uuid& id, std::optional<std::string> detail,
                                   std::optional<std::int64_t> progressCurrent,
                                   std::optional<std::int64_t> progressTotal) {
  const int k = indexOf(id);
  if (k < 0) return;
  auto& r = rows_[std::size_t(k)];
  QList<int> roles;
  if (detail) {
    r.detail = std::move(detail);
    roles << int(Role::detail);
  }
  if (progressCurrent) {
    r.progressCurrent = progressCurrent;
    roles << int(Role::progressCurrent);
  }
  if (progressTotal) {
    r.progressTotal = progressTotal;
    roles << int(Role::progressTotal);
  }
  if (!roles.isEmpty()) emit dataChanged(index(k), index(k), roles);
}

void MailSyncActivityModel::setDetail(const Uuid& id, const std::string& detail) {
  const int k = indexOf(id);
  if (k < 0) return;
  rows_[std::size_t(k)].detail = detail;
  emit dataChanged(index(k), index(k), {int(Role::detail)});
}

void MailSyncActivityModel::end(const Uuid& id, bool failed, const std::optional<std::string>& errorMessage) {
  const int k = indexOf(id);
  if (k < 0) return;
  auto& r = rows_[std::size_t(k)];
  r.state = failed ? MailSyncActivityState::failed : MailSyncActivityState::completed;
  r.endedAt = clock_.now();
  if (failed && errorMessage && !errorMessage->empty()) r.detail = errorMessage;
  emit dataChanged(index(k), index(k), {int(Role::state), int(Role::detail)});
  clock_.schedule(std::chrono::duration_cast<std::chrono::milliseconds>(kRemovalDelay), this, [this, id] {
    for (int at = indexOf(id); at >= 0; at = indexOf(id)) {
      beginRemoveRows({}, at, at);
      rows_.erase(rows_.begin() + at);
      endRemoveRows();
    }
  });
}

}  // namespace tovrin_app
