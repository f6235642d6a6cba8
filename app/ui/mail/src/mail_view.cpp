/*
 * Sits behind the mail section's view and turns the text keys and menu entry names it is given
 * into ids, selection changes and calls on the mail actions or the folder commands. Three things
 * arrive in turn: the model, once; the folder commands, which may be replaced later; and the
 * setup, which waits until start-up has finished and creates the actions. Until then the commands
 * that need the actions do nothing. Selection changes come back through one handler that marks the
 * message left behind as read, with a counter that holds this off while deletes run. Bulk and
 * permanent commands are kept as a pending warning, run on confirmation or at once where the user
 * chose not to be asked.
 */
#include "tovrin_app_ui_mail/mail_view.hpp"

#include <QClipboard>
#include <QColor>
#include <QGuiApplication>
#include <QQmlEngine>
#include <algorithm>

#include "tovrin_app_mail/folder_cleanup.hpp"
#include "tovrin_app_platform/appearance.hpp"
#include "tovrin_app_mail/mail_list_binding.hpp"
#include "tovrin_app_mail/mailbox_counts.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "tovrin_app_platform/app_clock.hpp"
#include "tovrin_app_model/core_pool.hpp"
#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_platform/mail_cleanup.hpp"
#include "tovrin_app_shell/app_context.hpp"
#include "tovrin_app_ui_mail/message_row_item.hpp"

namespace tovrin_app {

namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }
// Gives nothing for a key that does not parse; callers test the result and leave early, so a stale
// or malformed key does no work.
std::optional<MessageID> messageId(const QString& key) { return MessageID::fromStorageKey(key.toStdString()); }
std::optional<MailboxRole> roleFromText(const QString& role) { return fromRawValue<MailboxRole>(role.toStdString()); }

// The name comes as a string view, which need not end in a null character, so its length is passed
// along with the pointer.
QString unifiedTitle(MailboxRole role) {
  const std::string_view name = mailListDisplayName(role);
  return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

}  // namespace

// The role number is looked up by the name "state" in the model at hand, since each model numbers
// its roles itself; a model without that role gives -1. The role is set before the source, so the
// first filtering already uses it. Null takes the rows away and leaves the section empty.
void SyncActivitySection::setRows(QAbstractItemModel* rows) {
  if (rows) setFilterRole(rows->roleNames().key("state", -1));
  setSourceModel(rows);
}

// The two sections split the same rows between them: with running_ true a section takes the rows
// whose state is "active", with false it takes the rest, including rows with no state. A row is
// therefore shown in exactly one of them.
bool SyncActivitySection::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
  const QModelIndex row = sourceModel()->index(sourceRow, 0, sourceParent);
  return (row.data(filterRole()).toString() == QLatin1String("active")) == running_;
}

MailView::MailView(QObject* parent) : QObject(parent) {
  connect(&list_, &MailListController::selectionChanged, this, &MailView::afterSelectionChanged);
  connect(&list_, &MailListController::deleteRequested, this, &MailView::deleteSelection);
  connect(&list_, &MailListController::viewOptionsChanged, this, &MailView::listFilterChanged);
  // A row whose state changes leaves one section and enters the other, which the filter models
  // report as a removal and an insertion, so these four signals cover it without listening for
  // changed data. One change can call the recount several times; countSyncActivities signals only
  // when a number differs.
  for (auto* section : {&runningActivities_, &endedActivities_}) {
    const auto recount = [this] { countSyncActivities(); };
    connect(section, &QAbstractItemModel::rowsInserted, this, recount);
    connect(section, &QAbstractItemModel::rowsRemoved, this, recount);
    connect(section, &QAbstractItemModel::modelReset, this, recount);
    connect(section, &QAbstractItemModel::layoutChanged, this, recount);
  }
}

MailView::~MailView() = default;

// The factory QML calls for the singleton. The model is taken from the AppContext singleton of the
// same engine; when that is not found the view exists without a model, which is why the getters
// test model_ before they use it.
MailView* MailView::create(QQmlEngine* qmlEngine, QJSEngine*) {
  auto* view = new MailView;
  const int contextType = qmlTypeId("TovrinMail.Shell", 1, 0, "AppContext");
  if (auto* context = qmlEngine->singletonInstance<AppContext*>(contextType)) view->setModel(context->model());
  return view;
}

// May run once only: the connections below are never taken back, so a second model would leave the
// first one still driving the list. The command signals are connected before setUp has made
// actions_, so their handlers test for it.
void MailView::setModel(AppModel* model) {
  Q_ASSERT(model_ == nullptr);
  model_ = model;
  sidebar_.setModel(model);
  connect(model->mailSelection(), &MailSelection::selectionChanged, this, &MailView::folderSelectionChanged);
  connect(model->mailSelection(), &MailSelection::messageSelectionCleared, this, [this] { list_.setSelection({}); });
  connect(model, &AppModel::mailboxesChanged, this, &MailView::folderSelectionChanged);
  // Coming back to the mail section, the keyboard goes to the message list.
  connect(model->shell(), &ShellState::selectedSectionChanged, this, [this] {
    if (model_->shell()->selectedSection() == AppSection::mail) list_.setKeyboardPane(MailKeyboardPane::messageList);
  });
  // The Mail menu's commands act on the list's selection.
  connect(model->commands(), &CommandRequests::toggleReadSelectedMessageRequested, this, &MailView::toggleReadSelection);
  connect(model->commands(), &CommandRequests::deleteSelectedMessageRequested, this, &MailView::deleteSelection);
  // Start-up may be over before the view exists, in which case the change signal would not come
  // again; so the state is tested first and waited for only when it is not there yet. The signal
  // may fire more than once, which setUp's own guard takes care of.
  if (model->shell()->isBootstrapped())
    setUp();
  else
    connect(model->shell(), &ShellState::isBootstrappedChanged, this, [this] {
      if (model_->shell()->isBootstrapped()) setUp();
    });
}

// May be called again with other commands, before or after setUp. The old watches are disconnected
// before new ones are made, otherwise one search answer would show the list twice. A missing
// observer leaves an empty connection, which the next call skips.
void MailView::setFolderCommands(MailFolderCommands commands) {
  commands_ = std::move(commands);
  if (searchWatch_) disconnect(searchWatch_);
  searchWatch_ = {};
  if (commands_.observeSearchResults)
    searchWatch_ = commands_.observeSearchResults(this, [this] {
      // Tested when the answer arrives and not when the watch is made, because setUp, which fills
      // reshowList_, may run later than this.
      if (reshowList_) reshowList_();
    });
  sidebar_.setChangeWaits(commands_.changeWaitOf, commands_.observeChangeWaits);
  runningActivities_.setRows(commands_.syncActivityRows);
  endedActivities_.setRows(commands_.syncActivityRows);
  // Counted by hand as well, so the numbers are right after the sources change whatever signals
  // the sections sent on the way.
  countSyncActivities();
  if (powerWatch_) disconnect(powerWatch_);
  powerWatch_ = {};
  if (commands_.observePowerProfile)
    powerWatch_ = commands_.observePowerProfile(this, [this] { emit powerProfileChanged(); });
  emit powerProfileChanged();
}

// Keeps the last pair of counts and signals only on a difference. Going from 2 running and 1 ended
// to 1 and 2 signals; a model reset that ends at the same 2 and 1 does not.
void MailView::countSyncActivities() {
  const std::pair<int, int> counts{runningActivities_.rowCount(), endedActivities_.rowCount()};
  if (counts == activityCounts_) return;
  activityCounts_ = counts;
  emit syncActivityChanged();
}

// The store is asked again when the text or the scope changed; the list follows the answer.
void MailView::searchChanged() {
  // viewOptionsChanged also fires for options that are no part of the search, such as the unread
  // filter. Comparing the pair of text and scope keeps those from asking the store again. Emptying
  // the text counts as a change too, and showing the list again then brings back the folder's own
  // messages.
  const std::pair<QString, MailSearchFieldScope> now{list_.searchText(), list_.searchFieldScope()};
  if (searchAsked_ == now) return;
  searchAsked_ = now;
  if (commands_.searchMail) commands_.searchMail(now.first, now.second);
  if (reshowList_) reshowList_();
}

