#include "tovrin_app_sync/message_list_model.hpp"

#include <QDateTime>
#include <QTimer>
#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "open_table.hpp"
#include "tovrin_app/mail_store.hpp"
#include "tovrin_app_model/core_pool.hpp"
#include "tovrin_app_platform/future_support.hpp"

namespace tovrin_app {

namespace {

// The row a message shows as; a message row is taken as it is.
FolderRow listRowOf(const Message& m) { return FolderRow::of(m); }
FolderRow listRowOf(const MessagePtr& m) { return FolderRow::of(*m); }
const FolderRow& listRowOf(const FolderRowPtr& r) { return *r; }
FolderRowPtr sharedRowOf(const Message& m) { return std::make_shared<const FolderRow>(FolderRow::of(m)); }
FolderRowPtr sharedRowOf(const MessagePtr& m) { return sharedRowOf(*m); }
FolderRowPtr sharedRowOf(const FolderRowPtr& r) { return r; }
const MessageID& idOf(const Message& m) { return m.id; }
const MessageID& idOf(const MessagePtr& m) { return m->id; }
const MessageID& idOf(const FolderRowPtr& r) { return r->id; }
FolderRowPtr sameRow(const Message&, const FolderRow&) { return nullptr; }
FolderRowPtr sameRow(const MessagePtr&, const FolderRow&) { return nullptr; }
FolderRowPtr sameRow(const FolderRowPtr& r, const FolderRow& row) { return *r == row ? r : nullptr; }
bool isShown(const FolderRowPtr&, const Message&) { return false; }
bool isShown(const FolderRowPtr&, const MessagePtr&) { return false; }
bool isShown(const FolderRowPtr& shown, const FolderRowPtr& r) { return shown == r; }

// Ids looked up by hash without copying them: the ids live in the lists being diffed. Only the
// provider id is hashed (a list is mostly one account's); equality compares the whole id.
class IdIndex {
 public:
  static constexpr std::size_t npos = std::size_t(-1);
  explicit IdIndex(std::size_t expected) : table_(expected) {}
  // The value of an id already present, else npos after adding it with `value`.
  std::size_t findOrAdd(const MessageID& id, std::size_t value) {
    const std::size_t h = hashOf(id);
    const Slot* found = table_.findOrAdd(h, same(id, h), [&] { return Slot{&id, h, value}; });
    return found ? found->value : npos;
  }
  std::size_t find(const MessageID& id) const {
    const std::size_t h = hashOf(id);
    const Slot* found = table_.find(h, same(id, h));
    return found ? found->value : npos;
  }

