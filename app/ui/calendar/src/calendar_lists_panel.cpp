/*
 * Backs a calendar list menu: choosing which accounts and calendars are shown, removing a calendar
 * after a confirmation, and subscribing to a shared one. The getters work out their answer from
 * the CalendarModel and the account state on each call, so no list is cached here; changed() tells
 * readers to ask again. The panel itself holds just the unfinished steps: the removal waiting for
 * an answer and the fields of the add sheet. Both end in an asynchronous model call whose callback
 * reports through operationFinished(). Until setCalendar() hands in a model, sections() is empty
 * and no model call is made.
 */
#include "tovrin_app_ui_calendar/calendar_lists_panel.hpp"

#include <QColor>

#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_ui_calendar/calendar_layout.hpp"
#include "tovrin_app/user_text.hpp"

namespace tovrin_app {

namespace cl = calendar_layout;
using futures::failureOf;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Account ids arrive from the interface as text; anything Uuid::parse() refuses becomes nullopt,
// which the callers skip over.
std::optional<AccountID> parseAccount(const QString& text) {
  if (auto uuid = Uuid::parse(text.toStdString())) return AccountID{*uuid};
  return std::nullopt;
}

QString kindTitle(CalendarListKind kind) {
  switch (kind) {
    case CalendarListKind::owned: return QStringLiteral("My calendars");
    case CalendarListKind::sharedWithMe: return QStringLiteral("Shared with me");
    case CalendarListKind::resource: return QStringLiteral("Rooms and resources");
    case CalendarListKind::other: return QStringLiteral("Other calendars");
  }
  // Reached just for a value outside the enumerators. With no default case above, a compiler that
  // warns about unhandled enumerators can point out a newly added kind.
  return QStringLiteral("Other calendars");
}

QColor colourOf(const Account& a) { return calendar_layout::accountColour(a); }

}  // namespace

CalendarListsPanel::CalendarListsPanel(QObject* parent) : QObject(parent) {}

void CalendarListsPanel::setCalendar(CalendarModel* calendar) {
  if (calendar_ == calendar) return;
  // Drops the old model's signals before the pointer changes; otherwise the former calendar would
  // still trigger changed() here, and switching back to it would connect it twice.
  for (auto& c : connections_) disconnect(c);
  connections_.clear();
  calendar_ = calendar;
  if (calendar_) {
    const auto changedNow = [this] { emit changed(); };
    connections_.push_back(connect(calendar_, &CalendarModel::calendarListsChanged, this, changedNow));
    connections_.push_back(connect(app()->accounts(), &AccountState::accountsChanged, this, changedNow));
    connections_.push_back(connect(app()->accounts(), &AccountState::calendarVisibilityChanged, this, changedNow));
    // The filter has its own handler because followFilter() must settle the selected account
    // before readers of changed() look at the state again.
    connections_.push_back(connect(app()->accounts(), &AccountState::calendarFilterChanged, this, [this] {
      followFilter();
      emit changed();
    }));
  }
  emit changed();
}

std::optional<Account> CalendarListsPanel::account(const AccountID& id) const {
  if (!app()) return std::nullopt;
  for (const auto& a : app()->accounts()->accounts())
    if (a.id == id) return a;
  return std::nullopt;
}

QStringList CalendarListsPanel::filterAccountIds() const {
  QStringList ids;
  if (!app()) return ids;
  for (const auto& id : app()->accounts()->calendarFilterAccountIds()) ids << q(id.uuidString());
  return ids;
}

void CalendarListsPanel::setFilter(const QStringList& accountIds) {
  if (!app()) return;
  // A set folds duplicates and makes the comparison below independent of order: choosing B, A
  // while A, B is in force writes nothing.
  std::set<AccountID> ids;
  for (const auto& text : accountIds)
    if (auto id = parseAccount(text)) ids.insert(*id);
  auto* accounts = app()->accounts();
  if (ids == accounts->calendarFilterAccountIds()) return;
  // The change reaches followFilter() as any writer's does.
  accounts->setCalendarFilterAccountIds(ids);
}

// Every change of the filter while the strip is there, by its menu or by another writer (the
// calendar dropping a removed account): saved, and the calendar's account picked again.
void CalendarListsPanel::followFilter() {
  if (!app() || !calendar_) return;
  auto* accounts = app()->accounts();
  const auto ids = accounts->calendarFilterAccountIds();
  app()->persistCalendarFilterAccounts();
  // One id makes that account the selected one, an empty filter goes back to the model's preferred
  // account, and two or more ids leave the selection as it is.
  if (ids.size() == 1)
    accounts->setCalendarSelectedAccountId(*ids.begin());
  else if (ids.empty())
    accounts->setCalendarSelectedAccountId(calendar_->preferredCalendarAccountIdWhenUnset());
}

