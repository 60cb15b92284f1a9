// The message list's table model: its cells, and sorting by every column
// (dates as dates, sizes as numbers, stable), on a few rows and on 10,000.
#include <QElapsedTimer>
#include <QFont>
#include <QIcon>
#include <QtTest>

#include "MessageListTestHelpers.h"
#include "ui/MessageListModel.h"

namespace {

using Column = MessageListModel::Column;

// Five rows whose keys disagree between columns; a and c share a date, a and
// d a size, b and d a subject once "Re:" and case are set aside.
std::vector<MessageRow> FiveRows() {
  // Sizes are chosen for the size cells: b's 9 bytes round up to 1 KB, and e's 4823000 bytes are
  // 4.6 MB; d's date arguments are all 0.
  std::vector<MessageRow> rows;
  rows.push_back(FakeListRow("a", "bob", "Re: beta", 100, 2024, 1, 2, 10, 0));
  rows.back().read = 1;
  rows.back().cacheLevel = 30;
  rows.push_back(FakeListRow("b", "Anna", "alpha", 9, 2023, 12, 25, 9, 0));
  rows.back().mark = 1;
  rows.back().label = "Important 3";
  rows.back().cacheLevel = 5;
  rows.push_back(FakeListRow("c", "carla", "Gamma", 10, 2024, 1, 2, 10, 0));
  rows.back().label = "Important 1";
  rows.back().cacheLevel = 20;
  rows.push_back(FakeListRow("d", "anna", "RE: Alpha", 100, 0, 0, 0, 0, 0));
  rows.back().read = 1;
  rows.back().cacheLevel = 10;
  rows.push_back(FakeListRow("e", "Zoe", "delta", 4823000, 2023, 12, 25, 8, 59));
  rows.back().read = 1;
  rows.back().label = "Unknown";
  rows.back().cacheLevel = 30;
  return rows;
}

// Joins the one-letter ids in display order, so a whole order is compared as one string such as
// "adecb".
QString IdsInViewOrder(const MessageListModel& model) {
  QString ids;
  for (int row = 0; row < model.rowCount(); ++row) ids += QString::fromUtf8(model.RowAt(row)->id.Buffer());
  return ids;
}

// Finds the row by id, so a cell is read the same way whatever the current sort order.
QVariant Cell(const MessageListModel& model, const char* id, int column, int role = Qt::DisplayRole) {
  return model.data(model.index(model.RowOf(id), column), role);
}

}  // namespace

class MessageListModelGuiTest : public QObject {
  Q_OBJECT

 private slots:
  void cellsShowTheRow() {
    MessageListModel model;
    model.SetRows(std::make_shared<const std::vector<MessageRow>>(FiveRows()));
    QCOMPARE(model.rowCount(), 5);
    QCOMPARE(model.columnCount(), int(MessageListModel::kColumnCount));
    QCOMPARE(Cell(model, "c", MessageListModel::kFrom).toString(), QStringLiteral("carla"));
    QCOMPARE(Cell(model, "a", MessageListModel::kSubject).toString(), QStringLiteral("Re: beta"));
    // Sizes in KB rounded up, then MB.
    QCOMPARE(Cell(model, "b", MessageListModel::kSize).toString(), QStringLiteral("1 KB"));
    // 4823000 / 1048576 is about 4.599, shown with one decimal in the current locale.
    QCOMPARE(Cell(model, "e", MessageListModel::kSize).toString(), QLocale().toString(4.6, 'f', 1) + " MB");
    QVERIFY(!Cell(model, "a", MessageListModel::kDate).toString().isEmpty());
    QVERIFY(Cell(model, "d", MessageListModel::kDate).toString().isEmpty());  // no readable date
    // Unread rows are bold; new and unread rows carry a mark, read ones none.
    QVERIFY(Cell(model, "c", MessageListModel::kSubject, Qt::FontRole).value<QFont>().bold());
    // A read row returns no font at all rather than a font that is not bold.
    QVERIFY(!Cell(model, "a", MessageListModel::kSubject, Qt::FontRole).isValid());
    QVERIFY(Cell(model, "b", MessageListModel::kMark, Qt::DecorationRole).isValid());
    QVERIFY(Cell(model, "c", MessageListModel::kMark, Qt::DecorationRole).isValid());
    QVERIFY(!Cell(model, "a", MessageListModel::kMark, Qt::DecorationRole).isValid());
    QCOMPARE(Cell(model, "b", MessageListModel::kMark, Qt::ToolTipRole).toString(), QStringLiteral("Nuovo"));
    QCOMPARE(Cell(model, "c", MessageListModel::kMark, Qt::ToolTipRole).toString(), QStringLiteral("Da leggere"));
    // Labels: the default label's colour on the text, a swatch, its name;
    // an unknown label still gets a (neutral) swatch.
    QCOMPARE(Cell(model, "c", MessageListModel::kSubject, Qt::ForegroundRole).value<QColor>(), QColor(0xDC, 0, 0));
    QVERIFY(Cell(model, "c", MessageListModel::kLabel, Qt::DecorationRole).isValid());
    QVERIFY(Cell(model, "e", MessageListModel::kLabel, Qt::DecorationRole).isValid());
    QVERIFY(!Cell(model, "a", MessageListModel::kLabel, Qt::DecorationRole).isValid());
    QCOMPARE(Cell(model, "b", MessageListModel::kLabel, Qt::ToolTipRole).toString(),
             QStringLiteral("Importante 3 (colore verde)"));
    QCOMPARE(Cell(model, "b", MessageListModel::kCache, Qt::ToolTipRole).toString(), QStringLiteral("Solo in elenco"));
    QCOMPARE(Cell(model, "a", MessageListModel::kCache, Qt::ToolTipRole).toString(),
             QStringLiteral("Messaggio completo in cache"));
    QCOMPARE(Cell(model, "d", MessageListModel::kFrom, MessageListModel::kIdRole).toByteArray(), QByteArray("d"));
    QCOMPARE(model.headerData(MessageListModel::kFrom, Qt::Horizontal).toString(), QStringLiteral("Mittente"));
  }