 private:
  struct Slot {
    const MessageID* id = nullptr;
    std::size_t h = 0;
    std::size_t value = 0;
    bool used() const { return id != nullptr; }
    std::size_t hash() const { return h; }
  };
  struct Same {
    const MessageID& id;
    std::size_t h;
    bool operator()(const Slot& s) const { return s.h == h && *s.id == id; }
  };
  static std::size_t hashOf(const MessageID& id) { return std::hash<std::string_view>{}(id.providerMessageId); }
  static Same same(const MessageID& id, std::size_t h) { return Same{id, h}; }
  OpenTable<Slot> table_;
};

// The list's order: newest first, ties by descending provider id (as the store lists them).
bool newerRow(const FolderRow& a, const FolderRow& b) {
  if (a.receivedAt != b.receivedAt) return a.receivedAt > b.receivedAt;
  return a.id.providerMessageId > b.id.providerMessageId;
}

// A bounded list's arrivals: a row that comes in below the last shown row of a list the folder
// held more than was in the folder all along, past the rows the list held (one above it went).
void dropReentries(ListUpdate& update, const std::vector<FolderRowPtr>& shown, std::size_t limit, bool shownPast) {
  if (limit == 0 || shown.empty() || !(shownPast || shown.size() >= limit) || update.arrivedIds.empty()) return;
  const FolderRow& last = *shown.back();
  std::unordered_set<std::string_view> below;
  for (const auto& row : update.result)
    if (!newerRow(*row, last)) below.insert(row->id.providerMessageId);
  if (below.empty()) return;
  std::erase_if(update.arrivedIds, [&](const MessageID& id) { return below.count(id.providerMessageId) != 0; });
}

bool readsAs(const Message& m, const FolderRow& shown) { return shown.readAgainAs(m); }
bool readsAs(const MessagePtr& m, const FolderRow& shown) { return readsAs(*m, shown); }
bool readsAs(const FolderRowPtr& r, const FolderRow& shown) { return shown.readAgainAs(*r); }

// The row that goes into the result for an incoming message whose shown row is `old`.
template <class Item>
FolderRowPtr rowFor(const FolderRowPtr& old, const Item& item) {
  if (!old) return sharedRowOf(item);
  if (isShown(old, item) || readsAs(item, *old)) return old;
  FolderRow row = listRowOf(item);
  row.takeFromShown(*old);
  if (row == *old) return old;
  // A changed row with nothing to take from the shown one is taken uncopied.
  if (auto same = sameRow(item, row)) return same;
  return std::make_shared<const FolderRow>(std::move(row));
}

// Turns `cur` (the shown rows left after removals) into `target` with moves, inserts and runs of
// changed rows. `inCur(i)` tells whether target[i]'s id is among the rows of `cur`.
template <class InCur>
void placeRows(std::vector<FolderRowPtr> cur, const std::vector<FolderRowPtr>& target, InCur inCur,
               std::vector<ListEdit>& edits) {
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
        edits.push_back(std::move(change));
        i = last;
      } else {
        ++i;
      }
      continue;
    }
    if (inCur(i)) {
      std::size_t j = i + 1;
      while (j < cur.size() && cur[j]->id != want->id) ++j;
      edits.push_back(ListEdit{ListEdit::Kind::move, int(j), int(j), int(i), {}});
      std::rotate(cur.begin() + std::ptrdiff_t(i), cur.begin() + std::ptrdiff_t(j), cur.begin() + std::ptrdiff_t(j) + 1);
      continue;  // now in place; the change test runs next round
    }
    std::size_t end = i;
    ListEdit insert{ListEdit::Kind::insert, int(i), 0, 0, {}};
    while (end < target.size() && !inCur(end)) {
      insert.items.push_back(target[end]);
      ++end;
    }
    insert.last = int(end) - 1;
    cur.insert(cur.begin() + std::ptrdiff_t(i), insert.items.begin(), insert.items.end());
    edits.push_back(std::move(insert));
    i = end;
  }
}

// Between two answers the ids mostly stand where they stood: the same list, or rows added or
// taken away in one place. Those are diffed by position, without hashing every id. Answers
// nothing when the lists differ otherwise.
template <class Incoming>
std::optional<ListUpdate> planByPosition(const std::vector<FolderRowPtr>& shown, const std::vector<Incoming>& incoming) {
  const std::size_t n = incoming.size(), m = shown.size();
  std::size_t prefix = 0;
  while (prefix < n && prefix < m && idOf(incoming[prefix]) == shown[prefix]->id) ++prefix;
  std::size_t suffix = 0;
  while (suffix < n - prefix && suffix < m - prefix &&
         idOf(incoming[n - 1 - suffix]) == shown[m - 1 - suffix]->id)
    ++suffix;
  const std::size_t added = n - prefix - suffix, removed = m - prefix - suffix;
  if (added > 0 && removed > 0) return std::nullopt;
  if (added > 0) {
    // The added rows must be new and distinct; checking costs a hash of every shown id, so a
    // large addition goes to the table instead.
    if (added > 64 && added * 4 > m) return std::nullopt;
    IdIndex fresh(added);
    for (std::size_t k = prefix; k < prefix + added; ++k)
      if (fresh.findOrAdd(idOf(incoming[k]), k) != IdIndex::npos) return std::nullopt;
    for (const auto& row : shown)
      if (fresh.find(row->id) != IdIndex::npos) return std::nullopt;
  }

  ListUpdate out;
  out.result.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    FolderRowPtr old;
    if (k < prefix) old = shown[k];
    else if (k >= prefix + added) old = shown[k - added + removed];
    out.result.push_back(rowFor(old, incoming[k]));
    if (!old) out.arrivedIds.push_back(idOf(incoming[k]));
  }
  std::vector<FolderRowPtr> cur;
  if (removed > 0) {
    out.edits.push_back(ListEdit{ListEdit::Kind::remove, int(prefix), int(prefix + removed) - 1, 0, {}});
    cur.reserve(m - removed);
    cur.insert(cur.end(), shown.begin(), shown.begin() + std::ptrdiff_t(prefix));
    cur.insert(cur.end(), shown.begin() + std::ptrdiff_t(prefix + removed), shown.end());
  } else {
    cur = shown;
  }
  placeRows(std::move(cur), out.result, [&](std::size_t i) { return i < prefix || i >= prefix + added; }, out.edits);
  return out;
}

