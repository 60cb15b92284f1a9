// AgentPOP: the agent of a POP3 maildrop ("mb_pop"). Messages are known by
// their POP3 unique ids (UIDL): the index keeps each message's unique id as
// its identifier, and a check lists only the numbers whose id the index does
// not hold yet.
//
// The agent drives its own GPopClient; that client is also the agent's
// stream while a message is being read (after RetrievePreview or
// RetrieveMessage the agent's ReadLine delivers the message up to its end).
//
// Message numbers are only valid within one connection: every check reads
// STAT and the tables again before matching.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "agents/AgentServer.h"
#include "agents/UidLookup.h"
#include "foundation/GStringBuffer.h"
#include "net/GTlsOptions.h"
#include "protocols/GPopClient.h"

class AgentPOP : public AgentServer {
 public:
  AgentPOP() = default;
  ~AgentPOP() override;

  // The longest message header a listing takes (a longer one fails the
  // listing with 2).
  static constexpr uint32_t kMaxHeaderBytes = 8u << 20;

  // The common part, then the client gets the mailbox name (log label), the
  // provider's POP3 host, port and TLS flag, and the user and password (the
  // mailbox's own, else the provider's POP3 service ones).
  void Init(GWinApp* app, ConfigMailbox* mailbox, const char* configFolder, uint32_t openFlags) override;
  // Certificate checking of a TLS connection (verified by default).
  void SetTlsOptions(const GTlsOptions& options) { client_.setTlsOptions(options); }
  // Upgrade a plain connection with STLS (fails when not offered).
  void SetStartTls(bool on) { client_.setStartTls(on); }
  // Whether commands are pipelined when the server offers it (on by default).
  void AllowPipelining(bool allowed) { client_.allowPipelining(allowed); }

  bool CanDeleteMessages() override { return true; }
  // DELE n; the counters then count one message less.
  uint32_t DeleteMessage(int32_t n) override;
  // TOP n lines / RETR n; the message follows through the agent's stream.
  // With a plan (PlanRetrievals) on a server that takes pipelined commands,
  // the planned retrievals that follow are asked for a window at a time.
  uint32_t RetrievePreview(int32_t n, int32_t lines) override;
  uint32_t RetrieveMessage(int32_t n) override;
  void PlanRetrievals(std::vector<PlannedRetrieval> plan) override;
  // The DELEs pipelined a window at a time when the server takes it; the
  // counters then count the confirmed ones less.
  uint32_t DeleteMessages(const std::vector<int32_t>& numbers, std::vector<uint32_t>& results) override;
  // Size and unique id (from the tables, else LIST n / UIDL n), then the
  // header from TOP n 0 (at most kMaxHeaderBytes), read to the end of the
  // response.
  uint32_t ReadListItem(int32_t flags, int32_t first, int32_t last, int32_t n, GInternetMessage& message,
                        bool& stop) override;
  // STAT; with flag 1 LIST; unless flag 4 UIDL (also with flag 4 when this
  // connection has no ids yet: without them every entry would look deleted).
  // A listing that disagrees with STAT or does not scan fails (2, with the
  // client's text), so no entry is matched against part of a maildrop.
  uint32_t ReadStatus(int32_t flags) override;
  // The message number of the first table row with exactly this id; -1.
  int32_t FindMessageNumber(const char* id) override;
  uint32_t Connect() override;
  uint32_t Disconnect() override;
  bool IsConnected() override;
  void Abort() override;
  uint32_t Login() override;
  bool LogsInAhead() override { return true; }
  // USER and PASS, then CAPA sent: Dovecot opens the maildrop before it
  // answers the first command after the log-in.
  uint32_t StartLogin() override;
  uint32_t FinishLogin() override;
  uint32_t StartLogout() override;
  GString GetErrorText() override;
  bool Ping() override;

  GPopClient& Client() { return client_; }

 protected:
  GStream* TransferStream() override { return &client_; }

 private:
  // Unique id -> table row, built from this connection's table.
  void BuildLookup();
  // Sends the planned retrievals from the one of message n on ahead.
  void SendPlannedAhead(uint32_t n, int32_t lines);

  GPopClient client_;
  // Set by a reply the client accepted but the agent cannot use.
  GString ownError_;
  UidLookup lookup_;
  // The table row FindMessageNumber found last (SIZE_MAX: none yet).
  size_t lastFound_ = SIZE_MAX;
  // The retrievals planned, and the first one not yet sent ahead.
  std::vector<PlannedRetrieval> plan_;
  size_t planNext_ = 0;
  // The header of the message being listed, taken whole before it is parsed.
  GStringBuffer header_;
  // The next message number whose TOP is not yet sent ahead.
  uint32_t nextAhead_ = 0;
};
