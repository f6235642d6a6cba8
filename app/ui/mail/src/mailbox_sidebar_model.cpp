/*
 * Turns the accounts and mailboxes of the app model into one flat list of rows: unified folders
 * first, then each account's header followed by its visible folders. Work is split in two stages.
 * rebuildForest() sorts the mailboxes and builds the folder trees, and reflatten() walks those
 * trees into rows and tells the view what changed. Changes to expansion, unified inclusion or
 * change waits need only the second stage. Expansion is remembered outside the rows, by account id
 * and mailbox key, so it survives both stages.
 */
#include "tovrin_app_ui_mail/mailbox_sidebar_model.hpp"

#include "tovrin_app_mail/mailbox_counts.hpp"
#include "tovrin_app_model/app_model.hpp"

namespace tovrin_app {

namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }
QString text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QString unifiedTitle(MailboxRole role) { return text(mailListDisplayName(role)); }

// Gives unread before total, so 3 unread of 12 reads "3/12".
QString countText(std::int64_t unread, std::int64_t total) {
  return QString::number(unread) + QLatin1Char('/') + QString::number(total);
}

}  // namespace

MailboxSidebarModel::MailboxSidebarModel(QObject* parent) : QAbstractListModel(parent) {}

void MailboxSidebarModel::setModel(AppModel* model) {
  if (model_) disconnect(model_, nullptr, this, nullptr);
  model_ = model;
  if (model_) {
    // A change of mailboxes or accounts can alter the trees, so it runs both stages. The two
    // unified folder signals touch only totals and the included flag, for which the existing trees
    // are enough.
    connect(model_, &AppModel::mailboxesChanged, this, &MailboxSidebarModel::rebuildForest);
    connect(model_->accounts(), &AccountState::accountsChanged, this, &MailboxSidebarModel::rebuildForest);
    connect(model_->accounts(), &AccountState::unifiedMailboxExclusionsChanged, this, &MailboxSidebarModel::reflatten);
    connect(model_, &AppModel::unifiedFoldersChanged, this, &MailboxSidebarModel::reflatten);
  }
  rebuildForest();
}

// The waits are read while rows are built, so a new source, and each later call from its observer,
// has to flatten again. Either argument may be empty: without changeWaitOf the rows keep their
// default wait, without observe nothing triggers a later refresh.
void MailboxSidebarModel::setChangeWaits(ChangeWaitOf changeWaitOf, const ObserveChangeWaits& observe) {
  // The previous watch goes first, otherwise the replaced source would keep refreshing this model.
  if (changeWaitWatch_) disconnect(changeWaitWatch_);
  changeWaitWatch_ = {};
  changeWaitOf_ = std::move(changeWaitOf);
  if (observe) changeWaitWatch_ = observe(this, [this] { reflatten(); });
  reflatten();
}

void MailboxSidebarModel::rebuildForest() {
  forest_.clear();
  if (model_) {
    for (const auto& account : model_->accounts()->accounts()) {
      const auto it = model_->mailboxesByAccount().find(account.id);
      // An account without a mailbox entry gets no forest entry. flatten() then shows its header
      // without children.
      if (it == model_->mailboxesByAccount().end()) continue;
      auto sorted = it->second;
      // Sorts a copy, so the model's own order stays as it is. Mailboxes that compare equal keep
      // the order they came in.
      std::stable_sort(sorted.begin(), sorted.end(), mailboxSort);
      forest_[account.id] = mailboxFolderOutlines(sorted, mailboxSort);
    }
  }
  ++forestBuilds_;
  reflatten();
}

// Builds the complete row list from current state without touching rows_, which lets reflatten()
// compare old with new. Without a model the unified rows are still there, each with "0/0".
std::vector<MailboxSidebarModel::Row> MailboxSidebarModel::flatten() const {
  std::vector<Row> out;
  for (const MailboxRole role : unifiedSidebarRoles) {
    std::int64_t unread = 0, total = 0;
    if (model_)
      for (const auto& account : model_->accounts()->accounts()) {
        if (!model_->isAccountIncludedInUnifiedFolders(account.id)) continue;
        const auto it = model_->mailboxesByAccount().find(account.id);
        if (it == model_->mailboxesByAccount().end()) continue;
        // Sums over the flat mailbox list, so nested folders count as well. Inboxes with 2/10 and
        // 3/5 give a unified "5/15".
        for (const auto& m : it->second)
          if (m.role == role) unread += m.unreadCount, total += m.totalCount;
      }
    Row r;
    r.kind = QStringLiteral("unified");
    r.title = unifiedTitle(role);
    r.role = text(rawValue(role));
    r.countText = countText(unread, total);
    out.push_back(std::move(r));
  }
  if (!model_) return out;
  for (const auto& account : model_->accounts()->accounts()) {
    Row header;
    header.kind = QStringLiteral("account");
    header.title = text(account.displayName);
    header.email = text(account.emailAddress);
    header.accountId = text(account.id.uuidString());
    header.included = model_->isAccountIncludedInUnifiedFolders(account.id);
    // Accounts start open and folders start closed: one set holds the collapsed accounts, the
    // other the expanded folders, and both begin empty.
    header.expanded = !collapsedAccounts_.contains(header.accountId);
    const auto folders = forest_.find(account.id);
    header.hasChildren = folders != forest_.end() && !folders->second.empty();
    out.push_back(header);
    if (!header.expanded || folders == forest_.end()) continue;
    // Adds a folder before its children, so a subtree directly follows its parent. It is a
    // std::function because the lambda calls itself by name.
    std::function<void(const MailboxFolderOutline&, int)> add = [&](const MailboxFolderOutline& node, int depth) {
      Row r;
      r.kind = QStringLiteral("folder");
      r.title = folderTitle(node.mailbox);
      r.role = text(rawValue(node.mailbox.role));
      r.countText = countText(node.mailbox.unreadCount, node.mailbox.totalCount);
      r.depth = depth;
      // Set for closed folders too, since toggleExpanded() accepts a folder only when this is
      // true.
      r.hasChildren = node.hasChildren();
      r.accountId = header.accountId;
      r.mailboxKey = text(node.mailbox.id.storageKey());
      r.expanded = expandedFolders_.contains(r.mailboxKey);
      if (changeWaitOf_) std::tie(r.changeWait, r.changeWaitReason) = changeWaitOf_(node.mailbox.id);
      out.push_back(r);
      if (r.expanded)
        for (const auto& child : node.children) add(child, depth + 1);
    };
    for (const auto& root : folders->second) add(root, 0);
  }
  return out;
}

