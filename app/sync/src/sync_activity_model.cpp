/*
 * Keeps a list of sync activities and shows it to Qt views without announcing every small change.
 * Calls to begin, update, setDetail and end alter rows_ at once, while shown_ holds the rows the
 * views have been told about. Changed roles gather in dirty_ until publish() brings shown_ in line
 * with rows_ and emits the matching signals. requestPublish spaces these announcements out, using
 * the clock that also removes ended rows after a delay.
 */
#include "tovrin_app_sync/sync_activity_model.hpp"

#include <algorithm>

namespace tovrin_app {

MailSyncActivityModel::MailSyncActivityModel(SyncClock& clock, QObject* parent)
    : QAbstractListModel(parent), clock_(clock) {}

// Counts shown_ and not rows_, because a Qt view must not see a row count that has not been
// announced. A valid parent has no children, as the list is flat.
int MailSyncActivityModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

QVariant MailSyncActivityModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  // A view reads the current values; it is told of their changes at the next announcement.
  const auto& announced = shown_[static_cast<std::size_t>(index.row())];
  // A row can be gone from rows_ and still be in shown_ until the next publish; its last announced
  // copy then answers.
  const auto* current = row(announced.id);
  const auto& r = current ? *current : announced;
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
    // Computed from the clock at each read, so the value moves on without any change to the row.
    case Role::elapsed: return QString::fromStdString(r.elapsedDescription(clock_.now()));
    // A fraction from 0 to 1: 3 of 4 gives 0.75, and 5 of 4 is held at 1. Without both numbers, or
    // with a total below 1, it is an empty QVariant, which also avoids dividing by zero.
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

// The pointer leads into rows_, so it must not be kept across a call that adds or removes rows.
const MailSyncActivityRow* MailSyncActivityModel::row(const Uuid& id) const {
  const int k = indexOf(id);
  return k < 0 ? nullptr : &rows_[static_cast<std::size_t>(k)];
}

// New rows go first, an order publish() relies on. Beyond kMaxRows the last, oldest row is cut off
// whatever its state; later calls with its id find nothing and return.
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
  rows_.insert(rows_.begin(), r);
  if (rows_.size() > std::size_t(kMaxRows)) rows_.resize(kMaxRows);
  requestPublish();
  return r.id;
}

// An absent argument leaves its value as it was, so this cannot clear a field. Either number also
// marks the progress role, which is worked out from both.
void MailSyncActivityModel::update(const Uuid& id, std::optional<std::string> detail,
                                   std::optional<std::int64_t> progressCurrent,
                                   std::optional<std::int64_t> progressTotal) {
  const int k = indexOf(id);
  if (k < 0) return;
  auto& r = rows_[std::size_t(k)];
  if (detail) {
    r.detail = std::move(detail);
    changed(id, {int(Role::detail)});
  }
  if (progressCurrent) {
    r.progressCurrent = progressCurrent;
    changed(id, {int(Role::progressCurrent), int(Role::progress)});
  }
  if (progressTotal) {
    r.progressTotal = progressTotal;
    changed(id, {int(Role::progressTotal), int(Role::progress)});
  }
}

void MailSyncActivityModel::setDetail(const Uuid& id, const std::string& detail) {
  const int k = indexOf(id);
  if (k < 0) return;
  rows_[std::size_t(k)].detail = detail;
  changed(id, {int(Role::detail)});
}

// An error message replaces the detail only on failure and when it is not empty; otherwise the
// last detail stays. The row remains visible for kRemovalDelay before it is taken out.
void MailSyncActivityModel::end(const Uuid& id, bool failed, const std::optional<std::string>& errorMessage) {
  const int k = indexOf(id);
  if (k < 0) return;
  auto& r = rows_[std::size_t(k)];
  r.state = failed ? MailSyncActivityState::failed : MailSyncActivityState::completed;
  r.endedAt = clock_.now();
  if (failed && errorMessage && !errorMessage->empty()) r.detail = errorMessage;
  changed(id, {int(Role::state), int(Role::detail), int(Role::elapsed)});
  clock_.schedule(std::chrono::duration_cast<std::chrono::milliseconds>(kRemovalDelay), this, [this, id] {
    // The row may already have been cut off by begin(), so an announcement is requested only if
    // something was really erased.
    const auto before = rows_.size();
    std::erase_if(rows_, [&id](const MailSyncActivityRow& r) { return r.id == id; });
    if (rows_.size() != before) requestPublish();
  });
}

// Keeps one entry per row and each role once, so many updates between two announcements end in a
// single dataChanged for that row.
void MailSyncActivityModel::changed(const Uuid& id, std::initializer_list<int> roles) {
  auto at = std::find_if(dirty_.begin(), dirty_.end(), [&id](const auto& d) { return d.first == id; });
  if (at == dirty_.end()) at = dirty_.insert(dirty_.end(), {id, {}});
  for (int role : roles)
    if (!at->second.contains(role)) at->second << role;
  requestPublish();
}

// Publishes at once if nothing was published yet or the interval has passed; otherwise one timer
// is set and further requests join it. Were the interval 100 ms and the last announcement 30 ms
// ago, the timer would wait 70 ms.
void MailSyncActivityModel::requestPublish() {
  if (publishPending_) return;
  const Instant now = clock_.now();
  const auto interval = std::chrono::duration_cast<Instant::duration>(kPublishInterval);
  // Also at once when the clock went back.
  if (!lastPublish_ || now >= *lastPublish_ + interval || now < *lastPublish_) return publish();
  publishPending_ = true;
  // Rounded up, since rounding down would let the timer run before the interval is over.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*lastPublish_ + interval - now);
  clock_.schedule(wait, this, [this] { publish(); });
}

void MailSyncActivityModel::publish() {
  publishPending_ = false;
  lastPublish_ = clock_.now();
  // Rows gone since the last announcement, from the bottom up.
  for (int k = int(shown_.size()) - 1; k >= 0; --k) {
    // Going downwards, an erased row shifts only those already visited, so k stays right for the
    // rest.
    if (indexOf(shown_[std::size_t(k)].id) >= 0) continue;
    beginRemoveRows({}, k, k);
    shown_.erase(shown_.begin() + k);
    endRemoveRows();
  }
  // What is left keeps its order among the current rows (new ones only come first), so a
  // walk in step inserts the new rows and announces the changed ones.
  for (std::size_t k = 0; k < rows_.size(); ++k) {
    // Say shown_ was [b, a] and rows_ is now [c, b]. The loop above has left [b]; at 0, c differs
    // from b and is inserted, and at 1 the two lists meet at b again.
    const auto& r = rows_[k];
    if (k < shown_.size() && shown_[k].id == r.id) {
      // The copy is refreshed for every row, but dataChanged is sent only for rows listed in
      // dirty_.
      shown_[k] = r;
      const auto at = std::find_if(dirty_.begin(), dirty_.end(), [&r](const auto& d) { return d.first == r.id; });
      if (at != dirty_.end()) emit dataChanged(index(int(k)), index(int(k)), at->second);
      continue;
    }
    // Qt needs the insertion to happen between the begin and end calls. A new row needs no
    // dataChanged, as the view reads all of it.
    beginInsertRows({}, int(k), int(k));
    shown_.insert(shown_.begin() + std::ptrdiff_t(k), r);
    endInsertRows();
  }
  dirty_.clear();
}

}  // namespace tovrin_app
