/*
 * Presents one shared mailbox snapshot as a sortable table without copying its rows. SetRows
 * indexes the snapshot by message id in byId_ and calls Reorder. Reorder fills order_ (view
 * position to snapshot index) by a stable sort on the current column, then fills position_, its
 * inverse. RowAt, RowOf and data all go through these two vectors. sort moves Qt's persistent
 * indexes through the same vectors, so selections follow their messages, while cells, tooltips and
 * icons are made from the row on each request.
 */
#include "ui/MessageListModel.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <cmath>
#include <set>

#include "config/ConfigLabel.h"
#include "foundation/GBabele.h"
#include "message/GInternetMessage.h"
#include "ui/MailboxDrop.h"

// Looks the tagged text up in the language table and converts the UTF-8 result; every visible
// string of the list and the pane goes through it.
QString TranslatedText(const char* text) { return QString::fromUtf8(GBabele::TranslateText(text).Buffer()); }

namespace {

QString FromUtf8(const GString& text) { return QString::fromUtf8(text.Buffer(), text.Length()); }

// 0x00BBGGRR as stored in the configuration.
QColor ColourOf(int32_t bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

bool IsValidDate(const platform::SystemTime& t) {
  return t.year > 0 && t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31;
}

// Orders dates field by field; an unreadable date is the oldest.
int64_t DateKey(const platform::SystemTime& t) {
  // Each field is multiplied in with a base just above its largest in-range value (13, 32, 24, 60,
  // 61, 1000), so comparing keys compares year, then month, and so on. For 2024-03-05: 2024*13+3 =
  // 26315, then 26315*32+5 = 842085, continuing down to milliseconds. An invalid date gives 0, so
  // it sorts first when ascending.
  if (!IsValidDate(t)) return 0;
  int64_t key = t.year;
  key = key * 13 + t.month;
  key = key * 32 + t.day;
  key = key * 24 + t.hour;
  key = key * 60 + t.minute;
  key = key * 61 + t.second;
  key = key * 1000 + t.milliseconds;
  return key;
}

// Unread rows rise above read ones, new ones above both.
int MarkKey(const MessageRow& row) { return row.mark == 1 ? 2 : (row.read == 0 ? 1 : 0); }

QIcon DotIcon(const QColor& fill) {
  QPixmap pixmap(12, 12);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(fill.darker(130), 1));
  painter.setBrush(fill);
  painter.drawEllipse(QRectF(2.5, 2.5, 7, 7));
  return QIcon(pixmap);
}

QIcon SwatchIcon(const QColor& fill) {
  QPixmap pixmap(12, 12);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(fill.darker(150), 1));
  painter.setBrush(fill);
  painter.drawRoundedRect(QRectF(1.5, 1.5, 9, 9), 2, 2);
  return QIcon(pixmap);
}

// Three bars, as many filled as the cache holds of the message.
QIcon CacheIcon(int filled) {
  // Bar n is 4+3n pixels high and stands on the bottom edge (y = 11 - height), so the three bars
  // rise from left to right: 4, 7 and 10 pixels.
  QPixmap pixmap(14, 12);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  const QColor on(70, 110, 160);
  const QColor off(200, 205, 212);
  for (int bar = 0; bar < 3; ++bar) {
    const int height = 4 + bar * 3;
    painter.fillRect(QRect(2 + bar * 4, 11 - height, 3, height), bar < filled ? on : off);
  }
  return QIcon(pixmap);
}

// Maps a cache level to a slot of cacheIcons_: 30 or more gives 4 (all three bars filled), 5 to 9
// gives 1 (no bar filled), and below 5 gives 0, for which data shows no icon.
int CacheIconIndex(int32_t level) {
  if (level >= 30) return 4;
  if (level >= 20) return 3;
  if (level >= 10) return 2;
  if (level >= 5) return 1;
  return 0;
}

}  // namespace