// Runs once, guarded by bound_. The order matters: lists_ is made before actions_, which keeps
// using it, and reshowList_ is filled before searchChanged is connected, so a search can show its
// result from the first one on.
void MailView::setUp() {
  if (bound_) return;
  bound_ = true;
  lists_ = std::make_unique<AppModelMailLists>(*model_);
  // The hooks read the folder commands when they run: start-up may finish before they are set.
  MailActions::Hooks hooks;
  // Without the command an account counts as having a provider here, whereas hasProvider, which
  // decides the menus, answers no in that case. The two are not interchangeable.
  hooks.hasMailProvider = [this](const AccountID& id) {
    return !commands_.hasMailProvider || commands_.hasMailProvider(id);
  };
  hooks.drainMailOpQueue = [this] {
    if (commands_.drainMailOpQueue) commands_.drainMailOpQueue();
  };
  hooks.mailboxesTouched = [this](const AccountID& id, std::vector<MailboxID> boxes) {
    if (commands_.refreshMailboxCounts) commands_.refreshMailboxCounts(id, std::move(boxes));
  };
  // With no command to push it, the change is reported as done with a ready true, so the caller
  // goes on as after a successful push.
  hooks.pushUserMetadata = [this](const Message& m) {
    return commands_.updateUserMetadataOnServer ? commands_.updateUserMetadataOnServer(m) : QtFuture::makeReadyFuture(true);
  };
  hooks.playDeleteSound = [this](const AccountID& id) {
    if (commands_.playDeleteSound) commands_.playDeleteSound(id);
  };
  // The model's cache is asked first, then the rows on screen, which may hold a search hit the
  // cache lacks. The answer is a copy, so it stays valid when the list changes afterwards.
  hooks.messageInMemory = [this](const MessageID& id) -> std::optional<Message> {
    if (auto held = model_->cachedMessage(id)) return held;
    const MailListProxyModel* proxy = shownMessages();
    if (const Message* shown = proxy->messageAt(proxy->rowOf(id))) return *shown;
    return std::nullopt;
  };
  actions_ = std::make_unique<MailActions>(model_->store(), model_->corePool(), *lists_, &list_, hooks);
  connect(actions_.get(), &MailActions::lastErrorMessageChanged, this, &MailView::errorMessageChanged);
  // A moved message the server renamed stays selected under its new id.
  connect(model_, &AppModel::messageIdentityChanged, &list_, &MailListController::followMessageIdentity);
  connect(model_, &AppModel::systemTimeZoneChanged, this, [this] { dates_.reset(); });
  // Delete on the list goes through deleteSelection, which asks before deleting for good. A
  // search's answer is shown only while the search text asks for something.
  reshowList_ = bindMailList(*model_, list_, nullptr, {}, [this]() -> std::optional<std::vector<Message>> {
    if (list_.searchQuery().isEmpty() || !commands_.searchResults) return std::nullopt;
    return commands_.searchResults();
  });
  connect(&list_, &MailListController::viewOptionsChanged, this, &MailView::searchChanged);
  // Another folder: the search asks again, for that folder; new mail in a folder shown (a sync)
  // too, so hits the store no longer holds go and new ones come.
  connect(model_->mailSelection(), &MailSelection::selectionChanged, this, [this] {
    // Calls the command directly and not searchChanged: text and scope are the same as before, so
    // searchChanged would take it for a question already asked and return.
    if (!list_.searchQuery().isEmpty() && commands_.searchMail) commands_.searchMail(list_.searchText(), list_.searchFieldScope());
  });
  connect(model_, &AppModel::mailboxMessagesCommitted, this, [this](const MailboxID& id) {
    if (list_.searchQuery().isEmpty() || !commands_.searchMail) return;
    const auto* selection = model_->mailSelection();
    const auto& chosen = selection->selectedMailboxId();
    const auto& role = selection->selectedUnifiedMailboxRole();
    // Two cases ask again: the committed folder is the one chosen, or no folder is chosen and its
    // role is the unified one shown. With the unified inbox open, a commit in any account's inbox
    // asks again and one in a trash folder does not. A folder whose role is unknown matches no
    // unified view.
    const auto box = model_->mailboxRole(id);
    if ((chosen && *chosen == id) || (!chosen && role && box == role))
      commands_.searchMail(list_.searchText(), list_.searchFieldScope());
  });
}

// The unified role is tried first, then the single folder. A chosen folder the model no longer
// lists gives an empty title and not a stale name.
QString MailView::listTitle() const {
  if (!model_) return {};
  const auto* selection = model_->mailSelection();
  if (const auto& role = selection->selectedUnifiedMailboxRole()) return unifiedTitle(*role);
  if (const auto& id = selection->selectedMailboxId())
    if (auto box = mailboxByKey(text(id->storageKey()))) return folderTitle(*box);
  return {};
}

bool MailView::showsFolder() const {
  if (!model_) return false;
  const auto* selection = model_->mailSelection();
  return selection->selectedMailboxId() || selection->selectedUnifiedMailboxRole();
}

QString MailView::selectedUnifiedRole() const {
  return model_ ? model_->mailSelection()->selectedUnifiedMailboxRoleText() : QString();
}

QString MailView::selectedMailboxKey() const {
  if (!model_) return {};
  const auto& id = model_->mailSelection()->selectedMailboxId();
  return id ? text(id->storageKey()) : QString();
}

bool MailView::showsRecipients() const {
  if (!model_) return false;
  const auto* selection = model_->mailSelection();
  if (const auto& role = selection->selectedUnifiedMailboxRole()) return isRecipientFolderRole(*role);
  if (const auto& id = selection->selectedMailboxId())
    if (auto role = model_->mailboxRole(*id)) return isRecipientFolderRole(*role);
  return false;
}

QString MailView::outboxNotice() const {
  if (!model_) return {};
  const auto* selection = model_->mailSelection();
  // Works for the unified outbox and for one account's: the role comes from the unified choice, or
  // else from the chosen folder. With neither, the empty role compares unequal to the outbox and
  // no notice is shown.
  std::optional<MailboxRole> role = selection->selectedUnifiedMailboxRole();
  if (!role)
    if (const auto& id = selection->selectedMailboxId()) role = model_->mailboxRole(*id);
  return role == MailboxRole::outbox ? QString::fromUtf8(kOutboxNoticeText) : QString();
}

// The view's own message hides the one from the actions. Reporting an empty text removes the own
// one, and the actions' last error shows again.
QString MailView::errorMessage() const {
  if (!ownError_.isEmpty()) return ownError_;
  return actions_ ? actions_->lastErrorMessage() : QString();
}

void MailView::report(const QString& message) {
  ownError_ = message;
  emit errorMessageChanged();
}

// Gives a copy, which lets callers keep the folder in a pending warning after the model has
// replaced its lists. Empty when the key does not parse, when the account has no folder list, or
// when the folder is gone from it.
std::optional<Mailbox> MailView::mailboxByKey(const QString& key) const {
  const auto id = MailboxID::fromStorageKey(key.toStdString());
  if (!id || !model_) return std::nullopt;
  const auto it = model_->mailboxesByAccount().find(id->accountId);
  if (it == model_->mailboxesByAccount().end()) return std::nullopt;
  for (const auto& m : it->second)
    if (m.id == *id) return m;
  return std::nullopt;
}

// Compares the text form exactly, so the id has to be written the way uuidString writes it. The
// account comes back as a copy, which the out-of-office sheet's functions keep for as long as they
// live.
std::optional<Account> MailView::accountById(const QString& id) const {
  if (!model_) return std::nullopt;
  for (const auto& a : model_->accounts()->accounts())
    if (text(a.id.uuidString()) == id) return a;
  return std::nullopt;
}