template <class Incoming>
ListUpdate planByTable(const std::vector<FolderRowPtr>& shown, const std::vector<Incoming>& incoming) {
  ListUpdate out;
  const std::size_t m = shown.size();
  // One table: a shown id answers its first row (a later row with the same id goes), an id new
  // to the list answers m + its position in the new list.
  IdIndex index(m + incoming.size());
  std::vector<std::size_t> firstOf(m);
  for (std::size_t k = 0; k < m; ++k) {
    const auto first = index.findOrAdd(shown[k]->id, k);
    firstOf[k] = first == IdIndex::npos ? k : first;
  }
  std::vector<bool> listed(m, false);  // shown rows whose id the new list has

  out.result.reserve(incoming.size());
  for (std::size_t k = 0; k < incoming.size(); ++k) {
    const MessageID& id = idOf(incoming[k]);
    const auto at = index.findOrAdd(id, m + k);
    if (at == IdIndex::npos) {
      out.result.push_back(sharedRowOf(incoming[k]));
      out.arrivedIds.push_back(id);
      continue;
    }
    if (at >= m || listed[at]) continue;  // a repeat
    listed[at] = true;
    out.result.push_back(rowFor(shown[at], incoming[k]));
  }

  // Removals, from the back so earlier indices stay valid; contiguous runs as one edit.
  std::vector<bool> keep(m, false);
  for (std::size_t k = 0; k < m; ++k) keep[k] = firstOf[k] == k && listed[k];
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
  std::vector<FolderRowPtr> cur;
  cur.reserve(shown.size());
  for (std::size_t k = 0; k < shown.size(); ++k)
    if (keep[k]) cur.push_back(shown[k]);

  const auto& target = out.result;
  // Every shown id the new list has stays in `cur` at its first row.
  placeRows(std::move(cur), target, [&](std::size_t i) { return index.find(target[i]->id) < m; }, out.edits);
  return out;
}

template <class Incoming>
ListUpdate plan(const std::vector<FolderRowPtr>& shown, const std::vector<Incoming>& incoming, ShownRows rows) {
  if (rows == ShownRows::distinct)
    if (auto update = planByPosition(shown, incoming)) return std::move(*update);
  return planByTable(shown, incoming);
}

}  // namespace

ListUpdate planListUpdate(const std::vector<FolderRowPtr>& shown, const std::vector<Message>& incoming, ShownRows rows) {
  return plan(shown, incoming, rows);
}

ListUpdate planListUpdate(const std::vector<FolderRowPtr>& shown, const std::vector<MessagePtr>& incoming,
                          ShownRows rows) {
  return plan(shown, incoming, rows);
}

