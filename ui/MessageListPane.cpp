/*
 * Shows the message list above a preview pane for one MailboxSource and turns user actions into
 * requests on that source. Each rowsChanged reloads the model and restores selection, current row
 * and scroll position by message id, because SetRows resets the model. A change of current row
 * starts a short timer; when it fires the source is asked for a preview. previewReady serves any
 * pending open request, then shows the answer only if it is still for the previewed message, and
 * marks that message read. Marking, labelling, deleting and transferring all act on the ids from
 * SelectedIds.
 */
#include "ui/MessageListPane.h"

#include <QHeaderView>
#include <QItemSelection>
#include <QMenu>
#include <QMessageBox>
#include <QScrollBar>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "foundation/GBabele.h"
#include "ui/MailboxPicker.h"
#include "ui/MailboxSource.h"
#include "ui/MessageListModel.h"
#include "ui/MessageListView.h"
#include "ui/PreviewPane.h"

namespace {

constexpr const char* kTextCopyTo = "#150505#Copia in...";
constexpr const char* kTextMoveTo = "#150510#Sposta in...";
constexpr const char* kTextCopyToTitle = "#150540#Copia in";
constexpr const char* kTextMoveToTitle = "#150545#Sposta in";

// Puts the count into the translated pattern with GString::Format and turns CRLF line ends into LF
// for the message box.
QString FormatCount(const char* text, int count) {
  const GString pattern = GBabele::TranslateText(text);
  QString out = QString::fromUtf8(GString::Format(pattern.Buffer(), static_cast<int32_t>(count)).Buffer());
  out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return out;
}

}  // namespace

