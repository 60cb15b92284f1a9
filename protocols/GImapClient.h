// GImapClient: an IMAP4rev1 (RFC 3501) client over one GSocket, for the IMAP
// mailbox agent and the folder list. Like GPopClient it is itself a GStream:
// after fetchBody() succeeds, the caller reads the message (the literal of
// the FETCH answer) from the client line by line; the end of the literal is
// the end of the stream, and the closing ")" and the tagged completion are
// read and checked by the client.
//
// Result codes of every command operation:
//   0      success
//   1      the tagged reply was not OK (NO, BAD), the greeting was not OK, or
//          a required part of a response was missing
//   2      a reply that cannot be used: a literal that is negative, absurd
//          (over kMaxLiteralBytes) or not followed by ")", a line over the
//          line limit, a FETCH that does not scan. The connection is dropped
//          (the stream can no longer be trusted to be in step).
//   other  a transport failure: the GSocket code, or
//          platform::wsa::kDisconnected when the server closed the
//          connection (a BYE counts as such), or GSocket::kErrorCommandText
//          when a value would have put a CR or LF into a command (nothing was
//          sent).
// errorText() explains the last failure; never holds the password.
//
// Values placed in commands (user, password, folder names, search strings)
// are sent as atoms when they are plain, as quoted strings with "\" escapes,
// or as literals when they hold 8-bit bytes; folder names are given and
// returned in UTF-8 and travel in modified UTF-7 (ImapSyntax.h).
//
// Log lines go through GLogWrite as "IMAP: " + log label + " - " + text;
// commands as "[TX]: " + tag + " " + command (LOGIN with "[password]" in
// place of the password), replies as "[RX]: " + line, the end of a literal as
// "[RX]: [END OF DATA]".
//
// Tags are "C" and the tag counter (incremented before every command) in
// six decimal digits: C000001, C000002, ...
//
// One thread uses a client at a time; abort() may come from another thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/GStream.h"
#include "foundation/GString.h"
#include "foundation/GStringBuffer.h"
#include "net/GSocket.h"
#include "net/GTlsOptions.h"
#include "platform/Time.h"

class GImapClient : public GStream {
 public:
  // The largest literal accepted from a server (a message body); a larger
  // announced size is a reply that cannot be used (2).
  static constexpr uint32_t kMaxLiteralBytes = 256u << 20;
  // The largest header taken by readNextHeader.
  static constexpr uint32_t kMaxHeaderBytes = 8u << 20;

  // One answer of LIST.
  struct Folder {
    GString name;        // UTF-8 (decoded from modified UTF-7; as sent when it does not decode)
    GString attributes;  // the flags as the server gave them, e.g. "\HasNoChildren \Noselect"
    char delimiter = 0;  // hierarchy delimiter; 0 for NIL
    bool noSelect = false;
  };
  // One answer of fetchHeaders.
  struct HeaderItem {
    uint32_t number = 0;  // sequence number
    uint32_t size = 0;    // RFC822.SIZE
    GString uid;
    GStringBuffer header;  // the header bytes as the server sent them
  };

  GImapClient();
  ~GImapClient() override;

  // Stores the settings; resets the stream, literal mode, error, tag
  // counter, UID list and search results.
  void setUp(const char* logLabel, const char* host, uint32_t port, const char* user, const char* password,
             bool useTls);
  // Upgrade a plain connection with STARTTLS right after the greeting. When
  // the server does not offer it or the upgrade fails, connect() fails (the
  // connection never goes on in clear).
  void setStartTls(bool on) { startTls_ = on; }
  void setTlsOptions(const GTlsOptions& options) { socket_.SetTlsOptions(options); }
  // For tests and fuzzing: the server's side is this stream (not owned).
  void setStream(GStream* stream) { stream_ = stream; }

  // Connects (logs "Connecting to host... " + host + ":" + port, then
  // "Connected"), reads the greeting (must be OK or PREAUTH), and with
  // STARTTLS asked for, upgrades. Reads the capabilities (CAPABILITY).
  uint32_t connect();
  // LOGIN user password (refused with 1 when the server announced
  // LOGINDISABLED); success sets logged in.
  uint32_t login();
  // CAPABILITY again (after login servers may list more).
  uint32_t capabilities();
  bool hasCapability(const char* name) const;  // case-insensitive, e.g. "IDLE"