ListUpdate planListUpdate(const std::vector<FolderRowPtr>& shown, const std::vector<FolderRowPtr>& incoming,
                          ShownRows rows) {
  return plan(shown, incoming, rows);
}

FolderRow FolderRow::of(const Message& m) {
  FolderRow row;
  row.id = m.id;
  row.mailboxIds = m.mailboxIds;
  row.from = m.from;
  row.subject = m.subject;
  row.snippet = m.listSnippet();
  row.receivedAt = m.receivedAt;
  for (const auto f : m.flags) row.flagBits = std::uint8_t(row.flagBits | (1u << unsigned(f)));
  row.hasAttachments = !m.attachments.empty();
  row.storeHasBodyPayload = m.storeHasBodyPayload;
  row.bodyInMemory = m.hasRenderableBodyInMemory();
  row.needsListHeaderRepair = m.needsListHeaderRepair();
  return row;
}

bool FolderRow::readAgainAs(const Message& m) const {
  std::uint8_t bits = 0;
  for (const auto f : m.flags) bits = std::uint8_t(bits | (1u << unsigned(f)));
  // The header repair's mark follows from the subject and sender, compared here.
  return m.id == id && m.receivedAt == receivedAt && bits == flagBits && m.subject == subject && m.from == from &&
         m.mailboxIds == mailboxIds && m.storeHasBodyPayload == storeHasBodyPayload &&
         (!m.listSnippet() || m.listSnippet() == snippet) && (m.attachments.empty() || hasAttachments) &&
         (bodyInMemory || !m.hasRenderableBodyInMemory());
}

bool FolderRow::readAgainAs(const FolderRow& r) const {
  return r.id == id && r.receivedAt == receivedAt && r.flagBits == flagBits && r.subject == subject && r.from == from &&
         r.mailboxIds == mailboxIds && r.storeHasBodyPayload == storeHasBodyPayload && (!r.snippet || r.snippet == snippet) &&
         (!r.hasAttachments || hasAttachments) && (bodyInMemory || !r.bodyInMemory) &&
         r.needsListHeaderRepair == needsListHeaderRepair;
}

std::vector<FolderRowPtr> readFolderRows(MailStore& store, const MailboxID& id, const std::vector<FolderRowPtr>& shown,
                                         std::int64_t pageRows, std::size_t maxRows) {
  std::int64_t kPage = std::max<std::int64_t>(1, pageRows);
  if (maxRows > 0) kPage = std::min(kPage, std::int64_t(maxRows));
  const auto newer = [](const FolderRow& a, const Message& b) {
    if (a.receivedAt != b.receivedAt) return a.receivedAt > b.receivedAt;
    return a.id.providerMessageId > b.id.providerMessageId;
  };
  std::vector<FolderRowPtr> rows;
  std::optional<DisplayListCursor> after;
  std::size_t k = 0;  // the first shown row not newer than the stored rows read so far
  for (;;) {
    const std::int64_t ask = maxRows > 0 ? std::min(kPage, std::int64_t(maxRows - rows.size())) : kPage;
    const auto page = store.listMessagesForDisplayPage(id, ask, after);
    for (const auto& m : page) {
      while (k < shown.size() && newer(*shown[k], m)) ++k;
      if (k < shown.size() && shown[k]->id == m.id) {
        const auto& held = shown[k++];
        if (held->readAgainAs(m)) {
          rows.push_back(held);
          continue;
        }
        auto row = FolderRow::of(m);
        row.takeFromShown(*held);
        rows.push_back(std::make_shared<const FolderRow>(std::move(row)));
        continue;
      }
      rows.push_back(std::make_shared<const FolderRow>(FolderRow::of(m)));
    }
    if (std::int64_t(page.size()) < ask || (maxRows > 0 && rows.size() >= maxRows)) break;
    after = DisplayListCursor::after(page.back());
  }
  return rows;
}