// Searches the rows shown now and nothing else, so what is built on it (row menus, labels,
// flagging, follow-up) works on listed messages only. The caller does not own the result and
// should copy what it needs before it changes the list.
const Message* MailView::messageByKey(const QString& key) const {
  const auto id = messageId(key);
  if (!id) return nullptr;
  const MailListProxyModel* proxy = shownMessages();
  return proxy->messageAt(proxy->rowOf(*id));
}

bool MailView::hasProvider(const AccountID& id) const { return commands_.hasMailProvider && commands_.hasMailProvider(id); }

// ------------------------------------------------------------------ folders

void MailView::selectUnified(const QString& role) {
  const auto value = roleFromText(role);
  if (!value || !model_) return;
  // Choosing a folder moves the keyboard to the sidebar; openMessage moves it on to the list once
  // it has found its message.
  list_.setKeyboardPane(MailKeyboardPane::sidebar);
  // The message left behind is marked read like any other the user leaves.
  list_.setSelection({});
  // Comes after the selection was cleared. Clearing runs afterSelectionChanged, and markLeftRead
  // looks the message up among the rows shown; with the folder changed first, that row could be
  // gone and the message would stay unread.
  model_->mailSelection()->selectUnifiedMailboxRole(*value);
  // The stored copy shows at once; the servers are asked for what is new.
  if (commands_.refreshUnified) commands_.refreshUnified(*value);
}

void MailView::selectMailbox(const QString& mailboxKey) {
  const auto box = mailboxByKey(mailboxKey);
  if (!box) return;
  list_.setKeyboardPane(MailKeyboardPane::sidebar);
  // moveTargetAccount falls back on the selected account when no message is selected, so the
  // account has to follow the chosen folder for the move menu to list the right folders.
  model_->accounts()->setSelectedAccountId(box->accountId);
  list_.setSelection({});
  model_->mailSelection()->selectMailbox(box->id);
  if (commands_.refreshMailbox) commands_.refreshMailbox(box->accountId, box->id);
}

void MailView::openMessage(const QString& mailboxKey, const QString& messageKey) {
  // Drops the wait of an earlier call, so two quick openings cannot compete: the last one decides
  // the selection.
  disconnect(openWaiting_);
  const auto box = mailboxByKey(mailboxKey);
  if (!box) return;
  selectMailbox(mailboxKey);
  const auto id = messageId(messageKey);
  // A message key that does not parse still opens the folder; only the selecting is left out.
  if (!id) return;
  // The list fills in after the folder change: the message is selected when a layout has it.
  const auto trySelect = [this, id = *id, folder = box->id] {
    // The user has gone to another folder while the message was awaited. The wait ends here, or
    // the message would take the selection on some later return to this folder.
    if (model_->mailSelection()->selectedMailboxId() != folder) {
      disconnect(openWaiting_);
      return;
    }
    if (shownMessages()->rowOf(id) < 0) return;
    disconnect(openWaiting_);
    list_.setKeyboardPane(MailKeyboardPane::messageList);
    list_.setSelection(ListSelection{id, {}});
  };
  // Connected first and then tried at once: a folder already in memory may have its rows by now,
  // and then no further layout need come. If the message is not there yet, each new layout tries
  // again until it is found, the folder changes or another opening replaces this one.
  openWaiting_ = connect(list_.messages(), &MailListProxyModel::layoutApplied, this, trySelect);
  trySelect();
}

// ------------------------------------------------------------------ rows and selection

void MailView::clickRow(const QString& messageKey, int modifiers) {
  const auto id = messageId(messageKey);
  if (!id) return;
  list_.setKeyboardPane(MailKeyboardPane::messageList);
  // QML hands the keyboard modifiers over as a plain number; here they become flags again, of
  // which Shift and Control are looked at.
  const auto mods = Qt::KeyboardModifiers(modifiers);
  list_.setSelection(selectionAfterRowClick(list_.messageIdsInListOrder(), list_.selection(), *id,
                                            mods.testFlag(Qt::ShiftModifier), mods.testFlag(Qt::ControlModifier)));
}

void MailView::setRowChecked(const QString& messageKey, bool checked) {
  const auto id = messageId(messageKey);
  if (!id) return;
  // Changes a copy and sets it back in one go. Only the checked rows differ; the message selected
  // for reading stays. Checking a row twice, or clearing one that is not checked, leaves the set
  // as it is.
  auto next = list_.selection();
  if (checked)
    next.multi.insert(*id);
  else
    next.multi.erase(*id);
  list_.setSelection(std::move(next));
}

bool MailView::isMultiSelected(const QString& messageKey) const {
  const auto id = messageId(messageKey);
  return id && list_.selection().multi.contains(*id);
}

int MailView::rowOf(const QString& messageKey) const {
  const auto id = messageId(messageKey);
  return id ? shownMessages()->rowOf(*id) : -1;
}

void MailView::focusPane(const QString& pane) {
  if (pane == QLatin1String("sidebar"))
    list_.setKeyboardPane(MailKeyboardPane::sidebar);
  else if (pane == QLatin1String("messageList"))
    list_.setKeyboardPane(MailKeyboardPane::messageList);
  else if (pane == QLatin1String("messagePreview"))
    list_.setKeyboardPane(MailKeyboardPane::messagePreview);
}

// leaving_ holds what was selected after the previous change, so it is compared before it is
// overwritten. From A to B: A is marked read, messageSelected runs for B and leaving_ becomes B.
// From B to nothing: B is marked read and messageSelected is not called. When only checked rows
// change, the selected message equals leaving_ and neither happens, but the revision still goes
// up.
void MailView::afterSelectionChanged() {
  ++selectionRevision_;
  const auto& now = list_.selection().selected;
  // The message the user leaves is marked read, unless the user made it unread on purpose; the
  // one newly shown is not.
  if (deletesRunning_ == 0 && leaving_ && leaving_ != now) markLeftRead(*leaving_);
  if (now && now != leaving_ && commands_.messageSelected) commands_.messageSelected();
  leaving_ = now;
  emit selectionRevisionChanged();
}

void MailView::markLeftRead(const MessageID& id) {
  // Opting out is what keeps a message unread that the user set to unread on purpose. Without this
  // test, leaving it would undo that choice.
  if (!actions_ || actions_->isOptedOutOfSelectionMarkRead(id)) return;
  const MailListProxyModel* proxy = shownMessages();
  const Message* left = proxy->messageAt(proxy->rowOf(id));
  // A message that is no longer listed, or is read already, is left alone, so moving through read
  // mail causes no work.
  if (left && !left->flags.contains(MessageFlag::read)) actions_->markReadIfUnread(id);
}

QString MailView::accountColor(const QString& accountId) const {
  // Empty when the account is unknown, has no colour or has one that does not parse; the caller
  // has to bring its own colour for that.
  const auto account = accountById(accountId);
  if (account && account->defaultColorHex)
    if (const auto colour = colorFromHex(text(*account->defaultColorHex))) return colour->name();
  return {};
}

// A selection of several messages can move only within one account, because the target folder
// belongs to one. Two messages of one account and a third of another give false. With fewer than
// two targets there is nothing to compare. moveSelection asks this again before it acts.
bool MailView::canMoveSelection() const {
  if (!list_.hasToolbarSelection()) return false;
  const auto targets = list_.bulkTargets();
  if (targets.size() < 2) return true;
  std::optional<AccountID> account;
  for (const auto& id : targets) {
    if (account && *account != id.accountId) return false;
    account = id.accountId;
  }
  return true;
}

// ------------------------------------------------------------------ commands

