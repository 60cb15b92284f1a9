// AgentServer: the base of the mailbox agents, one per configured mailbox.
//
// An agent owns the mailbox's cache (index and body files), keeps the
// mailbox's counters (in its ConfigMailbox, so that they survive a restart),
// reports status and errors to its observers, and runs the connect /
// synchronise / disconnect sequence. A concrete agent fills in the virtual
// operations that talk to one kind of source.
//
// Result codes of the operations: 0 success, 1 refused by the source or
// interrupted, 2 unparsable reply or refused authentication, other values
// transport errors. A failing operation records its text (RecordLastError):
// LastError() keeps it and it becomes the final status line.
//
// Locks, always taken in this order:
//   1. the user lock (the private GLock base), held shared from Attach to
//      Detach by each user;
//   2. the index lock (the index itself, Index()), exclusive and re-entrant,
//      around every change of the index, the counters or the connection;
//   3. the users list's own lock.
// Interrupt is the only operation meant to be called from another thread
// while one runs.
//
// Notifications (GObserved::Notify; every payload starts with the agent):
//   kNotifyStatus    StatusNotice: progress 1 in progress, 0 final, 2 the
//                    end-of-check summary, 3 the cancellation line
//   kNotifyCounters  AgentNotice (message null): a counter or busy changed
//   kNotifyRemoved   AgentNotice: the message is about to leave the mailbox
//   kNotifyChanged   AgentNotice: a message's status fields changed
//   kNotifyClosed    AgentNotice: the last user detached
//   kNotifyWindowEnd AgentNotice: sent by a mailbox window's thread
// Every non-empty status text is also logged as the mailbox name, ": " and
// the text.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "agents/GMailboxCache.h"
#include "foundation/GLock.h"
#include "foundation/GObserved.h"
#include "foundation/GStream.h"
#include "foundation/GString.h"
#include "foundation/GVector.h"
#include "message/GInternetMessage.h"

class ConfigMailbox;
class GTask;
class GWinApp;
class IndexIdTable;

class AgentServer : public GStream, public GObserved, private GLock, protected GMailboxCache::Host {
 public:
  // Notification codes.
  static constexpr uint32_t kNotifyStatus = 1;
  static constexpr uint32_t kNotifyCounters = 2;
  static constexpr uint32_t kNotifyRemoved = 3;
  static constexpr uint32_t kNotifyChanged = 4;
  static constexpr uint32_t kNotifyClosed = 5;
  static constexpr uint32_t kNotifyWindowEnd = 6;

  // Status progress flags.
  static constexpr int32_t kStatusFinal = 0;
  static constexpr int32_t kStatusProgress = 1;
  static constexpr int32_t kStatusSummary = 2;
  static constexpr int32_t kStatusCancelled = 3;
  static constexpr int32_t kMaxStatusLength = 512;

  // Synchronisation flags.
  static constexpr int32_t kSyncFull = 1;         // list new messages, mark them, summary
  static constexpr int32_t kSyncForgetRange = 2;  // forget the incoming range first
  static constexpr int32_t kSyncKeepIds = 4;      // no new identifier listing on this connection
  static constexpr int32_t kSyncLastN = 8;        // only the last arg messages count as unlisted

  // The line limit of a preview download.
  static constexpr int32_t kPreviewLines = 200;

  struct AgentNotice {
    AgentServer* agent;
    GInternetMessage* message;
  };
  struct StatusNotice {
    AgentServer* agent;
    int32_t progress;
    char text[kMaxStatusLength + 1];
  };

  AgentServer();
  ~AgentServer() override;

  // Binds the agent to its mailbox (not owned) and the application (not
  // owned; may be null: texts are then shown untranslated). The cache
  // folder lies under configFolder (ending in "/") as GCacheFolder::FolderFor
  // says. Resets the state and applies the cache settings to the counters.
  virtual void Init(GWinApp* app, ConfigMailbox* mailbox, const char* configFolder, uint32_t openFlags);

