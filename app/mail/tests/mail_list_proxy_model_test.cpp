// The list model over snapshots: answers computed on the worker arrive as incremental row
// signals, stale answers are dropped, and the controller keeps a valid selection.
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include "test_messages.hpp"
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
  return applied.wait(10000);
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

  void onlyTheNewestAnswerIsApplied() {
    MailListProxyModel model;
    QSignalSpy applied(&model, &MailListProxyModel::layoutApplied);
    model.setSource(snapshot({{.id = "old", .at = 1}}));
    model.setSource(snapshot({{.id = "new", .at = 2}}));
    model.setGroupByConversation(true);
    QVERIFY(applied.wait(10000));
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
    QVERIFY(deleteRequested.wait(5000));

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