std::unordered_set<MessageID> MailView::deletedForGood(const std::vector<MessageID>& ids) const {
  // Picks the messages that would be gone for good and not go to the trash: those deletesForGood
  // names from their folders, all of an account that has no trash folder, and all while a trash
  // folder of their account is shown. An account whose folders are not known counts as having no
  // trash. Needs model_, which deleteMessages ensures by testing actions_ first.
  std::unordered_set<MessageID> out;
  const auto shownFolder = model_->mailSelection()->selectedMailboxId();
  for (const auto& id : ids) {
    const auto it = model_->mailboxesByAccount().find(id.accountId);
    const std::vector<Mailbox> none;
    const auto& folders = it != model_->mailboxesByAccount().end() ? it->second : none;
    const auto trash = std::find_if(folders.begin(), folders.end(), [](const Mailbox& m) { return m.role == MailboxRole::trash; });
    const MailListProxyModel* proxy = shownMessages();
    const Message* m = proxy->messageAt(proxy->rowOf(id));
    // A message the list does not show (a search hit, one the list left meanwhile): its copy in
    // memory tells where it lies.
    std::optional<Message> cached;
    // m points into cached here, so cached is declared outside this statement and lives until the
    // decision below is made.
    if (!m && (cached = model_->cachedMessage(id))) m = &*cached;
    // The order of the tests matters: the trash folder's id is read only after it is known that
    // there is one. For a message found neither in the list nor in memory, the last two tests
    // alone decide.
    if ((m && MailActions::deletesForGood(m->mailboxIds, folders)) || trash == folders.end() ||
        shownFolder == trash->id)
      out.insert(id);
  }
  return out;
}

// A single message that would be gone for good makes the question apply to the whole batch: with
// five messages, one of them in the trash, all five wait for the answer and cancelling deletes
// none. fromSelection tells whether the selection moves along with the delete or only once the
// store is done.
void MailView::deleteMessages(std::vector<MessageID> ids, bool fromSelection) {
  if (ids.empty() || !actions_) return;
  // Asked or not, the delete keeps to this decision: what it finds in the trash by then that was
  // not decided so only leaves the lists.
  auto forGood = deletedForGood(ids);
  // Read before forGood is moved into the lambda below, since the set may be empty afterwards.
  const bool asks = !forGood.empty();
  const auto run = [this, ids, fromSelection, forGood = std::move(forGood)] {
    std::unordered_set<MessageID> gone(ids.begin(), ids.end());
    // Read when the delete starts and not when it was asked for: the user may have selected
    // something else while the warning was open.
    const auto shown = list_.selection().selected;
    const bool shownGoes = shown && gone.contains(*shown);
    // A deleted message is not "left": it is not marked read; nor is a row the selection only
    // passed through while the delete ran.
    if (fromSelection || shownGoes) leaving_.reset();
    // The message shown that stays while the selection moves past the deleted rows (a row's own
    // Delete) is left as any other: it is marked read once the selection has left it.
    const std::optional<MessageID> left = shownGoes ? std::nullopt : shown;
    // A counter and not a flag, because a second delete can start before the first has finished.
    // While it is above zero afterSelectionChanged marks nothing as read.
    ++deletesRunning_;
    // The selection's own delete moves the selection past the deleted rows and back when nothing
    // was deleted; a row's delete moves it once the store has deleted.
    QFuture<void> deleted = fromSelection ? actions_->deleteMovingSelection(ids, forGood)
                                          : actions_->deleteMessages(ids, true, forGood);
    // The counter has to come down however the delete ends, or leaving a message would stop
    // marking it read. Example: A is shown and row B is deleted. If the selection has ended on C,
    // A is marked read now; if it is still on A, nothing happens.
    futures::whenSettled(this, deleted, [this, left](QFuture<void>&) {
      --deletesRunning_;
      if (left && list_.selection().selected != left) markLeftRead(*left);
      // leaving_ may have been reset above, and a delete that did not move the selection sends no
      // change that would fill it again. Without this, leaving the message now shown would go
      // unnoticed.
      leaving_ = list_.selection().selected;
    });
  };
  if (asks)
    warnThen(BulkWarningKind::deleteForGood, {}, run);
  else
    run();
}

void MailView::deleteSelection() {
  const auto targets = list_.bulkTargets();
  std::vector<MessageID> ids(targets.begin(), targets.end());
  // Sorted by storage key, so the same selection is handed on in the same order each time.
  std::sort(ids.begin(), ids.end(), [](const MessageID& a, const MessageID& b) { return a.storageKey() < b.storageKey(); });
  deleteMessages(std::move(ids), true);
}

// Each message switches by its own state, unlike the row menu, where all follow the clicked row.
// Of one unread and two read messages, the first becomes read and the other two unread. Targets
// the list does not show are skipped, since their state is not known here.
void MailView::toggleReadSelection() {
  if (!actions_) return;
  std::vector<MessageID> toRead, toUnread;
  for (const auto& id : list_.bulkTargets()) {
    const MailListProxyModel* proxy = shownMessages();
    const Message* m = proxy->messageAt(proxy->rowOf(id));
    if (!m) continue;
    (m->flags.contains(MessageFlag::read) ? toUnread : toRead).push_back(id);
  }
  if (!toRead.empty()) actions_->setRead(toRead, true);
  if (!toUnread.empty()) actions_->setRead(toUnread, false);
}

void MailView::moveSelection(const QString& mailboxKey) {
  const auto target = MailboxID::fromStorageKey(mailboxKey.toStdString());
  if (!target || !actions_ || !canMoveSelection()) return;
  const auto targets = list_.bulkTargets();
  actions_->moveSelectedMessages(std::vector<MessageID>(targets.begin(), targets.end()), *target);
}

QVariantList MailView::foldersFor(const AccountID& accountId, const std::function<bool(const Mailbox&)>& disabled) const {
  QVariantList out;
  const auto it = model_->mailboxesByAccount().find(accountId);
  if (it == model_->mailboxesByAccount().end()) return out;
  // A copy, because sorting must not reorder the model's own list. The stable sort keeps folders
  // that compare equal in the order the model has them.
  auto sorted = it->second;
  std::stable_sort(sorted.begin(), sorted.end(), mailboxSort);
  // Folders that cannot take messages are left out altogether; those the caller names as disabled
  // stay in the list with enabled set to false.
  for (const auto& m : sorted)
    if (takesMovedMessages(m))
      out.push_back(QVariantMap{{QStringLiteral("key"), text(m.id.storageKey())},
                                {QStringLiteral("name"), folderTitle(m)},
                                {QStringLiteral("enabled"), !disabled(m)}});
  return out;
}

std::optional<AccountID> MailView::moveTargetAccount() const {
  if (!model_) return std::nullopt;
  if (const auto primary = list_.primaryMessageId()) return primary->accountId;
  return model_->accounts()->selectedAccountId();
}

QVariantList MailView::moveTargets() const {
  const auto account = moveTargetAccount();
  if (!account) return {};
  // Greys out the folder on screen, since its messages are there already. In a unified view no
  // single folder is chosen, so none is greyed out.
  const auto shown = model_->mailSelection()->selectedMailboxId();
  return foldersFor(*account, [&shown](const Mailbox& m) { return shown == m.id; });
}

QVariantList MailView::rowMoveTargets(const QString& messageKey) const {
  const Message* m = messageByKey(messageKey);
  if (!m || !model_) return {};
  // A folder is greyed out only when it is the one place the message lies in. A message in both A
  // and B can still be moved to A, which would change something.
  return foldersFor(m->accountId, [m](const Mailbox& box) {
    return m->mailboxIds.size() == 1 && m->mailboxIds.front() == box.id;
  });
}