  // ---- operations a concrete agent provides (slot order) ----
  virtual bool CanDeleteMessages() = 0;
  virtual uint32_t DeleteMessageById(const char* id);
  virtual uint32_t DeleteMessage(int32_t n) = 0;
  virtual uint32_t RetrievePreviewById(const char* id, int32_t lines);
  // Opens message n, limited to its header and lines body lines; the agent's
  // own stream then delivers the text up to its end.
  virtual uint32_t RetrievePreview(int32_t n, int32_t lines) = 0;
  virtual uint32_t RetrieveMessageById(const char* id);
  virtual uint32_t RetrieveMessage(int32_t n) = 0;
  virtual uint32_t BeginList(int32_t flags, int32_t first, int32_t last);
  // Fills message with the summary of message n; sets stop (and returns 0)
  // when the source has no message n.
  virtual uint32_t ReadListItem(int32_t flags, int32_t first, int32_t last, int32_t n, GInternetMessage& message,
                                bool& stop) = 0;
  // A fresh message owned by the agent, then ReadListItem.
  virtual uint32_t NewListItem(int32_t flags, int32_t first, int32_t last, int32_t n,
                               std::unique_ptr<GInternetMessage>& message, bool& stop);
  virtual uint32_t EndList(int32_t flags);
  // Asks the source for its message count and sets the counters.
  virtual uint32_t ReadStatus(int32_t flags) = 0;
  // The source number of the message with identifier id, or -1.
  virtual int32_t FindMessageNumber(const char* id) = 0;
  virtual GString NameFor(const char* text);
  virtual uint32_t Connect() = 0;
  virtual uint32_t Disconnect() = 0;
  virtual bool IsConnected() = 0;
  virtual void Abort() = 0;
  virtual uint32_t Login() = 0;
  // Login in two halves, for a source whose server takes long to answer the
  // first command after the log-in (a POP3 server opens the maildrop then):
  // StartLogin logs in and sends that command, FinishLogin reads its answer;
  // in between the caller reads the index. By default StartLogin is Login.
  virtual bool LogsInAhead() { return false; }
  virtual uint32_t StartLogin() { return Login(); }
  virtual uint32_t FinishLogin() { return 0; }
  // Sends the logout without waiting for its answer, which Disconnect then
  // reads, so that the index is saved while the server ends the session
  // (0 when sent; by default nothing is sent and Disconnect does it all).
  virtual uint32_t StartLogout() { return 1; }
  virtual GString GetErrorText() = 0;
  // Not supported by default: returns uint32_t(-1).
  virtual uint32_t DeleteAllMessages();
  virtual bool AcquireConnection();
  virtual void ReleaseConnection();
  virtual bool SetMessageRead(GInternetMessage& message, bool read);
  // The append family. AppendMessage (a new message) or BeginUpdate (a
  // stored one, by name) opens the agent's append stream (BeginAppend /
  // OpenStored); the caller then writes the message into the agent itself,
  // as a GStream, and ends with CommitAppend (EndAppend, then the message is
  // indexed under name) or AbortAppend (CancelAppend). The arguments a..d
  // and x pass from the caller to the concrete agent.
  virtual uint32_t BeginAppend(GString& text, std::unique_ptr<GStream>& stream, int32_t arg);
  virtual uint32_t OpenStored(int32_t a, int32_t b, int32_t c, const char* name, std::unique_ptr<GStream>& stream);
  virtual uint32_t EndAppend(int32_t a, int32_t b, int32_t c, std::unique_ptr<GStream>& stream);
  virtual uint32_t CancelAppend(int32_t a, int32_t b, int32_t c, std::unique_ptr<GStream>& stream);
  virtual uint32_t TakeAppended(int32_t x, GInternetMessage& message);
  virtual bool IsView();
  // Whether a preview ends after whole body lines (true by default); a
  // source that cuts previews by bytes has the whole message cached only
  // when all its bytes came.
  virtual bool PreviewIsByLines();
  virtual bool Ping();
  virtual bool IsLocalFolder();
  virtual bool IsPermanentStore();
  virtual uint32_t AppendMessage(int32_t a, int32_t b, int32_t c);
  virtual uint32_t BeginUpdate(int32_t a, int32_t b, int32_t c, int32_t d, const char* name);
  virtual uint32_t CommitAppend(int32_t a, int32_t b, int32_t c, int32_t d, const char* name);
  virtual uint32_t AbortAppend(int32_t a, int32_t b, int32_t c, const char* name);

  // ---- several messages at a time (a source may ask for them ahead) ----
  // A retrieval about to be asked for: the message's identifier and its line
  // limit (-1: the whole message).
  struct PlannedRetrieval {
    GString uid;
    int32_t lines = -1;
  };
  // Told before a run of retrievals, in the order they will be asked for, so
  // that the source may be asked for them ahead. Only a hint: each retrieval
  // is still asked for by RetrievePreview / RetrieveMessage, and one that
  // strays from the plan is served all the same. An empty plan ends the run.
  // Ignored by default.
  virtual void PlanRetrievals(std::vector<PlannedRetrieval> plan);
  // Deletes messages numbers[i] at the source; results[i] is what
  // DeleteMessage would give for it. By default DeleteMessage one after the
  // other; returns 0, or the first failure.
  virtual uint32_t DeleteMessages(const std::vector<int32_t>& numbers, std::vector<uint32_t>& results);