  // Each expected string is the ids in view order, for example by size ascending: b (9), c (10),
  // then a and d (100, a first as it arrived), then e.
  void sortsByEachColumn_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("ascending");
    QTest::addColumn<QString>("descending");
    // Ties keep arrival order in both directions.
    QTest::newRow("marks: read, unread, new") << int(MessageListModel::kMark) << "adecb" << "bcade";
    QTest::newRow("labels by priority") << int(MessageListModel::kLabel) << "adebc" << "cbead";
    // Ascending: d has no date and comes first, then e (8:59) and b (9:00) on the same day, then a
    // and c, which share a date and keep arrival order.
    QTest::newRow("dates as dates") << int(MessageListModel::kDate) << "debac" << "acbed";
    QTest::newRow("senders ignoring case") << int(MessageListModel::kFrom) << "bdace" << "ecabd";
    QTest::newRow("subjects without Re:") << int(MessageListModel::kSubject) << "bdaec" << "ceabd";
    // In the descending order, a still comes before d, which shows that ties are not reversed.
    QTest::newRow("sizes as numbers") << int(MessageListModel::kSize) << "bcade" << "eadcb";
    QTest::newRow("cache levels") << int(MessageListModel::kCache) << "bdcae" << "aecdb";
  }

  void sortsByEachColumn() {
    QFETCH(int, column);
    QFETCH(QString, ascending);
    QFETCH(QString, descending);
    MessageListModel model;
    model.SetRows(std::make_shared<const std::vector<MessageRow>>(FiveRows()));
    model.sort(column, Qt::AscendingOrder);
    QCOMPARE(IdsInViewOrder(model), ascending);
    model.sort(column, Qt::DescendingOrder);
    QCOMPARE(IdsInViewOrder(model), descending);
    // A new snapshot comes sorted the same way.
    model.SetRows(std::make_shared<const std::vector<MessageRow>>(FiveRows()));
    // The model keeps the last column and direction, so the new snapshot comes out descending
    // without another sort call.
    QCOMPARE(IdsInViewOrder(model), descending);
    // RowOf and RowAt must stay inverse to each other after a sort.
    for (int row = 0; row < 5; ++row) QCOMPARE(model.RowOf(model.RowAt(row)->id), row);
  }

  void sortKeepsPersistentIndexes() {
    MessageListModel model;
    model.SetRows(std::make_shared<const std::vector<MessageRow>>(FiveRows()));
    model.sort(MessageListModel::kFrom, Qt::AscendingOrder);
    // The persistent index must follow c's row through the second sort.
    QPersistentModelIndex held(model.index(model.RowOf("c"), MessageListModel::kSubject));
    model.sort(MessageListModel::kSize, Qt::DescendingOrder);
    QCOMPARE(held.row(), model.RowOf("c"));
    QCOMPARE(held.data(MessageListModel::kIdRole).toByteArray(), QByteArray("c"));
  }

  // Times are only logged, never asserted; the checks are the row count, lookup by id and the
  // orders by size and date.
  void tenThousandRows() {
    MessageListModel model;
    auto rows = std::make_shared<const std::vector<MessageRow>>(ManyFakeListRows(10000));
    QElapsedTimer timer;
    timer.start();
    model.SetRows(rows);
    const qint64 load = timer.elapsed();
    QCOMPARE(model.rowCount(), 10000);
    // Lookup by id works on the 10,000-row set without a sort.
    QCOMPARE(model.RowAt(model.RowOf("m9999"))->id, GString("m9999"));
    for (int column = 0; column < MessageListModel::kColumnCount; ++column) {
      timer.restart();
      model.sort(column, Qt::AscendingOrder);
      qInfo("10,000 rows: load %lld ms, sort by column %d %lld ms", load, column, timer.elapsed());
      QCOMPARE(model.rowCount(), 10000);
    }
    model.sort(MessageListModel::kSize, Qt::AscendingOrder);
    // Non-decreasing, because equal sizes may sit next to each other.
    for (int row = 1; row < 10000; ++row) QVERIFY(model.RowAt(row - 1)->size <= model.RowAt(row)->size);
    model.sort(MessageListModel::kDate, Qt::DescendingOrder);
    for (int row = 1; row < 10000; ++row) {
      const platform::SystemTime& a = model.RowAt(row - 1)->date;
      const platform::SystemTime& b = model.RowAt(row)->date;
      // Dates are compared down to the minute; seconds are not part of the key.
      const auto key = [](const platform::SystemTime& t) {
        return std::tuple(t.year, t.month, t.day, t.hour, t.minute);
      };
      QVERIFY(key(a) >= key(b));
    }
  }
};

QTEST_MAIN(MessageListModelGuiTest)
#include "MessageListModelGuiTest.moc"