QString CalendarListsPanel::menuTitle() const {
  if (!calendar_) return calendar_layout::calendarsMenuTitle(0, 0);
  const auto scoped = calendar_->calendarFilterScopedListEntries();
  // Counts within the filter: 5 calendars in scope, 2 of them hidden, give calendarsMenuTitle(5,
  // 3).
  std::size_t shown = 0;
  for (const auto& s : scoped)
    if (calendar_->isCalendarVisible(s.account.id, s.entry.id)) ++shown;
  return calendar_layout::calendarsMenuTitle(scoped.size(), shown);
}

bool CalendarListsPanel::empty() const { return !calendar_ || calendar_->calendarFilterScopedListEntries().empty(); }

QVariantList CalendarListsPanel::sections() const {
  QVariantList out;
  if (!calendar_ || empty()) return out;
  const auto& filter = app()->accounts()->calendarFilterAccountIds();
  const auto scoped = calendar_->calendarFilterScopedListEntries();
  for (const auto& a : calendar_->calendarFilterAccounts()) {
    // An empty filter means no restriction, so it has to be tested on its own; contains() would
    // turn every account away.
    if (!(filter.empty() || filter.contains(a.id))) continue;
    // An account named in the filter keeps its section even without calendars: with filter {A, B}
    // and calendars in A alone, B is still listed. If neither has any, empty() has already ended
    // the method.
    const bool hasEntries =
        std::any_of(scoped.begin(), scoped.end(), [&](const ScopedCalendarEntry& s) { return s.account.id == a.id; });
    // With all accounts shown, an account without calendars has no section.
    if (filter.empty() && !hasEntries) continue;
    QVariantList groups;
    for (const auto& group : calendar_->calendarFilterGroupedEntries(a)) {
      QVariantList rows;
      for (const auto& e : group.entries)
        rows.push_back(QVariantMap{
            {QStringLiteral("calendarId"), q(e.id)},
            {QStringLiteral("label"), q(CalendarModel::calendarListLabel(a, e))},
            {QStringLiteral("shown"), calendar_->isCalendarVisible(a.id, e.id)},
            {QStringLiteral("viewOnly"), !e.canEdit},
            {QStringLiteral("removable"), calendar_->calendarListEntryIsRemovable(e, a.id)},
            {QStringLiteral("removeHelp"), QStringLiteral("Remove this calendar from ") + cl::accountTitle(a)}});
      groups.push_back(QVariantMap{{QStringLiteral("title"), kindTitle(group.kind)}, {QStringLiteral("rows"), rows}});
    }
    out.push_back(QVariantMap{{QStringLiteral("accountId"), q(a.id.uuidString())},
                              {QStringLiteral("title"), cl::accountTitle(a)},
                              {QStringLiteral("color"), colourOf(a)},
                              {QStringLiteral("groups"), groups}});
  }
  return out;
}

void CalendarListsPanel::setCalendarVisible(const QString& accountId, const QString& calendarId, bool visible) {
  const auto id = parseAccount(accountId);
  if (!id || !calendar_) return;
  calendar_->setCalendarVisible(*id, calendarId.toStdString(), visible);
  emit changed();
}

void CalendarListsPanel::showAll() {
  if (!calendar_) return;
  calendar_->setAllScopedCalendarsVisible(true);
  emit changed();
}

void CalendarListsPanel::hideAll() {
  if (!calendar_) return;
  calendar_->setAllScopedCalendarsVisible(false);
  emit changed();
}

// ---- removal

void CalendarListsPanel::requestRemoval(const QString& accountId, const QString& calendarId) {
  const auto id = parseAccount(accountId);
  if (!id || !calendar_) return;
  const auto a = account(*id);
  if (!a) return;
  // Searches just the calendars within the filter, so a row that has since left the menu asks
  // nothing.
  for (const auto& s : calendar_->calendarFilterScopedListEntries())
    if (s.account.id == *id && q(s.entry.id) == calendarId) {
      // Keeps copies of the account and the entry, so removalMessage() still has its names if the
      // list changes before the user answers. A second request replaces the first.
      pending_ = std::make_pair(*a, s.entry);
      emit changed();
      return;
    }
}

QString CalendarListsPanel::removalMessage() const {
  if (!pending_) return {};
  return QStringLiteral("\u201c") + q(CalendarModel::calendarListLabel(pending_->first, pending_->second)) +
         QStringLiteral("\u201d will be unsubscribed on the provider and removed from Tovrin Mail for ") +
         cl::accountTitle(pending_->first) + QStringLiteral(".");
}