// Takes the cached list, the thresholds and the store before it goes to the pool, so the work
// there touches neither the view nor the model. It only computes; the callers decide what happens
// with the ids.
QFuture<std::vector<MessageID>> MailView::cleanUpCandidates(const MailboxID& folder) const {
  const MessageList cached = model_->messagesInMailbox(folder);
  const auto thresholds = MailCleanupUserSettings::currentThresholds();
  auto store = model_->store();
  // Listed rows carry no bodies: the stored copies give them, in the cached list's order (equal
  // times keep it), and only the cached messages are looked at.
  return runOnPool(model_->corePool(), [cached, thresholds, store] {
    std::vector<Message> messages;
    // A folder whose messages have not been loaded yet gives no candidates, and not an error.
    if (!cached) return std::vector<MessageID>{};
    constexpr std::size_t kBatch = 500;
    // Loads in parts of at most 500 ids: 1200 messages take three calls, of 500, 500 and 200. A
    // message the store no longer has is dropped, so it cannot become a candidate.
    for (std::size_t at = 0; at < cached->size(); at += kBatch) {
      std::vector<MessageID> ids;
      for (std::size_t i = at; i < std::min(cached->size(), at + kBatch); ++i) ids.push_back((*cached)[i].id);
      auto stored = store->loadMessages(ids);
      for (const auto& id : ids)
        if (auto it = stored.find(id); it != stored.end()) messages.push_back(std::move(it->second));
    }
    std::vector<MessageID> out;
    for (const auto& m : computeCleanUpCandidates(messages, thresholds)) out.push_back(m.id);
    return out;
  });
}

// Counts first and then asks with that number. The warning is set directly and not through
// warnThen, so no stored "do not ask" choice is looked up.
void MailView::prepareCleanUp() {
  if (!model_ || !actions_) return;
  const auto folder = model_->mailSelection()->selectedMailboxId();
  if (!folder) return;
  futures::then(this, cleanUpCandidates(*folder), [this, folder = *folder](QFuture<std::vector<MessageID>> done) {
    if (model_->mailSelection()->selectedMailboxId() != folder) return;  // another folder is shown now
    // Tested before result() is called below, because reading the result of a failed future
    // throws.
    const QString failure = failureText(done);
    if (!failure.isEmpty()) return report(QStringLiteral("Clean up failed: ") + failure);
    // Asked also when nothing qualifies; confirmed, the count is made again.
    warning_ = Warning{bulkWarningText(BulkWarningKind::cleanUpFolder, QString::number(done.result().size())),
                       [this, folder] { performCleanUp(folder); }};
    emit warningChanged();
  });
}

// The folder is compared twice, before the count and after it, as the user can move on during
// either wait; deleting from a folder no longer on screen would come as a surprise. The count is
// new because mail may have arrived or been read while the warning was open. actions_ is not
// tested, since prepareCleanUp did so before it offered the warning.
void MailView::performCleanUp(const MailboxID& folder) {
  if (model_->mailSelection()->selectedMailboxId() != folder) return;
  futures::then(this, cleanUpCandidates(folder), [this, folder](QFuture<std::vector<MessageID>> done) {
    if (model_->mailSelection()->selectedMailboxId() != folder) return;
    const QString failure = failureText(done);
    if (!failure.isEmpty()) return report(QStringLiteral("Clean up failed: ") + failure);
    const auto ids = done.result();
    if (ids.empty()) return;
    // The row after the deleted ones takes the selection before they leave the list.
    leaving_.reset();
    list_.selectAfterDeleting(std::unordered_set<MessageID>(ids.begin(), ids.end()));
    actions_->deleteMessages(ids, true);
  });
}

void MailView::moveRow(const QString& messageKey, const QString& mailboxKey) {
  const auto id = messageId(messageKey);
  const auto target = MailboxID::fromStorageKey(mailboxKey.toStdString());
  if (!id || !target || !actions_) return;
  const auto bulk = list_.bulkTargets();
  // A row that is part of a selection of two or more takes the whole selection with it, under
  // moveSelection's rule of one account. Any other row moves alone and leaves the selection as it
  // is: with A and B selected, moving C moves just C.
  if (bulk.size() >= 2 && bulk.contains(*id)) {
    auto next = list_.selection();
    next.selected = *id;
    list_.setSelection(next);
    moveSelection(mailboxKey);
    return;
  }
  actions_->moveMessages({*id}, *target);
}

// An empty key stands for the list's primary message, a filled one for that row. The important,
// flag, category and follow-up commands all rely on this, so one method serves both the selection
// and a single row.
std::optional<MessageID> MailView::targetOf(const QString& messageKey) const {
  if (messageKey.isEmpty()) return list_.primaryMessageId();
  return messageId(messageKey);
}

QString MailView::importantLabel(const QString& messageKey) const {
  const auto id = targetOf(messageKey);
  const Message* m = id ? messageByKey(keyOf(*id)) : nullptr;
  return menuEntryLabel(QStringLiteral("important"), false, m && m->isImportant);
}

void MailView::toggleImportant(const QString& messageKey) {
  // Asked again here, so a call from elsewhere than the menu cannot set importance for an account
  // whose server does not keep it.
  if (!offersImportant(messageKey)) return;
  if (const auto id = targetOf(messageKey); id && actions_) actions_->toggleImportant(*id);
}

bool MailView::offersImportant(const QString& messageKey) const {
  const auto id = targetOf(messageKey);
  if (!id) return false;
  const auto account = accountById(text(id->accountId.uuidString()));
  return account && keepsImportanceOnServer(account->providerType);
}

QString MailView::flagLabel(const QString& messageKey) const {
  const auto id = targetOf(messageKey);
  const Message* m = id ? messageByKey(keyOf(*id)) : nullptr;
  return menuEntryLabel(QStringLiteral("flag"), false, false, m && m->flags.contains(MessageFlag::starred));
}

void MailView::toggleFlag(const QString& messageKey) {
  const auto id = targetOf(messageKey);
  const Message* m = id ? messageByKey(keyOf(*id)) : nullptr;
  if (!m || !actions_) return;
  // The primary message decides for all. If it is flagged and two others in the selection are not,
  // all three end up without a flag.
  const bool on = !m->flags.contains(MessageFlag::starred);
  std::vector<MessageID> ids{m->id};
  // The whole selection is meant only with an empty key; with a row's key that row alone changes,
  // even when it belongs to a selection.
  if (messageKey.isEmpty()) {
    const auto targets = list_.bulkTargets();
    if (!targets.empty()) ids.assign(targets.begin(), targets.end());
  }
  actions_->setFlag(ids, MessageFlag::starred, on);
}

void MailView::setCategory(const QString& messageKey, const QString& category) {
  const auto id = targetOf(messageKey);
  if (!id || !actions_) return;
  std::optional<MessageColorCategory> value;
  // An empty name removes the category. A name that is not known changes nothing, so a misspelt
  // one cannot wipe the category a message has.
  if (!category.isEmpty()) {
    value = fromRawValue<MessageColorCategory>(category.toStdString());
    if (!value) return;
  }
  actions_->setCategory(*id, value);
}

QVariantList MailView::categoryChoices() {
  QVariantList out;
  for (std::size_t i = 0; i < RawValues<MessageColorCategory>::names.size(); ++i) {
    // The position in the table of names is used as the enum value, so the enum has to count up
    // from 0 in the order of that table.
    const auto c = static_cast<MessageColorCategory>(i);
    out.push_back(QVariantMap{{QStringLiteral("name"), QString::fromUtf8(rawValue(c))},
                              {QStringLiteral("label"), QString::fromStdString(serverCategoryLabel(c))}});
  }
  return out;
}

QString MailView::listFilterText() const {
  const auto c = fromRawValue<MessageColorCategory>(list_.categoryFilter().toStdString());
  // The namespace is written out because the member of the same name hides the free function. A
  // filter that names no known category gives an empty label.
  return tovrin_app::listFilterText(c ? QString::fromStdString(serverCategoryLabel(*c)) : QString(), list_.showUnreadOnly());
}

QColor MailView::categoryFilterColour() const {
  return list_.categoryFilter().isEmpty() ? QColor() : MessageRowItem::categorySwatch(list_.categoryFilter());
}

void MailView::showAllMessages() {
  list_.setCategoryFilter(QString());
  list_.setShowUnreadOnly(false);
}

void MailView::openFollowUp(const QString& messageKey) {
  const auto id = targetOf(messageKey);
  const Message* m = id ? messageByKey(keyOf(*id)) : nullptr;
  if (!m) return;
  // Keeps the id and the time as they are now: the sheet goes on working for this message even if
  // the selection moves while it is open.
  followUp_ = FollowUp{*id, m->followUpAt};
  emit followUpChanged();
}

