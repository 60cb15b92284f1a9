// Copying and moving messages between mailboxes from the windows: the
// list's "Copy to..." / "Move to..." entries and a drag of the selection
// onto a mailbox of the tree (Shift moves) hand the source the selected ids
// and the mailbox chosen; the main window sends them through the engine
// and shows the outcome in its status line.
#include <QApplication>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QtTest>

#include "MessageListTestHelpers.h"
#include "RecordDialogTestHelpers.h"
#include "app/CheckingEngine.h"
#include "foundation/GWinApp.h"
#include "ui/EngineMailboxSource.h"
#include "ui/MailboxDrop.h"
#include "ui/MainWindow.h"
#include "ui/MessageListModel.h"
#include "ui/MessageListPane.h"

namespace {

// Each id becomes a row whose subject is the id, size 1000 + n and day 1 + n of one month at noon;
// with {"a", "b", "c"} the days are 1, 2 and 3, so sorting by date ascending keeps the given
// order.
std::vector<MessageRow> Rows(const std::vector<const char*>& ids) {
  std::vector<MessageRow> rows;
  int n = 0;
  for (const char* id : ids) {
    rows.push_back(FakeListRow(id, "sender", id, 1000 + n, 2024, 3, 1 + n, 12, 0));
    ++n;
  }
  return rows;
}

// Turns ids into a QStringList, decoding each buffer as UTF-8, so QCOMPARE can print readable
// values when it fails.
QStringList Ids(const std::vector<GString>& ids) {
  QStringList out;
  for (const GString& id : ids) out << QString::fromUtf8(id.Buffer());
  return out;
}

// The reverse of Ids: each string goes back to a GString through its UTF-8 bytes.
std::vector<GString> G(const QStringList& ids) {
  std::vector<GString> out;
  for (const QString& id : ids) out.emplace_back(id.toUtf8().constData());
  return out;
}

// Finds an entry by objectName rather than its visible text; returns nullptr when the menu has no
// such entry.
QAction* Entry(QMenu& menu, const char* name) {
  for (QAction* a : menu.actions()) {
    if (a->objectName() == QLatin1String(name)) return a;
  }
  return nullptr;
}

// Sends what a drag over point of tree's viewport sends (enter, move,
// drop); whether the move and the drop were accepted.
std::pair<bool, bool> DropAt(QTreeWidget* tree, const QPoint& point, QMimeData* data, Qt::KeyboardModifiers keys) {
  // The three events go in the order a real drag delivers them, so a target that prepares state on
  // enter has it in place for move and drop. Each event offers both copy and move, leaving the
  // choice to the target and the modifier keys.
  QDragEnterEvent enter(point, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, keys);
  QCoreApplication::sendEvent(tree->viewport(), &enter);
  QDragMoveEvent move(point, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, keys);
  QCoreApplication::sendEvent(tree->viewport(), &move);
  QDropEvent drop(QPointF(point), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, keys);
  QCoreApplication::sendEvent(tree->viewport(), &drop);
  // Acceptance is read after sendEvent returns; the enter event's outcome is not reported.
  return {move.isAccepted(), drop.isAccepted()};
}

// Wraps arbitrary bytes under the drop format's MIME type so Decode can be fed damaged payloads;
// the caller owns the returned object.
QMimeData* Raw(const QByteArray& bytes) {
  auto* data = new QMimeData;
  data->setData(QString::fromLatin1(mailboxdrop::kMimeType), bytes);
  return data;
}

}  // namespace

class MessageTransferGuiTest : public QObject {
  Q_OBJECT