MessageListPane::MessageListPane(MailboxSource& source, QWidget* parent) : QWidget(parent), source_(source) {
  model_ = new MessageListModel(this);
  view_ = new MessageListView(this);
  view_->setObjectName(QStringLiteral("messageList"));
  view_->setModel(model_);
  // Rows are dragged onto a mailbox of the main window (copy; Shift moves).
  model_->SetMailboxName(source.Name());
  view_->setDragEnabled(true);
  view_->setDragDropMode(QAbstractItemView::DragOnly);
  view_->setDefaultDropAction(Qt::CopyAction);
  preview_ = new PreviewPane(this);

  QHeaderView* header = view_->horizontalHeader();
  header->setMinimumSectionSize(20);
  // Mark, label and cache show only icons, so they get one fixed narrow width.
  const int iconColumn = 26;
  for (int column : {MessageListModel::kMark, MessageListModel::kLabel, MessageListModel::kCache}) {
    header->setSectionResizeMode(column, QHeaderView::Fixed);
    header->resizeSection(column, iconColumn);
  }
  const QFontMetrics metrics = view_->fontMetrics();
  // Wide enough for the locale's longest short date (bold: unread rows).
  platform::SystemTime sample;
  // A December date at 23:59 has two-digit month, day and hour. The year 2000 is never today, so
  // DateText includes the date part and the column fits both.
  sample.year = 2000;
  sample.month = 12;
  sample.day = 28;
  sample.hour = 23;
  sample.minute = 59;
  QFont bold = view_->font();
  bold.setBold(true);
  const QFontMetrics boldMetrics(bold);
  header->resizeSection(MessageListModel::kDate,
                        boldMetrics.horizontalAdvance(MessageListModel::DateText(sample)) + 16);
  // The sender column fits 28 widths of 'x'; the subject column stretches to take what remains.
  header->resizeSection(MessageListModel::kFrom, metrics.horizontalAdvance(QLatin1Char('x')) * 28);
  const QString sizeTitle = model_->headerData(MessageListModel::kSize, Qt::Horizontal).toString();
  // The size column takes the wider of a bold three-digit KB value and its translated title, plus
  // padding.
  header->resizeSection(MessageListModel::kSize,
                        std::max(boldMetrics.horizontalAdvance(QStringLiteral("000 KB")),
                                 header->fontMetrics().horizontalAdvance(sizeTitle)) + 28);
  header->setSectionResizeMode(MessageListModel::kSubject, QHeaderView::Stretch);
  // The indicator starts at the model's own column and order, so it matches the order the model
  // already applies.
  header->setSortIndicator(model_->SortColumn(), model_->SortOrder());
  view_->setSortingEnabled(true);

  splitter_ = new QSplitter(Qt::Vertical, this);
  splitter_->addWidget(view_);
  splitter_->addWidget(preview_);
  splitter_->setStretchFactor(0, 1);
  splitter_->setStretchFactor(1, 1);
  splitter_->setChildrenCollapsible(false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(splitter_);

  previewTimer_ = new QTimer(this);
  // Single-shot timer that spreads out preview requests: each change of current row restarts it,
  // so only a row left current for the whole interval is requested.
  previewTimer_->setSingleShot(true);
  previewTimer_->setInterval(150);
  connect(previewTimer_, &QTimer::timeout, this, &MessageListPane::RequestCurrentPreview);

  connect(view_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          &MessageListPane::OnCurrentChanged);
  connect(view_, &MessageListView::openRequested, this, &MessageListPane::OpenCurrent);
  connect(view_, &QAbstractItemView::doubleClicked, this, &MessageListPane::OpenCurrent);
  connect(view_, &MessageListView::deleteRequested, this, [this](bool atServer) { DeleteSelected(atServer); });
  connect(view_, &QWidget::customContextMenuRequested, this, &MessageListPane::ShowContextMenu);
  connect(&source_, &MailboxSource::rowsChanged, this, &MessageListPane::OnRowsChanged);
  connect(&source_, &MailboxSource::previewReady, this, &MessageListPane::OnPreviewReady);

  // Default confirmation and mailbox picker. DeleteSelected and TransferSelected call these
  // function objects and treat a missing one as a refusal.
  confirm_ = [this](const QString& question) {
    return QMessageBox::question(this, source_.Name(), question, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
  };
  pick_ = [this](const QStringList& names, bool move) {
    return PickMailbox(this, TranslatedText(move ? kTextMoveToTitle : kTextCopyToTitle), names);
  };
  // Loads the source's current rows at once, so the list is filled before any rowsChanged.
  OnRowsChanged();
}

MessageListPane::~MessageListPane() = default;

QAbstractItemView* MessageListPane::ListView() const { return view_; }

// Negative delays become 0, which OnCurrentChanged treats as a request sent at once.
void MessageListPane::SetPreviewDelay(int milliseconds) { previewTimer_->setInterval(std::max(0, milliseconds)); }

GString MessageListPane::CurrentId() const {
  const MessageRow* row = model_->RowAt(view_->currentIndex().row());
  return row != nullptr ? row->id : GString();
}

std::vector<GString> MessageListPane::SelectedIds() const {
  // Straight from the ranges: selectedRows() tests every row against every
  // range, slow for thousands of scattered rows.
  const int count = model_->rowCount();
  // One flag per view row, then one pass in view order, so ids come back in list order and without
  // duplicates, however the ranges overlap.
  std::vector<char> selected(static_cast<size_t>(count), 0);
  for (const QItemSelectionRange& range : view_->selectionModel()->selection()) {
    for (int row = std::max(0, range.top()); row <= range.bottom() && row < count; ++row) {
      selected[static_cast<size_t>(row)] = 1;
    }
  }
  std::vector<GString> ids;
  for (int row = 0; row < count; ++row) {
    if (selected[static_cast<size_t>(row)] != 0) ids.push_back(model_->RowAt(row)->id);
  }
  return ids;
}

void MessageListPane::SelectIds(const std::vector<GString>& ids, const GString& current) {
  // Ids no longer in the model are dropped. Sorting lets neighbours merge: rows {3, 4, 5, 9}
  // become the ranges 3-5 and 9-9, and the test rows[j] + 1 also absorbs duplicates. The current
  // index is set with NoUpdate so it leaves the selection alone, which ClearAndSelect then
  // replaces as a whole.
  std::vector<int> rows;
  rows.reserve(ids.size());
  for (const GString& id : ids) {
    const int row = model_->RowOf(id);
    if (row >= 0) rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end());
  // Runs of neighbouring rows become one range: a selection of 10,000 rows
  // in list order is a single range.
  QItemSelection selection;
  const int lastColumn = MessageListModel::kColumnCount - 1;
  for (size_t i = 0; i < rows.size();) {
    size_t j = i;
    while (j + 1 < rows.size() && rows[j + 1] <= rows[j] + 1) ++j;
    selection.select(model_->index(rows[i], 0), model_->index(rows[j], lastColumn));
    i = j + 1;
  }
  QItemSelectionModel* selectionModel = view_->selectionModel();
  const int currentRow = current.IsEmpty() ? -1 : model_->RowOf(current);
  const int column = std::max(0, view_->currentIndex().column());
  selectionModel->setCurrentIndex(currentRow >= 0 ? model_->index(currentRow, column) : QModelIndex(),
                                  QItemSelectionModel::NoUpdate);
  selectionModel->select(selection, QItemSelectionModel::ClearAndSelect);
}

void MessageListPane::OnRowsChanged() {
  // Selection, current row and top row are captured by id before SetRows resets the model, since
  // row numbers mean nothing afterwards. restoring_ keeps OnCurrentChanged from reacting to the
  // reset and the reselection; the preview is settled once at the end.
  const std::vector<GString> selected = SelectedIds();
  const GString current = CurrentId();
  // The first message on screen stays where it was when it still exists,
  // unless the list is at its top: it stays there, so that new mail sorted
  // above the first row is seen.
  const bool atTop = view_->verticalScrollBar()->value() == 0;
  const int top = view_->rowAt(0);
  const MessageRow* topRow = model_->RowAt(top);
  const GString topId = topRow != nullptr ? topRow->id : GString();

  restoring_ = true;
  model_->SetRows(source_.Rows());
  SelectIds(selected, current);
  restoring_ = false;

  const int newTop = topId.IsEmpty() ? -1 : model_->RowOf(topId);
  // The scroll bar value is set to the top message's new row number, or kept at 0 when the list
  // was at its top.
  if (atTop) {
    view_->verticalScrollBar()->setValue(0);
  } else if (newTop >= 0) {
    view_->verticalScrollBar()->setValue(newTop);
  }
  // The message shown below may be gone from the mailbox.
  if (!previewId_.IsEmpty() && model_->RowOf(previewId_) < 0) {
    // The preview is dropped only when its message has left the mailbox. A message that just moved
    // keeps its preview, and a different current row is handled as a normal change.
    previewId_ = GString();
    previewTimer_->stop();
    preview_->Clear();
  } else if (CurrentId() != previewId_) {
    OnCurrentChanged();
  }
}

// Nothing happens when the current message is already the previewed one, so a reload does not
// fetch it again. Otherwise the pending state shows at once and the request waits for the timer,
// or goes out directly with a zero delay; a missing row clears the preview.
void MessageListPane::OnCurrentChanged() {
  if (restoring_) return;
  const GString id = CurrentId();
  if (id == previewId_) return;
  previewId_ = id;
  previewTimer_->stop();
  const MessageRow* row = model_->RowAt(model_->RowOf(id));
  if (row == nullptr) {
    preview_->Clear();
    return;
  }
  preview_->ShowPending(*row);
  if (previewTimer_->interval() == 0) {
    RequestCurrentPreview();
  } else {
    previewTimer_->start();
  }
}

void MessageListPane::RequestCurrentPreview() {
  // Asks only for the id saved when the timer started; the answer comes back through previewReady.
  if (!previewId_.IsEmpty()) source_.RequestPreview(previewId_);
}

void MessageListPane::OpenCurrent() {
  const GString id = CurrentId();
  if (id.IsEmpty()) return;
  // Remembers the id so that OnPreviewReady emits openMessage when the source answers for it.
  openId_ = id;
  source_.RequestPreview(id);
}

void MessageListPane::OnPreviewReady(const GString& id, const QString& path, int lineLimit, bool complete,
                                     const QString& error) {
  // The open request is checked before the current-message test, so a message asked to open still
  // opens after the current row has moved. An empty path opens nothing.
  if (!openId_.IsEmpty() && id == openId_) {
    openId_ = GString();
    if (!path.isEmpty()) emit openMessage(path);
  }
  if (id != previewId_) return;  // an answer for a message no longer current
  previewTimer_->stop();
  if (path.isEmpty()) {
    preview_->ShowError(error.isEmpty() ? TranslatedText("#18685#Impossibile leggere il messaggio.") : error);
    return;
  }
  preview_->ShowMessage(path, lineLimit, complete);
  // Shown is read, as in any mail client.
  const MessageRow* row = model_->RowAt(model_->RowOf(id));
  // Only unread rows are marked, so showing an already read message sends nothing to the source.
  if (row != nullptr && row->read == 0) source_.MarkRead({id}, true);
}

void MessageListPane::MarkSelected(bool read) {
  const std::vector<GString> ids = SelectedIds();
  if (!ids.empty()) source_.MarkRead(ids, read);
}

void MessageListPane::LabelSelected(const GString& label) {
  const std::vector<GString> ids = SelectedIds();
  if (!ids.empty()) source_.SetLabel(ids, label);
}

bool MessageListPane::DeleteSelected(bool atServer) {
  const std::vector<GString> ids = SelectedIds();
  if (ids.empty()) return false;
  const int count = static_cast<int>(ids.size());
  const QString question =
      atServer ? FormatCount("#18745#Messaggi da eliminare dal server: {1}.\nNon potranno essere recuperati. Continuare?",
                             count)
               : FormatCount("#18740#Messaggi da eliminare: {1}.\nContinuare?", count);
  // One message deleted here stays at the server; anything more is asked.
  const bool ask = atServer || count > 1;
  // A missing confirm_ counts as No. True is returned only when the delete was sent to the source.
  if (ask && (!confirm_ || !confirm_(question))) return false;
  source_.Delete(ids, atServer);
  return true;
}

void MessageListPane::ShowContextMenu(const QPoint& position) {
  const QModelIndex index = view_->indexAt(position);
  // A right-click on a row outside the selection makes that row the whole selection, so the menu
  // acts on what was clicked; a click inside the selection keeps it.
  if (index.isValid() && !view_->selectionModel()->isRowSelected(index.row(), QModelIndex())) {
    view_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  // No menu without a selection, since every entry acts on selected rows.
  if (!view_->selectionModel()->hasSelection()) return;
  QMenu menu(this);
  FillContextMenu(menu);
  menu.exec(view_->viewport()->mapToGlobal(position));
}

void MessageListPane::FillContextMenu(QMenu& menu) {
  QAction* open = menu.addAction(TranslatedText("#18725#Apri"), this, &MessageListPane::OpenCurrent);
  open->setShortcut(QKeySequence(Qt::Key_Return));
  menu.setDefaultAction(open);
  menu.addSeparator();
  menu.addAction(TranslatedText("#72860#Segna già letto"), this, [this] { MarkSelected(true); });
  menu.addAction(TranslatedText("#72885#Segna da leggere"), this, [this] { MarkSelected(false); });
  QMenu* labels = menu.addMenu(TranslatedText("#72865#Assegna etichetta"));
  labels->addAction(TranslatedText("#18730#Nessuna etichetta"), this, [this] { LabelSelected(GString()); });
  labels->addSeparator();
  // One entry per default label, with a swatch of its colour; each action captures its key by
  // value.
  for (const GString& key : model_->LabelKeys()) {
    const MessageListModel::LabelStyle style = model_->StyleOfLabel(key);
    QPixmap swatch(12, 12);
    swatch.fill(style.colour);
    labels->addAction(QIcon(swatch), style.text, this, [this, key] { LabelSelected(key); });
  }
  // Copy and move appear only when targets_ is set and lists at least one mailbox.
  if (targets_ && !targets_().isEmpty()) {
    menu.addSeparator();
    menu.addAction(TranslatedText(kTextCopyTo), this, [this] { TransferSelected(false); })->setObjectName("CopyTo");
    menu.addAction(TranslatedText(kTextMoveTo), this, [this] { TransferSelected(true); })->setObjectName("MoveTo");
  }
  menu.addSeparator();
  QAction* local = menu.addAction(TranslatedText("#18735#Elimina"), this, [this] { DeleteSelected(false); });
  local->setShortcut(QKeySequence(Qt::Key_Delete));
  QAction* server =
      menu.addAction(TranslatedText("#36040#Elimina messaggi dal server"), this, [this] { DeleteSelected(true); });
  server->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Delete));
}

bool MessageListPane::TransferSelected(bool move) {
  if (SelectedIds().empty() || !targets_) return false;
  const QStringList names = targets_();
  if (names.isEmpty()) return false;
  // A missing picker or an empty answer from it stops the transfer.
  const QString target = pick_ ? pick_(names, move) : QString();
  if (target.isEmpty()) return false;
  return TransferSelectedTo(target, move);
}

bool MessageListPane::TransferSelectedTo(const QString& target, bool move) {
  const std::vector<GString> ids = SelectedIds();
  // An empty selection or target is refused, and so is the source mailbox itself, compared
  // ignoring case. The target name is passed to the source as UTF-8.
  if (ids.empty() || target.isEmpty() || target.compare(source_.Name(), Qt::CaseInsensitive) == 0) return false;
  source_.Transfer(ids, GString(target.toUtf8().constData()), move);
  return true;
}
