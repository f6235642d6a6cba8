#include "tovrin_app_mail/mail_list_proxy_model.hpp"

#include <functional>

#include "tovrin_app_platform/thread_handover.hpp"

namespace tovrin_app {

namespace {

// A number for the view: a date would be converted to a script date and back for each row.
double toMilliseconds(Instant t) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

QString text(const std::string& s) { return QString::fromStdString(s); }

const MailAddress* firstRecipient(const Message& m) { return m.to.empty() ? nullptr : &m.to.front(); }

// Whether a row shows the same for both copies: what data() reads, and nothing else. A body
// loaded into memory or a new server version alone repaints no row.
bool showsTheSame(const Message& a, const Message& b) {
  const auto* ra = firstRecipient(a);
  const auto* rb = firstRecipient(b);
  return a.id == b.id && a.subject == b.subject && a.from == b.from && a.listSnippet() == b.listSnippet() &&
         a.receivedAt == b.receivedAt && a.flags.contains(MessageFlag::read) == b.flags.contains(MessageFlag::read) &&
         a.flags.contains(MessageFlag::starred) == b.flags.contains(MessageFlag::starred) &&
         a.isImportant == b.isImportant && a.category == b.category && a.followUpAt == b.followUpAt &&
         a.attachments.empty() == b.attachments.empty() && a.accountId == b.accountId &&
         (ra == nullptr) == (rb == nullptr) && (!ra || *ra == *rb);
}

}  // namespace

// Whether `next` keeps the layout of `base`: made under the same settings from the same messages
// in the same order, each keeping its place.
template <typename State>
bool keepsLayout(const State& base, const State& next) {
  if (!base.messages || !next.messages || base.messages->size() != next.messages->size()) return false;
  if (!(base.settings == next.settings) || base.group != next.group || base.expanded != next.expanded) return false;
  const auto& before = *base.messages;
  const auto& after = *next.messages;
  for (std::size_t i = 0; i < before.size(); ++i)
    if (!keepsItsListPlace(before[i], after[i])) return false;
  return true;
}

// How to get from the applied rows to the new ones.
struct MailListProxyModel::Plan {
  bool reset = false;
  std::vector<std::pair<int, int>> removals;    // [first, last] of old rows, from the end backwards
  std::vector<std::pair<int, int>> insertions;  // [first, last] of new rows, in order
  std::vector<int> changed;                     // new rows whose content changed
  std::vector<int> kept;                        // new rows that were shown before, in order
};

void MailListProxyModel::State::index() {
  std::size_t capacity = 16;
  while (capacity < ids.size() * 2) capacity <<= 1;
  rowSlots.assign(capacity, 0);
  const std::size_t mask = capacity - 1;
  for (std::size_t r = 0; r < ids.size(); ++r) {
    std::size_t i = std::hash<MessageID>{}(ids[r]) & mask;
    while (rowSlots[i] != 0) i = (i + 1) & mask;
    rowSlots[i] = static_cast<std::uint32_t>(r + 1);
  }
}

int MailListProxyModel::State::rowOf(const MessageID& id) const {
  if (rowSlots.empty()) return -1;
  const std::size_t mask = rowSlots.size() - 1;
  for (std::size_t i = std::hash<MessageID>{}(id) & mask; rowSlots[i] != 0; i = (i + 1) & mask)
    if (ids[rowSlots[i] - 1] == id) return static_cast<int>(rowSlots[i] - 1);
  return -1;
}

MailListProxyModel::MailListProxyModel(QObject* parent)
    : QAbstractListModel(parent), applied_(std::make_shared<State>()) {
  worker_.setMaxThreadCount(1);
}

MailListProxyModel::~MailListProxyModel() { worker_.waitForDone(); }

int MailListProxyModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(applied_->layout.rows.size());
}

const Message* MailListProxyModel::messageAt(int row) const {
  if (row < 0 || row >= rowCount()) return nullptr;
  return &(*applied_->messages)[applied_->layout.rows[static_cast<std::size_t>(row)].message];
}

int MailListProxyModel::rowOf(const MessageID& id) const {
  return applied_->rowOf(id);
}