  // ---- the lifecycle ----
  // A window or task starts using the agent: the user lock is taken shared,
  // the index loaded and, with connect, ConnectAndSync(user, flags, arg)
  // run. On success the user is added and keeps the user lock. A damaged
  // index file fails the first Attach with its error (the entries read stay
  // loaded, so a further Attach goes on and the next save rewrites the file).
  // An index file of a newer version fails every Attach and is never written.
  uint32_t Attach(GTask* user, bool connect, int32_t flags, int32_t arg);
  // Attach for a session whose first command connects: when the index is
  // still to be read and the source logs in ahead (LogsInAhead), connects
  // and logs in first and reads the index while the server prepares its
  // first answer. A failure to connect or log in is kept for the session's
  // ConnectAndSync, which returns it (and records its error) without trying
  // again; the result is Attach's, for the index.
  uint32_t AttachConnecting(GTask* user);
  // Removes the user; disconnects when forced or when nobody is left; the
  // last user's detach saves the index (and may drop it from memory).
  // Returns 0, or non-zero when the disconnect or the save failed; then
  // LastError() says why (for a save: the file and the system's reason).
  uint32_t Detach(GTask* user, bool forceDisconnect, bool quiet);
  int32_t UserCount() const { return users_.Count(); }

  uint32_t EnsureConnected(GTask* task, int32_t flags, int32_t arg);
  // Connect, log in and (flags >= 0) synchronise.
  uint32_t ConnectAndSync(GTask* task, int32_t flags, int32_t arg);
  // The mailbox check proper, under the index lock.
  uint32_t Synchronise(GTask* task, int32_t flags, int32_t arg);
  // Lists messages first..last into the index; messages outside
  // oldFirst..oldLast (all of them when that range is empty) are new.
  // ids (optional): the index's identifiers, taken by the synchronisation,
  // which the listing keeps up to date.
  uint32_t ListRange(GTask* task, int32_t flags, int32_t first, int32_t last, int32_t oldFirst, int32_t oldLast,
                     IndexIdTable* ids = nullptr);
  // Closes the connection (politely unless quiet) and gives back the slot.
  // Returns the concrete agent's Disconnect() error (recorded), else 0.
  uint32_t DisconnectFrom(GTask* task, bool quiet);
  // From another thread: drops the connection so the running operation
  // returns at once; that operation then stops changing the index.
  void Interrupt();
  uint32_t PingServer();

  // Retrieves a visible message into a new cache file: lines < 0 the whole
  // message, else its header and at most lines body lines (a preview). The
  // entry's cache level becomes 10, 20 or 30.
  uint32_t RetrieveToCache(GTask* task, GInternetMessage* message, int32_t lines);
  // The download pass of a check: every visible entry marked new (every
  // entry with all) that is not cached yet is retrieved as the mailbox's
  // check mode asks (preview: 200 lines; whole messages: no limit unless
  // the mailbox's size limit is passed). Nothing when the mode does not
  // download bodies.
  uint32_t DownloadPass(GTask* task, bool all);
  // The line limit the check mode gives for message (-1: whole message).
  int32_t LineLimitFor(const GInternetMessage& message) const;

  // ---- counters ----
  void SetCounters(int32_t total, int32_t first, int32_t last);
  void SetIncoming(int32_t first, int32_t last);
  void SetIncomingLast(int32_t n);
  void ExtendIncoming(int32_t a, int32_t b);
  void MarkRead(GInternetMessage* message, bool read);
  void MarkAll(bool read);
  void KeepNewest(int32_t n);
  void SetLabel(GInternetMessage* message, const char* label);
  void CountNew() override;
  void CountTotal();
  int32_t CountNewSinceCheck();
  int32_t PendingCount();

  // Deletes a visible message locally (its entry stays hidden while the
  // source keeps it) or, with atSource, at the source first.
  uint32_t DeleteFromMailbox(GTask* task, GInternetMessage* message, bool atSource);
  // DeleteFromMailbox for several messages. With atSource they are deleted
  // at the source together (DeleteMessages); each one the source confirmed
  // leaves the mailbox, each one it refused stays as it was. When the
  // connection is lost on the way none leaves: a POP3 server deletes nothing
  // of a session that did not end with QUIT. Returns 0, or the first
  // failure (recorded).
  uint32_t DeleteManyFromMailbox(GTask* task, const std::vector<GInternetMessage*>& messages, bool atSource);

