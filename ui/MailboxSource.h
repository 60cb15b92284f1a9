// MailboxSource: what a message list shows of one open mailbox and what it
// asks of it. The rows are a snapshot made on the mailbox's worker thread and
// handed to the GUI thread whole, so the list never reads the index while a
// worker changes it. Requests return at once; their effects arrive as
// signals (queued onto the GUI thread).
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/GString.h"
#include "platform/Time.h"

// One index entry as the list shows it; texts are UTF-8.
struct MessageRow {
  GString id;               // the entry's unique id (uid)
  int32_t mark = 0;         // 1: new
  int32_t read = 0;         // 1: read
  int32_t cacheLevel = 5;   // 5 listed, 10 headers, 20 preview, 30 whole
  int32_t size = 0;         // bytes at the server
  GString label;            // label name, "" for none
  platform::SystemTime date;
  GString from;             // display form of the sender
  GString subject;
};

class MailboxSource : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~MailboxSource() override = default;

  virtual QString Name() const = 0;
  // The latest snapshot (never null).
  virtual std::shared_ptr<const std::vector<MessageRow>> Rows() const = 0;
  virtual void MarkRead(const std::vector<GString>& ids, bool read) = 0;
  virtual void SetLabel(const std::vector<GString>& ids, const GString& label) = 0;
  // atServer: also at the server (POP3 DELE), else only the local copy.
  virtual void Delete(const std::vector<GString>& ids, bool atServer) = 0;
  // Retrieves the message into the cache when needed (preview limit as the
  // mailbox says); answered by previewReady.
  virtual void RequestPreview(const GString& id) = 0;
  // The stop button: the running command ends at once.
  virtual void Stop() = 0;
  // Copies (move: moves) the messages into the mailbox named target;
  // announced by transferStarted, answered by transferDone. A source that
  // cannot answers at once with an error.
  virtual void Transfer(const std::vector<GString>& ids, const GString& target, bool move);

 signals:
  void rowsChanged();
  // path: the cached message file ("" when it could not be had: error says
  // why); lineLimit: the lines fetched (-1 whole); complete: the whole
  // message is in the file.
  void previewReady(const GString& id, const QString& path, int lineLimit, bool complete, const QString& error);
  void statusText(const QString& text, int progress);
  void transferStarted(const QString& target, bool move, int count);
  // error: "" when every message arrived.
  void transferDone(const QString& target, bool move, int count, const QString& error);
};