  // LIST "" "*" into folders, in the server's order.
  uint32_t listFolders(std::vector<Folder>& folders);
  uint32_t createFolder(const char* name);
  uint32_t deleteFolder(const char* name);

  // SELECT folder: messageCount() from EXISTS, uidValidity() from the
  // [UIDVALIDITY n] response code (0 when the server gave none). With
  // criteria, search(criteria) narrows the folder: the message count becomes
  // the number of results. A NO (the folder does not exist) gives 1.
  uint32_t select(const char* folder, const char* criteria = "");
  // select() in two halves: SELECT sent, then its answer read, so that the
  // caller can work while the server opens the folder. finishSelect must be
  // the next call that talks to the server (else it fails, as any other
  // command takes the answer without selecting).
  uint32_t sendSelect(const char* folder, const char* criteria = "");
  uint32_t finishSelect();
  // SEARCH criteria (composed from the keys and formatSearchDate).
  uint32_t search(const char* criteria);
  const std::vector<uint32_t>& searchResults() const { return searchResults_; }
  // FETCH 1:* (UID), or the search results, into the UID table
  // (uids()[n - 1] is the UID of sequence number n; "" for a number the
  // server did not answer).
  uint32_t fetchUids();
  const std::vector<GString>& uids() const { return uids_; }
  // The sequence number of uid, or -1 (with criteria: the real number).
  int32_t numberOfUid(const char* uid) const;

  // FETCH first:last (RFC822.SIZE UID body.peek[header]) sent without
  // waiting (with criteria: the results at positions first..last); then
  // readNextHeader until done. Answers without RFC822.SIZE
  // (e.g. unsolicited flag updates) are skipped.
  uint32_t fetchHeaders(uint32_t first, uint32_t last);
  uint32_t readNextHeader(HeaderItem& item, bool& done);

  // FETCH number (RFC822.SIZE item): limit < 0 body.peek[], 0
  // body.peek[header], > 0 body.peek[]<0.limit>. On 0 the literal follows
  // through ReadLine / ReadLineBytes; its end is the end of the stream. A
  // message not read to its end is skipped by the next command.
  uint32_t fetchBody(uint32_t number, int32_t limit);

  uint32_t copy(uint32_t number, const char* folder);
  // copy, then markDeleted.
  uint32_t move(uint32_t number, const char* folder);
  uint32_t markDeleted(uint32_t number);
  uint32_t markAllDeleted();
  // APPEND folder {size}: waits for the continuation; the caller then writes
  // exactly size bytes through Write(); appendEnd(false) ends the command and
  // checks the tagged reply; appendEnd(true) aborts the connection and gives 1.
  uint32_t append(const char* folder, uint32_t size);
  uint32_t appendEnd(bool cancel);
  uint32_t noop();

  // IDLE (RFC 2177), only when hasCapability("IDLE"): idleStart sends IDLE
  // and waits for the continuation; idleWait waits at most milliseconds for
  // the server to report a change (EXISTS, RECENT, EXPUNGE): news true when
  // one came, false on time-out (the connection stays idle); idleDone sends
  // DONE and reads the completion. abort() ends a wait at once.
  uint32_t idleStart();
  uint32_t idleWait(uint32_t milliseconds, bool& news);
  uint32_t idleDone();

  // CLOSE (expunges what is marked deleted), LOGOUT; then in every case the
  // connection is closed and the tables cleared.
  uint32_t logout();
  // Sends CLOSE (when a folder is selected) and LOGOUT without waiting; the
  // next logout() reads their answers. No other command goes after them.
  // 1 when not connected.
  uint32_t sendLogout();
  // From any thread: the connection is ended; a blocked call returns at once
  // with platform::wsa::kInterrupted.
  void abort();
  bool isConnected() const;
  bool isLoggedIn() const { return loggedIn_; }
  GString errorText() const;
  uint32_t lastError() const { return lastError_; }

