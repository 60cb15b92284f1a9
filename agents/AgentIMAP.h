// AgentIMAP: the agent of one folder of an IMAP4 account ("mb_imap").
// Messages are known by their UIDs: the index keeps each message's UID as its
// identifier, and a check lists only the sequence numbers whose UID the index
// does not hold yet. Downloads use body.peek, so the server's \Seen flag is
// never changed by them.
//
// The UIDs mean something only together with the folder's UIDVALIDITY. The
// value seen at the last check is kept beside the index (see
// UidValidityPath); when the server reports another one, every entry of the
// index is dropped and the folder is listed afresh.
//
// Deleting marks \Deleted; the server removes the message when the folder is
// closed (CLOSE on disconnect).
#pragma once

#include <cstdint>
#include <vector>

#include "agents/AgentServer.h"
#include "agents/UidLookup.h"
#include "net/GTlsOptions.h"
#include "protocols/GImapClient.h"

class AgentIMAP : public AgentServer {
 public:
  AgentIMAP() = default;
  ~AgentIMAP() override;

  // The common part, then the client gets the mailbox name (log label), the
  // provider's IMAP4 host, port and TLS flag, and the user and password (the
  // mailbox's own, else the provider's IMAP4 service ones); the folder is the
  // mailbox's server mailbox ("INBOX" when empty).
  void Init(GWinApp* app, ConfigMailbox* mailbox, const char* configFolder, uint32_t openFlags) override;
  void SetTlsOptions(const GTlsOptions& options) { client_.setTlsOptions(options); }
  // Upgrade with STARTTLS on a plain connection (fails when not offered).
  void SetStartTls(bool on) { client_.setStartTls(on); }

  bool CanDeleteMessages() override { return true; }
  uint32_t DeleteMessage(int32_t n) override;
  uint32_t DeleteAllMessages() override;
  uint32_t RetrievePreview(int32_t n, int32_t lines) override;
  uint32_t RetrieveMessage(int32_t n) override;
  uint32_t BeginList(int32_t flags, int32_t first, int32_t last) override;
  uint32_t ReadListItem(int32_t flags, int32_t first, int32_t last, int32_t n, GInternetMessage& message,
                        bool& stop) override;
  uint32_t EndList(int32_t flags) override;
  uint32_t ReadStatus(int32_t flags) override;
  int32_t FindMessageNumber(const char* id) override;
  uint32_t Connect() override;
  uint32_t Disconnect() override;
  bool IsConnected() override;
  void Abort() override;
  uint32_t Login() override;
  bool LogsInAhead() override { return true; }
  // LOGIN, then SELECT sent: the server opens the folder before it answers.
  uint32_t StartLogin() override;
  uint32_t FinishLogin() override;
  uint32_t StartLogout() override;
  GString GetErrorText() override;
  bool Ping() override;
  // Previews are the first lines x 50 bytes, cut anywhere.
  bool PreviewIsByLines() override { return false; }
  uint32_t BeginAppend(GString& text, std::unique_ptr<GStream>& stream, int32_t arg) override;
  uint32_t EndAppend(int32_t a, int32_t b, int32_t c, std::unique_ptr<GStream>& stream) override;
  uint32_t CancelAppend(int32_t a, int32_t b, int32_t c, std::unique_ptr<GStream>& stream) override;

  // The folder selected by this agent.
  const GString& ServerFolder() const { return serverFolder_; }
  // Copies message n of this folder into folder at the same server (COPY);
  // with move it is then marked \Deleted here.
  uint32_t CopyToFolder(int32_t n, const char* folder, bool move);
  // Appends a whole message (its bytes as they are) to this agent's folder.
  uint32_t AppendBytes(const char* bytes, uint32_t size);

  // The file beside the index that keeps the folder's UIDVALIDITY.
  GString UidValidityPath() const;

  GImapClient& Client() { return client_; }

 protected:
  GStream* TransferStream() override { return &client_; }

 private:
  enum class StoredValidity { kNone, kValue, kDamaged };
  // Compares the server's UIDVALIDITY with the stored one: another value (or
  // a damaged file) drops every entry first; then the value is stored.
  uint32_t CheckUidValidity();
  StoredValidity ReadStoredValidity(uint32_t& value) const;
  bool WriteStoredValidity(uint32_t value);
  // UID -> sequence number (row + 1), built from this connection's UID table.
  void BuildLookup();

  GImapClient client_;
  GString serverFolder_;
  GString ownError_;
  UidLookup lookup_;
  // A header FETCH is being read (BeginList to its end or EndList).
  bool listing_ = false;
};
