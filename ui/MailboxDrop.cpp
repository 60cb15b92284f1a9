/*
 * Turns a drag of messages into a QDataStream payload under a MIME type of its own and reads it
 * back. It also filters a mailbox tree's viewport events so messages can be dropped on a mailbox
 * item. The payload is a fixed marker, the source mailbox's name, a count and one byte array per
 * id. Decode rejects any payload whose marker, count or entries do not fit. The drop target asks
 * nameAt for the mailbox under the pointer and accepts whether that mailbox takes messages from
 * the source, and it calls dropped only on the final Drop.
 */
#include "ui/MailboxDrop.h"

#include <QDataStream>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QIODevice>
#include <QMimeData>
#include <QTreeWidget>

namespace mailboxdrop {

namespace {
constexpr quint32 kMagic = 0x4F52424D;  // "ORBM"
}

QMimeData* Encode(const QString& mailbox, const std::vector<GString>& ids) {
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  out << kMagic << mailbox << static_cast<quint32>(ids.size());
  // Each id goes out as a QByteArray, which carries its own length, so an id may hold any bytes.
  for (const GString& id : ids) out << QByteArray(id.Buffer(), id.Length());
  auto* data = new QMimeData;
  data->setData(QString::fromLatin1(kMimeType), bytes);
  return data;
}

bool Decode(const QMimeData* data, QString& mailbox, std::vector<GString>& ids) {
  // Both outputs start empty, and ids is empty whenever false is returned.
  ids.clear();
  mailbox.clear();
  if (data == nullptr || !data->hasFormat(QString::fromLatin1(kMimeType))) return false;
  const QByteArray bytes = data->data(QString::fromLatin1(kMimeType));
  QDataStream in(bytes);
  quint32 magic = 0;
  quint32 count = 0;
  in >> magic >> mailbox >> count;
  // The count cap and the size check below bound the reserve, so a damaged count cannot ask for a
  // huge allocation; e.g. a 20-byte payload allows at most 5 ids.
  if (in.status() != QDataStream::Ok || magic != kMagic || mailbox.isEmpty() || count > kMaxIds) return false;
  // Each id takes at least its 4-byte length: a count the bytes cannot hold is damage.
  if (count > static_cast<quint32>(bytes.size() / 4)) return false;
  ids.reserve(count);
  for (quint32 i = 0; i < count; ++i) {
    QByteArray id;
    in >> id;
    // An empty id counts as damage, and one bad entry rejects the whole drop.
    if (in.status() != QDataStream::Ok || id.isEmpty()) {
      ids.clear();
      return false;
    }
    ids.emplace_back(GString(id.constData(), static_cast<int32_t>(id.size())));
  }
  // A count of zero gives false: a drag without messages is not a drop.
  return !ids.empty();
}

}  // namespace mailboxdrop

MailboxDropTarget::MailboxDropTarget(QTreeWidget* tree, NameAt nameAt, Accepts accepts, Dropped dropped)
    : QObject(tree), nameAt_(std::move(nameAt)), accepts_(std::move(accepts)), dropped_(std::move(dropped)) {
  // Drops arrive at the viewport, not the tree, so both accepting and filtering are set there.
  tree->viewport()->setAcceptDrops(true);
  tree->viewport()->installEventFilter(this);
}

bool MailboxDropTarget::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) {
    return QObject::eventFilter(watched, event);
  }
  // QDragEnterEvent and QDragMoveEvent both derive from QDropEvent, so the cast holds for all
  // three types.
  auto* drop = static_cast<QDropEvent*>(event);
  if (type == QEvent::DragEnter) {
    // Entering is allowed for our data; the mailbox under the pointer is
    // judged as it moves.
    if (drop->mimeData()->hasFormat(QString::fromLatin1(mailboxdrop::kMimeType))) {
      drop->acceptProposedAction();
    } else {
      drop->ignore();
    }
    // Drag events are consumed here, so the tree's own drop handling never sees them.
    return true;
  }
  QString from;
  std::vector<GString> ids;
  // The point is in viewport coordinates, the same ones that nameAt receives.
  const QString to = nameAt_(drop->position().toPoint());
  // Judged on every move, so the pointer's feedback changes as it passes over mailboxes that do or
  // do not take the messages.
  const bool ok = !to.isEmpty() && mailboxdrop::Decode(drop->mimeData(), from, ids) && accepts_(from, to);
  const bool move = (drop->modifiers() & Qt::ShiftModifier) != 0;
  if (!ok) {
    drop->ignore();
    return true;
  }
  // The list never removes rows itself: a move shows when the transfer ends.
  drop->setDropAction(move ? Qt::MoveAction : Qt::CopyAction);
  drop->accept();
  if (type == QEvent::Drop) {
    // On the real drop the action reported back to the drag is copy, so a drag source that removes
    // rows on a move leaves them; the move itself goes through dropped.
    drop->setDropAction(Qt::CopyAction);
    dropped_(from, ids, to, move);
  }
  return true;
}