// Keeps label keys and styles in parallel vectors, so StyleOfLabel returns the style at the
// matching index. Every icon is drawn here once, so data only hands out cached values.
MessageListModel::MessageListModel(QObject* parent)
    : QAbstractTableModel(parent), rows_(std::make_shared<const std::vector<MessageRow>>()) {
  GPointerVector<ConfigLabel> labels;
  ConfigLabel::RebuildDefaults(labels);
  for (int32_t i = 0; i < labels.Count(); ++i) {
    const ConfigLabel* label = labels[i];
    labelKeys_.push_back(label->name);
    labelStyles_.push_back({ColourOf(label->colour1), TranslatedText(label->text.Buffer()), label->priority});
    labelIcons_.emplace(label->name.Buffer(), SwatchIcon(labelStyles_.back().colour));
  }
  // The empty-name entry is the grey fallback for labels that are not among the defaults; data and
  // headerData fetch it with at, so it has to exist.
  labelIcons_.emplace(std::string(), SwatchIcon(QColor(150, 150, 150)));
  boldFont_.setBold(true);
  newIcon_ = DotIcon(QColor(46, 160, 67));
  unreadIcon_ = DotIcon(QColor(42, 111, 219));
  // Slot i holds CacheIcon(i - 1): slot 1 has no bar filled and slot 4 all three. Slot 0 stays
  // empty because index 0 means no icon.
  for (int i = 1; i < 5; ++i) cacheIcons_[i] = CacheIcon(i - 1);
}

MessageListModel::~MessageListModel() = default;

// A null snapshot becomes an empty one, so rows_ can always be dereferenced. byId_ holds views
// into the ids of the new snapshot, so it is rebuilt once rows_ owns it; for duplicate ids emplace
// keeps the first index. Reorder runs before endResetModel, so the view first sees the rows
// already sorted.
void MessageListModel::SetRows(std::shared_ptr<const std::vector<MessageRow>> rows) {
  beginResetModel();
  rows_ = rows ? std::move(rows) : std::make_shared<const std::vector<MessageRow>>();
  byId_.clear();
  byId_.reserve(rows_->size());
  for (size_t i = 0; i < rows_->size(); ++i) {
    const GString& id = (*rows_)[i].id;
    byId_.emplace(std::string_view(id.Buffer(), static_cast<size_t>(id.Length())), static_cast<int>(i));
  }
  Reorder();
  endResetModel();
}

// Out-of-range positions, including the -1 that RowOf gives, return null; callers use this as
// their not-found test.
const MessageRow* MessageListModel::RowAt(int row) const {
  if (row < 0 || row >= static_cast<int>(order_.size())) return nullptr;
  return &(*rows_)[static_cast<size_t>(order_[static_cast<size_t>(row)])];
}

// Finds the snapshot index by id, then its view position through position_.
int MessageListModel::RowOf(const GString& id) const {
  auto it = byId_.find(std::string_view(id.Buffer(), static_cast<size_t>(id.Length())));
  if (it == byId_.end()) return -1;
  return position_[static_cast<size_t>(it->second)];
}

// Linear scan over the default labels. An unknown key keeps its own text, with grey colour and
// priority 0.
MessageListModel::LabelStyle MessageListModel::StyleOfLabel(const GString& key) const {
  for (size_t i = 0; i < labelKeys_.size(); ++i) {
    if (labelKeys_[i] == key) return labelStyles_[i];
  }
  return {QColor(150, 150, 150), FromUtf8(key), 0};
}

// Dates that QDate cannot hold, such as 31 February, give an empty string. Hour and minute are
// wrapped so that QTime stays valid.
QString MessageListModel::DateText(const platform::SystemTime& t) {
  if (!IsValidDate(t)) return QString();
  const QDate date(t.year, t.month, t.day);
  if (!date.isValid()) return QString();
  const QTime time(t.hour % 24, t.minute % 60);
  const QLocale locale;
  // Hours and minutes are enough in a list, even where the locale's short
  // form has seconds.
  QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
  timeFormat.remove(QStringLiteral(":ss")).remove(QStringLiteral(".ss"));
  // Today's messages need only their time, as in most mail clients.
  if (date == QDate::currentDate()) return locale.toString(time, timeFormat);
  return locale.toString(date, QLocale::ShortFormat) + QLatin1Char(' ') + locale.toString(time, timeFormat);
}

// Below 1 MiB, sizes round up to whole KB, so 1 byte shows 1 KB and 1500 bytes 2 KB. From 1048576
// bytes on, MB are shown with one decimal, e.g. 1.0 MB. Zero or negative shows nothing.
QString MessageListModel::SizeText(int32_t size) {
  if (size <= 0) return QString();
  const QLocale locale;
  if (size < 1024 * 1024) {
    return locale.toString(static_cast<int>(std::ceil(size / 1024.0))) + QStringLiteral(" KB");
  }
  return locale.toString(size / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
}

QString MessageListModel::CacheLevelText(int32_t level) {
  if (level >= 30) return TranslatedText("#18765#Messaggio completo in cache");
  if (level >= 20) return TranslatedText("#18760#Parte del messaggio in cache");
  if (level >= 10) return TranslatedText("#18755#Intestazione in cache");
  if (level >= 5) return TranslatedText("#18750#Solo in elenco");
  return TranslatedText("#18695#Solo stato");
}

int MessageListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(order_.size());
}

int MessageListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

// Every role resolves the view row through RowAt, so an invalid or out-of-range index gives an
// empty variant and never touches the snapshot.
QVariant MessageListModel::data(const QModelIndex& index, int role) const {
  const MessageRow* row = index.isValid() ? RowAt(index.row()) : nullptr;
  if (row == nullptr) return {};
  const int column = index.column();
  switch (role) {
    case Qt::DisplayRole:
      switch (column) {
        case kDate:
          return DateText(row->date);
        case kFrom:
          return FromUtf8(row->from);
        case kSubject:
          return FromUtf8(row->subject);
        case kSize:
          return SizeText(row->size);
        default:
          return {};
      }
    case Qt::DecorationRole:
      if (column == kMark) {
        if (row->mark == 1) return newIcon_;
        if (row->read == 0) return unreadIcon_;
        return {};
      }
      if (column == kLabel && !row->label.IsEmpty()) {
        auto it = labelIcons_.find(row->label.Buffer());
        return it != labelIcons_.end() ? it->second : labelIcons_.at(std::string());
      }
      if (column == kCache) {
        const int i = CacheIconIndex(row->cacheLevel);
        return i > 0 ? QVariant(cacheIcons_[i]) : QVariant();
      }
      return {};
    case Qt::ToolTipRole:
      switch (column) {
        case kMark:
          if (row->mark == 1) return TranslatedText("#18770#Nuovo");
          return row->read == 0 ? TranslatedText("#18775#Da leggere") : TranslatedText("#18780#Letto");
        case kLabel:
          return row->label.IsEmpty() ? QVariant() : QVariant(StyleOfLabel(row->label).text);
        case kCache:
          return CacheLevelText(row->cacheLevel);
        case kFrom:
          return FromUtf8(row->from);
        case kSubject:
          return FromUtf8(row->subject);
        case kSize:
          return row->size > 0 ? QVariant(QLocale().toString(row->size) + QStringLiteral(" B")) : QVariant();
        default:
          return {};
      }
    case Qt::FontRole:
      // Unread rows are bold in every column, which is why the pane sizes the date column with a
      // bold font.
      return row->read == 0 ? QVariant(boldFont_) : QVariant();
    case Qt::ForegroundRole:
      if (!row->label.IsEmpty() && (column == kFrom || column == kSubject)) {
        return StyleOfLabel(row->label).colour;
      }
      return {};
    case Qt::TextAlignmentRole:
      if (column == kSize) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
      return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    case kIdRole:
      return QByteArray(row->id.Buffer(), row->id.Length());
    default:
      return {};
  }
}

// The icon columns have no text title. Instead they carry a tooltip and an icon: the unread dot,
// the grey swatch and the full cache icon.
QVariant MessageListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  if (role == Qt::DisplayRole) {
    switch (section) {
      case kDate:
        return TranslatedText("#18710#Data");
      case kFrom:
        return TranslatedText("#72805#Mittente");
      case kSubject:
        return TranslatedText("#72300#Oggetto");
      case kSize:
        return TranslatedText("#18715#Dimensione");
      default:
        return QString();
    }
  }
  if (role == Qt::ToolTipRole) {
    switch (section) {
      case kMark:
        return TranslatedText("#18700#Stato");
      case kLabel:
        return TranslatedText("#18705#Etichetta");
      case kCache:
        return TranslatedText("#18720#Cache");
      default:
        return {};
    }
  }
  if (role == Qt::DecorationRole) {
    if (section == kMark) return unreadIcon_;
    if (section == kLabel) return labelIcons_.at(std::string());
    if (section == kCache) return cacheIcons_[4];
  }
  return {};
}