QVariant MailListProxyModel::data(const QModelIndex& index, int role) const {
  const Message* m = messageAt(index.row());
  if (!m) return {};
  const auto& row = applied_->layout.rows[static_cast<std::size_t>(index.row())];
  const ConversationThread* thread =
      row.thread >= 0 ? &applied_->layout.threads[static_cast<std::size_t>(row.thread)] : nullptr;
  switch (role) {
    case MessageIdRole:
      return text(m->id.storageKey());
    case SubjectRole:
      return text(m->subject);
    case SenderNameRole:
      return text(m->from.name.value_or(m->from.email));
    case SenderEmailRole:
      return text(m->from.email);
    case SnippetRole:
      return text(m->listSnippet().value_or(std::string()));
    case ReceivedAtRole:
      return toMilliseconds(m->receivedAt);
    case IsReadRole:
      return m->flags.contains(MessageFlag::read);
    case IsStarredRole:
      return m->flags.contains(MessageFlag::starred);
    case IsImportantRole:
      return m->isImportant;
    case CategoryRole:
      return m->category ? text(std::string(rawValue(*m->category))) : QString();
    case FollowUpAtRole:
      return m->followUpAt ? QVariant(toMilliseconds(*m->followUpAt)) : QVariant();
    case HasAttachmentsRole:
      return !m->attachments.empty();
    case ThreadIdRole:
      return thread ? text(thread->threadId) : QString();
    case ThreadSizeRole:
      return static_cast<int>(row.threadSize);
    case IsThreadHeadRole:
      return row.isThreadHead;
    case IsExpandedRole:
      return thread && thread->isExpanded;
    case AccountIdRole:
      return text(m->accountId.uuidString());
    case FirstRecipientRole:
      if (m->to.empty()) return QString();
      return text(m->to.front().name && !m->to.front().name->empty() ? *m->to.front().name : m->to.front().email);
    default:
      return {};
  }
}

QHash<int, QByteArray> MailListProxyModel::roleNames() const {
  static const QHash<int, QByteArray> names{
      {MessageIdRole, "messageId"},       {SubjectRole, "subject"},         {SenderNameRole, "senderName"},
      {SenderEmailRole, "senderEmail"},   {SnippetRole, "snippet"},         {ReceivedAtRole, "receivedAt"},
      {IsReadRole, "isRead"},             {IsStarredRole, "isStarred"},     {IsImportantRole, "isImportant"},
      {CategoryRole, "category"},         {FollowUpAtRole, "followUpAt"},   {HasAttachmentsRole, "hasAttachments"},
      {ThreadIdRole, "threadId"},         {ThreadSizeRole, "threadSize"},   {IsThreadHeadRole, "isThreadHead"},
      {IsExpandedRole, "isExpanded"},     {AccountIdRole, "accountId"},     {FirstRecipientRole, "firstRecipient"}};
  return names;
}

bool MailListProxyModel::canFetchMore(const QModelIndex& parent) const {
  return !parent.isValid() && more_.available && more_.available();
}

void MailListProxyModel::fetchMore(const QModelIndex& parent) {
  if (canFetchMore(parent) && more_.load) more_.load();
}

void MailListProxyModel::setSource(MessageList messages) {
  source_ = std::move(messages);
  recompute();
}

void MailListProxyModel::setSettings(const ListTransformSettings& settings) {
  if (settings == settings_) return;
  settings_ = settings;
  recompute();
}

void MailListProxyModel::setGroupByConversation(bool on) {
  if (on == group_) return;
  group_ = on;
  recompute();
}

void MailListProxyModel::toggleConversationExpanded(const std::string& threadId) {
  if (!expanded_.erase(threadId)) expanded_.insert(threadId);
  recompute();
}

