/*
 * Connects a message list to one mailbox's window session in the checking engine. Open registers a
 * callback that the engine runs on the session's worker with the agent. That callback builds a row
 * snapshot with MakeSnapshot and hands it through the shared Bridge to the GUI thread, where
 * TakeRows swaps it in and signals rowsChanged. Commands (read marks, labels, delete, preview,
 * transfer) are posted to the same worker and find messages by id under the index lock, not by
 * position. The Bridge can outlive the source; the destructor clears its owner under the mutex, so
 * worker results that arrive late are dropped.
 */
#include "ui/EngineMailboxSource.h"

#include <QMetaObject>
#include <mutex>

#include "agents/AgentServer.h"
#include "agents/GCacheFolder.h"
#include "agents/GMailboxIndex.h"
#include "agents/MailChecker.h"
#include "app/CheckingEngine.h"
#include "foundation/GTask.h"
#include "message/GInternetMessage.h"

namespace {

constexpr const char* kTextPreviewing = "#18985#Anteprima msg {1} ({2})";
constexpr const char* kTextOk = "#18200#OK";

// Ends a connection a window's request opened: a POP3 maildrop stays locked
// while a connection is held, and a server drops an idle one anyway.
void LetGo(AgentServer& agent, GTask* task) {
  // With no connection held there is nothing to end, and no disconnect status is shown.
  if (!agent.IsConnected()) return;
  agent.DisconnectFrom(task, false);
  agent.ShowStatus(MailChecker::kTextDisconnected, AgentServer::kStatusFinal);
}

}  // namespace

// Shared with the tasks on the worker: they deliver to the source only while
// it lives.
struct EngineMailboxSource::Bridge {
  std::mutex mutex;
  // Set by the constructor and cleared by the destructor; null means the source is gone and
  // deliveries are dropped.
  EngineMailboxSource* owner = nullptr;

  template <typename Fn>
  void Deliver(Fn fn) {
    // The mutex is held across the check and the post, so the destructor cannot clear owner
    // between them.
    std::lock_guard<std::mutex> hold(mutex);
    if (owner == nullptr) return;
    EngineMailboxSource* target = owner;
    // The queued call runs fn on the source's thread, never on the worker; Qt discards it if
    // target is destroyed before it runs.
    QMetaObject::invokeMethod(target, [target, fn = std::move(fn)]() mutable { fn(*target); }, Qt::QueuedConnection);
  }
};

EngineMailboxSource::EngineMailboxSource(CheckingEngine& engine, const GString& mailboxName, QObject* parent)
    : MailboxSource(parent),
      engine_(engine),
      name_(mailboxName),
      bridge_(std::make_shared<Bridge>()),
      rows_(std::make_shared<const std::vector<MessageRow>>()) {
  bridge_->owner = this;
}

EngineMailboxSource::~EngineMailboxSource() {
  {
    std::lock_guard<std::mutex> hold(bridge_->mutex);
    // From here on, Deliver drops every result from the worker; this is done before CloseWindow,
    // so nothing reaches the object while it is being destroyed.
    bridge_->owner = nullptr;
  }
  // Only a session that Open actually opened is closed.
  if (open_) engine_.CloseWindow(name_);
}

bool EngineMailboxSource::Open(GString& error) {
  // The callback captures the shared Bridge rather than this, so it stays valid on the worker
  // after the source is deleted.
  std::shared_ptr<Bridge> bridge = bridge_;
  open_ = engine_.OpenWindow(
      name_,
      [bridge](AgentServer& agent) {
        // Built on the worker as an immutable shared vector, so the GUI thread takes it whole and
        // never reads the index itself.
        auto rows = std::make_shared<const std::vector<MessageRow>>(MakeSnapshot(agent));
        bridge->Deliver([rows](EngineMailboxSource& source) { source.TakeRows(rows); });
      },
      error);
  return open_;
}

QString EngineMailboxSource::Name() const { return QString::fromUtf8(name_.Buffer()); }

std::shared_ptr<const std::vector<MessageRow>> EngineMailboxSource::Rows() const { return rows_; }

void EngineMailboxSource::TakeRows(std::shared_ptr<const std::vector<MessageRow>> rows) {
  // Replaces the whole snapshot; a pointer taken earlier from Rows still holds the old rows.
  rows_ = std::move(rows);
  emit rowsChanged();
}

std::vector<MessageRow> EngineMailboxSource::MakeSnapshot(AgentServer& agent) {
  std::vector<MessageRow> rows;
  // The index lock is held for the whole walk, so Count and At agree throughout.
  GLockGuard hold(agent.Index());
  GMailboxIndex& index = agent.Index();
  rows.reserve(static_cast<size_t>(index.Count()));
  for (int32_t i = 0; i < index.Count(); ++i) {
    GInternetMessage* m = index.At(i);
    // Null entries are skipped, so row positions can differ from index positions; rows are matched
    // by id.
    if (m == nullptr) continue;
    MessageRow row;
    row.id = m->uid;
    row.mark = m->state.mark;
    row.read = m->state.read;
    row.cacheLevel = m->state.cacheLevel;
    row.size = m->size;
    row.label = m->state.label;
    row.date = m->DateValue();
    row.from = GInternetMessage::ExtractDisplayName(m->from.TextAsUtf8());
    row.subject = m->subject.TextAsUtf8();
    rows.push_back(std::move(row));
  }
  return rows;
}

void EngineMailboxSource::MarkRead(const std::vector<GString>& ids, bool read) {
  // ids and read are captured by value; the call returns at once and the work runs later on the
  // worker.
  engine_.PostToWindow(name_, [ids, read](AgentServer& agent, GTask*) {
    GLockGuard hold(agent.Index());
    for (const GString& id : ids) {
      // Looked up by id when the task runs; an id no longer in the index is skipped silently.
      const int32_t i = agent.Index().Find(id);
      if (i >= 0) agent.MarkRead(agent.Index().At(i), read);
    }
  });
}