  uint32_t messageCount() const { return messageCount_; }
  uint32_t uidValidity() const { return uidValidity_; }

  // "dd-Mon-yyyy" for the SENTON / SENTSINCE / SENTBEFORE criteria.
  static GString formatSearchDate(const platform::SystemTime& date);

  // The literal of fetchBody, line by line; lines end at CR LF or a bare LF.
  bool ReadLine(GString& line, bool& endOfStream, uint32_t& bytesConsumed) override;
  using GStream::ReadLine;
  bool ReadLineBytes(GStringBuffer& line, bool& endOfStream, uint32_t& bytesConsumed) override;

 protected:
  bool DoRead(void* buffer, uint32_t size, uint32_t& received) override;
  bool DoWrite(const void* buffer, uint32_t size, uint32_t& written) override;

 private:
  // One response: the tag ("*", "+" or a command's tag) and the text after
  // it. A literal {n} in it is read by count; the text keeps "{n}" followed
  // by an LF (which no line can hold) where the literal's bytes were, and
  // the bytes go to literals in order.
  struct Response {
    GString tag;
    GStringBuffer text;
    std::vector<GStringBuffer> literals;
  };
  // A command as it goes out: text pieces, each literal's bytes between
  // them (sent after the server's "+"); the log form masks secrets.
  struct Command {
    std::vector<GString> pieces;    // pieces.size() == literals.size() + 1
    std::vector<GString> literals;
    GStringBuffer logText;
    bool refused = false;           // a value held CR or LF
  };
  // The value as atom, quoted string or literal (an 8-bit or control byte);
  // secret: logged as "[password]".
  static void AddArgument(Command& command, const char* value, bool secret = false);
  static void AddText(Command& command, const char* text);
  // A folder name: modified UTF-7 when it is valid UTF-8, else its bytes.
  static void AddFolder(Command& command, const char* name);

  // Sends the command (after finishing what the last one left unread) and,
  // when wait, reads responses until its tag completes; 1 when that status
  // is not OK.
  uint32_t run(Command& command, bool wait = true);
  uint32_t runText(const char* text, bool wait = true);
  // Reads what is left of the last command: the rest of a literal and the
  // completion of a command sent without waiting.
  uint32_t finishPending();
  // Reads responses until tag completes; ok is its status. Untagged
  // responses go to handler first (when given), which sets handled to keep
  // them from the general interpretation; a non-zero result stops.
  using Handler = std::function<uint32_t(Response& response, bool& handled)>;
  uint32_t waitFor(const GString& tag, bool& ok, const Handler& handler = nullptr);
  uint32_t run(Command& command, const Handler& handler);
  // One whole response, literals read by count; literal bytes past
  // storeLimit are read and dropped.
  uint32_t readResponse(Response& response, uint32_t storeLimit = kMaxStoredLiteral);
  // The first line of a response, split into tag and text.
  uint32_t readResponseStart(Response& response);
  // Reads the rest of a response whose text so far is in response (after a
  // literal), appending lines and literals.
  uint32_t readContinuation(Response& response, uint32_t storeLimit);
  // One protocol line (to LF; CR LF removed) appended to line.
  uint32_t readProtocolLine(GStringBuffer& line);
  // count bytes of a literal; the first storeLimit of them into into (may
  // be null).
  uint32_t readLiteral(uint32_t count, GStringBuffer* into, uint32_t storeLimit);
  // Whether the device has bytes for the reader; false with the code set
  // on a failure or the end.
  uint32_t fill();
  // Updates the state from an untagged response (EXISTS, EXPUNGE,
  // response codes, CAPABILITY, BYE); 0 or the BYE's failure.
  uint32_t interpret(const Response& response);
  void readResponseCodes(const char* text);
  void setCapabilities(const char* list);
  // Whether the text starts with a completion status; ok is OK.
  static bool isFinal(const char* text, bool& ok);
  // A FETCH answer: the sequence number and the text of its items.
  static bool isFetch(const Response& response, uint32_t& number, const char*& items);
  uint32_t logResponse(const Response& response);
  // STARTTLS on the open connection; capabilities read before are dropped.
  uint32_t upgradeToTls();