void FolderRow::takeFromShown(const FolderRow& shown) {
  if (!snippet && shown.snippet) snippet = shown.snippet;
  bodyInMemory = bodyInMemory || shown.bodyInMemory;
  hasAttachments = hasAttachments || shown.hasAttachments;
}

std::vector<FolderRowPtr> applyListChanges(const std::vector<FolderRowPtr>& rows, const ListChanges& changes) {
  std::unordered_set<std::string_view> dropped;
  dropped.reserve(changes.rows.size() + changes.removedProviderMessageIds.size());
  for (const auto& id : changes.removedProviderMessageIds) dropped.insert(id);
  std::vector<FolderRowPtr> added;
  added.reserve(changes.rows.size());
  for (const auto& m : changes.rows)
    if (m && dropped.insert(m->id.providerMessageId).second) added.push_back(sharedRowOf(m));
  const auto newer = [](const FolderRowPtr& a, const FolderRowPtr& b) {
    if (a->receivedAt != b->receivedAt) return a->receivedAt > b->receivedAt;
    return a->id.providerMessageId > b->id.providerMessageId;
  };
  std::stable_sort(added.begin(), added.end(), newer);
  std::vector<FolderRowPtr> out;
  out.reserve(rows.size() + added.size());
  std::size_t next = 0;
  for (const auto& row : rows) {
    if (dropped.count(row->id.providerMessageId)) continue;
    while (next < added.size() && newer(added[next], row)) out.push_back(added[next++]);
    out.push_back(row);
  }
  out.insert(out.end(), added.begin() + std::ptrdiff_t(next), added.end());
  return out;
}

// Provider ids by hash only: a hit may be another id of the same hash, which the caller checks;
// a miss is sure.
struct MailboxMessageList::IdTable {
  struct Slot {
    std::uint64_t h = 0;  // never 0 when used
    bool used() const { return h != 0; }
    std::size_t hash() const { return std::size_t(h); }
  };
  static std::uint64_t hashOf(std::string_view providerMessageId) {
    return std::uint64_t(std::hash<std::string_view>{}(providerMessageId)) | 1u;
  }
  void add(const MessageID& id) {
    const auto h = hashOf(id.providerMessageId);
    table.findOrAdd(h, [h](const Slot& s) { return s.h == h; }, [h] { return Slot{h}; });
  }
  bool mayHold(std::string_view providerMessageId) const {
    const auto h = hashOf(providerMessageId);
    return table.find(h, [h](const Slot& s) { return s.h == h; }) != nullptr;
  }
  OpenTable<Slot> table;
};

MailboxMessageList::MailboxMessageList(QThreadPool& pool, QObject* parent)
    : QAbstractListModel(parent), pool_(pool), ids_(std::make_unique<IdTable>()) {}

MailboxMessageList::~MailboxMessageList() = default;

int MailboxMessageList::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(rows_.size());
}