QDateTime MailView::followUpStart() const {
  if (!followUp_) return {};
  if (followUp_->initial)
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(followUp_->initial->time_since_epoch()).count());
  // With no time set yet, the proposal is one hour ahead: opened at 14:10, it shows 15:10.
  return AppClock::nowLocal().addSecs(3600);
}

void MailView::setFollowUp(const QDateTime& at) {
  if (!followUp_) return;
  // Copied before the reset, which destroys the struct it lies in. The sheet is closed first and
  // the time stored after that.
  const MessageID id = followUp_->id;
  followUp_.reset();
  emit followUpChanged();
  if (!actions_) return;
  std::optional<Instant> value;
  // An invalid date leaves the value empty, which is passed on to remove the follow-up. Closing
  // without any change is cancelFollowUp's part.
  if (at.isValid()) value = instantFromUnixMillis(at.toMSecsSinceEpoch());
  actions_->setFollowUp(id, value);
}

void MailView::cancelFollowUp() {
  if (!followUp_) return;
  followUp_.reset();
  emit followUpChanged();
}

void MailView::markAllRead(const std::vector<MailboxID>& mailboxes) {
  if (!actions_ || !model_) return;
  // One folder after the other, each with its own folder-wide operation for the server. The
  // waiting continuation holds the chain; nothing holds it after the last folder.
  auto rest = std::make_shared<std::vector<MailboxID>>(mailboxes.rbegin(), mailboxes.rend());
  // The function has to call itself from a continuation. It holds itself by a weak pointer only; a
  // strong one would be a cycle that keeps it in memory for good.
  auto next = std::make_shared<std::function<void()>>();
  *next = [this, rest, weak = std::weak_ptr<std::function<void()>>(next)] {
    // The strong pointer made here travels into the continuation and keeps the function alive
    // until the folder is done. When no folder is left, none is passed on and the function goes
    // away.
    auto self = weak.lock();
    if (rest->empty() || !actions_ || !self) return;
    // The list was filled in reverse, so taking from its end gives the original order: A, B, C is
    // stored as C, B, A, and A goes first.
    const MailboxID box = rest->back();
    rest->pop_back();
    futures::then(this, actions_->markAllRead(box), [self] { (*self)(); });
  };
  (*next)();
}

// ------------------------------------------------------------------ menus

QStringList MailView::mailboxMenu(const QString& mailboxKey) const {
  // Entries whose command is not set are taken out here. runMailboxMenu checks against this same
  // list before it acts, which is why some commands are called there without a test of their own.
  const auto box = mailboxByKey(mailboxKey);
  if (!box) return {};
  FolderMenuContext c;
  c.role = box->role;
  c.hasMailProvider = hasProvider(box->accountId);
  c.isUserMutable = box->isUserMutableFolder() && commands_.renameMailbox;
  c.canCreateSubfolder = canCreateSubfolderUnder(*box) && commands_.createMailbox;
  auto entries = mailboxMenuEntries(c);
  if (!commands_.emptyMailbox) entries.removeAll(QStringLiteral("emptyFolder"));
  if (!commands_.renameMailbox) entries.removeAll(QStringLiteral("deleteFolder"));
  return entries;
}

QStringList MailView::unifiedMenu(const QString& role) const {
  const auto value = roleFromText(role);
  if (!value || !model_) return {};
  // One account that takes part in the unified folders and has a provider is enough to offer
  // emptying.
  bool provider = false;
  for (const auto& account : model_->accounts()->accounts())
    if (model_->isAccountIncludedInUnifiedFolders(account.id) && hasProvider(account.id)) provider = true;
  return unifiedFolderMenuEntries(*value, provider && commands_.emptyUnified);
}

QStringList MailView::accountMenu(const QString& accountId) const {
  const auto account = accountById(accountId);
  if (!account) return {};
  AccountMenuContext c;
  // Folds the provider and the empty command into one answer, because the entries that empty an
  // account's folders need both.
  c.hasMailProvider = hasProvider(account->id) && commands_.emptyMailbox;
  c.supportsOutOfOffice = commands_.supportsOutOfOffice && commands_.supportsOutOfOffice(*account);
  c.isDefault = model_->accounts()->defaultAccountId() == account->id;
  auto entries = accountMenuEntries(c);
  if (!newMessageFrom_) entries.removeAll(QStringLiteral("newMessage"));
  if (!(hasProvider(account->id) && commands_.createMailbox)) entries.removeAll(QStringLiteral("newFolder"));
  return entries;
}

QStringList MailView::rowMenu(const QString& messageKey) const {
  const Message* m = messageByKey(messageKey);
  if (!m) return {};
  RowMenuContext c;
  c.inLocalOutbox = std::any_of(m->mailboxIds.begin(), m->mailboxIds.end(), [](const MailboxID& id) {
    return Mailbox::isLocalOnlyProviderMailboxId(id.providerMailboxId);
  });
  const auto bulk = list_.bulkTargets();
  // Counts as a menu for the selection only if the clicked row is one of two or more selected. A
  // click on a row outside the selection gives the menu for that row alone.
  c.multiSelectionOnAnchor = bulk.size() >= 2 && bulk.contains(m->id);
  std::optional<AccountID> account;
  for (const auto& id : bulk) {
    // Compares neighbours and stays true once two differ, which is enough: if all neighbours are
    // equal, all accounts are.
    if (account && *account != id.accountId) c.selectionSpansAccounts = true;
    account = id.accountId;
  }
  c.anchorIsRead = m->flags.contains(MessageFlag::read);
  c.anchorIsImportant = m->isImportant;
  c.anchorIsFlagged = m->flags.contains(MessageFlag::starred);
  c.keepsImportance = offersImportant(messageKey);
  // Replying and the outbox need the composer; without it those entries (and the divider they
  // leave alone) are left out.
  static const QStringList compose{QStringLiteral("reply"), QStringLiteral("replyAll"), QStringLiteral("forward"),
                                   QStringLiteral("editOutbox"), QStringLiteral("cancelSend")};
  QStringList out;
  for (const auto& e : rowMenuEntries(c)) {
    if (!composeForMessage_ && compose.contains(e)) continue;
    // Leaving out the composer's entries can strand dividers. From "reply", "-", "flag", "-",
    // "editOutbox" without a composer, the first divider is dropped because nothing precedes it,
    // and the last one is removed after the loop, so "flag" alone remains.
    if (e == QLatin1String("-") && (out.isEmpty() || out.constLast() == QLatin1String("-"))) continue;
    out << e;
  }
  if (!out.isEmpty() && out.constLast() == QLatin1String("-")) out.removeLast();
  return out;
}

QString MailView::menuLabel(const QString& entry, const QString& messageKey) const {
  // Without a message the labels are those for one that is unread, not important and not flagged.
  const Message* m = messageKey.isEmpty() ? nullptr : messageByKey(messageKey);
  return menuEntryLabel(entry, m && m->flags.contains(MessageFlag::read), m && m->isImportant,
                        m && m->flags.contains(MessageFlag::starred));
}