 private slots:
  void theMenuEntriesHandTheSelectionToTheMailboxChosen() {
    FakeListSource source;
    source.SetRows(Rows({"a", "b", "c", "d"}));
    MessageListPane pane(source);
    // Sorting by date ascending fixes the rows to a, b, c, d, so the selected ids come back as b,
    // d.
    pane.Model()->sort(MessageListModel::kDate, Qt::AscendingOrder);
    QStringList offered;
    QString answer;
    // Replaces the mailbox list and the choice dialog: the picker records what it was offered and
    // returns whatever answer holds for the current case; its bool parameter is ignored.
    pane.SetTransferTargets([] { return QStringList{"Work", "Sent"}; });
    pane.SetTargetPicker([&](const QStringList& names, bool) {
      offered = names;
      return answer;
    });
    pane.SelectIds(G({"b", "d"}), "d");

    const struct {
      const char* entry;
      const char* answer;  // "" cancels
      bool wantMove;
    } cases[] = {
        {"CopyTo", "Work", false},
        {"MoveTo", "Sent", true},
        {"MoveTo", "", true},
    };
    // A fresh menu per case and cleared transfers, so one case's calls are never counted in the
    // next.
    for (const auto& c : cases) {
      source.transfers.clear();
      answer = QString::fromLatin1(c.answer);
      QMenu menu;
      pane.FillContextMenu(menu);
      QAction* action = Entry(menu, c.entry);
      QVERIFY2(action != nullptr, c.entry);
      action->trigger();
      QCOMPARE(offered, QStringList({"Work", "Sent"}));
      // An empty answer stands for a cancelled choice: the list was still offered, as checked
      // above, but nothing reaches the source.
      if (*c.answer == 0) {
        QVERIFY2(source.transfers.empty(), "a cancelled choice copies nothing");
        continue;
      }
      // Exactly one transfer, with the ids in row order, the chosen mailbox as target and the move
      // flag matching the entry used.
      QCOMPARE(source.transfers.size(), size_t{1});
      QCOMPARE(Ids(source.transfers[0].ids), QStringList({"b", "d"}));
      QCOMPARE(QString::fromUtf8(source.transfers[0].target.Buffer()), QString::fromLatin1(c.answer));
      QCOMPARE(source.transfers[0].move, c.wantMove);
    }
    // Nowhere to put them: no entries; into the mailbox itself: nothing.
    pane.SetTransferTargets([] { return QStringList(); });
    QMenu menu;
    pane.FillContextMenu(menu);
    QVERIFY(Entry(menu, "CopyTo") == nullptr);
    source.transfers.clear();
    // TransferSelectedTo is called directly with the source's own name, "Fake", and must report
    // false without recording a transfer.
    QVERIFY(!pane.TransferSelectedTo(source.Name(), false));
    QVERIFY(source.transfers.empty());
  }

  void aDragCarriesTheMailboxAndTheSelectedIds() {
    FakeListSource source;
    source.SetRows(Rows({"a", "b", "c"}));
    MessageListPane pane(source);
    pane.Model()->sort(MessageListModel::kDate, Qt::AscendingOrder);
    pane.SelectIds(G({"a", "c"}), "c");
    // Rows must be drag-enabled, or the view never starts a drag.
    QVERIFY(pane.Model()->flags(pane.Model()->index(0, 0)).testFlag(Qt::ItemIsDragEnabled));
    // Every cell of the selected rows, as the view hands them.
    std::unique_ptr<QMimeData> data(pane.Model()->mimeData(pane.ListView()->selectionModel()->selectedIndexes()));
    QVERIFY(data != nullptr);
    QString mailbox;
    std::vector<GString> ids;
    // Decode fills mailbox and ids and reports success; the mailbox is the source's Name().
    QVERIFY(mailboxdrop::Decode(data.get(), mailbox, ids));
    QCOMPARE(mailbox, QStringLiteral("Fake"));
    // Each selected row yields one id although every cell of it was passed, and the ids keep row
    // order.
    QCOMPARE(Ids(ids), QStringList({"a", "c"}));

    // Damaged data is refused whole.
    QByteArray good = data->data(QString::fromLatin1(mailboxdrop::kMimeType));
    QByteArray badMagic = good;
    // Changing the first byte breaks the leading number while the rest of the payload stays
    // intact.
    badMagic[0] = 'X';
    QByteArray hugeCount;
    {
      // Built by hand: a leading number, the name, then a count of 0x7FFFFFFF entries with no ids
      // after it, so the count far exceeds what the remaining bytes could hold.
      QDataStream out(&hugeCount, QIODevice::WriteOnly);
      out << quint32(0x4F52424D) << QStringLiteral("Fake") << quint32(0x7FFFFFFF);
    }
    const struct {
      const char* what;
      QByteArray bytes;
    } damaged[] = {
        {"cut short", good.left(good.size() - 1)},
        {"another magic", badMagic},
        {"a count the bytes cannot hold", hugeCount},
        {"nothing", QByteArray()},
    };
    // ids still holds a and c from the good decode above, so the second check proves Decode
    // empties it on every failure.
    for (const auto& d : damaged) {
      std::unique_ptr<QMimeData> raw(Raw(d.bytes));
      QVERIFY2(!mailboxdrop::Decode(raw.get(), mailbox, ids), d.what);
      QVERIFY2(ids.empty(), d.what);
    }
  }