void MailListProxyModel::recompute() {
  if (applying_) {
    // A slot reacting to a row signal asked for more: start once the rows are consistent.
    QMetaObject::invokeMethod(this, [this] { recompute(); }, Qt::QueuedConnection);
    return;
  }
  const auto generation = ++generation_;
  if (!computing_) {
    computing_ = true;
    emit computingChanged();
  }
  auto base = applied_;
  auto source = source_ ? source_ : std::make_shared<const std::vector<Message>>();
  // The answer comes back as a queued call: the destructor waits for the worker, and a call
  // queued to a destroyed model is dropped with it.
  worker_.start(std::function<void()>(handover::Sent([this, generation, base, source, settings = settings_,
                                                      group = group_, expanded = expanded_] {
    auto next = std::make_shared<State>();
    next->messages = source;
    next->settings = settings;
    next->group = group;
    next->expanded = expanded;
    Plan plan;
    if (keepsLayout(*base, *next)) {
      // Every message keeps its place: the layout, the row ids and their index carry over, and
      // only the rows whose shown values changed are announced.
      next->layout = base->layout;
      next->ids = base->ids;
      next->rowSlots = base->rowSlots;
      for (std::size_t r = 0; r < next->layout.rows.size(); ++r) {
        const auto i = next->layout.rows[r].message;
        if (!showsTheSame((*base->messages)[i], (*source)[i])) plan.changed.push_back(static_cast<int>(r));
      }
    } else {
      next->layout = computeListLayout(*source, settings, group, expanded);
      const auto n = next->layout.rows.size();
      next->ids.reserve(n);
      for (std::size_t r = 0; r < n; ++r) next->ids.push_back((*source)[next->layout.rows[r].message].id);
      next->index();

      // Rows kept must keep their relative order; otherwise the view starts over.
      // One lookup per old row; the new rows are only marked, so a large new list costs no
      // lookups of its own.
      std::vector<int> keptOld;
      std::vector<char> oldKept(base->ids.size(), 0);
      std::vector<char> newKept(n, 0);
      for (std::size_t r = 0; r < base->ids.size(); ++r) {
        const int at = next->rowOf(base->ids[r]);
        if (at < 0) continue;
        keptOld.push_back(static_cast<int>(r));
        oldKept[r] = 1;
        newKept[static_cast<std::size_t>(at)] = 1;
      }
      std::vector<int> keptNew;
      for (std::size_t r = 0; r < n; ++r)
        if (newKept[r]) keptNew.push_back(static_cast<int>(r));
      bool sameOrder = keptOld.size() == keptNew.size();
      for (std::size_t k = 0; sameOrder && k < keptOld.size(); ++k)
        sameOrder = base->ids[static_cast<std::size_t>(keptOld[k])] == next->ids[static_cast<std::size_t>(keptNew[k])];
      plan.kept = keptNew;
      if (!sameOrder) {
        plan.reset = true;
      } else {
        for (int r = static_cast<int>(base->ids.size()) - 1; r >= 0;) {
          if (oldKept[static_cast<std::size_t>(r)]) {
            --r;
            continue;
          }
          int first = r;
          while (first > 0 && !oldKept[static_cast<std::size_t>(first - 1)]) --first;
          plan.removals.emplace_back(first, r);
          r = first - 1;
        }
        for (int r = 0; r < static_cast<int>(n);) {
          if (newKept[static_cast<std::size_t>(r)]) {
            ++r;
            continue;
          }
          int last = r;
          while (last + 1 < static_cast<int>(n) && !newKept[static_cast<std::size_t>(last + 1)]) ++last;
          plan.insertions.emplace_back(r, last);
          r = last + 1;
        }
        for (std::size_t k = 0; k < keptNew.size(); ++k) {
          const auto& o = base->layout.rows[static_cast<std::size_t>(keptOld[k])];
          const auto& w = next->layout.rows[static_cast<std::size_t>(keptNew[k])];
          const auto& om = (*base->messages)[o.message];
          const auto& nm = (*source)[w.message];
          const bool threadChanged =
              o.threadSize != w.threadSize || o.isThreadHead != w.isThreadHead ||
              (o.thread >= 0) != (w.thread >= 0) ||
              (o.thread >= 0 && (base->layout.threads[static_cast<std::size_t>(o.thread)].isExpanded !=
                                     next->layout.threads[static_cast<std::size_t>(w.thread)].isExpanded ||
                                 base->layout.threads[static_cast<std::size_t>(o.thread)].threadId !=
                                     next->layout.threads[static_cast<std::size_t>(w.thread)].threadId));
          if (threadChanged || !showsTheSame(om, nm)) plan.changed.push_back(keptNew[k]);
        }
      }
    }
    std::shared_ptr<const State> answer = std::move(next);
    auto planned = std::make_shared<const Plan>(std::move(plan));
    QMetaObject::invokeMethod(
        this,
        handover::Sent([this, generation, answer, planned] {
          if (generation != generation_) return;  // a newer request supersedes this answer
          apply(answer, *planned);
          computing_ = false;
          emit computingChanged();
          emit layoutApplied();
        }),
        Qt::QueuedConnection);
  })));
}

void MailListProxyModel::apply(const std::shared_ptr<const State>& next, const Plan& plan) {
  if (plan.reset) {
    beginResetModel();
    applied_ = next;
    endResetModel();
    return;
  }
  applying_ = true;
  // One working copy, changed in place between each begin/end pair, so the view only ever
  // reads rows it has been told about.
  if (!plan.removals.empty()) {
    auto work = std::make_shared<State>();
    work->messages = applied_->messages;
    work->layout = applied_->layout;
    work->ids = applied_->ids;
    applied_ = work;
    for (const auto& [first, last] : plan.removals) {
      beginRemoveRows({}, first, last);
      auto& rows = work->layout.rows;
      rows.erase(rows.begin() + first, rows.begin() + last + 1);
      work->ids.erase(work->ids.begin() + first, work->ids.begin() + last + 1);
      endRemoveRows();
    }
  }
  if (!plan.insertions.empty()) {
    // The kept rows, read from the new snapshot, then each inserted run at its final place.
    auto work = std::make_shared<State>();
    work->messages = next->messages;
    work->layout.threads = next->layout.threads;
    for (int r : plan.kept) {
      work->layout.rows.push_back(next->layout.rows[static_cast<std::size_t>(r)]);
      work->ids.push_back(next->ids[static_cast<std::size_t>(r)]);
    }
    applied_ = work;
    for (const auto& [first, last] : plan.insertions) {
      beginInsertRows({}, first, last);
      work->layout.rows.insert(work->layout.rows.begin() + first, next->layout.rows.begin() + first,
                               next->layout.rows.begin() + last + 1);
      work->ids.insert(work->ids.begin() + first, next->ids.begin() + first, next->ids.begin() + last + 1);
      endInsertRows();
    }
  }
  applied_ = next;
  applying_ = false;
  for (int r : plan.changed) {
    const auto i = index(r);
    emit dataChanged(i, i);
  }
}

}  // namespace tovrin_app