QVariant MailboxMessageList::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const FolderRow& m = *rows_[std::size_t(index.row())];
  switch (static_cast<Role>(role)) {
    case Role::providerMessageId: return QString::fromStdString(m.id.providerMessageId);
    case Role::subject: return QString::fromStdString(m.subject);
    case Role::senderName: return QString::fromStdString(m.from.name.value_or(std::string()));
    case Role::senderEmail: return QString::fromStdString(m.from.email);
    case Role::receivedAt:
      return QDateTime::fromMSecsSinceEpoch(
          std::chrono::duration_cast<std::chrono::milliseconds>(m.receivedAt.time_since_epoch()).count(),
          Qt::UTC);
    case Role::isRead: return m.has(MessageFlag::read);
    case Role::isStarred: return m.has(MessageFlag::starred);
    case Role::snippet: return QString::fromStdString(m.snippet.value_or(std::string()));
    case Role::hasAttachments: return m.hasAttachments;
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

std::size_t MailboxMessageList::rowsFor(std::int64_t folderCount) const {
  const auto count = std::size_t(std::max<std::int64_t>(0, folderCount));
  return rowLimit_ > 0 ? std::min(count, rowLimit_) : count;
}

void MailboxMessageList::replace(std::vector<Message> incoming, Done done) {
  auto request = std::make_shared<Request>();
  request->listReachedLimit = rowLimit_ > 0 && incoming.size() >= rowLimit_;
  if (request->listReachedLimit) incoming.resize(rowLimit_);
  request->incoming = std::make_shared<const std::vector<Message>>(std::move(incoming));
  enqueue(std::move(request), std::move(done));
}

void MailboxMessageList::replaceShared(std::vector<MessagePtr> incoming, Done done) {
  auto request = std::make_shared<Request>();
  request->listReachedLimit = rowLimit_ > 0 && incoming.size() >= rowLimit_;
  if (request->listReachedLimit) incoming.resize(rowLimit_);
  request->shared = std::make_shared<const std::vector<MessagePtr>>(std::move(incoming));
  enqueue(std::move(request), std::move(done));
}

void MailboxMessageList::replaceRows(std::vector<FolderRowPtr> incoming, Done done) {
  auto request = std::make_shared<Request>();
  request->listReachedLimit = rowLimit_ > 0 && incoming.size() >= rowLimit_;
  if (request->listReachedLimit) incoming.resize(rowLimit_);
  request->listed = std::make_shared<const std::vector<FolderRowPtr>>(std::move(incoming));
  enqueue(std::move(request), std::move(done));
}

bool MailboxMessageList::applyChangesAtOnce(const ListChanges& changes, const Done& done) {
  // Only when nothing else is on its way, each changed row either stays where it stands (a
  // flag set, a body stored) or is new to the list (a listing's stub), and no removed id is in
  // the list. The worker's road costs the folder's size per step, quadratic over a first sync.
  if (running_ || waiting_ || !hasList_) return false;
  if (idsStale_) {
    ids_->table.reset(rows_.size());
    for (const auto& row : rows_) ids_->add(row->id);
    idsStale_ = false;
  }
  std::unordered_set<std::string_view> removed;
  for (const auto& id : changes.removedProviderMessageIds) {
    if (ids_->mayHold(id)) return false;
    removed.insert(id);
  }
  const auto newer = [](const auto& a, const auto& b) {
    if (a.receivedAt != b.receivedAt) return a.receivedAt > b.receivedAt;
    return a.id.providerMessageId > b.id.providerMessageId;
  };
  // A bounded list the folder holds more than takes no row below its last one: the folder's rows
  // past it are not held.
  const bool full = rowLimit_ > 0 && !rows_.empty() && (rowsPast_ || rows_.size() >= rowLimit_);
  struct Placed {
    std::size_t at;  // in the shown rows: the row replaced, or the row a new one goes before
    bool isNew;
    FolderRowPtr row;
  };
  std::vector<Placed> placed;
  placed.reserve(changes.rows.size());
  // The ids placed so far, so that a repeat is found without a pass over every row placed (an
  // answer of a few thousand rows made that pass millions of comparisons).
  std::unordered_set<std::string_view> placedIds;
  placedIds.reserve(changes.rows.size());
  const std::size_t n = rows_.size();
  for (const auto& m : changes.rows) {
    if (!m) return false;
    // The first shown row not newer than this one.
    std::size_t lo = 0, hi = n;
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (newer(*rows_[mid], *m)) lo = mid + 1;
      else hi = mid;
    }
    // A row named removed as well goes: the worker's road drops it.
    if (removed.count(m->id.providerMessageId)) return false;
    const bool shown = ids_->mayHold(m->id.providerMessageId);
    // A repeat: the worker's road keeps its first copy.
    if (!placedIds.insert(m->id.providerMessageId).second)
      for (const auto& p : placed)
        if (p.row->id == m->id) return false;
    if (shown) {
      // In its place between rows in order, or the worker's road moves it.
      if (lo == n || rows_[lo]->id != m->id) return false;
      if (lo > 0 && newer(*m, *rows_[lo - 1])) return false;
      if (lo + 1 < n && newer(*rows_[lo + 1], *m)) return false;
      placed.push_back({lo, false, rowFor(rows_[lo], m)});
    } else {
      if (lo > 0 && !newer(*rows_[lo - 1], *m)) return false;
      if (lo < n && !newer(*m, *rows_[lo])) return false;
      if (full && lo == n) {
        rowsPast_ = true;
        continue;
      }
      placed.push_back({lo, true, sharedRowOf(m)});
    }
  }
  for (auto& p : placed) {
    if (p.isNew || p.row == rows_[p.at]) continue;
    rows_[p.at] = p.row;
    emit dataChanged(index(int(p.at)), index(int(p.at)));
  }
  // New rows newest first; those going before the same shown row form one insert.
  std::vector<Placed*> fresh;
  for (auto& p : placed)
    if (p.isNew) fresh.push_back(&p);
  std::stable_sort(fresh.begin(), fresh.end(), [&](const Placed* a, const Placed* b) {
    if (a->at != b->at) return a->at < b->at;
    return newer(*a->row, *b->row);
  });
  std::vector<MessageID> arrived;
  std::size_t shift = 0;
  for (std::size_t k = 0; k < fresh.size();) {
    std::size_t end = k;
    std::vector<FolderRowPtr> run;
    while (end < fresh.size() && fresh[end]->at == fresh[k]->at) run.push_back(fresh[end++]->row);
    const int first = int(fresh[k]->at + shift);
    beginInsertRows({}, first, first + int(run.size()) - 1);
    rows_.insert(rows_.begin() + first, run.begin(), run.end());
    endInsertRows();
    for (const auto& row : run) {
      ids_->add(row->id);
      arrived.push_back(row->id);
    }
    shift += run.size();
    k = end;
  }
  if (rowLimit_ > 0 && rows_.size() > rowLimit_) {
    // The rows pushed past the bound leave, and with them any that had just arrived there.
    std::unordered_set<std::string_view> gone;
    for (std::size_t k = rowLimit_; k < rows_.size(); ++k) gone.insert(rows_[k]->id.providerMessageId);
    std::erase_if(arrived, [&](const MessageID& id) { return gone.count(id.providerMessageId) != 0; });
    beginRemoveRows({}, int(rowLimit_), int(rows_.size()) - 1);
    rows_.resize(rowLimit_);
    endRemoveRows();
    rowsPast_ = true;
    idsStale_ = true;
  }
  ++version_;
  if (done) done(arrived, true);
  emit listApplied();
  if (changes.expectedCount >= 0 && rows_.size() != rowsFor(changes.expectedCount)) emit countDiffers();
  return true;
}

