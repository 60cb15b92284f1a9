// The message list pane over a recording source: selection kept by id across
// snapshots, the keys of a mail client, mark/label/delete reaching the source
// with the selected ids, previews asked for and messages opened.
#include <QAbstractItemView>
#include <QApplication>
#include <QMenu>
#include <QTimer>
#include <QSignalSpy>
#include <QtTest>

#include "MessageListTestHelpers.h"
#include "ui/MessageListModel.h"
#include "ui/MessageListPane.h"
#include "ui/PreviewPane.h"

namespace {

std::vector<MessageRow> RowsWithIds(const std::vector<const char*>& ids) {
  std::vector<MessageRow> rows;
  int n = 0;
  for (const char* id : ids) {
    rows.push_back(FakeListRow(id, "sender", id, 1000 + n, 2024, 3, 1 + n, 12, 0));
    ++n;
  }
  return rows;
}

QStringList Ids(const std::vector<GString>& ids) {
  QStringList out;
  for (const GString& id : ids) out << QString::fromUtf8(id.Buffer());
  return out;
}

QString CurrentId(const MessageListPane& pane) {
  const MessageRow* row = pane.Model()->RowAt(pane.ListView()->currentIndex().row());
  return row != nullptr ? QString::fromUtf8(row->id.Buffer()) : QString();
}

// A shown pane, sorted by arrival (date ascending in these rows), asking for
// previews at once.
struct Fixture {
  FakeListSource source;
  MessageListPane pane{source};
  QStringList questions;
  bool answer = true;

  explicit Fixture(std::vector<MessageRow> rows) {
    source.SetRows(std::move(rows));
    pane.SetPreviewDelay(0);
    pane.SetConfirmation([this](const QString& question) {
      questions << question;
      return answer;
    });
    pane.Model()->sort(MessageListModel::kDate, Qt::AscendingOrder);
    pane.resize(900, 700);
    pane.show();
  }
};

}  // namespace

class MessageListPaneGuiTest : public QObject {
  Q_OBJECT

 private slots:
  void selectionIsKeptByIdAcrossSnapshots() {
    Fixture f(RowsWithIds({"a", "b", "c", "d", "e"}));
    f.pane.SelectIds({GString("b"), GString("d")}, GString("d"));
    QCOMPARE(Ids(f.pane.SelectedIds()), QStringList({"b", "d"}));
    const size_t asked = f.source.previews.size();

    // New rows in front, one unselected row gone, the order changed.
    std::vector<MessageRow> rows = RowsWithIds({"x", "y", "a", "b", "d", "e"});
    std::swap(rows[3], rows[5]);  // b moves after e in arrival order; dates move with it
    f.source.SetRows(rows);
    QCOMPARE(Ids(f.pane.SelectedIds()).size(), 2);
    QVERIFY(Ids(f.pane.SelectedIds()).contains("b"));
    QVERIFY(Ids(f.pane.SelectedIds()).contains("d"));
    QCOMPARE(CurrentId(f.pane), QStringLiteral("d"));
    // The current message did not change: its preview is not asked for again.
    QCOMPARE(f.source.previews.size(), asked);

    // A selected message that goes leaves the others selected.
    f.source.SetRows(RowsWithIds({"x", "y", "b", "e"}));
    QCOMPARE(Ids(f.pane.SelectedIds()), QStringList({"b"}));
    QCOMPARE(CurrentId(f.pane), QString());
  }

  // Newest first: a list looked at from its top stays at the top, so mail
  // that arrives above the first row is seen; a list scrolled down keeps its
  // first message on screen.
  void newMailAboveTheTopIsShownAndAScrolledListStays() {
    std::vector<MessageRow> rows = ManyFakeListRows(200);
    Fixture f(rows);
    f.pane.Model()->sort(MessageListModel::kDate, Qt::DescendingOrder);
    QVERIFY(QTest::qWaitForWindowExposed(&f.pane));
    QAbstractItemView* view = f.pane.ListView();
    view->scrollToTop();
    const MessageRow* oldTop = f.pane.Model()->RowAt(0);
    QVERIFY(oldTop != nullptr);
    const GString oldTopId = oldTop->id;

    // Each snapshot brings a message newer than every other.
    auto arrive = [&](const char* id) {
      rows.push_back(FakeListRow(id, "Anna Bianchi", "Nuova", 1000, 2030, 1, 1 + static_cast<int>(rows.size() % 28)));
      f.source.SetRows(rows);
    };
    arrive("new1");
    QCOMPARE(f.pane.Model()->RowOf(GString("new1")), 0);
    QCOMPARE(view->indexAt(QPoint(5, 2)).row(), 0);
    QCOMPARE(f.pane.Model()->RowOf(oldTopId), 1);

    view->scrollTo(f.pane.Model()->index(50, 0), QAbstractItemView::PositionAtTop);
    const int topRow = view->indexAt(QPoint(5, 2)).row();
    QVERIFY(topRow > 0);
    const GString shownId = f.pane.Model()->RowAt(topRow)->id;
    arrive("new2");
    QCOMPARE(f.pane.Model()->RowAt(view->indexAt(QPoint(5, 2)).row())->id, shownId);
  }

