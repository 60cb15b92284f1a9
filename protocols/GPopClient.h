// GPopClient: a POP3 (RFC 1939) client over one GSocket, for the POP3
// mailbox agent. It is itself a GStream: after retrieve() or top() succeeds,
// the caller reads the message from the client line by line; ReadLine undoes
// the dot-stuffing and reports the end of the message (the "." line) as the
// end of the stream.
//
// Result codes of every command operation:
//   0      success
//   1      the server's reply did not start with "+" (a refusal), or the
//          greeting was negative
//   2      a reply that could not be scanned, or the password was refused
//   other  a transport failure: the GSocket code (see net/GSocket.h; its 1
//          arrives as GSocket::kErrorFailedInClient), or
//          platform::wsa::kDisconnected when the server closed the
//          connection before a reply or the end of a listing was complete
//          (a reply cut off mid-line counts as such). The failure has already
//          been logged.
// errorText() explains the last failure: why a reply could not be used
// (code 2), the transport's text when the last error is non-zero, else
// "Server: " and the server's last reply. Neither
// the log nor an error text ever holds the password.
//
// Log lines go through GLogWrite as "POP3: " + log label + " - " + text;
// commands as "[TX]: " + command (PASS as "PASS [password]"), replies as
// "[RX]: " + reply, the end of a listing or message as "[RX]: . [END OF DATA]".
//
// One thread uses a client at a time; abort() may come from another thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "foundation/GStream.h"
#include "foundation/GString.h"
#include "foundation/GVector.h"
#include "net/GSocket.h"
#include "net/GTlsOptions.h"

class GPopClient : public GStream {
 public:
  // The size of a table entry that LIST did not give.
  static constexpr uint32_t kNoSize = 0xFFFFFFFFu;
  // The longest unique id accepted (RFC 1939 allows 70; some servers send
  // more). A longer one is a reply that does not scan: ids are never cut.
  static constexpr int32_t kMaxUidLength = 512;

  // A listed unique id: NUL-terminated text kept in its table's one store
  // (a listing of thousands of ids costs no allocation per id). Valid while
  // the table is. Compared as text only through Buffer(): == on the
  // pointer would compare addresses.
  class Uid {
   public:
    const char* Buffer() const { return text_; }
    int32_t Length() const { return length_; }
    bool IsEmpty() const { return length_ == 0; }
    operator const char*() const { return text_; }
    bool operator==(const char*) const = delete;

   private:
    friend class GPopClient;
    const char* text_ = "";
    int32_t length_ = 0;
    // Where the text lies in the store while the listing is read.
    uint32_t at_ = 0;
  };
  struct MessageEntry {
    uint32_t number = 0;
    uint32_t size = kNoSize;
    Uid uid;
  };
  // The table of a listing, in maildrop order. Only the client's own thread
  // reads it, so it takes no lock: a listing of thousands of messages would
  // otherwise pay a lock per row.
  class MessageTable {
   public:
    int32_t Count() const { return static_cast<int32_t>(rows_.size()); }
    // Unchecked; i must lie in 0..Count-1.
    const MessageEntry& operator[](int32_t i) const { return rows_[static_cast<size_t>(i)]; }
    const MessageEntry* begin() const { return rows_.data(); }
    const MessageEntry* end() const { return rows_.data() + rows_.size(); }

   private:
    friend class GPopClient;
    std::vector<MessageEntry> rows_;
    // Every id of the rows, each followed by a NUL.
    std::vector<char> uids_;
  };
  // A message to retrieve: RETR when lines < 0, else TOP with that many
  // body lines.
  struct Retrieval {
    uint32_t number = 0;
    int32_t lines = -1;
  };

  GPopClient();
  ~GPopClient() override;

  // Stores the connection settings; resets the stream, data mode, the last
  // error and the connected flag, and frees the message table.
  void setUp(const char* logLabel, const char* host, const char* user, const char* password, uint32_t port,
             bool useTls);
  // Certificate checking for TLS connections (verified by default).
  void setTlsOptions(const GTlsOptions& options) { socket_.SetTlsOptions(options); }
  // Upgrade a plain connection with STLS (RFC 2595) right after the
  // greeting: CAPA must list STLS and the server must accept it, else
  // connect() fails with 1 (nothing more is sent in clear); a failed TLS
  // handshake gives the socket's code. CAPA is read again over TLS.
  void setStartTls(bool on) { startTls_ = on; }
  // For tests and fuzzing: the server's side is this stream (not owned)
  // instead of a socket; connect() then only reads the greeting from it.
  void setStream(GStream* stream) { stream_ = stream; }