  // uids_ emptied, and the bytes it borrowed freed.
  void clearUids();
  // uid (length bytes) into slot, its bytes in uidBlocks_.
  void storeUid(GString& slot, const char* uid, int32_t length);

  uint32_t transportFailure(uint32_t code);
  // A reply that cannot be used: logs text, drops the connection, gives 2.
  uint32_t protocolFailure(const char* text);
  uint32_t refusedCommand();
  void dropConnection();
  void closeLink();
  bool linkOpen() const;
  uint32_t sendBytes(const char* bytes, uint32_t count);
  void resetState();
  void log(const char* text) const;
  // The end of a body's literal: the rest of the FETCH (its ")") and the
  // completion.
  bool finishBody();
  bool readLiteralLine(GStringBuffer& line, bool& endOfStream, uint32_t& bytesConsumed);

  // Stored literals of ordinary responses (folder names, header fields)
  // are kept up to this; more is read and dropped.
  static constexpr uint32_t kMaxStoredLiteral = 1u << 20;
  // A response's text (its lines together) is refused past this.
  static constexpr uint32_t kMaxResponseText = 16u << 20;
  // Message numbers past this do not fit the agents' numbers.
  static constexpr uint32_t kMaxMessageNumber = 0x7FFFFFFF;

  GString logLabel_;
  GString host_;
  uint32_t port_ = 0;
  GString user_;
  GString password_;
  bool useTls_ = false;
  bool startTls_ = false;
  GSocket socket_;
  GStream* stream_ = nullptr;
  uint32_t messageCount_ = 0;
  // The folder's EXISTS (messageCount_ is the results' count when narrowed).
  uint32_t existsCount_ = 0;
  uint32_t uidValidity_ = 0;
  // The bytes of the UIDs in uids_, which borrows them: one block for
  // thousands of UIDs, not an allocation each. Declared before uids_ so the
  // strings go first.
  static constexpr uint32_t kUidBlockBytes = 64u << 10;
  std::vector<std::unique_ptr<char[]>> uidBlocks_;
  uint32_t uidBlockUsed_ = 0;
  std::vector<GString> uids_;
  std::vector<uint32_t> searchResults_;
  GString criteria_;
  uint32_t tagCounter_ = 0;
  GString lastTag_;
  // numberOfUid's index of uids_ (built on first use after a change).
  mutable std::unordered_map<std::string, uint32_t> uidIndex_;
  mutable bool uidIndexValid_ = false;
  bool loggedIn_ = false;
  bool selected_ = false;
  bool loggingOut_ = false;
  bool byeSeen_ = false;
  std::atomic<bool> connected_{false};
  uint32_t lastError_ = 0;
  GString errorText_;
  GString lastResponse_;
  GString capabilities_;  // " " + names in upper case + " "

  // readResponseStart's line, kept between responses.
  GStringBuffer lineBuffer_;
  // The reader's own buffer of received bytes.
  std::vector<char> in_;
  uint32_t inPos_ = 0;
  uint32_t inEnd_ = 0;
  uint32_t failureCode_ = 0;

  // A command sent without waiting whose completion is still unread.
  GString pendingTag_;
  // The tag of a SELECT sent by sendSelect whose answer finishSelect reads.
  GString selectTag_;
  // sendLogout's commands, whose answers logout reads.
  bool logoutSent_ = false;
  GString closeTag_;
  GString logoutTag_;
  // fetchBody's literal: bytes left, and whether it is being read.
  bool literalMode_ = false;
  bool literalEnded_ = false;
  uint32_t literalLeft_ = 0;
  GString bodyTag_;

  // append: the tag, the announced size and the bytes written so far.
  GString appendTag_;
  uint32_t appendSize_ = 0;
  uint32_t appendWritten_ = 0;
  bool appending_ = false;

  // IDLE: the tag while idling, and news seen while reading other answers.
  GString idleTag_;
  bool news_ = false;
};
