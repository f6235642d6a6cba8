// The list model over snapshots: answers computed on the worker arrive as incremental row
// signals, stale answers are dropped, and the controller keeps a valid selection.
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <set>

#include "test_messages.hpp"
#include "wait_bound.hpp"
#include "tovrin_app_mail/mail_list_controller.hpp"

using namespace mail_test;

namespace {

MessageList snapshot(const std::vector<M>& list) {
  return std::make_shared<const std::vector<Message>>(make(list));
}

QStringList subjects(const MailListProxyModel& model) {
  QStringList out;
  for (int r = 0; r < model.rowCount(); ++r) out << model.data(model.index(r), MailListProxyModel::SubjectRole).toString();
  return out;
}

bool settle(MailListProxyModel& model) {
  QSignalSpy applied(&model, &MailListProxyModel::layoutApplied);
  return applied.wait(app_test::kWaitBound);
}

}  // namespace

class MailListProxyModelTest : public QObject {
  Q_OBJECT

 private slots:
  void changesArriveAsRowSignals() {
    MailListProxyModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const std::vector<M> base = {{.id = "a", .at = 100}, {.id = "b", .at = 200}, {.id = "c", .at = 300},
                                 {.id = "d", .at = 400}};
    model.setSource(snapshot(base));
    QVERIFY(settle(model));
    QCOMPARE(subjects(model), QStringList({"Subject d", "Subject c", "Subject b", "Subject a"}));
    QCOMPARE(model.rowOf(mid("b")), 2);

    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    // b leaves, e arrives on top, c is read: one removal, one insertion, one changed row.
    model.setSource(snapshot({{.id = "a", .at = 100}, {.id = "c", .at = 300, .read = true}, {.id = "d", .at = 400},
                              {.id = "e", .at = 500}}));
    QVERIFY(settle(model));
    QCOMPARE(reset.count(), 0);
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed[0][1].toInt(), 2);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(inserted[0][1].toInt(), 0);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed[0][0].value<QModelIndex>().row(), 2);
    QCOMPARE(subjects(model), QStringList({"Subject e", "Subject d", "Subject c", "Subject a"}));
    QCOMPARE(model.data(model.index(2), MailListProxyModel::IsReadRole).toBool(), true);

    // A new order starts the view over.
    model.setSettings({.sortMode = MessageSortMode::importantThenNewest});
    QVERIFY(settle(model));
    QCOMPARE(reset.count(), 0);  // same order: nothing to do
    model.setSource(snapshot({{.id = "a", .at = 100, .important = true}, {.id = "c", .at = 300}}));
    QVERIFY(settle(model));
    QCOMPARE(reset.count(), 1);
    QCOMPARE(subjects(model), QStringList({"Subject a", "Subject c"}));
  }

  // A sync answer as the list receives it: new rows on top, some rows with changes the row does
  // not show (a body loaded, a new server version, another folder), a few with changes it shows.
  // Only the new rows and the rows whose shown values changed are announced.
  void anUpdateAnnouncesOnlyTheRowsItChanged() {
    MailListProxyModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    std::vector<M> ids;
    for (int i = 0; i < 300; ++i) ids.push_back({.id = "m" + std::to_string(i), .at = 1000 + i});
    auto base = make(ids);
    model.setSource(std::make_shared<const std::vector<Message>>(base));
    QVERIFY(settle(model));
    QCOMPARE(model.rowCount(), 300);

    auto next = base;
    for (int i = 0; i < 24; ++i) next.push_back(make({.id = "n" + std::to_string(i), .at = 5000 + i}));
    // Not shown: the row stays as it is.
    next[10].bodyHtml = SharedText(std::string("<p>loaded</p>"));
    next[11].syncVersion = "7";
    next[12].mailboxIds.push_back(MailboxID(account(), "Archive"));
    next[13].storeHasBodyPayload = false;
    next[14].bcc.push_back(MailAddress{std::nullopt, "hidden@example.test"});
    // Shown: first recipient, starred, subject, sender's name, attachments, marked too large to
    // download (its size in place of its preview).
    struct Shown {
      int message;
      std::function<void(Message&)> change;
    };
    const std::vector<Shown> shown{
        {20, [](Message& m) { m.to.push_back(MailAddress{std::string("Ann"), "ann@example.test"}); }},
        {21, [](Message& m) { m.flags.insert(MessageFlag::starred); }},
        {22, [](Message& m) { m.subject = "Renamed"; }},
        {23, [](Message& m) { m.from.name = "Someone else"; }},
        {24, [](Message& m) { m.attachments.push_back(MessageAttachment{}); }},
        {25, [](Message& m) { m.tooLargeBytes = std::int64_t{300} << 20; }},
    };
    for (const auto& s : shown) s.change(next[static_cast<std::size_t>(s.message)]);

    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.setSource(std::make_shared<const std::vector<Message>>(next));
    QVERIFY(settle(model));
    QCOMPARE(reset.count(), 0);
    QCOMPARE(removed.count(), 0);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(inserted[0][1].toInt(), 0);
    QCOMPARE(inserted[0][2].toInt(), 23);
    // Newest first: message i of the old list is row 24 + 299 - i.
    std::set<int> announced;
    for (const auto& signal : changed) {
      const auto from = signal[0].value<QModelIndex>().row();
      const auto to = signal[1].value<QModelIndex>().row();
      for (int r = from; r <= to; ++r) announced.insert(r);
    }
    std::set<int> expected;
    for (const auto& s : shown) expected.insert(24 + 299 - s.message);
    QCOMPARE(announced, expected);
    QCOMPARE(model.data(model.index(24 + 299 - 22), MailListProxyModel::SubjectRole).toString(), QString("Renamed"));
    QCOMPARE(model.data(model.index(24 + 299 - 20), MailListProxyModel::FirstRecipientRole).toString(), QString("Ann"));
    QCOMPARE(model.data(model.index(24 + 299 - 25), MailListProxyModel::SnippetRole).toString(),
             QString("Too large to download (300 MB)"));
    // The rows not announced still answer with the new copies.
    QVERIFY(model.messageAt(24 + 299 - 10)->bodyHtml);
  }

  // A step that changes messages in place (the same messages in the same order) keeps the layout
  // under every setting: nothing is inserted, removed or reset, only the rows whose shown values
  // changed are announced, and the rows are those a fresh list of the new snapshot shows. A
  // step that moves a message (read under the unread filter, a new time, a new conversation
  // link) comes out as a fresh list shows it too.
  void aStepInPlaceKeepsTheLayoutAndAnnouncesOnlyShownChanges() {
    // Newest first as the store reads it: conversations of three, some read, categories, flags.
    std::vector<M> rows;
    for (int i = 0; i < 40; ++i)
      rows.push_back({.id = "m" + std::to_string(i),
                      .at = 10000 - i * 60,
                      .category = i % 5 == 0 ? std::optional(MessageColorCategory::blue) : std::nullopt,
                      .read = i % 3 == 0,
                      .important = i % 4 == 0,
                      .followUp = i % 6 == 0 ? std::optional<std::int64_t>(20000 + i) : std::nullopt,
                      .thread = i < 21 ? std::optional("t" + std::to_string(i / 3)) : std::nullopt});
    const auto base = make(rows);
    struct Setting {
      const char* name;
      ListTransformSettings settings;
      bool group;
      std::vector<std::string> expanded;
    };
    const std::vector<Setting> settings{
        {"newest", {}, false, {}},
        {"unread", {.unreadOnly = true}, false, {}},
        {"category", {.sortMode = MessageSortMode::categoryThenNewest}, false, {}},
        {"follow-up", {.sortMode = MessageSortMode::followUpThenNewest}, false, {}},
        {"conversations", {}, true, {}},
        {"one open", {}, true, {"thread:t1"}},
    };
    struct Step {
      const char* name;
      std::function<void(std::vector<Message>&)> change;
      std::set<std::string> shownChanges;  // messages whose row shows a change; empty: moves
    };
    const std::vector<Step> steps{
        {"in place",
         [](std::vector<Message>& l) {
           l[4].subject = "Renamed";
           l[5].flags.insert(MessageFlag::starred);
           l[7].bodyHtml = SharedText(std::string("<p>loaded</p>"));
           l[8].syncVersion = "9";
           l[31].snippet = "A new snippet";
         },
         {"m4", "m5", "m31"}},
        {"read", [](std::vector<Message>& l) { l[4].flags.insert(MessageFlag::read); }, {}},
        {"new time", [](std::vector<Message>& l) { l[30].receivedAt = instantFromUnixSeconds(20000); }, {}},
        {"new link", [](std::vector<Message>& l) { l[25].threadId = "t2"; }, {}},
    };
    const auto shown = [](const MailListProxyModel& model) {
      QStringList out;
      for (int r = 0; r < model.rowCount(); ++r) {
        const auto i = model.index(r);
        out << QStringLiteral("%1 %2 %3 %4 %5")
                   .arg(model.data(i, MailListProxyModel::MessageIdRole).toString(),
                        model.data(i, MailListProxyModel::SubjectRole).toString())
                   .arg(model.data(i, MailListProxyModel::ThreadSizeRole).toInt())
                   .arg(model.data(i, MailListProxyModel::IsThreadHeadRole).toBool())
                   .arg(model.data(i, MailListProxyModel::IsReadRole).toBool());
      }
      return out;
    };
    for (const auto& setting : settings)
      for (const auto& step : steps) {
        const QByteArray what = QByteArray(setting.name) + " / " + step.name;
        const auto configure = [&setting](MailListProxyModel& model) {
          model.setSettings(setting.settings);
          model.setGroupByConversation(setting.group);
          for (const auto& key : setting.expanded) model.toggleConversationExpanded(key);
        };
        auto next = base;
        step.change(next);
        MailListProxyModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        configure(model);
        model.setSource(std::make_shared<const std::vector<Message>>(base));
        QVERIFY2(settle(model), what);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.setSource(std::make_shared<const std::vector<Message>>(next));
        QVERIFY2(settle(model), what);

        MailListProxyModel fresh;
        configure(fresh);
        fresh.setSource(std::make_shared<const std::vector<Message>>(next));
        QVERIFY2(settle(fresh), what);
        QCOMPARE(shown(model), shown(fresh));
        if (step.shownChanges.empty()) continue;
        QVERIFY2(reset.isEmpty() && removed.isEmpty() && inserted.isEmpty(), what);
        std::set<int> announced;
        for (const auto& signal : changed)
          for (int r = signal[0].value<QModelIndex>().row(); r <= signal[1].value<QModelIndex>().row(); ++r)
            announced.insert(r);
        std::set<int> expected;
        for (int r = 0; r < model.rowCount(); ++r)
          if (step.shownChanges.contains(model.messageAt(r)->id.providerMessageId)) expected.insert(r);
        QVERIFY2(announced == expected, what);
        // The rows not announced answer with the new copies.
        if (const int row = model.rowOf(mid("m7")); row >= 0) QVERIFY2(model.messageAt(row)->bodyHtml, what);
      }
  }

  void onlyTheNewestAnswerIsApplied() {
    MailListProxyModel model;
    QSignalSpy applied(&model, &MailListProxyModel::layoutApplied);
    model.setSource(snapshot({{.id = "old", .at = 1}}));
    model.setSource(snapshot({{.id = "new", .at = 2}}));
    model.setGroupByConversation(true);
    QVERIFY(applied.wait(app_test::kWaitBound));
    QTest::qWait(50);
    QCOMPARE(applied.count(), 1);
    QCOMPARE(subjects(model), QStringList({"Subject new"}));
    QVERIFY(!model.computing());
  }

  void conversationRowsFollowExpansion() {
    MailListProxyModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setGroupByConversation(true);
    model.setSource(snapshot({{.id = "x1", .at = 100, .thread = "X"},
                              {.id = "x2", .at = 300, .thread = "X"},
                              {.id = "y", .at = 200, .thread = "Y"}}));
    QVERIFY(settle(model));
    QCOMPARE(subjects(model), QStringList({"Subject x2", "Subject y"}));
    QCOMPARE(model.data(model.index(0), MailListProxyModel::ThreadSizeRole).toInt(), 2);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    model.toggleConversationExpanded("thread:X");
    QVERIFY(settle(model));
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(subjects(model), QStringList({"Subject x2", "Subject x1", "Subject y"}));
    QCOMPARE(model.data(model.index(0), MailListProxyModel::IsExpandedRole).toBool(), true);
  }

  void controllerKeepsSelectionAndRoutesKeys() {
    MailListController list;
    QSignalSpy deleteRequested(&list, &MailListController::deleteRequested);
    list.messages()->setSource(snapshot({{.id = "a", .at = 100}, {.id = "b", .at = 200}, {.id = "c", .at = 300}}));
    QVERIFY(settle(*list.messages()));
    QCOMPARE(list.selection().selected, std::optional<MessageID>(mid("c")));

    QVERIFY(list.routeKey(Qt::Key_Down, 0, false));
    QCOMPARE(list.selection().selected, std::optional<MessageID>(mid("b")));
    QVERIFY(!list.routeKey(Qt::Key_Down, Qt::ControlModifier, false));
    QVERIFY(list.routeKey(Qt::Key_Delete, 0, false));
    QCOMPARE(deleteRequested.count(), 0);  // runs after the key was reported handled
    QVERIFY(deleteRequested.wait(app_test::kWaitBound));

    // The selection leaves with the message: the list's first row takes it.
    list.selectAfterDeleting({mid("b")});
    QCOMPARE(list.selection().selected, std::optional<MessageID>(mid("a")));
    // A message found under another id stays selected under it, in both selections.
    list.setSelection(ListSelection{mid("a"), {mid("a"), mid("c")}});
    list.followMessageIdentity(mid("a"), mid("z"));
    QCOMPARE(list.selection().selected, std::optional<MessageID>(mid("z")));
    QVERIFY(list.selection().multi == (std::unordered_set<MessageID>{mid("z"), mid("c")}));
    list.followMessageIdentity(mid("b"), mid("y"));
    QCOMPARE(list.selection().selected, std::optional<MessageID>(mid("z")));
    list.setSelection(ListSelection{mid("a"), {}});
    list.setSearchText("cat:red");
    QVERIFY(settle(*list.messages()));
    QCOMPARE(list.messages()->rowCount(), 0);
    QVERIFY(!list.selection().selected);
    list.setCategoryFilter("blue");
    QCOMPARE(list.messages()->settings().category, std::optional<MessageColorCategory>(MessageColorCategory::blue));

    QVERIFY(list.routeKey(Qt::Key_Tab, 0, false));
    QCOMPARE(list.keyboardPaneText(), QString("messagePreview"));
    QVERIFY(!list.routeKey(Qt::Key_Up, 0, false));
    QVERIFY(list.routeKey(Qt::Key_Backtab, Qt::ShiftModifier, false));
    QCOMPARE(list.keyboardPaneText(), QString("messageList"));
  }
};

QTEST_GUILESS_MAIN(MailListProxyModelTest)
#include "mail_list_proxy_model_test.moc"
