#include "tovrin_app_sync/message_list_model.hpp"

#include <QDateTime>
#include <QTimer>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "tovrin_app_model/core_pool.hpp"

namespace tovrin_app {

namespace {

// The heavy fields a list row may lack while the shown copy has them.
Message withHeavyPayloadFrom(const Message& shown, Message incoming) {
  if (!incoming.snippet && shown.snippet) incoming.snippet = shown.snippet;
  if (!incoming.bodyPlain && shown.bodyPlain) incoming.bodyPlain = shown.bodyPlain;
  if (!incoming.bodyHtml && shown.bodyHtml) incoming.bodyHtml = shown.bodyHtml;
  if (!incoming.rawRFC822 && shown.rawRFC822) incoming.rawRFC822 = shown.rawRFC822;
  if (incoming.attachments.empty() && !shown.attachments.empty()) incoming.attachments = shown.attachments;
  return incoming;
}

bool sameContent(const Message& a, const Message& b) {
  // The list equality plus the heavy fields, so a loaded body is never lost by reuse.
  return a == b && a.bodyPlain == b.bodyPlain && a.rawRFC822.has_value() == b.rawRFC822.has_value() &&
         a.attachments.size() == b.attachments.size();
}

const Message& messageOf(const Message& m) { return m; }
const Message& messageOf(const MessagePtr& m) { return *m; }
MessagePtr sharedOf(const Message& m) { return std::make_shared<const Message>(m); }
MessagePtr sharedOf(const MessagePtr& m) { return m; }
bool isShown(const MessagePtr&, const Message&) { return false; }
bool isShown(const MessagePtr& shown, const MessagePtr& m) { return shown == m; }

template <class Incoming>
ListUpdate plan(const std::vector<MessagePtr>& shown, const std::vector<Incoming>& incoming) {
  ListUpdate out;
  std::unordered_map<MessageID, std::size_t> shownIndex;
  shownIndex.reserve(shown.size());
  for (std::size_t k = 0; k < shown.size(); ++k) shownIndex.emplace(shown[k]->id, k);

  std::unordered_set<MessageID> seen;
  seen.reserve(incoming.size());
  out.result.reserve(incoming.size());
  for (const auto& item : incoming) {
    const Message& message = messageOf(item);
    if (!seen.insert(message.id).second) continue;
    auto it = shownIndex.find(message.id);
    if (it == shownIndex.end()) {
      out.result.push_back(sharedOf(item));
      out.arrivedIds.push_back(message.id);
      continue;
    }
    const auto& old = shown[it->second];
    if (isShown(old, item)) {
      out.result.push_back(old);
      continue;
    }
    Message merged = withHeavyPayloadFrom(*old, message);
    if (sameContent(merged, *old))
      out.result.push_back(old);
    else
      out.result.push_back(std::make_shared<const Message>(std::move(merged)));
  }

  // Removals, from the back so earlier indices stay valid; contiguous runs as one edit.
  std::vector<MessagePtr> cur;
  cur.reserve(shown.size());
  std::vector<bool> keep(shown.size(), false);
  for (std::size_t k = 0; k < shown.size(); ++k) keep[k] = seen.count(shown[k]->id) > 0;
  {
    // A duplicate among the shown rows goes too.
    std::unordered_set<MessageID> kept;
    for (std::size_t k = 0; k < shown.size(); ++k)
      if (keep[k] && !kept.insert(shown[k]->id).second) keep[k] = false;
  }
  for (int k = int(shown.size()) - 1; k >= 0;) {
    if (keep[std::size_t(k)]) {
      --k;
      continue;
    }
    int first = k;
    while (first - 1 >= 0 && !keep[std::size_t(first - 1)]) --first;
    out.edits.push_back(ListEdit{ListEdit::Kind::remove, first, k, 0, {}});
    k = first - 1;
  }
  for (std::size_t k = 0; k < shown.size(); ++k)
    if (keep[k]) cur.push_back(shown[k]);

  std::unordered_set<MessageID> inCur;
  inCur.reserve(cur.size());
  for (const auto& m : cur) inCur.insert(m->id);

  const auto& target = out.result;
  std::size_t i = 0;
  while (i < target.size()) {
    const auto& want = target[i];
    if (i < cur.size() && cur[i]->id == want->id) {
      if (cur[i] != want) {
        // A run of changed rows in place.
        std::size_t last = i;
        ListEdit change{ListEdit::Kind::change, int(i), int(i), 0, {}};
        while (last < target.size() && last < cur.size() && cur[last]->id == target[last]->id &&
               cur[last] != target[last]) {
          change.items.push_back(target[last]);
          cur[last] = target[last];
          ++last;
        }
        change.last = int(last) - 1;
        out.edits.push_back(std::move(change));
        i = last;
      } else {
        ++i;
      }
      continue;
    }
    if (inCur.count(want->id)) {
      std::size_t j = i + 1;
      while (j < cur.size() && cur[j]->id != want->id) ++j;
      out.edits.push_back(ListEdit{ListEdit::Kind::move, int(j), int(j), int(i), {}});
      std::rotate(cur.begin() + std::ptrdiff_t(i), cur.begin() + std::ptrdiff_t(j), cur.begin() + std::ptrdiff_t(j) + 1);
      continue;  // now in place; the change test runs next round
    }
    std::size_t end = i;
    ListEdit insert{ListEdit::Kind::insert, int(i), 0, 0, {}};
    while (end < target.size() && !inCur.count(target[end]->id)) {
      insert.items.push_back(target[end]);
      ++end;
    }
    insert.last = int(end) - 1;
    cur.insert(cur.begin() + std::ptrdiff_t(i), insert.items.begin(), insert.items.end());
    out.edits.push_back(std::move(insert));
    i = end;
  }
  return out;
}

}  // namespace

ListUpdate planListUpdate(const std::vector<MessagePtr>& shown, const std::vector<Message>& incoming) {
  return plan(shown, incoming);
}

ListUpdate planListUpdate(const std::vector<MessagePtr>& shown, const std::vector<MessagePtr>& incoming) {
  return plan(shown, incoming);
}

MailboxMessageList::MailboxMessageList(QThreadPool& pool, QObject* parent) : QAbstractListModel(parent), pool_(pool) {}

int MailboxMessageList::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(rows_.size());
}

