// The shown message list: merged and compared on a worker, applied as row changes.
#include "tovrin_app_model/message_list_model.hpp"

#include <QDateTime>
#include <QPointer>
#include <unordered_map>
#include <unordered_set>

#include "tovrin_app_model/core_pool.hpp"
#include "tovrin_app_platform/future_support.hpp"

namespace tovrin_app {

namespace {

using Range = std::pair<int, int>;  // first, last (inclusive)

// Folds row numbers into inclusive runs, so that neighbouring rows share one model signal: 2, 3,
// 4, 7 gives (2, 4) and (7, 7). The input must ascend, since a number is only compared with the
// end of the last run.
std::vector<Range> ranges(const std::vector<int>& sorted) {
  std::vector<Range> out;
  for (const int i : sorted) {
    if (!out.empty() && out.back().second + 1 == i)
      out.back().second = i;
    else
      out.emplace_back(i, i);
  }
  return out;
}

QString text(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

// The outcome of one comparison, filled on the worker and carried out by apply(). Removals count
// in the old rows, inserts and changes in the new ones. With reset set, only all and shown are to
// be used; changed may be half filled.
struct MessageListModel::Plan {
  std::shared_ptr<const std::vector<Message>> all;
  int shown = 0;
  // Lets apply() notice that fetchMore() has added rows in the meantime.
  int basis = 0;  // the rows shown when the plan was made
  bool reset = false;
  std::vector<Range> removals;  // old rows
  std::vector<Range> inserts;   // new rows
  std::vector<int> changed;     // new rows
};

MessageListModel::MessageListModel(QThreadPool& pool, QObject* parent) : QAbstractListModel(parent), pool_(pool) {}

int MessageListModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is itself a row, and rows of a flat list have no children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

// The pointer leads into the list held by all_, so it should not be kept across a later apply(),
// which can replace that list.
const Message* MessageListModel::messageAt(int row) const {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
  return rows_[static_cast<std::size_t>(row)];
}

QVariant MessageListModel::data(const QModelIndex& index, int role) const {
  // An invalid index has row -1, which messageAt() turns into null, so it ends as an empty value.
  const Message* m = messageAt(index.row());
  if (!m || index.column() != 0) return {};
  switch (static_cast<Role>(role)) {
    case Role::messageId:
      return text(m->id.storageKey());
    case Role::accountId:
      return text(m->accountId.uuidString());
    case Role::subject:
      return text(m->subject);
    case Role::senderName:
      // The address stands in only when there is no name at all; a name that is present but empty
      // is shown empty.
      return text(m->from.name.value_or(m->from.email));
    case Role::senderEmail:
      return text(m->from.email);
    case Role::receivedAt: {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(m->receivedAt.time_since_epoch()).count();
      return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    }
    case Role::snippet:
      return text(m->listSnippet().value_or(std::string()));
    case Role::isRead:
      return m->flags.contains(MessageFlag::read);
    case Role::isStarred:
      return m->flags.contains(MessageFlag::starred);
    case Role::isDraft:
      return m->flags.contains(MessageFlag::draft);
    case Role::hasAttachments:
      return !m->attachments.empty();
  }
  return {};
}

QHash<int, QByteArray> MessageListModel::roleNames() const {
  static const QHash<int, QByteArray> names{
      {int(Role::messageId), "messageId"},   {int(Role::accountId), "accountId"},
      {int(Role::subject), "subject"},       {int(Role::senderName), "senderName"},
      {int(Role::senderEmail), "senderEmail"}, {int(Role::receivedAt), "receivedAt"},
      {int(Role::snippet), "snippet"},       {int(Role::isRead), "isRead"},
      {int(Role::isStarred), "isStarred"},   {int(Role::isDraft), "isDraft"},
      {int(Role::hasAttachments), "hasAttachments"},
  };
  return names;
}

bool MessageListModel::canFetchMore(const QModelIndex& parent) const {
  // While an update is computed against the rows shown, the rows stay as they are.
  return !parent.isValid() && !loading() &&
         (static_cast<int>(rows_.size()) < totalCount() || (moreInStore_ && !moreAsked_));
}

void MessageListModel::fetchMore(const QModelIndex& parent) {
  if (!canFetchMore(parent)) return;
  // Every loaded message is shown, so canFetchMore() can only have agreed because the store holds
  // more. moreAsked_ keeps further scrolling from repeating the request until setSources() clears
  // it.
  if (static_cast<int>(rows_.size()) >= totalCount()) {
    moreAsked_ = true;
    emit moreWanted();
    return;
  }
  const int first = static_cast<int>(rows_.size());
  // The last page may be short: with a page size of 50, a total of 120 and 100 rows shown, this
  // adds rows 100 to 119.
  const int last = std::min(totalCount(), first + kPageSize) - 1;
  beginInsertRows({}, first, last);
  for (int i = first; i <= last; ++i) rows_.push_back(&(*all_)[static_cast<std::size_t>(i)]);
  endInsertRows();
  emit countChanged();
}

// Emits nothing; the value counts the next time canFetchMore() is asked.
void MessageListModel::setMoreInStore(bool more) { moreInStore_ = more; }

// Calls may overlap: each takes a new generation number, and apply() drops every plan but that of
// the latest.
void MessageListModel::setSources(std::vector<MessageList> sources) {
  moreAsked_ = false;
  const quint64 generation = ++pending_;
  // Only the step from idle to busy is announced: with applied_ at 4, generation 5 emits, while a
  // 6 that follows before 5 is applied does not.
  if (generation == applied_ + 1) emit loadingChanged();
  // The rows shown are always the first rows of all_: the worker compares the new list with them.
  const auto base = all_ ? all_ : std::make_shared<const std::vector<Message>>();
  // Read here because rows_ belongs to the model's thread. The worker gets this number and a
  // shared hold on the old list instead.
  const int oldShown = static_cast<int>(rows_.size());
  futures::then(this,
                runOnPool(pool_,
                          [sources = std::move(sources), base, oldShown] {
                            auto plan = std::make_shared<Plan>();
                            plan->basis = oldShown;
                            // One source is already newest first: shown as it is, without a copy.
                            if (sources.size() == 1 && sources.front())
                              plan->all = sources.front();
                            else
                              plan->all = std::make_shared<const std::vector<Message>>(mergedNewestFirst(sources));
                            const auto& next = *plan->all;
                            // Never fewer rows than before while the list has them, so a scrolled
                            // view keeps its place. With a page size of 50, 200 old rows and 180
                            // new messages show 180; 10 old rows and 300 messages show 50.
                            plan->shown = std::min<int>(std::max(oldShown, kPageSize), static_cast<int>(next.size()));

                            // Covers just the rows to be shown, so an old message pushed beyond
                            // them counts as removed although the new list still has it.
                            std::unordered_map<MessageID, int> newRow;
                            newRow.reserve(static_cast<std::size_t>(plan->shown));
                            for (int i = 0; i < plan->shown; ++i)
                              newRow.emplace(next[static_cast<std::size_t>(i)].id, i);

                            std::vector<int> removed;
                            std::vector<int> keptOld;  // old rows that stay, in order
                            for (int i = 0; i < oldShown; ++i) {
                              const auto it = newRow.find((*base)[static_cast<std::size_t>(i)].id);
                              (it == newRow.end() ? removed : keptOld).push_back(i);
                            }
                            std::unordered_set<MessageID> keptIds;
                            for (const int i : keptOld) keptIds.insert((*base)[static_cast<std::size_t>(i)].id);
                            std::vector<int> inserted;
                            std::size_t k = 0;
                            // Each new row is either the next kept old row, at keptOld[k], or an
                            // insert. Old A B C and new X A C remove row 1, insert row 0 and match
                            // A and C in turn.
                            for (int i = 0; i < plan->shown; ++i) {
                              const Message& m = next[static_cast<std::size_t>(i)];
                              if (k < keptOld.size() && (*base)[static_cast<std::size_t>(keptOld[k])].id == m.id) {
                                // Same id but other content: the row stays and is announced under
                                // its new number.
                                if (!((*base)[static_cast<std::size_t>(keptOld[k])] == m)) plan->changed.push_back(i);
                                ++k;
                                continue;
                              }
                              // Old A B and new B A end here: B is kept, but A is the next one
                              // due.
                              if (keptIds.contains(m.id)) {
                                // Kept rows moved against each other: start over rather than move rows one by one.
                                plan->reset = true;
                                return plan;
                              }
                              inserted.push_back(i);
                            }
                            // An id the old rows held twice: not every kept row found its place.
                            if (k != keptOld.size()) {
                              // Old A A and new A keep both old rows, yet only one is matched, so
                              // k stops at 1 of 2.
                              plan->reset = true;
                              return plan;
                            }
                            plan->removals = ranges(removed);
                            plan->inserts = ranges(inserted);
                            return plan;
                          }),
                [self = QPointer<MessageListModel>(this), generation](std::shared_ptr<Plan> plan) {
                  // The model may be destroyed while the worker runs; self is then null and the
                  // plan is dropped.
                  if (self) self->apply(generation, std::move(plan));
                });
}

// The order matters: removals use old row numbers, inserts need the removals done, and changes
// need every new row in place.
void MessageListModel::apply(quint64 generation, std::shared_ptr<Plan> plan) {
  if (generation != pending_) return;  // a newer list is on its way
  const auto keepOld = all_;           // the rows point into it until the end
  const auto pointer = [&plan](int i) { return &(*plan->all)[static_cast<std::size_t>(i)]; };
  // Rows fetched since the plan was made are not in its edits: start over.
  if (plan->reset || static_cast<int>(rows_.size()) != plan->basis) {
    beginResetModel();
    all_ = plan->all;
    rows_.clear();
    for (int i = 0; i < plan->shown; ++i) rows_.push_back(pointer(i));
    endResetModel();
  } else {
    // From the last run to the first, so the numbers of earlier runs stay true. With runs (1, 1)
    // and (4, 5), removing row 1 first would make 4 to 5 hit the old rows 5 to 6.
    for (auto it = plan->removals.rbegin(); it != plan->removals.rend(); ++it) {
      beginRemoveRows({}, it->first, it->second);
      rows_.erase(rows_.begin() + it->first, rows_.begin() + it->second + 1);
      endRemoveRows();
    }
    all_ = plan->all;
    // Ascending order makes each first a valid position: for kept A C and new X A C Y, X goes in
    // at 0, and only then is 3 the place for Y.
    for (const auto& [first, last] : plan->inserts) {
      beginInsertRows({}, first, last);
      std::vector<const Message*> added;
      for (int i = first; i <= last; ++i) added.push_back(pointer(i));
      rows_.insert(rows_.begin() + first, added.begin(), added.end());
      endInsertRows();
    }
    // Kept rows still point into the old list. All are moved to the new one before keepOld lets go
    // and before dataChanged makes views read them.
    for (int i = 0; i < static_cast<int>(rows_.size()); ++i) rows_[static_cast<std::size_t>(i)] = pointer(i);
    for (const auto& [first, last] : ranges(plan->changed)) emit dataChanged(index(first), index(last));
  }
  // Set before the signals, so that a slot calling setSources() again is seen as a new start from
  // idle.
  applied_ = generation;
  emit countChanged();
  emit loadingChanged();
  emit rowsApplied();
}

}  // namespace tovrin_app