void MailView::runMailboxMenu(const QString& entry, const QString& mailboxKey) {
  const auto box = mailboxByKey(mailboxKey);
  // The menu is built again and the entry looked up in it, because the folder or the commands may
  // have changed while the menu was open.
  if (!box || !mailboxMenu(mailboxKey).contains(entry)) return;
  const QString name = text(box->name);
  if (entry == QLatin1String("copy")) {
    if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(name);
  } else if (entry == QLatin1String("markAllRead")) {
    markAllRead({box->id});
  } else if (entry == QLatin1String("newFolder")) {
    openNewFolderPrompt(text(box->accountId.uuidString()), mailboxKey);
  } else if (entry == QLatin1String("rename")) {
    openRenamePrompt(mailboxKey);
  } else if (entry == QLatin1String("deleteFolder")) {
    // Nothing is deleted here: the request goes to the model, which presents the confirmation. It
    // carries copies of what is needed, so it does not depend on this folder object.
    DeleteFolderConfirmationRequest request;
    request.accountId = box->accountId;
    request.providerMailboxId = box->providerMailboxId;
    request.displayName = box->name;
    request.role = box->role;
    request.coreRules = box->coreRules;
    // Deleting a Gmail label keeps its messages; any other folder takes them to Deleted Items.
    const auto account = accountById(text(box->accountId.uuidString()));
    const MessageList loaded = model_->messagesInMailbox(box->id);
    // The loaded messages give the number if there are any in memory; an unloaded folder passes no
    // number, which is different from passing zero.
    const auto count = quickMessageCountForDeleteWarning(*box, loaded ? std::optional(loaded->size()) : std::nullopt);
    // An account that cannot be found is treated as one whose messages go too, so the warning says
    // rather too much than too little.
    const bool deletesMessages = !account || account->providerType != ProviderType::gmail;
    request.confirmationMessage = deleteFolderConfirmationMessage(name, count, deletesMessages).toStdString();
    model_->requests()->presentDeleteFolderConfirmation(request);
  } else if (entry == QLatin1String("refresh")) {
    if (commands_.refreshMailbox)
      commands_.refreshMailbox(box->accountId, box->id);
    else
      report(QStringLiteral("Message refresh is not available right now."));
  } else if (entry == QLatin1String("emptyFolder")) {
    // The lambda holds its own copy of the folder, since it may run long after this method has
    // returned, once the user confirms.
    warnThen(BulkWarningKind::emptyFolder, name, [this, box] { commands_.emptyMailbox(box->accountId, box->id); });
  } else if (entry == QLatin1String("emptyOutbox")) {
    const auto account = accountById(text(box->accountId.uuidString()));
    warnThen(BulkWarningKind::emptyOutbox, account ? text(account->displayName) : name, [this, box] {
      if (commands_.emptyOutbox)
        commands_.emptyOutbox(box->accountId);
      else
        report(QStringLiteral("Emptying the outbox is not available right now."));
    });
  }
}

void MailView::runUnifiedMenu(const QString& entry, const QString& role) {
  const auto value = roleFromText(role);
  if (!value || !unifiedMenu(role).contains(entry)) return;
  const QString title = unifiedTitle(*value);
  if (entry == QLatin1String("markAllRead")) {
    warnThen(BulkWarningKind::unifiedMarkAllRead, title, [this, value] {
      if (!commands_.markUnifiedRead) return report(QStringLiteral("Mark all as read is not available right now."));
      // The command goes through the folders and calls back for each one it wants marked. Without
      // actions_ it gets a finished future, so a chain waiting on it can go on.
      commands_.markUnifiedRead(*value, [this](const AccountID&, const MailboxID& box) {
        return actions_ ? actions_->markAllRead(box) : futures::readyVoid();
      });
    });
  } else if (entry == QLatin1String("refresh")) {
    if (commands_.refreshUnified)
      commands_.refreshUnified(*value);
    else
      report(QStringLiteral("Mail refresh is not available right now."));
  } else if (entry == QLatin1String("emptyFolder")) {
    warnThen(BulkWarningKind::unifiedEmptyFolder, title, [this, value] { commands_.emptyUnified(*value); });
  } else if (entry == QLatin1String("emptyOutbox")) {
    warnThen(BulkWarningKind::unifiedEmptyOutbox, title, [this] {
      if (!commands_.emptyOutbox) return report(QStringLiteral("Emptying the outbox is not available right now."));
      for (const auto& account : model_->accounts()->accounts()) commands_.emptyOutbox(account.id);
    });
  }
}

void MailView::runAccountMenu(const QString& entry, const QString& accountId) {
  const auto account = accountById(accountId);
  if (!account || !accountMenu(accountId).contains(entry)) return;
  const AccountID id = account->id;
  // Holds the id and not the account's folder list, and looks the folders up when it runs: after
  // the confirmation the list may be another one. It calls the empty command once for each folder
  // with one of the given roles, and does nothing for an account without folders.
  const auto emptyRoles = [this, id](std::vector<MailboxRole> roles) {
    const auto it = model_->mailboxesByAccount().find(id);
    if (it == model_->mailboxesByAccount().end()) return;
    for (const auto& m : it->second)
      if (std::find(roles.begin(), roles.end(), m.role) != roles.end()) commands_.emptyMailbox(id, m.id);
  };
  if (entry == QLatin1String("syncAccount")) {
    if (commands_.syncAccount)
      commands_.syncAccount(id);
    else
      report(QStringLiteral("Account sync is not available right now."));
  } else if (entry == QLatin1String("markAllMailRead")) {
    std::vector<MailboxID> boxes;
    if (const auto it = model_->mailboxesByAccount().find(id); it != model_->mailboxesByAccount().end())
      for (const auto& m : it->second) boxes.push_back(m.id);
    markAllRead(boxes);
  } else if (entry == QLatin1String("emptyTrashAndSpam")) {
    warnThen(BulkWarningKind::accountEmptyTrashAndSpam, text(account->displayName),
             [emptyRoles] { emptyRoles({MailboxRole::trash, MailboxRole::spam}); });
  } else if (entry == QLatin1String("emptyDrafts")) {
    warnThen(BulkWarningKind::accountEmptyDrafts, text(account->displayName),
             [emptyRoles] { emptyRoles({MailboxRole::drafts}); });
  } else if (entry == QLatin1String("newFolder")) {
    openNewFolderPrompt(accountId, {});
  } else if (entry == QLatin1String("newMessage")) {
    newMessageFrom_(id);
  } else if (entry == QLatin1String("accountSettings")) {
    model_->commands()->presentAccountSettings(accountId);
  } else if (entry == QLatin1String("setDefaultAccount")) {
    model_->setDefaultAccountId(id);
  } else if (entry == QLatin1String("outOfOffice")) {
    openOutOfOffice(accountId);
  }
}

void MailView::dropAccount(const QString& accountId, const QString& ontoAccountId) {
  if (!model_ || !commands_.moveAccounts || accountId == ontoAccountId) return;
  const auto& accounts = model_->accounts()->accounts();
  // The ids are compared without regard to upper and lower case. An id not found gives -1, and the
  // drop is then ignored.
  const auto offsetOf = [&accounts](const QString& id) {
    for (std::size_t i = 0; i < accounts.size(); ++i)
      if (QString::fromStdString(accounts[i].id.uuidString()).compare(id, Qt::CaseInsensitive) == 0) return int(i);
    return -1;
  };
  const int from = offsetOf(accountId);
  const int onto = offsetOf(ontoAccountId);
  if (from < 0 || onto < 0) return;
  // The target is a gap between rows, counted before the account is taken out. With A, B, C:
  // dropping A on C passes 0 and 3, the place after C; dropping C on A passes 2 and 0, the place
  // before A.
  commands_.moveAccounts({from}, from < onto ? onto + 1 : onto);
}

