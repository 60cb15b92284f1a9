// MessageListModel: the rows of one mailbox snapshot as a table (marks, label,
// date, sender, subject, size, cache level). The snapshot is shared, never
// copied; the model keeps only a view order over it, so 10,000 rows cost a
// few vectors of integers. Cells are formatted when a view asks for them,
// which it does only for the rows on screen.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ui/MailboxSource.h"

// A "#id#Italian" text translated through the process's language table.
QString TranslatedText(const char* text);

class MessageListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kMark, kLabel, kDate, kFrom, kSubject, kSize, kCache, kColumnCount };
  // The row's id (QByteArray) for any column.
  static constexpr int kIdRole = Qt::UserRole + 1;

  // A label as the list shows it.
  struct LabelStyle {
    QColor colour;
    QString text;
    int32_t priority = 0;
  };

  explicit MessageListModel(QObject* parent = nullptr);
  ~MessageListModel() override;

  // Shows a new snapshot (null counts as empty), sorted as before. Resets the
  // model: callers keep their selection by id (RowOf).
  void SetRows(std::shared_ptr<const std::vector<MessageRow>> rows);
  const std::shared_ptr<const std::vector<MessageRow>>& Rows() const { return rows_; }

  // The row shown at view position row (null when out of range).
  const MessageRow* RowAt(int row) const;
  // The view position of the row with id, -1 when none.
  int RowOf(const GString& id) const;

  int SortColumn() const { return sortColumn_; }
  Qt::SortOrder SortOrder() const { return sortOrder_; }

  // Labels are always the defaults: their colours and texts by key. An
  // unknown key gets a neutral grey.
  LabelStyle StyleOfLabel(const GString& key) const;
  // The defaults' keys in their order (for menus).
  const std::vector<GString>& LabelKeys() const { return labelKeys_; }

  // How a date and a size read in the list.
  static QString DateText(const platform::SystemTime& date);
  static QString SizeText(int32_t size);
  static QString CacheLevelText(int32_t level);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  // Stable: rows with equal keys keep their arrival order in both
  // directions. Dates sort as dates, sizes and cache levels as numbers,
  // senders and subjects ignoring case (subjects also their "Re:").
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

  // Dragging rows out: the data names the mailbox (SetMailboxName) and the
  // rows' ids, for a drop on another mailbox.
  void SetMailboxName(const QString& name) { mailboxName_ = name; }
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  Qt::DropActions supportedDragActions() const override;

 private:
  void Reorder();
  void RebuildPositions();

  std::shared_ptr<const std::vector<MessageRow>> rows_;
  std::vector<int> order_;     // view position -> snapshot index
  std::vector<int> position_;  // snapshot index -> view position
  // Keys point into the snapshot, which lives as long as rows_.
  std::unordered_map<std::string_view, int> byId_;
  QString mailboxName_;
  int sortColumn_ = kDate;
  Qt::SortOrder sortOrder_ = Qt::DescendingOrder;

  std::vector<GString> labelKeys_;
  std::vector<LabelStyle> labelStyles_;
  QFont boldFont_;
  QIcon newIcon_, unreadIcon_;
  QIcon cacheIcons_[5];
  std::unordered_map<std::string, QIcon> labelIcons_;
};
