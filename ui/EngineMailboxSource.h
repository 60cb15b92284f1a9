// EngineMailboxSource: the message list's view of one mailbox open in the
// running engine. The mailbox's window session stays attached while the
// source lives; every request is posted to that session's worker thread, and
// the worker makes the row snapshot (after the attach and after each command)
// and hands it to the GUI thread with a queued call. The GUI thread never
// takes the agent's locks.
#pragma once

#include <QString>
#include <memory>
#include <vector>

#include "foundation/GString.h"
#include "ui/MailboxSource.h"

class AgentServer;
class CheckingEngine;

class EngineMailboxSource : public MailboxSource {
  Q_OBJECT

 public:
  // engine outlives the source.
  EngineMailboxSource(CheckingEngine& engine, const GString& mailboxName, QObject* parent = nullptr);
  // Closes the window session (the agent detaches on its worker).
  ~EngineMailboxSource() override;

  // Opens the window session; false with error when it cannot.
  bool Open(GString& error);

  QString Name() const override;
  std::shared_ptr<const std::vector<MessageRow>> Rows() const override;
  void MarkRead(const std::vector<GString>& ids, bool read) override;
  void SetLabel(const std::vector<GString>& ids, const GString& label) override;
  void Delete(const std::vector<GString>& ids, bool atServer) override;
  void RequestPreview(const GString& id) override;
  void Stop() override;
  void Transfer(const std::vector<GString>& ids, const GString& target, bool move) override;
  // Makes a new snapshot of the rows (after another mailbox's work changed
  // this one's index).
  void Refresh();

  // A status line of this mailbox (from the engine's listener).
  void ShowStatus(const QString& text, int progress) { emit statusText(text, progress); }

  // The rows of agent's index as the list shows them; on the worker.
  static std::vector<MessageRow> MakeSnapshot(AgentServer& agent);

 private:
  struct Bridge;
  void TakeRows(std::shared_ptr<const std::vector<MessageRow>> rows);

  CheckingEngine& engine_;
  GString name_;
  std::shared_ptr<Bridge> bridge_;
  std::shared_ptr<const std::vector<MessageRow>> rows_;
  bool open_ = false;
};