QVariant MailboxMessageList::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const Message& m = *rows_[std::size_t(index.row())];
  switch (static_cast<Role>(role)) {
    case Role::providerMessageId: return QString::fromStdString(m.providerMessageId);
    case Role::subject: return QString::fromStdString(m.subject);
    case Role::senderName: return QString::fromStdString(m.from.name.value_or(std::string()));
    case Role::senderEmail: return QString::fromStdString(m.from.email);
    case Role::receivedAt:
      return QDateTime::fromMSecsSinceEpoch(
          std::chrono::duration_cast<std::chrono::milliseconds>(m.receivedAt.time_since_epoch()).count(),
          Qt::UTC);
    case Role::isRead: return m.flags.count(MessageFlag::read) > 0;
    case Role::isStarred: return m.flags.count(MessageFlag::starred) > 0;
    case Role::snippet: return QString::fromStdString(m.snippet.value_or(std::string()));
    case Role::hasAttachments: return !m.attachments.empty();
  }
  return {};
}

QHash<int, QByteArray> MailboxMessageList::roleNames() const {
  return {{int(Role::providerMessageId), "providerMessageId"},
          {int(Role::subject), "subject"},
          {int(Role::senderName), "senderName"},
          {int(Role::senderEmail), "senderEmail"},
          {int(Role::receivedAt), "receivedAt"},
          {int(Role::isRead), "isRead"},
          {int(Role::isStarred), "isStarred"},
          {int(Role::snippet), "snippet"},
          {int(Role::hasAttachments), "hasAttachments"}};
}

void MailboxMessageList::replace(std::vector<Message> incoming, Done done) {
  enqueue(std::make_shared<const std::vector<Message>>(std::move(incoming)), nullptr, std::move(done));
}

void MailboxMessageList::replaceShared(std::vector<MessagePtr> incoming, Done done) {
  enqueue(nullptr, std::make_shared<const std::vector<MessagePtr>>(std::move(incoming)), std::move(done));
}