void MailView::runRowMenu(const QString& entry, const QString& messageKey) {
  const Message* m = messageByKey(messageKey);
  if (!m || !rowMenu(messageKey).contains(entry)) return;
  if (entry == QLatin1String("reply") || entry == QLatin1String("replyAll") || entry == QLatin1String("forward")) {
    // The row answered becomes the selection (the reader shows what is answered).
    auto next = list_.selection();
    next.selected = m->id;
    list_.setSelection(next);
  }
  if (entry == QLatin1String("reply") || entry == QLatin1String("replyAll") || entry == QLatin1String("forward") ||
      entry == QLatin1String("editOutbox") || entry == QLatin1String("cancelSend")) {
    composeForMessage_(entry, *m);
    return;
  }
  if (!actions_) return;
  // The id and the two states are copied before the selection changes below, so that what the
  // entry does follows the state the menu was opened on.
  const MessageID id = m->id;
  const bool wasRead = m->flags.contains(MessageFlag::read);
  const bool wasFlagged = m->flags.contains(MessageFlag::starred);
  const auto bulk = list_.bulkTargets();
  const bool multi = bulk.size() >= 2 && bulk.contains(id);
  if (entry == QLatin1String("important")) {
    // The anchor alone, also inside a multi-selection.
    actions_->toggleImportant(id);
  } else if (entry == QLatin1String("flag")) {
    // Like the read state: the whole selection follows the anchor.
    auto next = list_.selection();
    next.selected = id;
    list_.setSelection(next);
    // Asked for again and not taken from bulk above, because the targets depend on the selection
    // just set.
    const auto targets = list_.bulkTargets();
    actions_->setFlag(std::vector<MessageID>(targets.begin(), targets.end()), MessageFlag::starred, !wasFlagged);
  } else if (entry == QLatin1String("followUp")) {
    auto next = list_.selection();
    next.selected = id;
    list_.setSelection(next);
    openFollowUp(messageKey);
  } else if (entry == QLatin1String("readState")) {
    // The anchor becomes the single selection; the whole selection follows its state.
    auto next = list_.selection();
    next.selected = id;
    list_.setSelection(next);
    const auto targets = list_.bulkTargets();
    actions_->setRead(std::vector<MessageID>(targets.begin(), targets.end()), !wasRead);
  } else if (entry == QLatin1String("delete")) {
    if (multi) {
      auto next = list_.selection();
      next.selected = id;
      list_.setSelection(next);
      deleteSelection();
    } else {
      // The anchor alone; the selection moves past it and the multi-selection ends.
      deleteMessages({id}, true);
    }
  }
}

void MailView::openOutOfOffice(const QString& accountId) {
  const auto account = accountById(accountId);
  // One sheet at a time: a second request is ignored while one is open, so its unsaved edits are
  // not lost.
  if (!account || outOfOffice_ || !commands_.fetchOutOfOffice || !commands_.applyOutOfOffice) return;
  // A menu made while the account still offered automatic replies (before it was signed out or
  // its provider went) says so.
  if (!commands_.supportsOutOfOffice || !commands_.supportsOutOfOffice(*account))
    return report(QStringLiteral("Out of office is not available for this account."));
  // The sheet's functions hold copies of the commands and the account, so loading and saving use
  // the same pair even when the folder commands are replaced while it is open.
  outOfOffice_ = new OutOfOfficeSheet(
      text(account->displayName),
      commands_.supportsSeparateOutOfOfficeMessages && commands_.supportsSeparateOutOfOfficeMessages(*account),
      [fetch = commands_.fetchOutOfOffice, shown = *account] { return fetch(shown); },
      [apply = commands_.applyOutOfOffice, shown = *account](const OutOfOfficeSettings& settings) {
        return apply(shown, settings);
      },
      this);
  if (commands_.outOfOfficeDeclineHelpText) outOfOffice_->setDeclineHelpText(commands_.outOfOfficeDeclineHelpText(*account));
  connect(outOfOffice_, &OutOfOfficeSheet::closed, this, [this] {
    // The signal comes from the sheet itself, whose method is still running, so it is deleted
    // later and not here. The pointer is cleared at once, which lets a new sheet open.
    outOfOffice_->deleteLater();
    outOfOffice_ = nullptr;
    emit outOfOfficeChanged();
  });
  emit outOfOfficeChanged();
  // Last, so that the sheet is connected and announced before the load starts and its first state
  // changes are seen.
  outOfOffice_->load();
}

// ------------------------------------------------------------------ prompts

void MailView::setMailboxNameDraft(const QString& text) {
  // Setting the same text again sends no signal, which stops a text field bound in both directions
  // from going round in circles.
  if (text == draft_) return;
  draft_ = text;
  emit promptChanged();
}

// A name of blanks counts as empty. submitPrompt tests this too, so a second press while the first
// is running does nothing.
bool MailView::promptSubmitDisabled() const { return !prompt_ || prompt_->submitting || draft_.trimmed().isEmpty(); }

void MailView::openNewFolderPrompt(const QString& accountId, const QString& parentMailboxKey) {
  const auto account = accountById(accountId);
  if (!account || !commands_.createMailbox) return;
  std::optional<MailboxID> parent;
  if (!parentMailboxKey.isEmpty()) parent = MailboxID::fromStorageKey(parentMailboxKey.toStdString());
  draft_.clear();
  // The prompt's folder id means the parent here, empty for a folder at the top level; in a rename
  // prompt it is the folder being renamed. submitPrompt reads it according to the kind.
  prompt_ = Prompt{QStringLiteral("new"), newMailboxPromptId(account->id, parent), account->id, parent, false};
  emit promptChanged();
}

void MailView::openRenamePrompt(const QString& mailboxKey) {
  const auto box = mailboxByKey(mailboxKey);
  if (!box || !commands_.renameMailbox) return;
  draft_ = text(box->name);
  prompt_ = Prompt{QStringLiteral("rename"), renameMailboxPromptId(box->id), box->accountId, box->id, false};
  emit promptChanged();
}

void MailView::submitPrompt() {
  if (promptSubmitDisabled()) return;
  // A copy, as the prompt can be replaced or cancelled before the work ends and its id is needed
  // then for the comparison.
  const QString id = prompt_->id;
  const auto close = [this, id] {
    // Only the prompt that ran closes; one opened meanwhile keeps its text.
    if (!prompt_ || prompt_->id != id) return;
    prompt_.reset();
    draft_.clear();
    emit promptChanged();
  };
  QFuture<void> work;
  if (prompt_->kind == QLatin1String("new")) {
    work = commands_.createMailbox(prompt_->accountId, draft_, prompt_->mailboxId);
  } else {
    // Looked up again, because the folder may have been changed or removed since the prompt was
    // opened.
    const auto box = mailboxByKey(text(prompt_->mailboxId->storageKey()));
    if (!box) {
      // The folder is gone: the prompt closes and keeps the typed text.
      prompt_.reset();
      emit promptChanged();
      return;
    }
    work = commands_.renameMailbox(prompt_->accountId, *box, draft_);
  }
  // One at a time: the button stays off until this one has finished.
  prompt_->submitting = true;
  emit promptChanged();
  futures::then(this, work, [close](QFuture<void>) { close(); });
}

// Does not stop work that is already running; when that ends, it finds no prompt with its id and
// leaves things as they are.
void MailView::cancelPrompt() {
  prompt_.reset();
  draft_.clear();
  emit promptChanged();
}

// ------------------------------------------------------------------ warnings

void MailView::warnThen(BulkWarningKind kind, const QString& name, std::function<void()> run) {
  auto text = bulkWarningText(kind, name);
  if (!text.dontShowAgainKey.isEmpty() && model_) {
    // Only a stored false skips the question and runs the action at once. Nothing stored means
    // ask, and so does a warning without a key. The local text hides the helper function of that
    // name here.
    const QVariant ask = model_->preferences().value(text.dontShowAgainKey);
    if (ask.isValid() && !ask.toBool()) return run();
  }
  // There is one pending warning: a new one replaces it, and the action of the earlier one is
  // dropped without running.
  warning_ = Warning{std::move(text), std::move(run)};
  emit warningChanged();
}

void MailView::confirmWarning(bool dontShowAgain) {
  if (!warning_) return;
  // Taken out and cleared before it runs, because the action may open a warning of its own;
  // clearing afterwards would wipe that one out.
  Warning warning = std::move(*warning_);
  warning_.reset();
  if (dontShowAgain && !warning.text.dontShowAgainKey.isEmpty() && model_) {
    // False is the value warnThen looks for, and sync writes it out at once, before the action
    // starts.
    model_->preferences().setValue(warning.text.dontShowAgainKey, false);
    model_->preferences().sync();
  }
  emit warningChanged();
  warning.run();
}

void MailView::cancelWarning() {
  if (!warning_) return;
  warning_.reset();
  emit warningChanged();
}

}  // namespace tovrin_app