  void selectionSurvivesSortingAndTenThousandRows() {
    Fixture f(ManyFakeListRows(10000));
    QCOMPARE(f.pane.Model()->rowCount(), 10000);
    std::vector<GString> chosen;
    for (int i = 0; i < 10000; i += 7) chosen.push_back(GString(("m" + std::to_string(i)).c_str()));
    f.pane.SelectIds(chosen, GString("m700"));
    QCOMPARE(f.pane.SelectedIds().size(), chosen.size());
    f.pane.Model()->sort(MessageListModel::kSubject, Qt::DescendingOrder);
    QCOMPARE(f.pane.SelectedIds().size(), chosen.size());
    QCOMPARE(CurrentId(f.pane), QStringLiteral("m700"));
    f.source.SetRows(ManyFakeListRows(10000));
    QCOMPARE(f.pane.SelectedIds().size(), chosen.size());
    QCOMPARE(CurrentId(f.pane), QStringLiteral("m700"));
  }

  void keysMoveTheSelection() {
    Fixture f(ManyFakeListRows(300));
    QVERIFY(QTest::qWaitForWindowExposed(&f.pane));
    QAbstractItemView* view = f.pane.ListView();
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Down);
    const int first = view->currentIndex().row();
    QCOMPARE(first, 0);
    QTest::keyClick(view, Qt::Key_Down);
    QCOMPARE(view->currentIndex().row(), 1);
    QTest::keyClick(view, Qt::Key_Up);
    QCOMPARE(view->currentIndex().row(), 0);
    QTest::keyClick(view, Qt::Key_PageDown);
    const int page = view->currentIndex().row();
    QVERIFY2(page > 5, qPrintable(QString::number(page)));
    QTest::keyClick(view, Qt::Key_PageUp);
    QCOMPARE(view->currentIndex().row(), 0);
    QTest::keyClick(view, Qt::Key_End);
    QCOMPARE(view->currentIndex().row(), 299);
    QTest::keyClick(view, Qt::Key_Left);
    QCOMPARE(view->currentIndex().row(), 299);
    QTest::keyClick(view, Qt::Key_Home);
    QCOMPARE(view->currentIndex().row(), 0);
    // Moving selects the row it lands on, alone.
    QCOMPARE(f.pane.SelectedIds().size(), size_t(1));
    QCOMPARE(f.pane.SelectedIds()[0], f.pane.Model()->RowAt(0)->id);
    // Shift extends.
    QTest::keyClick(view, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(view, Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(f.pane.SelectedIds().size(), size_t(3));
    // Each message made current was asked for, in order.
    QVERIFY(!f.source.previews.empty());
    QCOMPARE(f.source.previews.back(), f.pane.Model()->RowAt(2)->id);
  }

  void markLabelAndDeleteReachTheSource() {
    Fixture f(RowsWithIds({"a", "b", "c", "d", "e"}));
    f.pane.SelectIds({GString("b"), GString("c"), GString("e")}, GString("c"));
    f.pane.MarkSelected(true);
    f.pane.MarkSelected(false);
    f.pane.LabelSelected(GString("Important 2"));
    f.pane.LabelSelected(GString());
    QCOMPARE(f.source.marks.size(), size_t(2));
    QCOMPARE(Ids(f.source.marks[0].ids), QStringList({"b", "c", "e"}));
    QVERIFY(f.source.marks[0].read);
    QVERIFY(!f.source.marks[1].read);
    QCOMPARE(f.source.labels.size(), size_t(2));
    QCOMPARE(Ids(f.source.labels[0].ids), QStringList({"b", "c", "e"}));
    QCOMPARE(f.source.labels[0].label, GString("Important 2"));
    QCOMPARE(f.source.labels[1].label, GString());

    QAbstractItemView* view = f.pane.ListView();
    // Delete: asked with the count, deleted locally.
    QTest::keyClick(view, Qt::Key_Delete);
    QCOMPARE(f.questions.size(), 1);
    QVERIFY(f.questions[0].contains("3"));
    QCOMPARE(f.source.deletes.size(), size_t(1));
    QCOMPARE(Ids(f.source.deletes[0].ids), QStringList({"b", "c", "e"}));
    QVERIFY(!f.source.deletes[0].atServer);
    // Shift+Delete: asked again (naming the server), deleted at the server.
    QTest::keyClick(view, Qt::Key_Delete, Qt::ShiftModifier);
    QCOMPARE(f.questions.size(), 2);
    QVERIFY(f.questions[1].contains("3"));
    QVERIFY(f.questions[1].contains("server"));
    QCOMPARE(f.source.deletes.size(), size_t(2));
    QVERIFY(f.source.deletes[1].atServer);
    // A "no" deletes nothing.
    f.answer = false;
    QTest::keyClick(view, Qt::Key_Delete, Qt::ShiftModifier);
    QCOMPARE(f.questions.size(), 3);
    QCOMPARE(f.source.deletes.size(), size_t(2));
    // One message goes locally without a question, at the server only after one.
    f.pane.SelectIds({GString("a")}, GString("a"));
    QTest::keyClick(view, Qt::Key_Delete);
    QCOMPARE(f.questions.size(), 3);
    QCOMPARE(f.source.deletes.size(), size_t(3));
    QCOMPARE(Ids(f.source.deletes[2].ids), QStringList({"a"}));
    QVERIFY(!f.source.deletes[2].atServer);
    QTest::keyClick(view, Qt::Key_Delete, Qt::ShiftModifier);
    QCOMPARE(f.questions.size(), 4);
    QVERIFY(f.questions[3].contains("1"));
    QCOMPARE(f.source.deletes.size(), size_t(3));  // still answered "no"
    // Nothing selected: nothing asked, nothing deleted.
    f.pane.SelectIds({}, GString());
    f.answer = true;
    QTest::keyClick(view, Qt::Key_Delete);
    QTest::keyClick(view, Qt::Key_Delete, Qt::ShiftModifier);
    QCOMPARE(f.questions.size(), 4);
    QCOMPARE(f.source.deletes.size(), size_t(3));
  }

  void contextMenuActsOnTheSelection() {
    Fixture f(RowsWithIds({"a", "b", "c", "d"}));
    QVERIFY(QTest::qWaitForWindowExposed(&f.pane));
    QAbstractItemView* view = f.pane.ListView();
    f.pane.SelectIds({GString("b"), GString("c")}, GString("c"));
    // Picks an entry of the open menu (path: menu texts), then closes it.
    auto choose = [&](const QStringList& path) {
      QStringList seen;
      QTimer::singleShot(0, this, [&seen, path] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QAction* chosen = nullptr;
        for (const QString& text : path) {
          chosen = nullptr;
          for (QAction* action : menu != nullptr ? menu->actions() : QList<QAction*>()) {
            seen << action->text();
            if (action->text() == text) chosen = action;
          }
          if (chosen == nullptr) break;
          if (chosen->menu() != nullptr) menu = chosen->menu();
        }
        if (auto* top = qobject_cast<QMenu*>(QApplication::activePopupWidget())) top->close();
        if (chosen != nullptr) chosen->trigger();
      });
      const QRect cell = view->visualRect(f.pane.Model()->index(f.pane.Model()->RowOf("c"), 4));
      emit view->customContextMenuRequested(cell.center());
      return seen;
    };
    choose({QString::fromUtf8("Segna già letto")});
    QCOMPARE(f.source.marks.size(), size_t(1));
    QCOMPARE(Ids(f.source.marks[0].ids), QStringList({"b", "c"}));
    QVERIFY(f.source.marks[0].read);
    choose({"Assegna etichetta", "Importante 4 (colore arancio)"});
    QCOMPARE(f.source.labels.size(), size_t(1));
    QCOMPARE(Ids(f.source.labels[0].ids), QStringList({"b", "c"}));
    QCOMPARE(f.source.labels[0].label, GString("Important 4"));
    choose({"Elimina messaggi dal server"});
    QCOMPARE(f.questions.size(), 1);
    QCOMPARE(f.source.deletes.size(), size_t(1));
    QVERIFY(f.source.deletes[0].atServer);
    // A right click outside the selection selects the row clicked.
    const QRect other = view->visualRect(f.pane.Model()->index(f.pane.Model()->RowOf("a"), 4));
    QTimer::singleShot(0, this, [] {
      if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) menu->close();
    });
    emit view->customContextMenuRequested(other.center());
    QCOMPARE(Ids(f.pane.SelectedIds()), QStringList({"a"}));
  }

  void previewIsAskedForAndShown() {
    Fixture f(RowsWithIds({"a", "b", "c"}));
    QSignalSpy shown(f.pane.Preview(), &PreviewPane::messageShown);
    f.pane.SelectIds({GString("b")}, GString("b"));
    QCOMPARE(Ids(f.source.previews), QStringList({"b"}));
    // While it is fetched the pane shows the list's summary.
    QVERIFY(f.pane.Preview()->HeaderText().contains("Oggetto: b"));

    const QString path = QStringLiteral(ORBEL_SOURCE_DIR "/tests/data/messages/news-reply.eml");
    // An answer for another message changes nothing.
    f.source.AnswerPreview(GString("a"), path, -1, true);
    QVERIFY(f.pane.Preview()->HeaderText().contains("Oggetto: b"));
    QVERIFY(f.source.marks.empty());

    f.source.AnswerPreview(GString("b"), path, -1, true);
    QVERIFY(shown.wait(20000));
    QVERIFY(f.pane.Preview()->HeaderText().contains(QString::fromUtf8("Oggetto: Re: perché?")));
    // Shown is read: the unread message is marked.
    QCOMPARE(f.source.marks.size(), size_t(1));
    QCOMPARE(Ids(f.source.marks[0].ids), QStringList({"b"}));

    // A message that could not be fetched shows why.
    f.pane.SelectIds({GString("c")}, GString("c"));
    f.source.AnswerPreview(GString("c"), QString(), -1, false, QStringLiteral("Connection refused"));
    QCOMPARE(f.pane.Preview()->BodyText(), QStringLiteral("Connection refused"));

    // The shown message leaves the mailbox: the pane empties.
    f.source.SetRows(RowsWithIds({"a", "b"}));
    QCOMPARE(f.pane.Preview()->HeaderText(), QString());
    QCOMPARE(f.pane.Preview()->BodyText(), QString());
  }

  void enterOpensTheMessageOnceItIsFetched() {
    Fixture f(RowsWithIds({"a", "b", "c"}));
    QSignalSpy opened(&f.pane, &MessageListPane::openMessage);
    f.pane.SelectIds({GString("c")}, GString("c"));
    f.source.previews.clear();
    QTest::keyClick(f.pane.ListView(), Qt::Key_Return);
    QCOMPARE(Ids(f.source.previews), QStringList({"c"}));
    QCOMPARE(opened.count(), 0);  // not before the source answers
    f.source.AnswerPreview(GString("b"), QStringLiteral("/cache/2.eml"), -1, true);
    QCOMPARE(opened.count(), 0);
    f.source.AnswerPreview(GString("c"), QStringLiteral("/cache/3.eml"), -1, true);
    QCOMPARE(opened.count(), 1);
    QCOMPARE(opened[0][0].toString(), QStringLiteral("/cache/3.eml"));
    // One open per request.
    f.source.AnswerPreview(GString("c"), QStringLiteral("/cache/3.eml"), -1, true);
    QCOMPARE(opened.count(), 1);
    // A message that cannot be had opens nothing.
    QTest::keyClick(f.pane.ListView(), Qt::Key_Enter);
    f.source.AnswerPreview(GString("c"), QString(), -1, false, QStringLiteral("gone"));
    QCOMPARE(opened.count(), 1);
  }

  void previewWaitsWhileKeysRepeat() {
    FakeListSource source;
    source.SetRows(RowsWithIds({"a", "b", "c", "d"}));
    MessageListPane pane(source);
    pane.SetPreviewDelay(60000);
    pane.SelectIds({GString("a")}, GString("a"));
    pane.SelectIds({GString("b")}, GString("b"));
    pane.SelectIds({GString("c")}, GString("c"));
    // Nothing fetched while the selection moves on.
    QVERIFY(source.previews.empty());
    pane.SetPreviewDelay(0);
    pane.SelectIds({GString("d")}, GString("d"));
    QCOMPARE(Ids(source.previews), QStringList({"d"}));
  }
};

QTEST_MAIN(MessageListPaneGuiTest)
#include "MessageListPaneGuiTest.moc"