void MailboxSidebarModel::reflatten() {
  auto next = flatten();
  // The sizes are compared first because this form of std::equal takes no end for rows_ and would
  // read past it.
  const bool sameRows = next.size() == rows_.size() &&
                        std::equal(next.begin(), next.end(), rows_.begin(),
                                   [](const Row& a, const Row& b) { return a.key() == b.key(); });
  if (sameRows) {
    // Counts, names and flags in place: the view keeps its rows.
    for (std::size_t i = 0; i < next.size(); ++i) {
      const Row& a = rows_[i];
      const Row& b = next[i];
      if (a.title == b.title && a.countText == b.countText && a.expanded == b.expanded &&
          a.hasChildren == b.hasChildren && a.included == b.included && a.email == b.email &&
          a.changeWait == b.changeWait && a.changeWaitReason == b.changeWaitReason)
        continue;
      rows_[i] = b;
      // Only rows that differ are announced. No roles are passed, which in Qt means that any of
      // them may have changed.
      const auto at = index(static_cast<int>(i));
      emit dataChanged(at, at);
    }
    return;
  }
  // Rows were added, removed or reordered, so the whole list is replaced between the two reset
  // calls, as Qt requires.
  beginResetModel();
  rows_ = std::move(next);
  endResetModel();
  emit countChanged();
}

void MailboxSidebarModel::toggleExpanded(int row) {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return;
  const Row& r = rows_[static_cast<std::size_t>(row)];
  if (r.kind == QLatin1String("account")) {
    // erase() returns the number removed: 1 means the account was collapsed and is now open, 0
    // means it was open and gets collapsed.
    if (!collapsedAccounts_.erase(r.accountId)) collapsedAccounts_.insert(r.accountId);
  } else if (r.kind == QLatin1String("folder") && r.hasChildren) {
    if (!expandedFolders_.erase(r.mailboxKey)) expandedFolders_.insert(r.mailboxKey);
  } else {
    // Unified rows and folders without children have nothing to open.
    return;
  }
  reflatten();
}

int MailboxSidebarModel::rowCount(const QModelIndex& parent) const {
  // The list is flat and depth is only a value in each row, so a valid parent has no rows below
  // it.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant MailboxSidebarModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const Row& r = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case KindRole: return r.kind;
    case TitleRole: return r.title;
    case RoleNameRole: return r.role;
    case CountTextRole: return r.countText;
    case DepthRole: return r.depth;
    case HasChildrenRole: return r.hasChildren;
    case ExpandedRole: return r.expanded;
    case AccountIdRole: return r.accountId;
    case MailboxKeyRole: return r.mailboxKey;
    case EmailRole: return r.email;
    case IncludedInUnifiedRole: return r.included;
    case ChangeWaitRole: return r.changeWait;
    case ChangeWaitReasonRole: return r.changeWaitReason;
    default: return {};
  }
}

QHash<int, QByteArray> MailboxSidebarModel::roleNames() const {
  // Delegates bind to these strings, so renaming one breaks them without a compile error. The
  // mailbox role is published as "folderRole".
  return {{KindRole, "kind"},           {TitleRole, "title"},       {RoleNameRole, "folderRole"},
          {CountTextRole, "countText"}, {DepthRole, "depth"},       {HasChildrenRole, "hasChildren"},
          {ExpandedRole, "expanded"},   {AccountIdRole, "accountId"}, {MailboxKeyRole, "mailboxKey"},
          {EmailRole, "email"},         {IncludedInUnifiedRole, "includedInUnified"},
          {ChangeWaitRole, "changeWait"}, {ChangeWaitReasonRole, "changeWaitReason"}};
}

}  // namespace tovrin_app
