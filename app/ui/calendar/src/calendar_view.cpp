/*
 * Turns the calendar model's events into rows for a month grid or for day columns, and carries out
 * navigation, edits and drags. Changes to the model's events, lists or accounts lead to
 * rebuildIndex(), which merges the filtered events into index_, and on to rebuildVisible(), which
 * fills monthCells_ or dayColumns_ for the days around focus_. A new focus or scope needs just
 * that second step. Rows carry an event's key as text, and the actions look the event up again
 * with eventForKey(). A drop that moves an event first becomes a draft in reschedule_ or
 * proposal_, which waits for the user's answer.
 */
#include "tovrin_app_ui_calendar/calendar_view.hpp"

#include <QColor>
#include <QTimer>
#include <algorithm>
#include <set>

#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_ui_calendar/create_event_form.hpp"
#include "tovrin_app_platform/app_clock.hpp"

namespace tovrin_app {

namespace cl = calendar_layout;

namespace {

// Read by the constructor, so setting it later leaves existing views with the model they have.
CalendarModel* gDefaultCalendar = nullptr;

QString q(const std::string& s) { return QString::fromStdString(s); }
QDate parseDay(const QString& iso) { return QDate::fromString(iso, Qt::ISODate); }

// Compares keys and values, nested lists included, so a changed event inside a day makes the whole
// row count as changed.
bool sameRow(const QVariantMap& a, const QVariantMap& b) { return a == b; }

}  // namespace

// ---------------------------------------------------------------- rows

CalendarRowsModel::CalendarRowsModel(QStringList roleNames, QObject* parent)
    : QAbstractListModel(parent), names_(std::move(roleNames)) {}

int CalendarRowsModel::rowCount(const QModelIndex& parent) const {
  // The list is flat: a valid parent is one of its rows, and rows have no children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant CalendarRowsModel::data(const QModelIndex& index, int role) const {
  // A role is Qt::UserRole plus the position of its name, the same numbering roleNames() hands
  // out: the third name in the constructor's list is Qt::UserRole + 2. Reordering the names
  // therefore renumbers the roles.
  const int r = index.row(), n = role - Qt::UserRole;
  if (r < 0 || r >= rowCount() || n < 0 || n >= names_.size()) return {};
  return rows_[static_cast<std::size_t>(r)].value(names_[n]);
}

QHash<int, QByteArray> CalendarRowsModel::roleNames() const {
  QHash<int, QByteArray> roles;
  for (int i = 0; i < names_.size(); ++i) roles.insert(Qt::UserRole + i, names_[i].toUtf8());
  return roles;
}

QVariantMap CalendarRowsModel::get(int row) const {
  if (row < 0 || row >= rowCount()) return {};
  return rows_[static_cast<std::size_t>(row)];
}

// Updates by position instead of resetting the model, so attached views can keep their delegates
// and scroll position. Going from 35 rows to 42 compares the first 35, rewrites those that differ
// and appends 7; lastChanged_ ends as the rewritten rows plus 7. A row inserted at the front would
// shift the rest and rewrite each one that differs from its predecessor.
void CalendarRowsModel::setRows(std::vector<QVariantMap> rows) {
  lastChanged_ = 0;
  const int oldCount = rowCount(), newCount = static_cast<int>(rows.size());
  const int common = std::min(oldCount, newCount);
  for (int i = 0; i < common; ++i) {
    if (sameRow(rows_[i], rows[i])) continue;
    rows_[i] = rows[i];
    ++lastChanged_;
    emit dataChanged(index(i), index(i));
  }
  if (newCount > oldCount) {
    // Qt wants the first and last new row, both inclusive, announced before rows_ changes and
    // closed after it. For 35 to 42 rows that is 35 to 41.
    beginInsertRows({}, oldCount, newCount - 1);
    rows_.insert(rows_.end(), rows.begin() + oldCount, rows.end());
    endInsertRows();
    lastChanged_ += newCount - oldCount;
  } else if (newCount < oldCount) {
    beginRemoveRows({}, newCount, oldCount - 1);
    rows_.resize(static_cast<std::size_t>(newCount));
    endRemoveRows();
    lastChanged_ += oldCount - newCount;
  }
  // Comes after the begin/end pair, so a listener that reads rowCount() gets the final number.
  if (newCount != oldCount) emit countChanged();
}

// ---------------------------------------------------------------- the view

CalendarView::CalendarView(QObject* parent)
    : QObject(parent),
      cal_(cl::CalendarSystem::current()),
      monthCells_({"isoDate", "dayNumber", "placeholder", "today", "events", "overflow", "overflowText"}, this),
      dayColumns_({"isoDate", "weekday", "dayNumber", "today", "allDay", "blocks", "totalColumns"}, this) {
  createForm_ = new CreateEventForm(this);
  focus_ = cl::startOfDay(cl::dateOf(now(), cal_.zone), cal_.zone);
  // Stays last: setCalendar() rebuilds the rows at once, and that reads cal_ and focus_.
  if (gDefaultCalendar) setCalendar(gDefaultCalendar);
}

CalendarView::~CalendarView() = default;

void CalendarView::setDefaultCalendar(CalendarModel* calendar) { gDefaultCalendar = calendar; }
CalendarModel* CalendarView::defaultCalendar() { return gDefaultCalendar; }

QObject* CalendarView::calendarObject() const { return calendar_.data(); }
// An object of another type casts to null, which detaches the current calendar.
void CalendarView::setCalendarObject(QObject* calendar) { setCalendar(qobject_cast<CalendarModel*>(calendar)); }

void CalendarView::setCalendar(CalendarModel* calendar) {
  if (calendar_ == calendar) return;
  for (auto& c : connections_) disconnect(c);
  connections_.clear();
  calendar_ = calendar;
  // The model's zone applies unless setCalendarSystem() has fixed one. It has to be set before
  // rebuildIndex(), which sorts events into days by zone.
  if (calendar_ && !calendarSystemFixed_) cal_.zone = calendar_->zone();
  connectModel();
  // Runs directly, not through scheduleRebuild(), so the rows already match the new model when
  // calendarChanged() goes out. With a null calendar it empties the index.
  rebuildIndex();
  emit calendarChanged();
  emit changed();
  // Catches up on an appeared() call that came while there was no model.
  if (appearPending_ && calendar_) appeared();
}

void CalendarView::setClock(std::function<Instant()> now) {
  clock_ = std::move(now);
  // The parameter hides the method of the same name and has just been moved from, hence
  // this->now(), which asks the new clock.
  focus_ = cl::startOfDay(cl::dateOf(this->now(), cal_.zone), cal_.zone);
  rebuildVisible();
}

void CalendarView::setCalendarSystem(cl::CalendarSystem system) {
  cal_ = std::move(system);
  // From here on setCalendar() leaves the zone alone, so a model handed in later cannot replace
  // this one.
  calendarSystemFixed_ = true;
  rebuildIndex();
  emit changed();
}

// A clock set by setClock() comes first, then the model's, then the application's, so the view has
// a date to show even without a model.
Instant CalendarView::now() const {
  if (clock_) return clock_();
  if (calendar_) return calendar_->now();
  return AppClock::now();
}

// Null exactly when there is no calendar, so a check of app() in the methods below also covers
// calendar_.
AppModel* CalendarView::app() const { return calendar_ ? &calendar_->appModel() : nullptr; }

void CalendarView::connectModel() {
  if (!calendar_) return;
  AppModel* m = app();
  // Shared by the signals that can change which events are shown or how they look; each one means
  // a new index.
  const auto committed = [this] { scheduleRebuild(); };
  connections_.push_back(connect(calendar_, &CalendarModel::calendarEventsChanged, this, committed));
  connections_.push_back(connect(calendar_, &CalendarModel::mailSourcedCalendarEventsChanged, this, committed));
  connections_.push_back(connect(calendar_, &CalendarModel::calendarListsChanged, this, committed));
  connections_.push_back(connect(m->accounts(), &AccountState::accountsChanged, this, committed));
  connections_.push_back(connect(m->accounts(), &AccountState::calendarFilterChanged, this, committed));
  connections_.push_back(connect(m->accounts(), &AccountState::calendarVisibilityChanged, this, committed));
  // The index holds the same events in each scope, so a scope change needs just new rows, made at
  // once.
  connections_.push_back(connect(m->commands(), &CommandRequests::calendarNavScopeChanged, this, [this] {
    rebuildVisible();
    emit changed();
  }));
  connections_.push_back(
      connect(m->logging(), &AppLogging::lastErrorMessageChanged, this, [this] { emit changed(); }));
  connections_.push_back(connect(m->commands(), &CommandRequests::calendarQuickNewEventRequestedChanged, this,
                                 [this] { quickNewEventIfRequested(); }));
  // Acted on in the next turn, not inside the notification of whoever set it.
  connections_.push_back(connect(m->requests(), &InterfaceRequests::calendarDeepLinkEventChanged, this, [this] {
    // The check keeps a change to no event, such as the clearing at the end of
    // consumeCalendarDeepLinkIfNeeded(), from queuing another turn. The deferred call reads the
    // request again, so it copes with one cleared in the meantime.
    if (app() && app()->requests()->calendarDeepLinkEvent())
      QTimer::singleShot(0, this, [this] { consumeCalendarDeepLinkIfNeeded(); });
  }));
}

// Several commits in one turn (a sync of many accounts) rebuild the index once.
void CalendarView::scheduleRebuild() {
  if (rebuildPending_) return;
  rebuildPending_ = true;
  QTimer::singleShot(0, this, [this] {
    // Lowered before the rebuild, so a commit caused by a listener of changed() queues another
    // rebuild instead of being lost.
    rebuildPending_ = false;
    rebuildIndex();
    emit changed();
  });
}

// Events the merge leaves out, by filter or hidden calendar, are missing from index_ too, so
// eventForKey() cannot find them and they cannot be opened, dragged or deleted by key. Without a
// calendar the index becomes empty.
void CalendarView::rebuildIndex() {
  std::vector<CalendarEvent> shown;
  if (calendar_) {
    const auto& accounts = app()->accounts();
    shown = cl::mergedCalendarEvents(cl::accountIdsMatchingFilter(accounts->accounts(), accounts->calendarFilterAccountIds()),
                                     calendar_->calendarEventsByAccount(), calendar_->mailSourcedCalendarEvents(),
                                     calendar_->calendarListsByAccount(), accounts->calendarHiddenVisibilityKeys());
  }
  index_.rebuild(std::move(shown), cal_.zone);
  // The rows hold values taken from the old index, so they have to be built again right after it.
  rebuildVisible();
}

void CalendarView::rebuildVisible() {
  if (scopeValue() == CalendarNavScope::month)
    rebuildMonth();
  else
    rebuildDays();
}

std::optional<Account> CalendarView::accountOf(const AccountID& id) const {
  if (!app()) return std::nullopt;
  for (const auto& a : app()->accounts()->accounts())
    if (a.id == id) return a;
  return std::nullopt;
}

// Gives month cells, all-day chips and timed blocks the same basic fields; rebuildDays() adds the
// geometry for blocks. An event whose account is no longer listed gets an invalid colour.
QVariantMap CalendarView::eventLook(const CalendarEvent& e) const {
  const auto account = accountOf(e.accountId);
  QColor colour;
  if (account) colour = cl::accountColour(*account);
  const auto look = cl::visualKind(e, account);
  return QVariantMap{{QStringLiteral("key"), q(e.id.storageKey())},
                     {QStringLiteral("title"), q(e.title)},
                     {QStringLiteral("color"), colour},
                     {QStringLiteral("opacity"), cl::responseOpacity(look)},
                     {QStringLiteral("tentative"), look == cl::ResponseLook::tentative}};
}

QDate CalendarView::focusDay() const { return cl::dateOf(focus_, cal_.zone); }

void CalendarView::rebuildMonth() {
  // Worked out at rebuild time, so the mark for today moves with the next rebuild, not at midnight
  // by itself.
  const QDate today = cl::dateOf(now(), cal_.zone);
  const QDate monthStart = cl::dateOf(cl::startOfMonth(focus_, cal_.zone), cal_.zone);
  std::vector<QVariantMap> rows;
  rows.reserve(42);
  const auto& events = index_.events();
  for (const auto& day : cl::monthGridDays(monthStart, cal_.firstWeekday)) {
    // A cell without a day still fills each role, so delegates read an empty list or 0 instead of
    // an undefined value.
    if (!day) {
      rows.push_back(QVariantMap{{QStringLiteral("isoDate"), QString()},
                                 {QStringLiteral("dayNumber"), 0},
                                 {QStringLiteral("placeholder"), true},
                                 {QStringLiteral("today"), false},
                                 {QStringLiteral("events"), QVariantList()},
                                 {QStringLiteral("overflow"), 0},
                                 {QStringLiteral("overflowText"), QString()}});
      continue;
    }
    // cell.first holds positions in events, not events, and cell.overflow counts those the cell
    // has no room for: 3 becomes "+3 more", 0 an empty text.
    const auto cell = index_.cell(*day);
    QVariantList looks;
    for (int i : cell.first) looks.push_back(eventLook(events[static_cast<std::size_t>(i)]));
    rows.push_back(QVariantMap{
        {QStringLiteral("isoDate"), day->toString(Qt::ISODate)},
        {QStringLiteral("dayNumber"), day->day()},
        {QStringLiteral("placeholder"), false},
        {QStringLiteral("today"), *day == today},
        {QStringLiteral("events"), looks},
        {QStringLiteral("overflow"), cell.overflow},
        {QStringLiteral("overflowText"),
         cell.overflow > 0 ? QStringLiteral("+%1 more").arg(cell.overflow) : QString()}});
  }
  // No day columns are on show, so hourLabels() falls back to the focus day. Cleared before
  // setRows(), whose signals may lead a listener to read it.
  shownDays_.clear();
  monthCells_.setRows(std::move(rows));
}

// Serves the week and the day scope; they differ just in the list of days, seven from the start of
// the week or the focus day alone.
void CalendarView::rebuildDays() {
  const QDate today = cl::dateOf(now(), cal_.zone);
  std::vector<QDate> days;
  if (scopeValue() == CalendarNavScope::week) {
    const QDate first = cl::dateOf(cl::weekStart(focus_, cal_), cal_.zone);
    for (int i = 0; i < 7; ++i) days.push_back(first.addDays(i));
  } else {
    days.push_back(focusDay());
  }
  const auto& events = index_.events();
  std::vector<std::vector<CalendarEvent>> perDay;
  std::vector<CalendarEvent> union_;
  // An event running from Monday to Wednesday belongs in three day lists but should count once for
  // the window, so union_ takes each index the first time it turns up.
  std::set<int> seen;
  for (const auto& day : days) {
    std::vector<CalendarEvent> list;
    for (int i : index_.eventsOn(day)) {
      list.push_back(events[static_cast<std::size_t>(i)]);
      if (seen.insert(i).second) union_.push_back(events[static_cast<std::size_t>(i)]);
    }
    perDay.push_back(std::move(list));
  }
  // One window serves all the columns, so an hour sits at the same height in each. It has to be
  // known before any block is laid out, and it is kept for hourLabels() and for turning a drop in
  // dragEnded() back into times.
  window_ = cl::shownWindow(days, union_, cal_.zone);
  std::vector<QVariantMap> rows;
  for (std::size_t d = 0; d < days.size(); ++d) {
    const QDate& day = days[d];
    QVariantList chips;
    for (const auto& e : cl::allDayEvents(day, perDay[d], cal_.zone)) chips.push_back(eventLook(e));
    const auto timed = cl::timedEventsInTimelineWindow(day, perDay[d], cal_.zone, window_);
    // Overlaps are settled within one day, so the number of lanes can differ from column to
    // column.
    const auto lanes = cl::timedHorizontalLaneAssignment(timed);
    QVariantList blocks;
    for (const auto& e : timed) {
      const auto layout = cl::timedEventLayout(e, day, cal_.zone, window_);
      // An event without a layout in this window gets no block, though it took part in the lane
      // assignment.
      if (!layout) continue;
      QVariantMap block = eventLook(e);
      block.insert(QStringLiteral("y"), layout->y);
      block.insert(QStringLiteral("height"), layout->height);
      block.insert(QStringLiteral("column"), lanes.columnOf(e));
      // Shows the event's own start and end, even where the block in this column covers just part
      // of it.
      block.insert(QStringLiteral("timeText"),
                   cl::timeText(e.start, cal_) + QStringLiteral("\u2009\u2013\u2009") + cl::timeText(e.end, cal_));
      blocks.push_back(block);
    }
    rows.push_back(QVariantMap{{QStringLiteral("isoDate"), day.toString(Qt::ISODate)},
                               {QStringLiteral("weekday"), cal_.locale.dayName(day.dayOfWeek(), QLocale::ShortFormat)},
                               {QStringLiteral("dayNumber"), day.day()},
                               {QStringLiteral("today"), day == today},
                               {QStringLiteral("allDay"), chips},
                               {QStringLiteral("blocks"), blocks},
                               {QStringLiteral("totalColumns"), lanes.totalColumns}});
  }
  // Set before the rows, so a listener woken by setRows() that asks for hourLabels() gets the new
  // days.
  shownDays_ = days;
  dayColumns_.setRows(std::move(rows));
}

// ---------------------------------------------------------------- reading

bool CalendarView::hasAccounts() const { return app() && app()->accounts()->accountCount() > 0; }

CalendarNavScope CalendarView::scopeValue() const {
  // Month is the scope until a model is there, so rebuildVisible() can fill a grid from the start.
  if (!app()) return CalendarNavScope::month;
  return app()->commands()->calendarNavScopeValue();
}

QString CalendarView::scope() const { return QString::fromLatin1(rawValue(scopeValue())); }

void CalendarView::setScope(const QString& scope) {
  // Rows are not rebuilt here; that follows from calendarNavScopeChanged, as it does when another
  // part of the program sets the scope.
  if (app()) app()->commands()->setCalendarNavScope(scope);
}

QVariantList CalendarView::scopes() {
  QVariantList out;
  for (const auto s : allCases<CalendarNavScope>())
    out.append(QVariantMap{{QStringLiteral("scope"), QString::fromLatin1(rawValue(s))},
                           {QStringLiteral("label"), QString::fromLatin1(label(s))}});
  return out;
}

QDateTime CalendarView::focusDate() const { return cl::toDateTime(focus_, cal_.zone); }
QString CalendarView::navigationTitle() const { return cl::navigationTitle(focus_, scopeValue(), cal_); }
QString CalendarView::previousHelp() const { return cl::previousHelp(scopeValue()); }
QString CalendarView::nextHelp() const { return cl::nextHelp(scopeValue()); }
// Asks for errors of calendar origin, so one raised elsewhere in the application does not show up
// here.
QString CalendarView::errorText() const {
  return app() ? app()->logging()->lastErrorMessageFor(ErrorOrigin::calendar) : QString();
}
QStringList CalendarView::weekdayHeaders() const { return cl::shortWeekdayHeaders(cal_.locale, cal_.firstWeekday); }

QVariantList CalendarView::hourLabels() const {
  QVariantList labels;
  // Hour texts need a date to be formatted, and one set of labels serves all the columns, so the
  // first shown day stands for the rest.
  const QDate anchor = shownDays_.empty() ? focusDay() : shownDays_.front();
  // The end is exclusive: firstHour 7 with hourSpan 12 gives the labels 7 to 18.
  for (int h = window_.firstHour; h < window_.firstHour + window_.hourSpan; ++h)
    labels.push_back(QVariantMap{{QStringLiteral("hour"), h},
                                 {QStringLiteral("text"), cl::timeText(cl::hourMarkerDate(anchor, h, cal_.zone), cal_)}});
  return labels;
}

// Returns a copy, so a pending deletion or a draft made from it outlives the next rebuild of the
// index. nullopt means the event has gone or is no longer shown, and the callers then do nothing.
std::optional<CalendarEvent> CalendarView::eventForKey(const QString& key) const {
  const std::string k = key.toStdString();
  for (const auto& e : index_.events())
    if (e.id.storageKey() == k) return e;
  return std::nullopt;
}

// The general default account comes first, then the calendar's selected account, then the one
// selected in the application; the result can still be empty.
std::optional<AccountID> CalendarView::meetingAccountId() const {
  if (!app()) return std::nullopt;
  const auto* a = app()->accounts();
  if (a->defaultAccountId()) return a->defaultAccountId();
  if (a->calendarSelectedAccountId()) return a->calendarSelectedAccountId();
  return a->selectedAccountId();
}

QString CalendarView::deleteConfirmText() const {
  if (!pendingDelete_) return {};
  const auto n = pendingDelete_->attendees.size();
  return QStringLiteral("Deleting \u201c%1\u201d cancels it for %2 attendee%3. Delete and send the cancellation?")
      .arg(q(pendingDelete_->title))
      .arg(n)
      .arg(n == 1 ? QString() : QStringLiteral("s"));
}

std::optional<QString> CalendarView::rescheduleConflictLine() const {
  if (!reschedule_) return std::nullopt;
  // rescheduleFreeBusy_ is empty until the check answers, so the message may first appear without
  // the attendees' availability and change with a later changed().
  return cl::organizerRescheduleConflictLine(reschedule_->event, reschedule_->start, reschedule_->end,
                                             rescheduleFreeBusy_, accountOf(reschedule_->event.accountId));
}

QString CalendarView::rescheduleMessage() const {
  return cl::organizerRescheduleAlertMessage(rescheduleConflictLine());
}

// ---------------------------------------------------------------- navigation

void CalendarView::setFocus(Instant focus) {
  // Only the choice of days depends on the focus, so the index is kept.
  focus_ = focus;
  rebuildVisible();
  emit changed();
}

void CalendarView::appeared() {
  // A view whose model is handed in after it came on screen acts when it arrives.
  appearPending_ = !app();
  if (!app()) return;
  auto* accounts = app()->accounts();
  // Picks an account just when none is selected, so coming back to the view keeps the user's
  // choice.
  if (!accounts->calendarSelectedAccountId())
    accounts->setCalendarSelectedAccountId(calendar_->preferredCalendarAccountIdWhenUnset());
  // Asked directly, because a deep link or a new-event request made before connectModel() ran has
  // no signal left to deliver it. The next call does the same for the new event.
  consumeCalendarDeepLinkIfNeeded();
  quickNewEventIfRequested();
  refresh();
}

// Shows the event's day in the day scope with the event open in the editor, then clears the request.
void CalendarView::consumeCalendarDeepLinkIfNeeded() {
  if (!app()) return;
  auto* requests = app()->requests();
  const auto event = requests->calendarDeepLinkEvent();
  if (!event) return;
  focus_ = event->shownStart(cal_.zone);  // an all-day event's own first day
  // Setting another scope rebuilds the rows through calendarNavScopeChanged. If the day scope is
  // already on there is nothing to switch, so the rows are rebuilt here. focus_ must be set before
  // either.
  if (scopeValue() != CalendarNavScope::day)
    app()->commands()->setCalendarNavScope(CalendarNavScope::day);
  else
    rebuildVisible();
  emit changed();
  requests->setCalendarEventEditor(CalendarEventEditorDraft{*event});
  // Comes last. event is a copy of the request, and once it is cleared a further call returns
  // early, so the editor opens once per request.
  requests->setCalendarDeepLinkEvent(std::nullopt);
}

void CalendarView::quickNewEventIfRequested() {
  if (!app() || !app()->commands()->calendarQuickNewEventRequested()) return;
  // Lowered before the form opens, so the signal this sets off ends at the guard above. A request
  // made while no event can be created is dropped, not kept for later.
  app()->commands()->setCalendarQuickNewEventRequested(false);
  if (canCreateEvents()) createForm_->present(focus_, false);
}

void CalendarView::stepFocus(int delta) { setFocus(cl::stepFocus(focus_, scopeValue(), delta, cal_.zone)); }
// The focus becomes the present moment, not the start of the day, and newEvent() without a date
// passes that moment on to the form.
void CalendarView::goToToday() { setFocus(now()); }

void CalendarView::goToDay(const QString& isoDate) {
  const QDate day = parseDay(isoDate);
  // An unreadable date changes neither focus nor scope.
  if (!day.isValid()) return;
  focus_ = cl::startOfDay(day, cal_.zone);
  // The focus first, so the day scope opens on the chosen day.
  if (app() && scopeValue() != CalendarNavScope::day)
    app()->commands()->setCalendarNavScope(CalendarNavScope::day);
  else
    rebuildVisible();
  emit changed();
}

// Every press starts a refresh, even while others run (the sync queue takes them in turn).
void CalendarView::refresh() {
  if (!calendar_) return;
  // changed() goes out just when the count leaves 0 or returns to it. Two overlapping presses
  // count 1, 2, 1, 0 and emit it twice, not four times.
  if (refreshesRunning_++ == 0) emit changed();
  // Counted down however the refresh ends, cancelled too.
  futures::whenSettled(this, calendar_->refreshCalendar(), [this](const QFuture<void>&) {
    if (--refreshesRunning_ == 0) emit changed();
  });
}

void CalendarView::dismissError() {
  if (app()) app()->logging()->clearLastErrorMessage(ErrorOrigin::calendar);
}

// ---------------------------------------------------------------- event actions

void CalendarView::openEvent(const QString& key) {
  const auto e = eventForKey(key);
  if (!e || !app()) return;
  app()->requests()->setCalendarEventEditor(CalendarEventEditorDraft{*e});
}

void CalendarView::deleteEvent(const QString& key) {
  const auto e = eventForKey(key);
  if (!e || !calendar_) return;
  // Deleting a meeting the user organizes cancels it for its attendees: that asks first.
  if (calendar_->deleteNeedsConfirmation(*e)) {
    // Keeps a copy of the whole event, so the question can still name it and confirmDelete() still
    // delete it after a rebuild.
    pendingDelete_ = e;
    emit changed();
    return;
  }
  calendar_->deleteCalendarEvent(*e);
}

void CalendarView::confirmDelete() {
  if (!pendingDelete_ || !calendar_) return;
  // Copied out before reset() destroys it. Resetting before the delete starts also makes a second
  // confirmation stop at the guard.
  const CalendarEvent e = *pendingDelete_;
  pendingDelete_.reset();
  emit changed();
  calendar_->deleteCalendarEvent(e, true);
}

void CalendarView::cancelDelete() {
  pendingDelete_.reset();
  emit changed();
}

QString CalendarView::newEventUnavailableReason() const {
  return calendar_ ? calendar_->newEventUnavailableReason() : QString();
}

void CalendarView::newEvent(const QString& isoDate, bool allDay) {
  // The section says why (its reason line) before a form opens, never after the user typed.
  if (!canCreateEvents()) return;
  const QDate day = parseDay(isoDate);
  // An empty or unreadable date falls back to focus_, so the same method serves a day cell and a
  // plain new-event button.
  createForm_->present(day.isValid() ? cl::startOfDay(day, cal_.zone) : focus_, allDay);
}

void CalendarView::newMeeting(const QString& isoDate) {
  if (!calendar_) return;
  const QDate day = parseDay(isoDate);
  // The end is left open and the account comes from meetingAccountId(), unlike
  // openProposalCompose(), which hands over both from its draft.
  calendar_->openMeetingInviteCompose(cl::defaultMeetingInviteTime(day.isValid() ? day : focusDay(), cal_.zone),
                                      std::nullopt, meetingAccountId());
}

// ---------------------------------------------------------------- drags

void CalendarView::dragMoved(const QString& key, const QString& isoDate, double translationY) {
  const auto e = eventForKey(key);
  const QDate day = parseDay(isoDate);
  // A move for an event that has disappeared leaves the last drag state in place; dragEnded()
  // clears it.
  if (!e || !day.isValid()) return;
  dragKey_ = key;
  // The block follows the pointer: the drop moves the event exactly as far.
  dragOffset_ = translationY;
  emit dragChanged();
}

void CalendarView::dragEnded(const QString& key, const QString& isoDate, double dx, double dy) {
  // Cleared ahead of all the early returns below, so the block goes back to its place whatever
  // becomes of the drop.
  dragKey_.clear();
  dragOffset_ = 0;
  emit dragChanged();
  const auto e = eventForKey(key);
  const QDate day = parseDay(isoDate);
  if (!e || !day.isValid() || !app()) return;
  // Tested before the recurrence check, so a plain click still opens a recurring event.
  if (cl::isClickDrag(dx, dy)) return openEvent(key);
  // A rule made of nothing but spaces counts as no rule.
  if (e->recurrenceRule && !QString::fromStdString(*e->recurrenceRule).trimmed().isEmpty()) {
    app()->logging()->setLastErrorMessage(QStringLiteral(
        "Recurring events: drag-to-reschedule from day view is not supported yet. Edit the series in your provider "
        "calendar."),
        ErrorOrigin::calendar);
    return;
  }
  // Uses the window the blocks were laid out with, so the distance dragged turns into time on the
  // same scale. Just dy enters here; dx matters for the click test alone.
  const auto moved = cl::movedTimes(*e, dy, day, cal_.zone, window_);
  const auto account = accountOf(e->accountId);
  if (!account) return;
  // An event the account can edit in full becomes an update to confirm; any other becomes a
  // proposal for a new time, which ends in a composed message. Either way the event stays
  // unchanged until the user answers.
  if (e->canOpenFullCalendarEditor(*account)) {
    setDraft(reschedule_, Draft{*e, moved.start, moved.end});
    startRescheduleCheck();
  } else {
    setDraft(proposal_, Draft{*e, moved.start, moved.end});
  }
}

void CalendarView::setDraft(std::optional<Draft>& which, std::optional<Draft> value) {
  which = std::move(value);
  // Compared by address, to tell which of the two members was passed in. Setting or clearing the
  // reschedule draft raises the generation, which disowns a running availability check, and drops
  // the answers gathered for the former times. The proposal has no such check.
  if (&which == &reschedule_) {
    ++rescheduleGeneration_;
    rescheduleFreeBusy_.clear();
  }
  emit changed();
}

// The attendees' availability over the new start's day; a newer draft or an answered one drops
// the result.
void CalendarView::startRescheduleCheck() {
  if (!reschedule_ || !calendar_) return;
  const Draft draft = *reschedule_;
  if (draft.event.allDay) return;
  const auto account = accountOf(draft.event.accountId);
  const auto addresses = cl::emailsForCalendarFreeBusy(
      draft.event, account ? std::optional<std::string>(account->emailAddress) : std::nullopt);
  if (addresses.empty()) return;
  const QDate day = cl::dateOf(draft.start, cal_.zone);
  const Instant from = cl::startOfDay(day, cal_.zone);
  // Ends at the start of the next calendar day, not 24 hours later, so a day on which the clocks
  // change is covered in full at 23 or 25 hours. If there is no valid next day, the range stops at
  // the draft's start.
  const Instant to = day.addDays(1).isValid() ? cl::startOfDay(day.addDays(1), cal_.zone) : draft.start;
  const quint64 generation = rescheduleGeneration_;
  const CalendarEventID id = draft.event.id;
  auto fetched = calendar_->fetchFreeBusy(draft.event.accountId, addresses, from, to);
  futures::then(this, fetched, [this, generation, id](QFuture<std::vector<FreeBusyResult>> done) {
    // The draft may have been answered, cancelled or replaced while the request ran; the result is
    // then dropped without a signal.
    if (generation != rescheduleGeneration_ || !reschedule_ || !(reschedule_->event.id == id)) return;
    // result() needs at least one result to read. Without one the availability stays empty and the
    // draft can still be sent.
    if (done.isCanceled() || done.resultCount() == 0) return;
    rescheduleFreeBusy_ = done.result();
    emit changed();
  });
}

void CalendarView::sendUpdate() {
  if (!reschedule_ || !calendar_) return;
  // Copied before setDraft() clears the member; everything below works from the copy.
  Draft draft = *reschedule_;
  setDraft(reschedule_, std::nullopt);
  // Starts from the whole event, so fields other than start and end go back as they were.
  CalendarEvent updated = draft.event;
  updated.start = draft.start;
  updated.end = draft.end;
  // A failed update keeps its message: the refresh that would clear it runs only after a save.
  futures::then(this, calendar_->updateCalendarEvent(updated), [this](QFuture<std::optional<QString>> done) {
    // An empty optional means saved, a text means the update failed. The count is checked first
    // because a cancelled future may hold no result to read.
    if (done.resultCount() > 0 && !done.result()) refresh();
  });
}

void CalendarView::cancelReschedule() { setDraft(reschedule_, std::nullopt); }

void CalendarView::openProposalCompose() {
  if (!proposal_ || !calendar_) return;
  const Draft draft = *proposal_;
  setDraft(proposal_, std::nullopt);
  // Writes from the account the event belongs to, not from the default meeting account.
  calendar_->openMeetingInviteCompose(draft.start, draft.end, draft.event.accountId);
}

void CalendarView::cancelProposal() { setDraft(proposal_, std::nullopt); }

// ---------------------------------------------------------------- geometry for the views

double CalendarView::slotWidth(double width, int totalColumns) const {
  // slotWidth() and slotX() derive from the same laneGeometry(), so a delegate has to pass both
  // the same width and the totalColumns of its own day, or neighbouring blocks will not line up.
  return cl::laneGeometry(width, totalColumns).slotWidth;
}
double CalendarView::slotX(double width, int totalColumns, int column) const {
  return cl::laneGeometry(width, totalColumns).xOffset(column);
}
// The slot width expected here and in the two methods below is that of one lane, as slotWidth()
// returns it, not the width of the whole column.
int CalendarView::titleLines(double slotWidth, double height) const { return cl::titleLineLimit(slotWidth, height); }
bool CalendarView::showsTime(double slotWidth, double height) const { return cl::showsTimeLine(slotWidth, height); }
double CalendarView::blockPadding(double slotWidth) const { return cl::blockHorizontalPadding(slotWidth); }

}  // namespace tovrin_app