void EngineMailboxSource::SetLabel(const std::vector<GString>& ids, const GString& label) {
  engine_.PostToWindow(name_, [ids, label](AgentServer& agent, GTask*) {
    GLockGuard hold(agent.Index());
    for (const GString& id : ids) {
      const int32_t i = agent.Index().Find(id);
      if (i >= 0) agent.SetLabel(agent.Index().At(i), label);
    }
  });
}

void EngineMailboxSource::Delete(const std::vector<GString>& ids, bool atServer) {
  engine_.PostToWindow(name_, [ids, atServer](AgentServer& agent, GTask* task) {
    {
      GLockGuard hold(agent.Index());
      std::vector<GInternetMessage*> messages;
      for (const GString& id : ids) {
        const int32_t i = agent.Index().Find(id);
        if (i >= 0) messages.push_back(agent.Index().At(i));
      }
      // A single call deletes the whole set. Nothing is called when no id matched, and the OK
      // status is shown only when the call returns 0.
      if (!messages.empty() && agent.DeleteManyFromMailbox(task, messages, atServer) == 0) {
        agent.ShowStatus(kTextOk, AgentServer::kStatusFinal);
      }
    }
    // Called after the lock's block ends, whether or not anything was deleted.
    LetGo(agent, task);
  });
}

void EngineMailboxSource::RequestPreview(const GString& id) {
  std::shared_ptr<Bridge> bridge = bridge_;
  engine_.PostToWindow(name_, [bridge, id](AgentServer& agent, GTask* task) {
    QString path, error;
    // -1 and false are the values the answer carries when the message is missing or could not be
    // retrieved.
    int lineLimit = -1;
    bool complete = false;
    {
      GLockGuard hold(agent.Index());
      int32_t i = agent.Index().Find(id);
      GInternetMessage* m = i >= 0 ? agent.Index().At(i) : nullptr;
      if (m == nullptr) {
        error = QStringLiteral("The message is no longer in the mailbox.");
      } else {
        agent.ShowStatus(GString::Format(agent.Translate(kTextPreviewing), m->number, m->subject.TextAsSystem()),
                         AgentServer::kStatusProgress);
        const int32_t limit = agent.LineLimitFor(*m);
        // A preview already cached serves a preview; anything less is fetched.
        const bool cached = m->state.cacheLevel >= 30 || (limit >= 0 && m->state.cacheLevel >= 20);
        uint32_t result = 0;
        if (!cached) result = agent.RetrieveToCache(task, m, limit);
        // m is looked up again by id after RetrieveToCache instead of being reused; a message gone
        // by then counts as a failure.
        i = agent.Index().Find(id);
        m = i >= 0 ? agent.Index().At(i) : nullptr;
        if (result != 0 || m == nullptr) {
          error = QString::fromUtf8(agent.LastError().Buffer());
          // A failure with no error text still gets a message, so path and error are never both
          // empty.
          if (error.isEmpty()) error = QStringLiteral("The message could not be retrieved.");
        } else {
          GCacheFolder& folder = agent.Cache().Folder();
          // The cache folder is opened on first use.
          if (!folder.IsOpen()) folder.Open(agent.Cache().FolderPath());
          const GString file = folder.PathOf(m->state.cacheFile.Buffer());
          path = QString::fromUtf8(file.Buffer());
          // complete only when the whole message is cached; lineLimit is then -1, otherwise the
          // preview limit that was used.
          complete = m->state.cacheLevel >= 30;
          lineLimit = complete ? -1 : limit;
          // A missing path still ends with the OK status; the answer carries the error instead.
          if (path.isEmpty()) error = QStringLiteral("The message has no cached copy.");
          agent.ShowStatus(kTextOk, AgentServer::kStatusFinal);
        }
      }
    }
    // The connection is let go before answering, outside the index lock.
    LetGo(agent, task);
    // Delivered only while the source still lives.
    bridge->Deliver([id, path, lineLimit, complete, error](EngineMailboxSource& source) {
      emit source.previewReady(id, path, lineLimit, complete, error);
    });
  });
}

// Interrupts only this mailbox's session, by name.
void EngineMailboxSource::Stop() { engine_.Interrupt(name_); }

void EngineMailboxSource::Transfer(const std::vector<GString>& ids, const GString& target, bool move) {
  const QString to = QString::fromUtf8(target.Buffer());
  const int count = static_cast<int>(ids.size());
  // An empty selection starts nothing: no transferStarted and no transferDone.
  if (ids.empty()) return;
  emit transferStarted(to, move, count);
  std::shared_ptr<Bridge> bridge = bridge_;
  // done comes on a worker: the answer hops to the GUI thread, and only
  // while the source lives.
  engine_.TransferMessages(name_, ids, target, move, [bridge, to, move, count](uint32_t code, const GString& error) {
    QString why;
    if (code != 0) {
      why = QString::fromUtf8(error.Buffer());
      // A failure without text still gives a non-empty why, e.g. code 5 gives "error 5", because
      // an empty error means success to transferDone's receivers.
      if (why.isEmpty()) why = QStringLiteral("error %1").arg(code);
    }
    bridge->Deliver([to, move, count, why](EngineMailboxSource& source) {
      // The moved messages leave this list.
      source.Refresh();
      emit source.transferDone(to, move, count, why);
    });
  });
}

// Does nothing before a successful Open.
void EngineMailboxSource::Refresh() {
  // An empty task: the session makes a snapshot after each one.
  if (open_) engine_.PostToWindow(name_, [](AgentServer&, GTask*) {});
}