void MailboxMessageList::applyChanges(ListChanges changes, Done done) {
  if (applyChangesAtOnce(changes, done)) return;
  if (!waiting_) waiting_ = std::make_shared<Request>();
  waiting_->changes.push_back(std::make_shared<const ListChanges>(std::move(changes)));
  if (done) waiting_->done.push_back(std::move(done));
  if (!running_) startNext();
}

void MailboxMessageList::enqueue(std::shared_ptr<Request> request, Done done) {
  if (!waiting_) waiting_ = std::make_shared<Request>();
  // The newest list wins, over the changes waiting too.
  waiting_->incoming = std::move(request->incoming);
  waiting_->shared = std::move(request->shared);
  waiting_->listed = std::move(request->listed);
  waiting_->listReachedLimit = request->listReachedLimit;
  waiting_->changes.clear();
  if (done) waiting_->done.push_back(std::move(done));
  if (!running_) startNext();
}

void MailboxMessageList::requeue(std::shared_ptr<Request> older) {
  if (!waiting_) {
    waiting_ = std::move(older);
    return;
  }
  if (!waiting_->incoming && !waiting_->shared && !waiting_->listed) {
    waiting_->incoming = older->incoming;
    waiting_->shared = older->shared;
    waiting_->listed = older->listed;
    waiting_->listReachedLimit = older->listReachedLimit;
    waiting_->changes.insert(waiting_->changes.begin(), older->changes.begin(), older->changes.end());
  }
  waiting_->done.insert(waiting_->done.begin(), std::make_move_iterator(older->done.begin()),
                        std::make_move_iterator(older->done.end()));
}