// Before Reorder, each persistent index is saved as the snapshot index it shows. Afterwards these
// are mapped back through the new position_, so selections and the current row follow their
// messages in the same columns. Out-of-range columns leave the order unchanged.
void MessageListModel::sort(int column, Qt::SortOrder order) {
  if (column < 0 || column >= kColumnCount) return;
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  const QModelIndexList before = persistentIndexList();
  std::vector<int> sources;
  sources.reserve(static_cast<size_t>(before.size()));
  for (const QModelIndex& index : before) sources.push_back(order_[static_cast<size_t>(index.row())]);
  sortColumn_ = column;
  sortOrder_ = order;
  Reorder();
  QModelIndexList after;
  after.reserve(before.size());
  for (qsizetype i = 0; i < before.size(); ++i) {
    after.append(createIndex(position_[static_cast<size_t>(sources[static_cast<size_t>(i)])], before[i].column()));
  }
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Starts from snapshot order and sorts it stably, so equal keys keep snapshot order. Descending
// flips the comparison instead of reversing the result, so ties stay in snapshot order in both
// directions. An unknown sort column leaves snapshot order.
void MessageListModel::Reorder() {
  const std::vector<MessageRow>& rows = *rows_;
  order_.resize(rows.size());
  for (size_t i = 0; i < order_.size(); ++i) order_[i] = static_cast<int>(i);
  const bool descending = sortOrder_ == Qt::DescendingOrder;
  // Every key is computed once per sort, not once per comparison.
  auto sortBy = [&](const auto& keys) {
    std::stable_sort(order_.begin(), order_.end(), [&](int a, int b) {
      const auto& ka = keys[static_cast<size_t>(a)];
      const auto& kb = keys[static_cast<size_t>(b)];
      return descending ? kb < ka : ka < kb;
    });
  };
  switch (sortColumn_) {
    case kMark:
    case kLabel:
    case kSize:
    case kCache: {
      std::vector<int64_t> keys(rows.size());
      for (size_t i = 0; i < rows.size(); ++i) {
        const MessageRow& row = rows[i];
        switch (sortColumn_) {
          case kMark:
            keys[i] = MarkKey(row);
            break;
          case kLabel:
            // Labels sort by their priority; an unknown one just above none.
            keys[i] = row.label.IsEmpty() ? 0 : std::max<int64_t>(1, StyleOfLabel(row.label).priority);
            break;
          case kSize:
            keys[i] = row.size;
            break;
          default:
            keys[i] = row.cacheLevel;
            break;
        }
      }
      sortBy(keys);
      break;
    }
    case kDate: {
      std::vector<int64_t> keys(rows.size());
      for (size_t i = 0; i < rows.size(); ++i) keys[i] = DateKey(rows[i].date);
      sortBy(keys);
      break;
    }
    // Senders and subjects compare case-folded. Subjects first lose their reply prefix on a copy,
    // so the snapshot itself is left as it is.
    case kFrom:
    case kSubject: {
      std::vector<QString> keys(rows.size());
      for (size_t i = 0; i < rows.size(); ++i) {
        if (sortColumn_ == kFrom) {
          keys[i] = FromUtf8(rows[i].from).toCaseFolded();
        } else {
          GString subject = rows[i].subject;
          GInternetMessage::StripReplyPrefix(subject);
          keys[i] = FromUtf8(subject).toCaseFolded();
        }
      }
      sortBy(keys);
      break;
    }
    default:
      break;
  }
  RebuildPositions();
}

// Inverts order_: for order_ {2, 0, 1}, position_ becomes {1, 2, 0}.
void MessageListModel::RebuildPositions() {
  position_.assign(order_.size(), 0);
  for (size_t i = 0; i < order_.size(); ++i) position_[static_cast<size_t>(order_[i])] = static_cast<int>(i);
}

// Rows can be dragged only after SetMailboxName, because the drag data has to name the source
// mailbox.
Qt::ItemFlags MessageListModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  if (index.isValid() && !mailboxName_.isEmpty()) f |= Qt::ItemIsDragEnabled;
  return f;
}

QStringList MessageListModel::mimeTypes() const { return {QString::fromLatin1(mailboxdrop::kMimeType)}; }

QMimeData* MessageListModel::mimeData(const QModelIndexList& indexes) const {
  // One entry a row (the view gives every cell), in list order.
  std::set<int> rows;
  for (const QModelIndex& index : indexes) rows.insert(index.row());
  std::vector<GString> ids;
  ids.reserve(rows.size());
  for (int row : rows) {
    if (const MessageRow* r = RowAt(row)) ids.push_back(r->id);
  }
  // No data when no row resolved or the mailbox has no name; a null result gives the drag no data
  // to carry.
  if (ids.empty() || mailboxName_.isEmpty()) return nullptr;
  return mailboxdrop::Encode(mailboxName_, ids);
}

Qt::DropActions MessageListModel::supportedDragActions() const { return Qt::CopyAction | Qt::MoveAction; }