  // Opens the connection (through the proxy settings in force) and reads the
  // greeting; a negative greeting gives 1 and closes the connection.
  uint32_t connect();
  // USER, then PASS. A refused USER gives 1, a refused PASS gives 2.
  uint32_t login();
  // STAT into messageCount() and mailboxSize(); 2 when the reply lacks them
  // or the count passes 2^31 - 1.
  uint32_t stat();
  // LIST into a new table of messageCount() entries (needs stat(); nothing is
  // sent when the count is 0). The table is kept in maildrop order (by
  // message number) whatever order the lines came in. A listing that
  // disagrees with STAT or cannot be read gives 2, leaves no table, and
  // errorText() says why: "Too many messages" (more lines than the count;
  // the listing is not read further and the connection is dropped), "Too few
  // messages", or "Cannot scan LIST result" (a line that does not scan, a
  // number 0 or listed twice; read to its end, the connection stays usable).
  uint32_t listAll();
  // UIDL the same way ("Cannot scan UIDL result"; an id longer than
  // kMaxUidLength does not scan). Right after LIST it adds the ids to LIST's
  // table (both must name the same messages); otherwise it makes a new table
  // without sizes.
  uint32_t uidlAll();
  // The size of message number from the table (without sending anything; an
  // entry without size or no entry leaves size untouched and gives 0), or
  // from "LIST n" when there is no table (a reply for another number gives 2).
  uint32_t size(uint32_t number, uint32_t& size);
  // The unique id from the table when it has one, else from "UIDL n" (a
  // reply for another number gives 2).
  uint32_t uid(uint32_t number, GString& uid);
  // RETR / TOP: on success the message follows through ReadLine. A message
  // not read to its end is skipped by the next command.
  uint32_t retrieve(uint32_t number);
  uint32_t top(uint32_t number, uint32_t lines);
  // CAPA: whether the server takes pipelined commands (a PIPELINING line).
  // A refusal (1) only means no capabilities; the connection stays usable.
  uint32_t capabilities();
  // Sends CAPA without waiting for its reply, which the next capabilities()
  // reads: a server may take long to answer the first command after the
  // log-in (it opens the maildrop), and the caller can work meanwhile. Only
  // between commands with nothing sent ahead (else 1, nothing sent).
  uint32_t sendCapabilitiesAhead();
  // The last CAPA of this connection listed PIPELINING (and it is allowed).
  bool pipelining() const { return pipelining_; }
  // Whether pipelining is used when offered (on by default).
  void allowPipelining(bool allowed) { pipeliningAllowed_ = allowed; }
  // Sends "TOP n lines" for n from first to last in one write, without
  // waiting for the replies, so that the server prepares them while the
  // caller files the earlier ones. Only on a server that listed PIPELINING
  // (else 1, nothing sent) and between commands (no listing or message left
  // to read). At most kMaxAhead commands and kMaxAheadBytes bytes are
  // outstanding, so the commands always fit the connection's buffers and
  // neither side blocks writing while the other does; sent says how many
  // went. The next top() with the arguments of the oldest outstanding
  // command reads its reply instead of sending again; any other command
  // first reads the outstanding replies and what follows them, and drops
  // them.
  uint32_t sendTopsAhead(uint32_t first, uint32_t last, uint32_t lines, uint32_t& sent);
  // The same for a list of retrievals (RETR or TOP, in the given order):
  // the next retrieve() or top() that matches the oldest outstanding one
  // reads its reply. sent says how many of the items went.
  uint32_t sendRetrievalsAhead(const Retrieval* items, uint32_t count, uint32_t& sent);
  uint32_t sendTopAhead(uint32_t number, uint32_t lines) {
    uint32_t sent = 0;
    const uint32_t code = sendTopsAhead(number, number, lines, sent);
    return code == 0 && sent == 0 ? 1 : code;
  }
  // Commands sent ahead whose replies are still unread.
  uint32_t commandsAhead() const { return static_cast<uint32_t>(pending_.size()); }
  static constexpr uint32_t kMaxAhead = 100;
  static constexpr uint32_t kMaxAheadBytes = 4096;
  uint32_t remove(uint32_t number);
  // DELE for each of count numbers, in order; results[i] gets what remove()
  // would have given for numbers[i]. On a server that listed PIPELINING the
  // commands go a window at a time (at most kMaxAhead commands and
  // kMaxAheadBytes bytes) and the replies are read in order; otherwise one
  // at a time. A transport failure gives its code to that number and every
  // later one (nothing after it is known to be deleted). Returns 0 when every
  // number was deleted, else the first failure's result; errorText() then
  // explains that failure.
  uint32_t removeAll(const uint32_t* numbers, uint32_t count, uint32_t* results);
  uint32_t noop();
  // QUIT (its reply read only while connected), then the connection is
  // closed in every case; 1 for a negative reply.
  uint32_t quit();
  // Sends QUIT (after reading what is left of earlier replies) without
  // waiting for its reply: the next quit() reads it and closes. The session
  // is over for every other command. 1 when the link was already gone.
  uint32_t sendQuit();

  bool isConnected() const;
  // From any thread: the connection is ended, and a call blocked on it
  // returns at once with platform::wsa::kInterrupted.
  void abort();
  GString errorText() const;