  void RecordError(const char* text) override;
  void RecordLastError();

  // Index side.
  GMailboxIndex& Index() { return cache_.Index(); }
  GMailboxCache& Cache() { return cache_; }
  uint32_t SaveIndex();
  uint32_t ReduceCache(int32_t flags);

  // Shows a localised status text (translated, logged, notified).
  void ShowStatus(const char* text, int32_t progress);
  GString Translate(const char* text) override;

  // The agent as a stream: the message being appended while an append is
  // open, else the message being transferred.
  bool Read(void* buffer, uint32_t size, uint32_t& received) override;
  bool Write(const void* buffer, uint32_t size, uint32_t& written) override;
  bool ReadLine(GString& line, bool& endOfStream, uint32_t& bytesConsumed) override;
  using GStream::ReadLine;
  bool ReadLineBytes(GStringBuffer& line, bool& endOfStream, uint32_t& bytesConsumed) override;
  bool WriteLine(const char* text, uint32_t& bytesWritten) override;
  using GStream::WriteLine;
  bool Peek(void* buffer, uint32_t size, uint32_t& received) override;
  void DiscardReadAhead() override;
  int32_t ReadAheadCount() const override;

  ConfigMailbox* Mailbox() const { return mailbox_; }
  GString LastError() const;
  bool HasError() const { return errorFlag_ != 0; }
  bool IsBusy() const { return busy_ != 0; }
  bool HoldsConnection() const { return holdsConnection_ != 0; }
  // Connected by AttachConnecting, not synchronised yet: ConnectAndSync
  // (not Synchronise alone) goes on from there.
  bool ConnectedAhead() const { return connectedAhead_; }
  int32_t checkCountdown = 0;

 protected:
  // The stream an agent reads and writes as itself: the protocol client or
  // the message being transferred; null when none.
  virtual GStream* TransferStream();
  // The append stream while an append is open, else TransferStream().
  GStream* ActiveStream();

  bool DoRead(void* buffer, uint32_t size, uint32_t& received) override;
  bool DoWrite(const void* buffer, uint32_t size, uint32_t& written) override;

  // Resets the transfer state after a disconnect.
  void ResetStreamState();
  // Tells PlanRetrievals what the download pass will retrieve.
  void PlanDownloads(bool all);
  bool StopRequested(GTask* task) const;
  GMailboxCache::Settings CacheSettings() const;
  void NotifyMessage(uint32_t code, GInternetMessage* message);
  uint32_t AttachWith(GTask* user, bool connect, int32_t flags, int32_t arg, bool connectFirst);
  // AttachConnecting's connection and log-in (false: not tried, no slot).
  bool ConnectAhead();
  // Closes the connection without a logout and gives its slot back.
  void DropConnection();

  // GMailboxCache::Host
  void ShowStatus(const char* text) override;
  void NotifyCounters() override;
  void SetIndexCounts(int32_t visible, int32_t hidden) override;
  void ForgetIncoming() override;

  GVector<GTask*> users_;
  GString lastError_;
  mutable GLock errorLock_;
  std::atomic<uint8_t> busy_{0};
  uint8_t holdsConnection_ = 0;
  // AttachConnecting's connection failed: its code and error, for the next
  // ConnectAndSync.
  uint32_t aheadFailure_ = 0;
  GString aheadError_;
  // StartLogout sent the logout: Disconnect reads its answer.
  bool logoutSent_ = false;
  // AttachConnecting connected and logged in: the next ConnectAndSync
  // synchronises on that connection.
  bool connectedAhead_ = false;
  uint32_t openFlags_ = 0;
  GInternetMessage scratchMessage_;
  ConfigMailbox* mailbox_ = nullptr;
  GWinApp* application_ = nullptr;
  std::atomic<uint32_t> errorFlag_{0};
  GMailboxCache cache_;
  // Set by Interrupt; cleared when the next operation starts.
  std::atomic<bool> interrupted_{false};
  // The x of the last TakeAppended.
  int32_t appendArg_ = 0;
  // The message being appended (AppendMessage / BeginUpdate to CommitAppend
  // / AbortAppend); appendCounted_ when AppendMessage counted it.
  std::unique_ptr<GStream> appendStream_;
  bool appendCounted_ = false;
  // A local folder (by kind or by the concrete agent): its files are the
  // messages, never reclaimed as a cache's bodies are.
  bool localStore_ = false;
  // A full check ran: the last detach reduces the cache to its capacity.
  bool reduceOnClose_ = false;
};
