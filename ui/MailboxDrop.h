// MailboxDrop: messages dragged out of a message list and dropped on a
// mailbox of the main window's trees. The drag carries the source
// mailbox's name and the messages' ids in a type of its own; the drop
// target tells which mailbox lies under the pointer and hands the request
// on (copy, or move when Shift is held, as file managers do).
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <vector>

#include "foundation/GString.h"

class QMimeData;
class QTreeWidget;

namespace mailboxdrop {

constexpr const char* kMimeType = "application/x-orbel-messages";
// More ids than this are not decoded (a drag is a user's selection).
constexpr int kMaxIds = 1000000;

// New data for a drag (the caller owns it).
QMimeData* Encode(const QString& mailbox, const std::vector<GString>& ids);
// False when data holds no messages of ours or is damaged.
bool Decode(const QMimeData* data, QString& mailbox, std::vector<GString>& ids);

}  // namespace mailboxdrop

// Watches a tree of mailboxes for drops of messages. nameAt gives the
// mailbox under a viewport point ("" for none); accepts tells whether a
// mailbox takes messages from another; dropped is the request.
class MailboxDropTarget : public QObject {
  Q_OBJECT

 public:
  using NameAt = std::function<QString(const QPoint& viewportPoint)>;
  using Accepts = std::function<bool(const QString& from, const QString& to)>;
  using Dropped = std::function<void(const QString& from, const std::vector<GString>& ids, const QString& to,
                                     bool move)>;

  MailboxDropTarget(QTreeWidget* tree, NameAt nameAt, Accepts accepts, Dropped dropped);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  NameAt nameAt_;
  Accepts accepts_;
  Dropped dropped_;
};