  void aDropOnAMailboxCopiesAndShiftMoves() {
    QTreeWidget tree;
    for (const char* name : {"Inbox", "Work", "Sent", "News"}) new QTreeWidgetItem(&tree, {QString::fromLatin1(name)});
    tree.resize(300, 300);
    tree.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tree));
    struct Call {
      QString from;
      QStringList ids;
      QString to;
      bool move;
    };
    std::vector<Call> calls;
    // Three callbacks: the first maps a viewport point to the name of the item under it, empty
    // where there is none; the second allows a drop only into a different mailbox other than News;
    // the third records each accepted drop.
    new MailboxDropTarget(
        &tree,
        [&](const QPoint& p) {
          QTreeWidgetItem* item = tree.itemAt(p);
          return item != nullptr ? item->text(0) : QString();
        },
        [](const QString& from, const QString& to) { return to != from && to != QLatin1String("News"); },
        [&](const QString& from, const std::vector<GString>& ids, const QString& to, bool move) {
          calls.push_back({from, Ids(ids), to, move});
        });
    auto at = [&](const char* name) {
      // The centre of an item's row rectangle, in the viewport coordinates that DropAt sends
      // events to.
      return tree.visualItemRect(tree.findItems(QString::fromLatin1(name), Qt::MatchExactly).first()).center();
    };
    // This point lies below the four rows, where itemAt finds no item and the name callback
    // returns an empty string.
    const QPoint below(10, 290);
    const struct {
      const char* what;
      QPoint point;
      bool ours;
      Qt::KeyboardModifiers keys;
      const char* wantTo;  // "" when the drop is refused
      bool wantMove;
    } cases[] = {
        {"on another mailbox", at("Work"), true, Qt::NoModifier, "Work", false},
        {"with Shift", at("Sent"), true, Qt::ShiftModifier, "Sent", true},
        {"on the mailbox itself", at("Inbox"), true, Qt::NoModifier, "", false},
        {"on a mailbox that takes none", at("News"), true, Qt::NoModifier, "", false},
        {"below the mailboxes", below, true, Qt::NoModifier, "", false},
        {"text from elsewhere", at("Work"), false, Qt::NoModifier, "", false},
    };
    for (const auto& c : cases) {
      calls.clear();
      // Foreign data carries only text and no drop format, so it must be refused even over a
      // mailbox that would accept ours.
      std::unique_ptr<QMimeData> data(c.ours ? mailboxdrop::Encode("Inbox", G({"7", "9"})) : new QMimeData);
      if (!c.ours) data->setText(QStringLiteral("7,9"));
      const auto [moveAccepted, dropAccepted] = DropAt(&tree, c.point, data.get(), c.keys);
      // An empty wantTo means the move and the drop must both be refused and nothing recorded.
      const bool wanted = *c.wantTo != 0;
      QVERIFY2(moveAccepted == wanted, c.what);
      QVERIFY2(dropAccepted == wanted, c.what);
      QCOMPARE(calls.size(), size_t{wanted ? 1u : 0u});
      if (!wanted) continue;
      QCOMPARE(calls[0].from, QStringLiteral("Inbox"));
      QCOMPARE(calls[0].ids, QStringList({"7", "9"}));
      QCOMPARE(calls[0].to, QString::fromLatin1(c.wantTo));
      QVERIFY2(calls[0].move == c.wantMove, c.what);
    }
  }

  // On the real window and engine: a drop on a tree mailbox goes to the
  // open source of the dragged messages, which asks the engine and shows
  // the outcome in the status line.
  void theMainWindowSendsADropThroughTheEngine() {
    dlgtest::Folder f;
    QVERIFY(f.Loaded());
    GWinApp app;
    // A real engine on the test folder's profile; Start must succeed before the window is built on
    // it.
    CheckingEngine engine(app, f.Profile(), GString(f.Path().c_str()), nullptr, nullptr);
    GString error;
    QVERIFY(engine.Start(error));
    engine.SetAutomatic(false);
    MainWindow window(&app, f.Profile(), engine);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // A mailbox's targets omit the mailbox itself: Work is missing from its own list, and Inbox
    // Anna from both.
    QCOMPARE(window.TransferTargets("Inbox Anna"), QStringList({"Work", "Sent", "Outbox", "Drafts"}));
    QCOMPARE(window.TransferTargets("Work"), QStringList({"Sent", "Outbox", "Drafts"}));
    QTreeWidgetItem* work = window.MailboxItem("Work");
    QVERIFY(work != nullptr);
    QTreeWidget* tree = work->treeWidget();
    const QPoint onWork = tree->visualItemRect(work).center();

    // From a mailbox that is not open: the status line says to open it.
    {
      std::unique_ptr<QMimeData> data(mailboxdrop::Encode("Inbox Anna", G({"1", "2"})));
      // The drop's acceptance is not checked here; the status line must name the mailbox that has
      // to be opened first.
      DropAt(tree, onWork, data.get(), Qt::NoModifier);
      QVERIFY2(window.StatusLine().contains(QStringLiteral("Inbox Anna")), qPrintable(window.StatusLine()));
    }

    QVERIFY(window.OpenMailbox("Inbox Anna"));
    EngineMailboxSource* source = window.OpenSource("Inbox Anna");
    QVERIFY(source != nullptr);
    // The spies are attached before the drop so that signals emitted during it are caught.
    QSignalSpy started(source, &MailboxSource::transferStarted);
    QSignalSpy done(source, &MailboxSource::transferDone);
    std::unique_ptr<QMimeData> data(mailboxdrop::Encode("Inbox Anna", G({"1", "2"})));
    const auto [moveAccepted, dropAccepted] = DropAt(tree, onWork, data.get(), Qt::ShiftModifier);
    QVERIFY(moveAccepted && dropAccepted);
    // transferStarted arrives during the drop with the target, true because Shift moves, and the
    // id count, 2.
    QCOMPARE(started.size(), 1);
    QCOMPARE(started[0][0].toString(), QStringLiteral("Work"));
    QCOMPARE(started[0][1].toBool(), true);
    QCOMPARE(started[0][2].toInt(), 2);
    // transferDone may already have arrived, hence the size check before waiting up to 20 s for
    // the engine's answer.
    QVERIFY(done.size() > 0 || done.wait(20000));
    QCOMPARE(done[0][0].toString(), QStringLiteral("Work"));
    // Messages "1" and "2" are in no index: whatever the engine answers is
    // shown, naming the target.
    QVERIFY2(window.StatusLine().contains(QStringLiteral("Work")), qPrintable(window.StatusLine()));
    // When the fourth argument of transferDone is a non-empty text, the status line must include
    // it as well.
    if (!done[0][3].toString().isEmpty()) {
      QVERIFY2(window.StatusLine().contains(done[0][3].toString()), qPrintable(window.StatusLine()));
    }
    dlgtest::Screenshot(&window, "main-window-transfer");
  }
};

QTEST_MAIN(MessageTransferGuiTest)
#include "MessageTransferGuiTest.moc"
