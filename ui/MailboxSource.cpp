// Gives the abstract source its meta-object (moc runs on the header of a
// source file).
#include "ui/MailboxSource.h"

void MailboxSource::Transfer(const std::vector<GString>& ids, const GString& target, bool move) {
  emit transferDone(QString::fromUtf8(target.Buffer()), move, static_cast<int>(ids.size()),
                    QStringLiteral("Messages cannot be copied out of this mailbox."));
}