void MailboxMessageList::enqueue(std::shared_ptr<const std::vector<Message>> incoming,
                                 std::shared_ptr<const std::vector<MessagePtr>> shared, Done done) {
  if (!waiting_) waiting_ = std::make_shared<Request>();
  // The newest list wins.
  waiting_->incoming = std::move(incoming);
  waiting_->shared = std::move(shared);
  if (done) waiting_->done.push_back(std::move(done));
  if (!running_) startNext();
}

void MailboxMessageList::startNext() {
  if (running_ || !waiting_) return;
  auto request = std::move(waiting_);
  waiting_.reset();
  running_ = true;
  const quint64 version = version_;
  const bool hadPriorList = hasList_;
  runOnPool(pool_, [shown = rows_, incoming = request->incoming, shared = request->shared] {
    return std::make_shared<ListUpdate>(shared ? planListUpdate(shown, *shared) : planListUpdate(shown, *incoming));
  }).then(this, [this, version, request, hadPriorList](QFuture<std::shared_ptr<ListUpdate>> planned) {
    if (version != version_ || planned.isCanceled() || planned.resultCount() == 0) {
      // The rows changed meanwhile: diff again, unless a newer list is already waiting.
      running_ = false;
      if (!waiting_) {
        waiting_ = request;
      } else {
        for (auto& d : request->done) waiting_->done.push_back(std::move(d));
      }
      startNext();
      return;
    }
    applyFrom(planned.result(), 0, version, request, hadPriorList);
  });
}

void MailboxMessageList::applyEdit(const ListEdit& edit) {
  switch (edit.kind) {
    case ListEdit::Kind::remove:
      beginRemoveRows({}, edit.first, edit.last);
      rows_.erase(rows_.begin() + edit.first, rows_.begin() + edit.last + 1);
      endRemoveRows();
      break;
    case ListEdit::Kind::insert:
      beginInsertRows({}, edit.first, edit.first + int(edit.items.size()) - 1);
      rows_.insert(rows_.begin() + edit.first, edit.items.begin(), edit.items.end());
      endInsertRows();
      break;
    case ListEdit::Kind::move:
      // Qt's destination is the row before which the moved row lands, in the old numbering.
      beginMoveRows({}, edit.first, edit.first, {}, edit.to < edit.first ? edit.to : edit.to + 1);
      std::rotate(rows_.begin() + edit.to, rows_.begin() + edit.first, rows_.begin() + edit.first + 1);
      endMoveRows();
      break;
    case ListEdit::Kind::change:
      for (std::size_t k = 0; k < edit.items.size(); ++k) rows_[std::size_t(edit.first) + k] = edit.items[k];
      emit dataChanged(index(edit.first), index(edit.first + int(edit.items.size()) - 1));
      break;
  }
}

void MailboxMessageList::applyFrom(std::shared_ptr<ListUpdate> update, std::size_t next, quint64 version,
                                   std::shared_ptr<Request> request, bool hadPriorList) {
  if (version != version_) {
    // A single-message update slipped in between two batches: the rest is diffed again.
    running_ = false;
    if (!waiting_) waiting_ = request;
    startNext();
    return;
  }
  const std::size_t end = std::min(update->edits.size(), next + kEditsPerTurn);
  for (std::size_t k = next; k < end; ++k) applyEdit(update->edits[k]);
  if (end < update->edits.size()) {
    QTimer::singleShot(0, this, [this, update, end, version, request, hadPriorList] {
      applyFrom(update, end, version, request, hadPriorList);
    });
    return;
  }
  rows_ = update->result;
  hasList_ = true;
  ++version_;
  running_ = false;
  for (auto& d : request->done) d(update->arrivedIds, hadPriorList);
  emit listApplied();
  startNext();
}

void MailboxMessageList::updateMessage(const Message& message) {
  for (std::size_t k = 0; k < rows_.size(); ++k) {
    if (rows_[k]->id != message.id) continue;
    rows_[k] = std::make_shared<const Message>(message);
    ++version_;
    emit dataChanged(index(int(k)), index(int(k)));
    return;
  }
}

}  // namespace tovrin_app