void CalendarListsPanel::confirmRemoval() {
  if (!pending_ || !calendar_) return;
  // Copied out before reset(), which destroys the pair, because the call below still needs both
  // ids. With pending_ cleared first, a second confirmation stops at the guard above.
  const auto [a, entry] = *pending_;
  pending_.reset();
  emit changed();
  futures::then(this, calendar_->removeCalendarFromAccount(a.id, entry.id), [this](QFuture<void> done) {
    // Success writes nothing here; an error text stays until clearRemovalError() or until a later
    // failure overwrites it.
    if (auto error = failureOf(done)) removalError_ = userText(error);
    emit changed();
    emit operationFinished();
  });
}

void CalendarListsPanel::cancelRemoval() {
  pending_.reset();
  emit changed();
}

void CalendarListsPanel::clearRemovalError() {
  removalError_.clear();
  emit changed();
}

// ---- add a shared calendar

QVariantList CalendarListsPanel::addAccounts() const {
  QVariantList out;
  if (!app()) return out;
  for (const auto& a : app()->accounts()->accounts())
    out.push_back(QVariantMap{{QStringLiteral("id"), q(a.id.uuidString())}, {QStringLiteral("title"), cl::accountTitle(a)}});
  return out;
}

void CalendarListsPanel::openAddSheet() {
  if (!app()) return;
  // A new generation keeps an add() still running from an earlier opening from writing its outcome
  // into this fresh sheet.
  ++addGeneration_;
  addAddress_.clear();
  addWorking_ = false;
  addError_.clear();
  addAccountId_.reset();
  const auto* accounts = app()->accounts();
  const auto& filter = accounts->calendarFilterAccountIds();
  if (filter.size() == 1) {
    addAccountId_ = *filter.begin();
  } else {
    // Takes the first match in account order, not in the order of the filter's set: with accounts
    // A, C, B and filter {B, C} it picks C. Without a filter the first account wins.
    for (const auto& a : accounts->accounts())
      if ((filter.empty() || filter.contains(a.id))) {
        addAccountId_ = a.id;
        break;
      }
  }
  // Still unset when no account matched, for instance when both ids of a two-account filter belong
  // to accounts that are gone. The selected account is tried next, then the first one; with
  // neither, the choice stays empty.
  if (!addAccountId_) addAccountId_ = accounts->calendarSelectedAccountId();
  if (!addAccountId_ && !accounts->accounts().empty()) addAccountId_ = accounts->accounts().front().id;
  addOpen_ = true;
  emit changed();
}

QString CalendarListsPanel::addAccountId() const { return addAccountId_ ? q(addAccountId_->uuidString()) : QString(); }

void CalendarListsPanel::chooseAddAccount(const QString& accountId) {
  // Unreadable text keeps the former choice. changed() is emitted regardless, so a control showing
  // something else can read the value back.
  if (auto id = parseAccount(accountId)) addAccountId_ = id;
  emit changed();
}

void CalendarListsPanel::setAddAddress(const QString& address) {
  // Writing back the same text ends here, so a field bound in both directions does not keep
  // triggering itself.
  if (address == addAddress_) return;
  addAddress_ = address;
  emit changed();
}

bool CalendarListsPanel::canAdd() const { return !addWorking_ && !addAddress_.trimmed().isEmpty(); }

void CalendarListsPanel::add() {
  if (!calendar_ || !canAdd()) return;
  std::optional<AccountID> id = addAccountId_;
  // Covers a sheet that was opened before there was an account: one added since then is used.
  if (!id && !app()->accounts()->accounts().empty()) id = app()->accounts()->accounts().front().id;
  if (!id) return;
  // Makes canAdd() false, so another press is ignored until the callback, a close or a reopening
  // clears it.
  addWorking_ = true;
  addError_.clear();
  emit changed();
  // Captured by value for the callback. If the sheet started at generation 3 and was closed
  // meanwhile, addGeneration_ is 4 and the old result changes none of its fields.
  const quint64 generation = addGeneration_;
  // The address goes as typed; only the button's enabling trims it.
  auto subscribed = calendar_->subscribeToSharedCalendar(*id, addAddress_.toStdString());
  futures::then(this, subscribed, [this, generation](QFuture<void> done) {
    const auto error = failureOf(done);
    if (generation == addGeneration_) {
      addWorking_ = false;
      // A failure leaves the sheet open with the address still in it for another try; success
      // closes it.
      if (error)
        addError_ = userText(error);
      else
        addOpen_ = false;
      emit changed();
    }
    // Outside the generation check, because the subscription has ended whether or not its sheet is
    // still shown.
    emit operationFinished();
  });
}

void CalendarListsPanel::closeAddSheet() {
  // The running request is not cancelled here, just disowned: its callback will find a different
  // generation.
  ++addGeneration_;
  addOpen_ = false;
  addWorking_ = false;
  emit changed();
}

}  // namespace tovrin_app