  // Data mode: the lines of a listing or message are being read. Lines end
  // at CR LF or a bare LF; a lone CR is data. ReadLine removes one leading
  // "." from a line after CR LF starting with "."; a "." line between CR LFs
  // ends data mode and is reported as the end of the stream (with an empty
  // line), as is every later call until the next command. The server closing
  // the connection before the "." line is a failure, never an end of data.
  // A line longer than MaxLineLength() (in data mode or a reply) fails with
  // 2, an error text, and the connection dropped.
  bool ReadLine(GString& line, bool& endOfStream, uint32_t& bytesConsumed) override;
  using GStream::ReadLine;
  // The same line with every byte kept: a message body may hold NUL bytes.
  bool ReadLineBytes(GStringBuffer& line, bool& endOfStream, uint32_t& bytesConsumed) override;

  uint32_t messageCount() const { return messageCount_; }
  uint64_t mailboxSize() const { return mailboxSize_; }
  bool hasTable() const { return hasTable_; }
  // Whether size() and uid() of number answer from the table, sending nothing.
  bool tableAnswers(uint32_t number) const;
  // The table built by listAll/uidlAll (empty without one).
  const MessageTable& table() const { return table_; }
  bool inDataMode() const { return dataMode_; }
  const GString& lastReply() const { return lastReply_; }
  // 0 when the last failure was the server's, else the transport code.
  uint32_t lastError() const { return lastError_; }

 protected:
  bool DoRead(void* buffer, uint32_t size, uint32_t& received) override;
  bool DoWrite(const void* buffer, uint32_t size, uint32_t& written) override;

 private:
  // Sends a command (logged as logText when given) and reads the reply,
  // after skipping what is left of a listing or message. 0, or the
  // transport code.
  uint32_t exchange(const char* command, const char* logText = nullptr);
  // Reads one reply line into lastReply_; 0 or the transport code.
  uint32_t readReply();
  // Reads what is left of a listing or message, and leaves data mode.
  uint32_t skipData();
  // Reads the replies to the commands sent ahead, and their data when
  // positive.
  uint32_t drainPending();
  // exchange(), then 1 for a negative reply.
  uint32_t simpleCommand(const char* command);
  // The multi-line commands: the exchange, and data mode on "+".
  uint32_t startData(const char* command);
  // Records a transport failure (the error logging rules) and returns the
  // code to pass up.
  uint32_t transportFailure(uint32_t code);
  // Records a reply that cannot be used: logs text, which errorText() then
  // gives; returns 2.
  uint32_t protocolFailure(const char* text);
  // After a failed line read: the line limit (2) or the transport code.
  uint32_t lineFailure();
  // STLS and the TLS handshake on the open connection.
  uint32_t upgradeToTls();
  // Reads a LIST or UIDL listing into the table.
  uint32_t readListing(bool uidl);
  // The next line of a listing: in place in the read-ahead when it lies
  // there whole (text then points into it until the next read), else read
  // into spare. 1: a line; 0: the end of the data; -1: a failed read.
  int32_t nextListingLine(GStringBuffer& spare, const char*& text, uint32_t& length);
  void enterDataMode();
  // Closes the connection at once, without QUIT.
  void dropConnection();
  // The socket's state and operations, or the stream's in their place.
  bool linkOpen() const;
  void closeLink();
  uint32_t sendLine(const char* command, const char* logText);
  // Bytes as they are (lines already ended); 0 or the transport code.
  uint32_t sendRaw(const char* bytes, uint32_t count);
  // Forgets the oldest command sent ahead (its reply is being read); whether
  // that command has a multi-line reply.
  bool takePending();
  // Sends the commands in one write and keeps them as outstanding.
  uint32_t queueAhead(const GVector<GString>& commands, bool multiLine, uint32_t bytes);
  // Whether one more command line of lineBytes fits the window.
  bool aheadRoom(uint32_t queued, uint32_t bytes, uint32_t lineBytes) const;
  void resetStream();
  void freeTable();
  int32_t findEntry(uint32_t number) const;
  void log(const char* text) const;

  GString logLabel_;
  GString host_;
  GString user_;
  GString password_;
  uint32_t port_ = 0;
  bool useTls_ = false;
  GSocket socket_;
  GStream* stream_ = nullptr;
  GString lastReply_;
  bool dataMode_ = false;
  // The next data line follows CR LF (or the reply): a "." there matters.
  bool dataLineStart_ = true;
  // After the "." line: the message is over until the next command.
  bool dataEnded_ = false;
  // Commands sent ahead whose replies are still unread, oldest first, and
  // their bytes on the wire.
  struct Pending {
    GString command;
    bool multiLine = true;
  };
  std::deque<Pending> pending_;
  uint32_t pendingBytes_ = 0;
  // QUIT went (sendQuit); its reply is still to be read.
  bool quitSent_ = false;
  bool pipelining_ = false;
  bool pipeliningAllowed_ = true;
  bool startTls_ = false;
  // The last CAPA listed STLS.
  bool stls_ = false;
  uint32_t lastError_ = 0;
  // Why the last reply could not be used (protocolFailure), else empty.
  GString errorText_;
  // The code of the transport failure that ended the last stream call.
  uint32_t failureCode_ = 0;
  std::atomic<bool> connected_{false};
  uint32_t messageCount_ = 0;
  uint64_t mailboxSize_ = 0;
  bool hasTable_ = false;
  // The table came from UIDL (else from LIST, without ids).
  bool tableHasIds_ = false;
  MessageTable table_;
};
