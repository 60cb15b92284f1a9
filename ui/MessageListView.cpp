/*
 * Sets up a QTableView as a read-only message table that selects whole rows, and changes how it
 * handles keys. moveCursor sends Home and End to the first and last rows of the current column and
 * keeps Left and Right on the current cell. keyPressEvent turns Enter into openRequested and
 * Delete into deleteRequested, with Shift choosing the server. Every other action and key goes on
 * to QTableView.
 */
#include "ui/MessageListView.h"

#include <QHeaderView>
#include <QKeyEvent>

MessageListView::MessageListView(QWidget* parent) : QTableView(parent) {
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(false);
  setWordWrap(false);
  setAlternatingRowColors(true);
  setTextElideMode(Qt::ElideRight);
  setTabKeyNavigation(false);
  setContextMenuPolicy(Qt::CustomContextMenu);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  // Scroll values are rows: a new snapshot puts the same message on top.
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  verticalHeader()->hide();
  // Fixed row heights: the view never measures rows, so 10,000 cost nothing.
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Row height is the font height plus 8 pixels of padding; for example, a 16-pixel font gives
  // 24-pixel rows.
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setSortIndicatorShown(true);
  horizontalHeader()->setSectionsMovable(true);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

QModelIndex MessageListView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  const QModelIndex current = currentIndex();
  const int rows = model() != nullptr ? model()->rowCount() : 0;
  // With no current index, the column is the one shown leftmost. It is found through the header's
  // visual-to-logical mapping because the sections can be moved.
  const int column = current.isValid() ? current.column() : horizontalHeader()->logicalIndex(0);
  switch (action) {
    case MoveHome:
      // On an empty model Home and End return an invalid index, so the cursor stays where it is.
      return rows > 0 ? model()->index(0, column) : QModelIndex();
    case MoveEnd:
      return rows > 0 ? model()->index(rows - 1, column) : QModelIndex();
    case MoveLeft:
    case MoveRight:
      // Whole rows are selected: sideways moves change nothing.
      return current;
    default:
      return QTableView::moveCursor(action, modifiers);
  }
}

void MessageListView::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Enter is accepted even with no current row and is not passed on to QTableView. The signal
      // carries no index, so receivers read the current one themselves.
      if (currentIndex().isValid()) emit openRequested();
      event->accept();
      return;
    case Qt::Key_Delete:
      if (selectionModel() != nullptr && selectionModel()->hasSelection()) {
        // Holding Shift asks for deletion at the server. Delete with nothing selected is swallowed
        // without a signal.
        emit deleteRequested((event->modifiers() & Qt::ShiftModifier) != 0);
      }
      event->accept();
      return;
    default:
      QTableView::keyPressEvent(event);
  }
}