void MailboxMessageList::startNext() {
  if (running_ || !waiting_) return;
  auto request = std::move(waiting_);
  waiting_.reset();
  running_ = true;
  const quint64 version = version_;
  const bool hadPriorList = hasList_;
  futures::then(
      this,
      runOnPool(pool_,
                [shown = rows_, incoming = request->incoming, shared = request->shared, listed = request->listed,
                 changes = request->changes, limit = rowLimit_,
                 past = (request->incoming || request->shared || request->listed) ? request->listReachedLimit
                                                                                  : rowsPast_,
                 shownPast = rowsPast_]() mutable {
                  // The shown rows are always a previous result, so no id stands twice among them.
                  if (changes.empty()) {
                    auto update =
                        std::make_shared<ListUpdate>(listed     ? planListUpdate(shown, *listed, ShownRows::distinct)
                                                     : shared   ? planListUpdate(shown, *shared, ShownRows::distinct)
                                                     : incoming ? planListUpdate(shown, *incoming, ShownRows::distinct)
                                                                : planListUpdate(shown, shown, ShownRows::distinct));
                    dropReentries(*update, shown, limit, shownPast);
                    update->rowsPast = past;
                    return update;
                  }
                  std::vector<FolderRowPtr> target;
                  if (listed) {
                    target = *listed;
                  } else if (shared) {
                    target.reserve(shared->size());
                    for (const auto& m : *shared) target.push_back(sharedRowOf(m));
                  } else if (incoming) {
                    target.reserve(incoming->size());
                    for (const auto& m : *incoming) target.push_back(sharedRowOf(m));
                  } else {
                    target = shown;
                  }
                  for (const auto& c : changes) {
                    target = applyListChanges(target, *c);
                    if (limit > 0 && target.size() > limit) {
                      target.resize(limit);
                      past = true;
                    }
                  }
                  auto update = std::make_shared<ListUpdate>(planListUpdate(shown, target, ShownRows::distinct));
                  dropReentries(*update, shown, limit, shownPast);
                  update->rowsPast = past;
                  const auto expected = changes.back()->expectedCount;
                  const auto wanted = std::size_t(std::max<std::int64_t>(0, expected));
                  update->countDiffers =
                      expected >= 0 && update->result.size() != (limit > 0 ? std::min(wanted, limit) : wanted);
                  return update;
                }),
      [this, version, request, hadPriorList](QFuture<std::shared_ptr<ListUpdate>> planned) {
        if (version != version_ || planned.isCanceled() || planned.resultCount() == 0) {
          // The rows changed meanwhile: diff again, unless a newer list is already waiting.
          running_ = false;
          requeue(request);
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
    requeue(request);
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
  rows_ = std::move(update->result);  // the last use of this update's rows
  rowsPast_ = update->rowsPast;
  idsStale_ = true;
  hasList_ = true;
  ++version_;
  running_ = false;
  for (auto& d : request->done) d(update->arrivedIds, hadPriorList);
  emit listApplied();
  if (update->countDiffers) emit countDiffers();
  startNext();
}

void MailboxMessageList::updateMessage(const Message& message) {
  for (std::size_t k = 0; k < rows_.size(); ++k) {
    if (rows_[k]->id != message.id) continue;
    rows_[k] = sharedRowOf(message);
    ++version_;
    emit dataChanged(index(int(k)), index(int(k)));
    return;
  }
}

}  // namespace tovrin_app
