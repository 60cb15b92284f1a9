/*
 * Speaks IMAP over a GSocket, or over an injected stream_ when one is set, reading every reply
 * through one buffer in_ whose unread part is inPos_..inEnd_. A command is built as text pieces
 * split at literals, sent by run under a tag C000001, C000002 and so on, and answered through
 * waitFor, which hands untagged lines to an optional handler and then to interpret, keeping
 * counts, UIDs and search results in step with EXISTS and EXPUNGE. A command left unanswered is
 * settled by finishPending, together with a half-read body, an IDLE or an unfinished APPEND,
 * before anything new is sent. Bodies are streamed: fetchBody stops at the body's literal, the
 * GStream reads take literalLeft_ bytes, and finishBody reads what follows. Results are 0, 1 when
 * the server refuses, 2 when its reply cannot be followed, or a socket code.
 */
#include "protocols/GImapClient.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/GLogSink.h"
#include "net/GProxyConfig.h"
#include "platform/Socket.h"
#include "protocols/ImapSyntax.h"

namespace {

// Lines longer than this are cut in the log, so a hostile server cannot fill
// the log file with one line.
constexpr int32_t kMaxLoggedLine = 2048;
// The reader's buffer.
constexpr uint32_t kInBufferBytes = 64 * 1024;
// Untagged responses accepted before the greeting's status.
constexpr int kMaxGreetingResponses = 100;

bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

// ASCII only and independent of the C locale, so protocol words compare the same under any locale
// setting.
char Upper(char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch; }

// Whether text starts with word (any case) followed by a space or its end.
bool StartsWithWord(const char* text, const char* word) {
  // word must be given in upper case, since only text is upper-cased; "ok [ALERT]" matches OK but
  // "OKAY" does not, because the character after the word must be a space or the end.
  for (; *word != 0; ++word, ++text) {
    if (Upper(*text) != *word) return false;
  }
  return *text == ' ' || *text == 0;
}

// A decimal number of at most max; the digits only.
bool ParseNumber(const char* begin, const char* end, uint64_t max, uint64_t& value) {
  // An empty range is not a number, and no sign or space is accepted.
  if (begin == end) return false;
  value = 0;
  for (const char* p = begin; p < end; ++p) {
    if (!IsDigit(*p)) return false;
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    // Checked after every digit, so value never exceeds max times ten plus nine; with max
    // UINT32_MAX, "4294967296" fails at its last digit.
    if (value > max) return false;
  }
  return true;
}

// The literal announced at the end of text: "{n}" or "{n+}". found false
// when there is none; valid false when it is there but unusable (a sign, no
// digits, too many digits).
void FindLiteralAtEnd(const char* text, int32_t length, bool& found, bool& valid, uint64_t& size,
                      int32_t& start) {
  found = false;
  valid = false;
  // Needs at least three characters, as in "{7}", with the closing brace last.
  if (length < 3 || text[length - 1] != '}') return;
  int32_t close = length - 1;
  int32_t p = close - 1;
  // A '+' before the brace marks a non-synchronising literal; it is stepped over so the digits are
  // found.
  if (text[p] == '+') --p;
  const int32_t digitsEnd = p + 1;
  while (p >= 0 && text[p] != '{' && (IsDigit(text[p]) || text[p] == '-') && close - p < 24) --p;
  if (p < 0 || text[p] != '{') return;
  found = true;
  start = p;
  // Only the digits up to digitsEnd are parsed; "{}" or "{-1}" leave found true and valid false,
  // and a value above 4294967295 is refused.
  valid = ParseNumber(text + p + 1, text + digitsEnd, UINT32_MAX, size);
}

// Reads the values of a response's text: atoms, strings (quoted or
// literal), NIL and parenthesised lists.
class Scanner {
 public:
  // kError: an unterminated quoted string, a literal with no stored bytes left, or an empty atom.
  enum Kind { kEnd, kAtom, kString, kOpen, kClose, kError };

  // Keeps a pointer into text and a reference to literals; both must outlive the Scanner.
  Scanner(const char* text, const std::vector<GStringBuffer>& literals) : p_(text), literals_(literals) {}

  // The next value; for kAtom and kString its text in value (a literal's
  // bytes too, cut at a NUL), and literal its index (-1 for others).
  Kind Next(GString& value, int32_t& literal) {
    literal = -1;
    while (*p_ == ' ') ++p_;
    const char ch = *p_;
    if (ch == 0) return kEnd;
    if (ch == '(') {
      ++p_;
      return kOpen;
    }
    if (ch == ')') {
      ++p_;
      return kClose;
    }
    // Inside quotes a backslash makes the next byte part of the value, so an escaped quote does
    // not end the string; a line break or the end inside it is kError.
    if (ch == '"') {
      GStringBuffer text;
      for (++p_; *p_ != '"'; ++p_) {
        if (*p_ == 0 || *p_ == '\n') return kError;
        if (*p_ == '\\') {
          ++p_;
          if (*p_ == 0 || *p_ == '\n') return kError;
        }
        text.Append(*p_);
      }
      ++p_;
      value = text.Release();
      return kString;
    }
    if (ch == '{') {
      const char* close = std::strchr(p_, '}');
      // The brace must be followed at once by the '\n' that readContinuation put where the
      // literal's bytes were; next_ counts the literals already taken, so the k-th announcement
      // gets the k-th stored literal.
      if (close == nullptr || close[1] != '\n' || next_ >= literals_.size()) return kError;
      literal = static_cast<int32_t>(next_);
      value = literals_[next_].Buffer();
      ++next_;
      // Resumes after the brace and the '\n', at the text that followed the literal.
      p_ = close + 2;
      return kString;
    }
    const char* start = p_;
    int depth = 0;
    // Square brackets nest, so "BODY[HEADER.FIELDS (FROM)]" stays one atom despite its space and
    // parentheses.
    for (; *p_ != 0 && *p_ != '\n'; ++p_) {
      if (*p_ == '[') ++depth;
      if (*p_ == ']' && depth > 0) --depth;
      if (depth == 0 && (*p_ == ' ' || *p_ == '(' || *p_ == ')' || *p_ == '"' || *p_ == '{')) break;
    }
    if (p_ == start) return kError;
    value = GString(start, static_cast<int32_t>(p_ - start));
    return kAtom;
  }

  // Skips one value whose first token was kind (a whole list after kOpen).
  bool SkipRest(Kind kind) {
    // A single-token value is complete already; a first token of kClose, kEnd or kError is not a
    // value.
    if (kind != kOpen) return kind == kAtom || kind == kString;
    GString value;
    int32_t literal = -1;
    // depth counts open lists: for "(A (B) C)" after the first kOpen it goes 1, 2, 1, 0. The end
    // of the text inside a list fails.
    for (int depth = 1; depth > 0;) {
      const Kind next = Next(value, literal);
      if (next == kOpen) ++depth;
      if (next == kClose) --depth;
      if (next == kEnd || next == kError) return false;
    }
    return true;
  }

  const char* Position() const { return p_; }

 private:
  const char* p_;
  const std::vector<GStringBuffer>& literals_;
  size_t next_ = 0;
};

// The usual answer of FETCH (UID): "(UID u)", u a UID in decimal, read
// without the general scanner; false for anything else (other items, a
// literal, a number that does not scan), which the scanner then takes.
bool PlainUidItems(const char* items, const char*& uid, int32_t& length) {
  // Accepts exactly "(UID u)" with any spaces around the parts, e.g. " (UID 4821)"; a second item
  // such as FLAGS makes it return false.
  const char* p = items;
  while (*p == ' ') ++p;
  if (*p != '(') return false;
  ++p;
  while (*p == ' ') ++p;
  // Each test runs only if the one before passed, so the terminator of a short text stops the
  // reads.
  if (Upper(p[0]) != 'U' || Upper(p[1]) != 'I' || Upper(p[2]) != 'D' || p[3] != ' ') return false;
  p += 3;
  while (*p == ' ') ++p;
  const char* start = p;
  while (IsDigit(*p)) ++p;
  const char* end = p;
  while (*p == ' ') ++p;
  if (*p != ')') return false;
  uint64_t value = 0;
  if (!ParseNumber(start, end, UINT32_MAX, value) || value == 0) return false;
  // uid points into the response text and is not copied; storeUid makes the copy.
  uid = start;
  length = static_cast<int32_t>(end - start);
  return true;
}

GString Tag(uint32_t counter) {
  char text[16];
  // Tags run C000001, C000002 and on; past 999999 the number just grows wider, e.g. C1234567,
  // still within the 16 bytes.
  std::snprintf(text, sizeof text, "C%06u", counter);
  return GString(text);
}

// A list of message numbers with runs written as ranges ("1:5,9").
GString NumberSet(const uint32_t* numbers, size_t count) {
  GStringBuffer set;
  for (size_t i = 0; i < count;) {
    size_t j = i;
    while (j + 1 < count && numbers[j + 1] == numbers[j] + 1) ++j;
    if (!set.IsEmpty()) set.Append(',');
    set.Append(GString(numbers[i]));
    if (j > i) set.Append(':').Append(GString(numbers[j]));
    i = j + 1;
  }
  return set.Release();
}

}  // namespace

GImapClient::GImapClient() : GStream(64 * 1024) {}

GImapClient::~GImapClient() = default;

void GImapClient::log(const char* text) const {
  if (!GLogEnabled()) return;
  GLogWrite(GString("IMAP: ") + logLabel_ + " - " + text);
}

// Stores the connection settings and clears session state without connecting; the tag counter
// restarts so the next session begins at C000001. capabilities_ and stream_ are left as they are.
void GImapClient::setUp(const char* logLabel, const char* host, uint32_t port, const char* user,
                        const char* password, bool useTls) {
  logLabel_ = logLabel;
  host_ = host;
  port_ = port;
  user_ = user;
  password_ = password;
  useTls_ = useTls;
  resetState();
  tagCounter_ = 0;
  connected_ = false;
}

// Returns the session fields to their start values; shrink_to_fit gives back the read buffer
// between sessions. tagCounter_, capabilities_, connected_ and byeSeen_ are not touched here.
void GImapClient::resetState() {
  DiscardReadAhead();
  in_.clear();
  in_.shrink_to_fit();
  inPos_ = inEnd_ = 0;
  literalMode_ = false;
  literalEnded_ = false;
  literalLeft_ = 0;
  pendingTag_ = "";
  selectTag_ = "";
  logoutSent_ = false;
  closeTag_ = "";
  logoutTag_ = "";
  bodyTag_ = "";
  appending_ = false;
  appendTag_ = "";
  idleTag_ = "";
  news_ = false;
  lastError_ = 0;
  failureCode_ = 0;
  errorText_ = "";
  lastResponse_ = "";
  clearUids();
  uidIndex_.clear();
  uidIndexValid_ = false;
  searchResults_.clear();
  criteria_ = "";
  messageCount_ = 0;
  existsCount_ = 0;
  uidValidity_ = 0;
  loggedIn_ = false;
  selected_ = false;
  loggingOut_ = false;
}

// With an injected stream there is no socket to ask, so connected_ stands for the link's state.
bool GImapClient::linkOpen() const { return stream_ != nullptr ? connected_.load() : socket_.IsConnected(); }

void GImapClient::closeLink() {
  // An injected stream is never closed here; only the socket is.
  if (stream_ == nullptr) socket_.Close();
}

// Forgets everything tied to the byte stream but keeps counts, UIDs and the error fields, so
// errorText() still explains the failure afterwards.
void GImapClient::dropConnection() {
  connected_ = false;
  closeLink();
  inPos_ = inEnd_ = 0;
  literalMode_ = false;
  literalLeft_ = 0;
  pendingTag_ = "";
  appending_ = false;
  idleTag_ = "";
  selected_ = false;
  loggedIn_ = false;
}

bool GImapClient::isConnected() const { return connected_ && linkOpen(); }

void GImapClient::abort() {
  // Clearing connected_ makes the next fill fail with kInterrupted, so a read loop stops at its
  // next refill.
  connected_ = false;
  socket_.Abort();
}

GString GImapClient::errorText() const {
  // Order: a text set by this class, then the socket's text for lastError_, then the server's last
  // line.
  if (!errorText_.IsEmpty()) return errorText_;
  if (lastError_ != 0) return socket_.ErrorText(lastError_);
  return GString("Server: ") + lastResponse_;
}

bool GImapClient::hasCapability(const char* name) const {
  // capabilities_ is kept upper-cased with spaces at both ends, so " IDLE " cannot match inside a
  // longer name such as IDLEX.
  GString key = GString(" ") + name + " ";
  key.ToUpper();
  return capabilities_.Find(key) >= 0;
}

uint32_t GImapClient::transportFailure(uint32_t code) {
  // The socket's 1 would read as a refusal by the server.
  if (code == GSocket::kErrorFailed) code = GSocket::kErrorFailedInClient;
  // A zero code would read as success; it becomes kSystemCallFailed so the caller always sees a
  // failure.
  if (code == 0) code = platform::wsa::kSystemCallFailed;
  failureCode_ = code;
  lastError_ = code;
  errorText_ = "";
  log(GString("Error ") + GString(code) + " - " + socket_.ErrorText(code));
  // The stream is out of step after any transport failure.
  dropConnection();
  return code;
}

// Result 2 marks a reply this client cannot follow; with lastError_ 0, errorText() returns text.
uint32_t GImapClient::protocolFailure(const char* text) {
  log(text);
  errorText_ = text;
  lastError_ = 0;
  failureCode_ = 2;
  dropConnection();
  return 2;
}

// Nothing was sent, so the connection stays up and the session can go on.
uint32_t GImapClient::refusedCommand() {
  const char* text = "A value for the command holds a line break; nothing was sent";
  log(text);
  errorText_ = text;
  lastError_ = GSocket::kErrorCommandText;
  failureCode_ = GSocket::kErrorCommandText;
  return GSocket::kErrorCommandText;
}

// Loops until count bytes are out; a write of zero bytes counts as the peer having gone.
uint32_t GImapClient::sendBytes(const char* bytes, uint32_t count) {
  uint32_t sent = 0;
  while (sent < count) {
    uint32_t written = 0;
    if (stream_ != nullptr) {
      if (!stream_->Write(bytes + sent, count - sent, written) || written == 0) {
        return transportFailure(platform::wsa::kDisconnected);
      }
    } else {
      const uint32_t code = socket_.Send(bytes + sent, count - sent, written);
      if (code != 0) return transportFailure(code);
      if (written == 0) return transportFailure(platform::wsa::kDisconnected);
    }
    sent += written;
  }
  return 0;
}

uint32_t GImapClient::fill() {
  // Call only when inPos_ == inEnd_: the buffer is overwritten from its start, so unread bytes
  // would be lost.
  if (!connected_) return transportFailure(platform::wsa::kInterrupted);
  // The buffer is grown lazily; an allocation failure ends the session with kNoBuffers.
  if (in_.size() < kInBufferBytes) {
    try {
      in_.resize(kInBufferBytes);
    } catch (const std::bad_alloc&) {
      return transportFailure(platform::wsa::kNoBuffers);
    }
  }
  uint32_t received = 0;
  if (stream_ != nullptr) {
    if (!stream_->Read(in_.data(), kInBufferBytes, received)) return transportFailure(platform::wsa::kDisconnected);
  } else {
    const uint32_t code = socket_.Receive(in_.data(), kInBufferBytes, received);
    if (code != 0) return transportFailure(code);
  }
  // Zero bytes from the socket or stream means the peer closed, reported as kDisconnected.
  if (received == 0) return transportFailure(platform::wsa::kDisconnected);
  inPos_ = 0;
  inEnd_ = received;
  return 0;
}

uint32_t GImapClient::readProtocolLine(GStringBuffer& line) {
  // Appends to line from its current length, so readContinuation can add the line after a literal
  // to the response text; the length limit counts only this call's bytes.
  const int32_t start = line.Length();
  for (;;) {
    if (inPos_ == inEnd_) {
      if (const uint32_t code = fill(); code != 0) return code;
    }
    const char* from = in_.data() + inPos_;
    const uint32_t held = inEnd_ - inPos_;
    const char* lf = static_cast<const char*>(std::memchr(from, '\n', held));
    // Takes up to and including the '\n', or everything held when no line end is buffered, then
    // refills and goes on.
    const uint32_t take = lf != nullptr ? static_cast<uint32_t>(lf - from) + 1 : held;
    if (static_cast<uint64_t>(line.Length() - start) + take > MaxLineLength()) {
      return protocolFailure(GString("Line too long in the server's reply (over ") + GString(MaxLineLength()) +
                             " bytes)");
    }
    if (!line.Append(from, static_cast<int32_t>(take))) return transportFailure(platform::wsa::kNoBuffers);
    inPos_ += take;
    if (lf != nullptr) break;
  }
  // Drops the '\n', then a '\r' only if it belongs to this line, i.e. lies past start.
  line.Truncate(1);
  if (line.Length() > start && line.Buffer()[line.Length() - 1] == '\r') line.Truncate(1);
  return 0;
}

// Consumes exactly count bytes but keeps at most storeLimit of them, so e.g. a 10 MB literal with
// a 64 KiB limit stores 64 KiB and skips the rest; a null into skips all.
uint32_t GImapClient::readLiteral(uint32_t count, GStringBuffer* into, uint32_t storeLimit) {
  uint32_t stored = 0;
  while (count > 0) {
    if (inPos_ == inEnd_) {
      if (const uint32_t code = fill(); code != 0) return code;
    }
    const uint32_t take = std::min(count, inEnd_ - inPos_);
    if (into != nullptr && stored < storeLimit) {
      const uint32_t keep = std::min(take, storeLimit - stored);
      if (!into->Append(in_.data() + inPos_, static_cast<int32_t>(keep))) {
        return transportFailure(platform::wsa::kNoBuffers);
      }
      stored += keep;
    }
    inPos_ += take;
    count -= take;
  }
  return 0;
}

// Splits the first line at its first space: "* 12 FETCH (UID 7)" gives tag "*" and text "12 FETCH
// (UID 7)"; a lone "+" gives tag "+" and empty text.
uint32_t GImapClient::readResponseStart(Response& response) {
  response.text.Clear();
  response.literals.clear();
  // One buffer for every line: a long answer is thousands of lines.
  GStringBuffer& line = lineBuffer_;
  line.Clear();
  if (const uint32_t code = readProtocolLine(line); code != 0) {
    response.tag = "";
    return code;
  }
  const char* text = line.Buffer();
  const char* space = std::strchr(text, ' ');
  if (space == nullptr) {
    response.tag = text;
  } else {
    response.tag.AssignBytes(text, static_cast<int32_t>(space - text));
    response.text.Append(space + 1, static_cast<int32_t>(line.Length() - (space + 1 - text)));
  }
  return 0;
}

// While the text ends in a literal announcement, a '\n' is appended, the literal's bytes go into a
// new element of literals, and the next line is appended to text. storedTotal caps the literals
// kept for one response at kMaxResponseText together.
uint32_t GImapClient::readContinuation(Response& response, uint32_t storeLimit) {
  uint64_t storedTotal = 0;
  for (const GStringBuffer& literal : response.literals) storedTotal += static_cast<uint64_t>(literal.Length());
  for (;;) {
    bool found = false;
    bool valid = false;
    uint64_t size = 0;
    int32_t start = 0;
    FindLiteralAtEnd(response.text.Buffer(), response.text.Length(), found, valid, size, start);
    if (!found) return 0;
    // A size that does not parse or exceeds kMaxLiteralBytes is refused before any of its bytes
    // are read, and the connection is dropped since the stream cannot be followed past it.
    if (!valid || size > kMaxLiteralBytes) {
      GStringBuffer announced;
      announced.Append(response.text.Buffer() + start, response.text.Length() - start);
      return protocolFailure(GString("Literal size refused: ") + announced.Left(64));
    }
    // room is what the response may still keep; when it is 0 the literal is still consumed, only
    // nothing is stored.
    const uint64_t room = storedTotal < kMaxResponseText ? kMaxResponseText - storedTotal : 0;
    const uint32_t limit = static_cast<uint32_t>(std::min<uint64_t>(storeLimit, room));
    // The '\n' marks the literal's place; the Scanner checks for it after the brace and takes the
    // bytes from literals.
    response.text.Append('\n');
    try {
      response.literals.emplace_back();
    } catch (const std::bad_alloc&) {
      return transportFailure(platform::wsa::kNoBuffers);
    }
    if (const uint32_t code = readLiteral(static_cast<uint32_t>(size), &response.literals.back(), limit); code != 0) {
      return code;
    }
    storedTotal += static_cast<uint64_t>(response.literals.back().Length());
    if (const uint32_t code = readProtocolLine(response.text); code != 0) return code;
    // This bound is on the text alone; literal bytes are bounded by the limit above.
    if (static_cast<uint32_t>(response.text.Length()) > kMaxResponseText) {
      return protocolFailure("Response too long");
    }
  }
}

uint32_t GImapClient::readResponse(Response& response, uint32_t storeLimit) {
  if (const uint32_t code = readResponseStart(response); code != 0) return code;
  if (const uint32_t code = readContinuation(response, storeLimit); code != 0) return code;
  return logResponse(response);
}

// Logs at most kMaxLoggedLine bytes of text with the literal marks removed; always returns 0, so
// callers can return its result.
uint32_t GImapClient::logResponse(const Response& response) {
  if (!GLogEnabled()) return 0;
  GString text = response.text.Left(kMaxLoggedLine);
  text.Replace("\n", "");
  log(GString("[RX]: ") + response.tag + (response.text.IsEmpty() ? "" : " ") + text);
  return 0;
}

bool GImapClient::isFinal(const char* text, bool& ok) {
  // PREAUTH and BYE count as final, but ok is true only for OK.
  ok = StartsWithWord(text, "OK");
  return ok || StartsWithWord(text, "NO") || StartsWithWord(text, "BAD") || StartsWithWord(text, "PREAUTH") ||
         StartsWithWord(text, "BYE");
}

// For "* 12 FETCH (UID 7)": number 12 and items pointing just past FETCH at " (UID 7)". A number
// of 0 or above kMaxMessageNumber makes it no FETCH.
bool GImapClient::isFetch(const Response& response, uint32_t& number, const char*& items) {
  if (response.tag != "*") return false;
  const char* text = response.text.Buffer();
  const char* space = std::strchr(text, ' ');
  if (space == nullptr || !StartsWithWord(space + 1, "FETCH")) return false;
  uint64_t value = 0;
  if (!ParseNumber(text, space, kMaxMessageNumber, value) || value == 0) return false;
  number = static_cast<uint32_t>(value);
  items = space + 6;
  return true;
}

void GImapClient::setCapabilities(const char* list) {
  GString names = GString(" ") + list + " ";
  names.ToUpper();
  capabilities_ = names;
}

// Only the first bracket pair is read. 12 is the length of "UIDVALIDITY ": "[UIDVALIDITY 5]" sets
// uidValidity_ to 5, while text after the number leaves it unchanged.
void GImapClient::readResponseCodes(const char* text) {
  // "OK [CODE ...] text": the code follows the status word.
  const char* open = std::strchr(text, '[');
  if (open == nullptr) return;
  const char* close = std::strchr(open, ']');
  if (close == nullptr) return;
  GString code(open + 1, static_cast<int32_t>(close - open - 1));
  if (StartsWithWord(code, "UIDVALIDITY")) {
    const char* value = code.Buffer() + 12;
    uint64_t number = 0;
    if (code.Length() > 12 && ParseNumber(value, code.Buffer() + code.Length(), UINT32_MAX, number)) {
      uidValidity_ = static_cast<uint32_t>(number);
    }
  } else if (StartsWithWord(code, "CAPABILITY")) {
    // 10 is the length of "CAPABILITY"; the rest, with its leading space, becomes the list.
    setCapabilities(code.Buffer() + 10);
  }
}

uint32_t GImapClient::interpret(const Response& response) {
  // Tagged lines carry no state here; only untagged ones are interpreted.
  if (response.tag != "*") return 0;
  const char* text = response.text.Buffer();
  bool ok = false;
  if (isFinal(text, ok)) {
    // A BYE during logout is expected; byeSeen_ lets logout count a following disconnect as
    // success.
    if (StartsWithWord(text, "BYE") && loggingOut_) byeSeen_ = true;
    // An unexpected BYE ends the session; errorText_ is set after transportFailure, which clears
    // it, so the server's words are reported.
    if (StartsWithWord(text, "BYE") && !loggingOut_) {
      GString said = GString("Server: * ") + response.text.Left(kMaxLoggedLine);
      transportFailure(platform::wsa::kDisconnected);
      errorText_ = said;
      return platform::wsa::kDisconnected;
    }
    readResponseCodes(text);
    return 0;
  }
  if (StartsWithWord(text, "CAPABILITY")) {
    setCapabilities(text + 10);
    return 0;
  }
  const char* space = std::strchr(text, ' ');
  uint64_t number = 0;
  // Numbered responses such as "* 5 EXISTS"; any other untagged line is ignored.
  if (space == nullptr || !ParseNumber(text, space, kMaxMessageNumber, number)) return 0;
  const char* word = space + 1;
  if (StartsWithWord(word, "EXISTS")) {
    existsCount_ = static_cast<uint32_t>(number);
    // Narrowed by a search, the count is the results'.
    if (criteria_.IsEmpty()) messageCount_ = existsCount_;
    news_ = true;
  } else if (StartsWithWord(word, "RECENT")) {
    // RECENT 0 is no news.
    if (number > 0) news_ = true;
  } else if (StartsWithWord(word, "EXPUNGE")) {
    news_ = true;
    // A number outside the folder names no message.
    if (number == 0 || number > existsCount_) return 0;
    // existsCount_ shrinks by one and the UID index is rebuilt on next use.
    --existsCount_;
    uidIndexValid_ = false;
    if (criteria_.IsEmpty()) {
      messageCount_ = existsCount_;
      // Later messages move down one number; so do their UIDs.
      if (number <= uids_.size()) uids_.erase(uids_.begin() + static_cast<std::ptrdiff_t>(number - 1));
      return 0;
    }
    // The results keep naming the same messages.
    const uint32_t gone = static_cast<uint32_t>(number);
    // searchResults_ is sorted. E.g. results {3,7,9} and "* 7 EXPUNGE": 7 goes with its UID and
    // the later ones drop by one, giving {3,8}; "* 5 EXPUNGE" removes nothing and gives {3,6,8}.
    const auto at = std::lower_bound(searchResults_.begin(), searchResults_.end(), gone);
    const size_t position = static_cast<size_t>(at - searchResults_.begin());
    if (at != searchResults_.end() && *at == gone) {
      searchResults_.erase(at);
      if (position < uids_.size()) uids_.erase(uids_.begin() + static_cast<std::ptrdiff_t>(position));
    }
    for (size_t i = position; i < searchResults_.size(); ++i) --searchResults_[i];
    // While a SELECT is still being answered the count is left for finishSelect to set.
    if (selected_) messageCount_ = static_cast<uint32_t>(searchResults_.size());
  }
  return 0;
}

void GImapClient::AddText(Command& command, const char* text) {
  // Text goes into the current piece as it is, unquoted, and unchanged into the log.
  if (command.pieces.empty()) command.pieces.emplace_back();
  command.pieces.back() += text;
  GStringBuffer& log = command.logText;
  log.Append(text);
}

void GImapClient::AddArgument(Command& command, const char* value, bool secret) {
  if (command.pieces.empty()) command.pieces.emplace_back();
  const imap::ArgumentForm form = imap::FormOfArgument(value);
  // A refused value marks the command; run then sends nothing.
  if (form == imap::ArgumentForm::kRefused) {
    command.refused = true;
    return;
  }
  if (form != imap::ArgumentForm::kLiteral) {
    GString quoted;
    imap::QuoteArgument(value, quoted);
    command.pieces.back() += quoted;
    command.logText.Append(secret ? "[password]" : quoted.Buffer());
    return;
  }
  // A literal closes the current piece with "{n}", n the value's byte count, and opens a new one;
  // run sends the stored value at the start of that new piece once the server has answered "+".
  const GString announce = GString("{") + GString(static_cast<uint32_t>(std::strlen(value))) + "}";
  command.pieces.back() += announce;
  command.literals.emplace_back(value);
  command.pieces.emplace_back();
  // secret keeps the value out of the log, which shows [password] instead.
  command.logText.Append(secret ? "[password]" : (announce + value).Buffer());
}

void GImapClient::AddFolder(Command& command, const char* name) {
  // Encoding would hide a line break; it is refused like in any value.
  if (imap::HasLineBreak(name)) {
    command.refused = true;
    return;
  }
  GString wire;
  // A name that cannot be encoded is sent as given.
  if (!imap::EncodeMailboxName(name, wire)) wire = name;
  AddArgument(command, wire);
}

uint32_t GImapClient::runText(const char* text, bool wait) {
  Command command;
  AddText(command, text);
  // The text is sent without quoting; a line break in it refuses the command.
  if (imap::HasLineBreak(text)) command.refused = true;
  return run(command, wait);
}

uint32_t GImapClient::run(Command& command, const Handler& handler) {
  const uint32_t code = run(command, false);
  if (code != 0) return code;
  // Clearing pendingTag_ keeps finishPending from waiting for this answer a second time.
  pendingTag_ = "";
  bool ok = false;
  if (const uint32_t waited = waitFor(lastTag_, ok, handler); waited != 0) return waited;
  return ok ? 0 : 1;
}

uint32_t GImapClient::run(Command& command, bool wait) {
  // Checks run in this order: a refused value, a finished session, the previous command's answer,
  // then the link.
  if (command.refused) return refusedCommand();
  if (logoutSent_) {
    errorText_ = "LOGOUT was sent: the session is over";
    lastError_ = 0;
    return 2;
  }
  // The previous command's answer is read first, so replies never interleave; the error state is
  // cleared only afterwards, for this command.
  if (const uint32_t code = finishPending(); code != 0) return code;
  if (!isConnected()) return transportFailure(platform::wsa::kNotConnected);
  errorText_ = "";
  lastError_ = 0;
  failureCode_ = 0;
  lastTag_ = Tag(++tagCounter_);
  log(GString("[TX]: ") + lastTag_ + " " + command.logText);
  // Piece 0 starts with the tag; each later piece starts with the literal announced at the end of
  // the piece before it, and every piece ends in CRLF.
  for (size_t i = 0; i < command.pieces.size(); ++i) {
    GStringBuffer line;
    if (i == 0) line.Append(lastTag_).Append(' ');
    if (i > 0) line.Append(command.literals[i - 1]);
    line.Append(command.pieces[i]).Append("\r\n", 2);
    if (!line) return transportFailure(platform::wsa::kNoBuffers);
    if (const uint32_t code = sendBytes(line.Buffer(), static_cast<uint32_t>(line.Length())); code != 0) return code;
    if (i + 1 == command.pieces.size()) break;
    // A literal goes only after the server's "+".
    for (;;) {
      Response response;
      if (const uint32_t code = readResponse(response); code != 0) return code;
      if (response.tag == "+") break;
      // The tagged answer came instead of "+": the server rejected the command, giving 1; an OK
      // here cannot be followed and gives 2.
      if (response.tag == lastTag_) {
        bool ok = false;
        isFinal(response.text, ok);
        lastResponse_ = response.tag + " " + response.text;
        return ok ? protocolFailure("The server completed a command before its literal") : 1;
      }
      if (const uint32_t code = interpret(response); code != 0) return code;
    }
  }
  if (!wait) {
    // Unwaited, the answer is read by the next command's finishPending or by a reader such as
    // readNextHeader.
    pendingTag_ = lastTag_;
    return 0;
  }
  bool ok = false;
  if (const uint32_t code = waitFor(lastTag_, ok); code != 0) return code;
  return ok ? 0 : 1;
}

uint32_t GImapClient::waitFor(const GString& tag, bool& ok, const Handler& handler) {
  // Reads until the line with tag, leaving ok true only for a tagged OK; a tagged BYE outside
  // logout is handled as an untagged BYE and ends the session.
  ok = false;
  Response response;
  for (;;) {
    if (const uint32_t code = readResponse(response); code != 0) return code;
    if (response.tag == tag) {
      lastResponse_ = response.tag + " " + response.text;
      if (!isFinal(response.text, ok)) return protocolFailure("A tagged response without a status");
      if (StartsWithWord(response.text, "BYE")) {
        // Not a completion: the server ends the connection.
        ok = false;
        if (!loggingOut_) return interpret(Response{GString("*"), response.text, {}});
      }
      readResponseCodes(response.text);
      return 0;
    }
    if (response.tag != "*") continue;  // "+" or another command's tag: nothing for us
    bool handled = false;
    if (handler) {
      // The handler sees each untagged line first and sets handled to keep interpret from reading
      // it.
      if (const uint32_t code = handler(response, handled); code != 0) return code;
    }
    if (!handled) {
      if (const uint32_t code = interpret(response); code != 0) return code;
    }
  }
}

uint32_t GImapClient::finishPending() {
  // Order: an unfinished APPEND cannot be recovered and ends the session; a half-read body is
  // skipped to its end; an IDLE is ended; then any unanswered command is awaited.
  if (appending_) {
    // The server is still counting the message's bytes.
    appending_ = false;
    dropConnection();
    errorText_ = "The message to append was not finished";
    lastError_ = 0;
    return 1;
  }
  if (literalMode_) {
    // The rest of the body is read and discarded, then finishBody reads the line after the literal
    // and the tagged answer.
    if (const uint32_t code = readLiteral(literalLeft_, nullptr, 0); code != 0) return code;
    literalLeft_ = 0;
    const bool ok = finishBody();
    literalMode_ = false;
    literalEnded_ = false;
    // A NO for the FETCH leaves the connection up and the new command proceeds; only a lost
    // connection stops it.
    if (!ok && !isConnected()) return failureCode_ != 0 ? failureCode_ : 2;
  }
  literalEnded_ = false;
  if (!idleTag_.IsEmpty()) {
    // 1, the server refusing the IDLE's completion, does not stop the next command.
    if (const uint32_t code = idleDone(); code > 1) return code;
  }
  if (!pendingTag_.IsEmpty()) {
    const GString tag = pendingTag_;
    pendingTag_ = "";
    bool ok = false;
    // FETCH lines still owed to the pending command, e.g. headers not taken by readNextHeader, are
    // dropped rather than interpreted.
    Handler skipFetch = [](Response& response, bool& handled) {
      uint32_t number = 0;
      const char* items = nullptr;
      handled = isFetch(response, number, items);
      return 0u;
    };
    if (const uint32_t code = waitFor(tag, ok, skipFetch); code != 0) return code;
  }
  return 0;
}

uint32_t GImapClient::connect() {
  // Each connection starts with a clean state and tag C000001; capabilities are learned anew.
  resetState();
  tagCounter_ = 0;
  capabilities_ = "";
  socket_.SetPort(port_);
  socket_.SetUseRelay(GProxyConfig::Global().UseRelay());
  log(GString("Connecting to host... ") + host_ + ":" + GString(port_));
  // An injected stream counts as already connected; only a socket is created and connected here.
  uint32_t code = stream_ != nullptr ? 0 : socket_.Create(useTls_);
  if (code == 0 && stream_ == nullptr) code = socket_.Connect(host_);
  if (code != 0) {
    transportFailure(code);
    return failureCode_;
  }
  connected_ = true;
  log("Connected");
  bool accepted = false;
  for (int i = 0;; ++i) {
    Response response;
    if (code = readResponse(response); code != 0) return code;
    bool ok = false;
    // The greeting is accepted on "* OK" or "* PREAUTH"; "* NO" or "* BYE" end the attempt with 1.
    if (response.tag == "*" && isFinal(response.text, ok)) {
      lastResponse_ = response.tag + " " + response.text;
      if (StartsWithWord(response.text, "PREAUTH")) {
        loggedIn_ = true;
        ok = true;
      }
      if (ok) readResponseCodes(response.text);
      accepted = ok;
      break;
    }
    if (i >= kMaxGreetingResponses) break;
    // CAPABILITY lines sent before the status still count.
    if (response.tag == "*" && StartsWithWord(response.text, "CAPABILITY")) setCapabilities(response.text.Buffer() + 10);
  }
  if (!accepted) {
    log(GString("Error - Server: ") + lastResponse_.Left(kMaxLoggedLine));
    dropConnection();
    return 1;
  }
  // STARTTLS applies only to a plain connection and only when startTls_ is set.
  if (startTls_ && !useTls_) {
    code = upgradeToTls();
    if (code != 0) return code;
  }
  code = capabilities();
  // A NO to CAPABILITY is not fatal; only failures above 1 are.
  if (code > 1) return code;
  return 0;
}

uint32_t GImapClient::upgradeToTls() {
  auto refuse = [this](const GString& text) {
    errorText_ = text;
    lastError_ = 0;
    log(errorText_);
    dropConnection();
    return 1u;
  };
  if (loggedIn_) return refuse("The server logged in before STARTTLS; the connection was not continued in clear");
  if (stream_ != nullptr) return refuse("STARTTLS needs a socket");
  uint32_t code = capabilities();
  if (code > 1) return code;
  if (code != 0 || !hasCapability("STARTTLS")) {
    return refuse("The server does not offer STARTTLS; the connection was not continued in clear");
  }
  code = runText("STARTTLS");
  if (code == 1) return refuse(GString("The server refused STARTTLS (") + lastResponse_.Left(kMaxLoggedLine) + ")");
  if (code != 0) return code;
  // Anything that came with or after the answer was sent in clear and may
  // have been put there by someone else: it is dropped unread.
  inPos_ = inEnd_ = 0;
  // Capabilities seen in clear are forgotten; connect asks again over TLS.
  capabilities_ = "";
  code = socket_.StartTls(host_);
  if (code != 0) return transportFailure(code);
  log("TLS started");
  return 0;
}

uint32_t GImapClient::capabilities() {
  capabilities_ = "";
  return runText("CAPABILITY");
}

uint32_t GImapClient::login() {
  if (loggedIn_) return 0;
  // Relies on the capabilities read during connect; LOGIN is not sent when the server disables it.
  if (hasCapability("LOGINDISABLED")) {
    errorText_ = "The server does not accept LOGIN on this connection (LOGINDISABLED)";
    lastError_ = 0;
    log(errorText_);
    return 1;
  }
  Command command;
  AddText(command, "LOGIN ");
  AddArgument(command, user_);
  AddText(command, " ");
  AddArgument(command, password_, true);
  const uint32_t code = run(command, true);
  // loggedIn_ is set only on a tagged OK.
  if (code == 0) loggedIn_ = true;
  return code;
}

uint32_t GImapClient::listFolders(std::vector<Folder>& folders) {
  folders.clear();
  Command command;
  AddText(command, "LIST \"\" \"*\"");
  uint32_t problem = 0;
  // Parses lines like "* LIST (\HasNoChildren) "/" INBOX": attributes, a one-character delimiter
  // or NIL, then the name as atom or string; 4 skips the word LIST.
  Handler handler = [&](Response& response, bool& handled) -> uint32_t {
    if (!StartsWithWord(response.text, "LIST")) return 0;
    handled = true;
    Scanner scan(response.text.Buffer() + 4, response.literals);
    GString value;
    int32_t literal = -1;
    Folder folder;
    if (scan.Next(value, literal) != Scanner::kOpen) return problem = protocolFailure("Cannot scan LIST result");
    for (;;) {
      const Scanner::Kind kind = scan.Next(value, literal);
      if (kind == Scanner::kClose) break;
      if (kind != Scanner::kAtom) return problem = protocolFailure("Cannot scan LIST result");
      if (!folder.attributes.IsEmpty()) folder.attributes += " ";
      folder.attributes += value;
      // Either attribute means the folder cannot be selected.
      if (value.EqualsNoCase("\\Noselect") || value.EqualsNoCase("\\NonExistent")) folder.noSelect = true;
    }
    Scanner::Kind kind = scan.Next(value, literal);
    if (kind == Scanner::kString && value.Length() == 1) {
      folder.delimiter = value.Buffer()[0];
    } else if (!(kind == Scanner::kAtom && value.EqualsNoCase("NIL"))) {
      return problem = protocolFailure("Cannot scan LIST result");
    }
    kind = scan.Next(value, literal);
    if (kind != Scanner::kString && kind != Scanner::kAtom) return problem = protocolFailure("Cannot scan LIST result");
    // A name that does not decode is kept in its wire form.
    if (!imap::DecodeMailboxName(value, folder.name)) folder.name = value;
    try {
      folders.push_back(std::move(folder));
    } catch (const std::bad_alloc&) {
      return problem = transportFailure(platform::wsa::kNoBuffers);
    }
    return 0;
  };
  const uint32_t code = run(command, handler);
  // A handler failure outranks the command's own result.
  return problem != 0 ? problem : code;
}

uint32_t GImapClient::createFolder(const char* name) {
  Command command;
  AddText(command, "CREATE ");
  AddFolder(command, name);
  return run(command, true);
}

uint32_t GImapClient::deleteFolder(const char* name) {
  Command command;
  AddText(command, "DELETE ");
  AddFolder(command, name);
  return run(command, true);
}

uint32_t GImapClient::select(const char* folder, const char* criteria) {
  const uint32_t code = sendSelect(folder, criteria);
  return code != 0 ? code : finishSelect();
}

// All folder state is reset before sending, so a failed SELECT leaves no counts from the previous
// folder; selectTag_ records this command for finishSelect.
uint32_t GImapClient::sendSelect(const char* folder, const char* criteria) {
  Command command;
  AddText(command, "SELECT ");
  AddFolder(command, folder);
  if (command.refused) return refusedCommand();
  clearUids();
  uidIndexValid_ = false;
  criteria_ = criteria;
  searchResults_.clear();
  messageCount_ = 0;
  existsCount_ = 0;
  uidValidity_ = 0;
  selected_ = false;
  selectTag_ = "";
  // Sent without waiting; finishSelect reads the answer.
  const uint32_t code = run(command, false);
  if (code != 0) return code;
  selectTag_ = lastTag_;
  return 0;
}

uint32_t GImapClient::finishSelect() {
  // Only while the SELECT is the command still to be answered.
  if (selectTag_.IsEmpty() || pendingTag_ != selectTag_) {
    // A caller's slip, not the server's: the connection stays.
    selectTag_ = "";
    errorText_ = "No SELECT is waiting for its answer";
    lastError_ = 0;
    log(errorText_);
    return 2;
  }
  const GString tag = selectTag_;
  selectTag_ = "";
  pendingTag_ = "";
  bool ok = false;
  uint32_t code = waitFor(tag, ok);
  if (code != 0) return code;
  if (!ok) return 1;
  selected_ = true;
  // Without criteria the count came from the EXISTS line of the answer.
  if (criteria_.IsEmpty()) return 0;
  code = search(criteria_);
  if (code != 0) return code;
  messageCount_ = static_cast<uint32_t>(searchResults_.size());
  return 0;
}

uint32_t GImapClient::search(const char* criteria) {
  searchResults_.clear();
  // A line break anywhere refuses the search before anything is sent; the results were cleared
  // first.
  if (imap::HasLineBreak(criteria)) return refusedCommand();
  // The criteria's words go with single spaces; a quoted string or word
  // holding 8-bit bytes goes as a literal, with the charset named.
  Command command;
  AddText(command, "SEARCH ");
  GStringBuffer words;
  bool eightBit = false;
  Command body;
  const char* p = criteria;
  bool needSpace = false;
  while (*p != 0) {
    if (*p == ' ' || *p == '\t') {
      ++p;
      needSpace = true;
      continue;
    }
    if (*p == ')') {
      AddText(body, ")");
      ++p;
      needSpace = false;
      continue;
    }
    // Tokens are joined by single spaces, none after "(" or before ")": "( FROM  a )" becomes
    // "(FROM a)".
    if (needSpace && !body.logText.IsEmpty() && !body.logText.EndsWith("(")) AddText(body, " ");
    needSpace = false;
    if (*p == '(') {
      AddText(body, "(");
      ++p;
      continue;
    }
    GStringBuffer value;
    bool quoted = false;
    if (*p == '"') {
      quoted = true;
      // A backslash makes the next byte part of the value; a missing closing quote ends the value
      // at the end of the criteria.
      for (++p; *p != 0 && *p != '"'; ++p) {
        if (*p == '\\' && p[1] != 0) ++p;
        value.Append(*p);
      }
      if (*p == '"') ++p;
    } else {
      for (; *p != 0 && *p != ' ' && *p != '\t' && *p != '(' && *p != ')'; ++p) value.Append(*p);
    }
    const imap::ArgumentForm form = imap::FormOfArgument(value);
    if (form == imap::ArgumentForm::kLiteral) {
      for (int32_t i = 0; i < value.Length(); ++i) {
        // Any byte of 0x80 or more in a literal value makes the search name CHARSET UTF-8.
        if (static_cast<unsigned char>(value.Buffer()[i]) >= 0x80) eightBit = true;
      }
      AddArgument(body, value);
    } else if (quoted) {
      GString text;
      if (!imap::QuoteArgument(value, text)) return refusedCommand();
      // A quoted value that could pass as an atom stays quoted, so a quoted word such as "ALL" is
      // searched for as text, not taken as a keyword.
      if (form == imap::ArgumentForm::kAtom) text = GString("\"") + value + "\"";
      AddText(body, text);
    } else {
      AddText(body, value);
    }
  }
  if (body.refused) return refusedCommand();
  // CHARSET must come before the criteria, so it goes into the command's first piece ahead of the
  // body.
  if (eightBit) AddText(command, "CHARSET UTF-8 ");
  // The body's pieces follow the command's first one.
  command.pieces.back() += body.pieces.empty() ? GString("") : body.pieces.front();
  for (size_t i = 1; i < body.pieces.size(); ++i) command.pieces.push_back(body.pieces[i]);
  command.literals = body.literals;
  command.logText.Append(body.logText);
  uint32_t problem = 0;
  // Reads "* SEARCH 2 5 9" into searchResults_; a zero or a word that is no number is a protocol
  // failure, and several SEARCH lines add up.
  Handler handler = [&](Response& response, bool& handled) -> uint32_t {
    if (!StartsWithWord(response.text, "SEARCH")) return 0;
    handled = true;
    const char* q = response.text.Buffer() + 6;
    while (*q != 0) {
      while (*q == ' ') ++q;
      const char* start = q;
      while (*q != 0 && *q != ' ') ++q;
      if (q == start) break;
      uint64_t number = 0;
      if (!ParseNumber(start, q, kMaxMessageNumber, number) || number == 0) {
        return problem = protocolFailure("Cannot scan SEARCH result");
      }
      try {
        searchResults_.push_back(static_cast<uint32_t>(number));
      } catch (const std::bad_alloc&) {
        return problem = transportFailure(platform::wsa::kNoBuffers);
      }
    }
    return 0;
  };
  const uint32_t code = run(command, handler);
  if (problem != 0) return problem;
  // A refused search leaves no results. Sorting and removing duplicates keep the binary searches
  // of interpret and fetchUids valid.
  if (code != 0) searchResults_.clear();
  std::sort(searchResults_.begin(), searchResults_.end());
  searchResults_.erase(std::unique(searchResults_.begin(), searchResults_.end()), searchResults_.end());
  return code;
}

uint32_t GImapClient::fetchUids() {
  clearUids();
  uidIndexValid_ = false;
  const bool narrowed = !criteria_.IsEmpty();
  // An empty folder or an empty result needs no FETCH.
  if (narrowed ? searchResults_.empty() : messageCount_ == 0) return 0;
  try {
    // One slot per message, or per search result in result order, filled as the answers come.
    if (narrowed) {
      uids_.resize(searchResults_.size());
    } else {
      uids_.resize(messageCount_);
    }
  } catch (const std::bad_alloc&) {
    return transportFailure(platform::wsa::kNoBuffers);
  }
  Command command;
  // Narrowed, only the result numbers are asked for, as ranges; otherwise all messages with 1:*.
  AddText(command, narrowed ? GString("FETCH ") + NumberSet(searchResults_.data(), searchResults_.size()) + " (UID)"
                            : GString("FETCH 1:* (UID)"));
  uint32_t problem = 0;
  Handler handler = [&](Response& response, bool& handled) -> uint32_t {
    uint32_t number = 0;
    const char* items = nullptr;
    if (!isFetch(response, number, items)) {
      // EXISTS may grow the folder while the answers come.
      if (const uint32_t code = interpret(response); code != 0) return problem = code;
      handled = true;
      // When EXISTS grew the folder mid-answer, slots are added so later numbers still find
      // theirs.
      if (!narrowed && uids_.size() < messageCount_) uids_.resize(messageCount_);
      return 0;
    }
    handled = true;
    const char* uid = nullptr;
    int32_t uidLength = 0;
    GString scanned;
    // The fast path covers plain "(UID u)"; anything else goes through the Scanner, which skips
    // other items.
    if (!PlainUidItems(items, uid, uidLength)) {
      Scanner scan(items, response.literals);
      GString value;
      int32_t literal = -1;
      if (scan.Next(value, literal) != Scanner::kOpen) return problem = protocolFailure("Cannot scan FETCH result");
      for (;;) {
        Scanner::Kind kind = scan.Next(value, literal);
        if (kind == Scanner::kClose) break;
        if (kind != Scanner::kAtom) return problem = protocolFailure("Cannot scan FETCH result");
        const bool isUid = value.EqualsNoCase("UID");
        kind = scan.Next(value, literal);
        if (isUid) {
          uint64_t parsed = 0;
          if (kind != Scanner::kAtom || !ParseNumber(value, value.Buffer() + value.Length(), UINT32_MAX, parsed) ||
              parsed == 0) {
            return problem = protocolFailure("Cannot scan FETCH UID");
          }
          scanned = value;
        } else if (!scan.SkipRest(kind)) {
          return problem = protocolFailure("Cannot scan FETCH result");
        }
      }
      if (scanned.IsEmpty()) return 0;  // a flag update
      uid = scanned.Buffer();
      uidLength = scanned.Length();
    }
    if (narrowed) {
      // The results stay sorted, also when an EXPUNGE moved them.
      const auto at = std::lower_bound(searchResults_.begin(), searchResults_.end(), number);
      const size_t position = static_cast<size_t>(at - searchResults_.begin());
      if (at != searchResults_.end() && *at == number && position < uids_.size()) {
        storeUid(uids_[position], uid, uidLength);
      }
    } else if (number <= uids_.size()) {
      storeUid(uids_[number - 1], uid, uidLength);
    }
    return 0;
  };
  const uint32_t code = run(command, handler);
  uidIndexValid_ = false;
  if (problem != 0) return problem;
  // One entry per message, whatever the server claimed on the way.
  if (!narrowed && uids_.size() != messageCount_) uids_.resize(messageCount_);
  return code;
}

void GImapClient::clearUids() {
  // The strings go before the bytes they borrow.
  uids_.clear();
  uidBlocks_.clear();
  uidBlockUsed_ = 0;
}

// UIDs are packed into shared blocks of kUidBlockBytes and the slot borrows its bytes, so
// thousands of UIDs do not each allocate; a too-long UID or a failed allocation falls back to a
// copy of its own.
void GImapClient::storeUid(GString& slot, const char* uid, int32_t length) {
  const uint32_t need = static_cast<uint32_t>(length) + 1;
  if (need > kUidBlockBytes) {
    slot.Assign(uid, length);
    return;
  }
  // A new block starts when the current one has less room than need; the unused tail of the old
  // block stays empty. E.g. a 10-digit UID needs 11 bytes with its terminator.
  if (uidBlocks_.empty() || kUidBlockBytes - uidBlockUsed_ < need) {
    std::unique_ptr<char[]> block(new (std::nothrow) char[kUidBlockBytes]);
    if (block == nullptr) {
      slot.Assign(uid, length);
      return;
    }
    try {
      uidBlocks_.push_back(std::move(block));
    } catch (const std::bad_alloc&) {
      slot.Assign(uid, length);
      return;
    }
    uidBlockUsed_ = 0;
  }
  char* at = uidBlocks_.back().get() + uidBlockUsed_;
  std::memcpy(at, uid, static_cast<size_t>(length));
  at[length] = 0;
  uidBlockUsed_ += need;
  slot.Borrow(at, length);
}

int32_t GImapClient::numberOfUid(const char* uid) const {
  // The UID-to-slot index is rebuilt lazily after anything that changed uids_; an allocation
  // failure returns -1 and leaves it invalid.
  if (!uidIndexValid_) {
    uidIndex_.clear();
    try {
      uidIndex_.reserve(uids_.size());
      for (size_t i = 0; i < uids_.size(); ++i) {
        // Empty slots are skipped; for a UID seen twice emplace keeps the first slot.
        if (!uids_[i].IsEmpty()) uidIndex_.emplace(std::string(uids_[i].Buffer()), static_cast<uint32_t>(i));
      }
    } catch (const std::bad_alloc&) {
      uidIndex_.clear();
      return -1;
    }
    uidIndexValid_ = true;
  }
  const auto at = uidIndex_.find(std::string(uid));
  if (at == uidIndex_.end()) return -1;
  // Narrowed, slot k belongs to the k-th search result, whose message number is returned;
  // otherwise slot k is message k+1.
  if (!criteria_.IsEmpty()) {
    return at->second < searchResults_.size() ? static_cast<int32_t>(searchResults_[at->second]) : -1;
  }
  return static_cast<int32_t>(at->second + 1);
}

uint32_t GImapClient::fetchHeaders(uint32_t first, uint32_t last) {
  if (const uint32_t code = finishPending(); code != 0) return code;
  GString set;
  // Narrowed, first and last are positions in the results, clamped to them: results {4,5,6,10}
  // with 2..4 give "5:6,10". Otherwise they are message numbers used as given.
  if (!criteria_.IsEmpty()) {
    // Positions first..last of the search results.
    const size_t count = searchResults_.size();
    if (first < 1) first = 1;
    if (last > count) last = static_cast<uint32_t>(count);
    if (first > last) return 0;
    set = NumberSet(searchResults_.data() + (first - 1), last - first + 1);
  } else {
    if (first < 1 || first > last) return 0;
    set = GString(first) + ":" + GString(last);
  }
  // Sent without waiting; readNextHeader reads the answers one message at a time.
  return runText(GString("FETCH ") + set + " (RFC822.SIZE UID body.peek[header])", false);
}

uint32_t GImapClient::readNextHeader(HeaderItem& item, bool& done) {
  done = false;
  // Nothing to read when no FETCH is pending or a body is being streamed.
  if (pendingTag_.IsEmpty() || literalMode_) {
    done = true;
    return 0;
  }
  for (;;) {
    Response response;
    // Header literals keep at most kMaxHeaderBytes; the rest is read and dropped.
    if (const uint32_t code = readResponse(response, kMaxHeaderBytes); code != 0) return code;
    if (response.tag == pendingTag_) {
      pendingTag_ = "";
      done = true;
      lastResponse_ = response.tag + " " + response.text;
      bool ok = false;
      if (!isFinal(response.text, ok)) return protocolFailure("A tagged response without a status");
      return ok ? 0 : 1;
    }
    if (response.tag != "*") continue;
    uint32_t number = 0;
    const char* items = nullptr;
    if (!isFetch(response, number, items)) {
      if (const uint32_t code = interpret(response); code != 0) return code;
      continue;
    }
    Scanner scan(items, response.literals);
    GString value;
    int32_t literal = -1;
    if (scan.Next(value, literal) != Scanner::kOpen) return protocolFailure("Cannot scan FETCH result");
    bool hasSize = false;
    bool hasUid = false;
    item.number = number;
    item.size = 0;
    item.uid = "";
    item.header.Clear();
    for (;;) {
      Scanner::Kind kind = scan.Next(value, literal);
      if (kind == Scanner::kClose) break;
      if (kind != Scanner::kAtom) return protocolFailure("Cannot scan FETCH result");
      GString name = value;
      name.ToUpper();
      kind = scan.Next(value, literal);
      uint64_t parsed = 0;
      // Both numbers must be plain atoms; UID 0 is refused.
      if (name == "UID" || name == "RFC822.SIZE") {
        if (kind != Scanner::kAtom || !ParseNumber(value, value.Buffer() + value.Length(), UINT32_MAX, parsed)) {
          return protocolFailure("Cannot scan FETCH result");
        }
        if (name == "UID") {
          if (parsed == 0) return protocolFailure("Cannot scan FETCH UID");
          item.uid = value;
          hasUid = true;
        } else {
          item.size = static_cast<uint32_t>(parsed);
          hasSize = true;
        }
      } else if (name.StartsWith("BODY[")) {
        if (kind == Scanner::kString) {
          if (literal >= 0) {
            item.header = response.literals[static_cast<size_t>(literal)];
          } else {
            item.header = value;
          }
        } else if (!(kind == Scanner::kAtom && value.EqualsNoCase("NIL"))) {
          return protocolFailure("Cannot scan FETCH result");
        }
      } else if (!scan.SkipRest(kind)) {
        return protocolFailure("Cannot scan FETCH result");
      }
    }
    if (!item.header) return transportFailure(platform::wsa::kNoBuffers);
    if (!hasSize) continue;  // a flag update
    // An answer with RFC822.SIZE but no UID gives 1; pendingTag_ stays set, so finishPending later
    // reads the rest of the answer.
    if (!hasUid) {
      errorText_ = "A FETCH answer without its UID";
      lastError_ = 0;
      log(errorText_);
      return 1;
    }
    return 0;
  }
}

uint32_t GImapClient::fetchBody(uint32_t number, int32_t limit) {
  // limit < 0 asks for the whole message, 0 for its header, more for the first limit bytes, e.g.
  // 512 gives body.peek[]<0.512>.
  GString itemText = limit < 0    ? GString("body.peek[]")
                     : limit == 0 ? GString("body.peek[header]")
                                  : GString("body.peek[]<0.") + GString(static_cast<uint32_t>(limit)) + ">";
  uint32_t code = runText(GString("FETCH ") + GString(number) + " (RFC822.SIZE " + itemText + ")", false);
  if (code != 0) return code;
  bodyTag_ = lastTag_;
  for (;;) {
    Response response;
    if (code = readResponseStart(response); code != 0) return code;
    uint32_t answered = 0;
    const char* items = nullptr;
    bool found = false;
    bool valid = false;
    uint64_t size = 0;
    int32_t start = 0;
    // Only the FETCH for this number is examined for a body literal; any other response is read
    // whole.
    if (isFetch(response, answered, items) && answered == number) {
      FindLiteralAtEnd(response.text.Buffer(), response.text.Length(), found, valid, size, start);
    }
    if (found) {
      // Only the body's literal is handed to the caller: the word before it
      // names the section ("BODY[...]" with an optional "<origin>").
      const char* text = response.text.Buffer();
      int32_t wordStart = start - 1;
      if (wordStart >= 0 && text[wordStart] == ' ') {
        // The literal is the body only if the word just before it is BODY[...] with an optional
        // <origin>: "BODY[]<0> {512}" counts, a literal of another item does not.
        const int32_t bracket = response.text.FindLast("BODY[", 0, start, false);
        const int32_t close = bracket >= 0 ? response.text.Find("]", bracket) : -1;
        bool section = close >= 0 && close < wordStart;
        if (section) {
          int32_t p = close + 1;
          if (text[p] == '<') {
            ++p;
            while (IsDigit(text[p])) ++p;
            if (text[p] == '>') ++p;
          }
          section = p == wordStart;
        }
        if (section) {
          if (!valid || size > kMaxLiteralBytes) {
            logResponse(response);
            return protocolFailure(GString("Literal size refused: ") + response.text.Mid(start, 64));
          }
          logResponse(response);
          // Streaming begins: literalLeft_ bytes are left for ReadLine or DoRead, and the line
          // after them and the tagged answer for finishBody; pendingTag_ keeps the tag.
          literalMode_ = true;
          literalEnded_ = false;
          literalLeft_ = static_cast<uint32_t>(size);
          return 0;
        }
      }
    }
    // Any other response is read whole, with literals capped at kMaxStoredLiteral.
    if (code = readContinuation(response, kMaxStoredLiteral); code != 0) return code;
    logResponse(response);
    if (response.tag == bodyTag_) {
      pendingTag_ = "";
      lastResponse_ = response.tag + " " + response.text;
      bool ok = false;
      if (!isFinal(response.text, ok)) return protocolFailure("A tagged response without a status");
      // The FETCH ended without a body: 1 either way, with an OK given its own text.
      if (ok) {
        errorText_ = "The server sent no message data";
        lastError_ = 0;
        log(errorText_);
      }
      return 1;
    }
    if (response.tag == "*") {
      if (code = interpret(response); code != 0) return code;
    }
  }
}

bool GImapClient::finishBody() {
  // Reads the line after the literal, e.g. ")" or " FLAGS (\Seen))", whose trimmed end must be the
  // closing parenthesis, then the tagged answer.
  Response rest;
  rest.tag = "*";
  uint32_t code = readProtocolLine(rest.text);
  if (code == 0) code = readContinuation(rest, kMaxStoredLiteral);
  if (code != 0) return false;
  GString text = rest.text;
  text.TrimRight();
  if (!text.EndsWith(")")) {
    protocolFailure("End of buffer ')' not found.");
    return false;
  }
  log("[RX]: [END OF DATA]");
  const GString tag = pendingTag_;
  pendingTag_ = "";
  bool ok = false;
  // Without a pending tag there is no answer left to wait for.
  if (tag.IsEmpty()) return true;
  if (waitFor(tag, ok) != 0) return false;
  if (!ok) {
    failureCode_ = 1;
    return false;
  }
  return true;
}

bool GImapClient::readLiteralLine(GStringBuffer& line, bool& endOfStream, uint32_t& bytesConsumed) {
  line.Clear();
  bytesConsumed = 0;
  endOfStream = false;
  // When no body is being streamed the stream is at its end.
  if (!literalMode_) {
    endOfStream = true;
    return true;
  }
  // The call after the last byte finishes the response and reports end of stream.
  if (literalLeft_ == 0) {
    literalMode_ = false;
    literalEnded_ = true;
    failureCode_ = 0;
    if (!finishBody()) return false;
    endOfStream = true;
    return true;
  }
  failureCode_ = 0;
  for (;;) {
    if (inPos_ == inEnd_) {
      if (fill() != 0) return false;
    }
    const char* from = in_.data() + inPos_;
    // The search stops at the literal's end, so bytes of the response after it are never taken as
    // message text.
    const uint32_t avail = std::min(inEnd_ - inPos_, literalLeft_);
    const char* lf = static_cast<const char*>(std::memchr(from, '\n', avail));
    const uint32_t take = lf != nullptr ? static_cast<uint32_t>(lf - from) + 1 : avail;
    if (static_cast<uint64_t>(line.Length()) + take > MaxLineLength()) {
      protocolFailure(GString("Line too long in the message (over ") + GString(MaxLineLength()) + " bytes)");
      return false;
    }
    if (!line.Append(from, static_cast<int32_t>(take))) {
      transportFailure(platform::wsa::kNoBuffers);
      return false;
    }
    inPos_ += take;
    // literalLeft_ falls by exactly the bytes taken, so the literal's end is reached precisely.
    literalLeft_ -= take;
    bytesConsumed += take;
    if (lf != nullptr) {
      line.Truncate(1);
      if (line.Length() > 0 && line.Buffer()[line.Length() - 1] == '\r') line.Truncate(1);
      return true;
    }
    if (literalLeft_ == 0) return true;  // a last line without its end
  }
}

bool GImapClient::ReadLineBytes(GStringBuffer& line, bool& endOfStream, uint32_t& bytesConsumed) {
  return readLiteralLine(line, endOfStream, bytesConsumed);
}

bool GImapClient::ReadLine(GString& line, bool& endOfStream, uint32_t& bytesConsumed) {
  GStringBuffer bytes;
  const bool ok = readLiteralLine(bytes, endOfStream, bytesConsumed);
  line = bytes.Buffer();
  return ok;
}

bool GImapClient::DoRead(void* buffer, uint32_t size, uint32_t& received) {
  received = 0;
  // At most one refill per call; received 0 with true means the body is done, and finishing it is
  // left to finishPending.
  if (!literalMode_ || literalLeft_ == 0) return true;
  if (inPos_ == inEnd_ && fill() != 0) return false;
  const uint32_t take = std::min({size, inEnd_ - inPos_, literalLeft_});
  std::memcpy(buffer, in_.data() + inPos_, take);
  inPos_ += take;
  literalLeft_ -= take;
  received = take;
  return true;
}

bool GImapClient::DoWrite(const void* buffer, uint32_t size, uint32_t& written) {
  written = 0;
  if (!appending_) return false;
  // Bytes past the announced size would be read by the server as the next command line, so they
  // are refused.
  if (size > appendSize_ - appendWritten_) {
    log("More bytes written than the message to append announced");
    return false;
  }
  if (sendBytes(static_cast<const char*>(buffer), size) != 0) return false;
  appendWritten_ += size;
  written = size;
  return true;
}

uint32_t GImapClient::copy(uint32_t number, const char* folder) {
  Command command;
  AddText(command, GString("COPY ") + GString(number) + " ");
  AddFolder(command, folder);
  return run(command, true);
}

// Copy, then flag as deleted; nothing is expunged here, and a failed COPY leaves the message
// unflagged.
uint32_t GImapClient::move(uint32_t number, const char* folder) {
  const uint32_t code = copy(number, folder);
  if (code != 0) return code;
  return markDeleted(number);
}

uint32_t GImapClient::markDeleted(uint32_t number) {
  return runText(GString("STORE ") + GString(number) + " +FLAGS.SILENT (\\Deleted)");
}

uint32_t GImapClient::markAllDeleted() {
  // An empty folder sends nothing.
  if (messageCount_ == 0) return 0;
  return runText("STORE 1:* +FLAGS.SILENT (\\Deleted)");
}

uint32_t GImapClient::append(const char* folder, uint32_t size) {
  Command command;
  AddText(command, "APPEND ");
  AddFolder(command, folder);
  // A synchronising literal announcement: the server must answer "+" before any message byte.
  AddText(command, GString(" {") + GString(size) + "}");
  if (command.refused) return refusedCommand();
  uint32_t code = run(command, false);
  if (code != 0) return code;
  const GString tag = lastTag_;
  // The tag moves to appendTag_, so finishPending does not wait for it; the caller then writes
  // exactly size bytes through DoWrite and calls appendEnd.
  pendingTag_ = "";
  for (;;) {
    Response response;
    if (code = readResponse(response); code != 0) return code;
    if (response.tag == "+") break;
    if (response.tag == tag) {
      lastResponse_ = response.tag + " " + response.text;
      return 1;
    }
    if (code = interpret(response); code != 0) return code;
  }
  appendTag_ = tag;
  appendSize_ = size;
  appendWritten_ = 0;
  appending_ = true;
  return 0;
}

uint32_t GImapClient::appendEnd(bool cancel) {
  if (!appending_) return 1;
  appending_ = false;
  if (cancel) {
    // The server is still counting bytes, so a cancel can only drop the connection.
    dropConnection();
    return 1;
  }
  if (appendWritten_ != appendSize_) {
    dropConnection();
    errorText_ = "The message to append was shorter than announced";
    lastError_ = 0;
    log(errorText_);
    return 1;
  }
  log("[TX]: END_OF_TX_LOG");
  // CRLF ends the APPEND line after the message bytes.
  if (const uint32_t code = sendBytes("\r\n", 2); code != 0) return code;
  bool ok = false;
  if (const uint32_t code = waitFor(appendTag_, ok); code != 0) return code;
  return ok ? 0 : 1;
}

uint32_t GImapClient::noop() { return runText("NOOP"); }

uint32_t GImapClient::idleStart() {
  if (!idleTag_.IsEmpty()) return 0;
  if (!hasCapability("IDLE")) {
    errorText_ = "The server does not offer IDLE";
    lastError_ = 0;
    return 1;
  }
  // news_ is cleared so only events after the IDLE starts count.
  news_ = false;
  uint32_t code = runText("IDLE", false);
  if (code != 0) return code;
  const GString tag = lastTag_;
  pendingTag_ = "";
  for (;;) {
    Response response;
    if (code = readResponse(response); code != 0) return code;
    if (response.tag == "+") break;
    if (response.tag == tag) {
      lastResponse_ = response.tag + " " + response.text;
      bool ok = false;
      if (!isFinal(response.text, ok)) return protocolFailure("A tagged response without a status");
      return 1;
    }
    if (code = interpret(response); code != 0) return code;
  }
  idleTag_ = tag;
  return 0;
}

uint32_t GImapClient::idleWait(uint32_t milliseconds, bool& news) {
  // Returns 0 with news false when milliseconds pass without events; the IDLE stays active until
  // idleDone.
  news = false;
  if (idleTag_.IsEmpty()) return 1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    if (news_) {
      news_ = false;
      news = true;
      return 0;
    }
    // With bytes buffered, or with an injected stream, the socket is not polled and the next
    // response is read directly.
    if (inPos_ == inEnd_ && stream_ == nullptr) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return 0;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
      bool readable = false;
      if (!connected_) return transportFailure(platform::wsa::kInterrupted);
      // duration_cast truncates, so 0.7 ms left becomes 0; the added 1 ms keeps the wait from
      // being zero.
      if (const uint32_t code = socket_.WaitReadable(static_cast<uint32_t>(left) + 1, readable); code != 0) {
        return transportFailure(code);
      }
      if (!readable) continue;
    }
    Response response;
    if (const uint32_t code = readResponse(response); code != 0) return code;
    if (response.tag == idleTag_) {
      // The server ended the IDLE itself.
      idleTag_ = "";
      lastResponse_ = response.tag + " " + response.text;
      bool ok = false;
      if (!isFinal(response.text, ok)) return protocolFailure("A tagged response without a status");
      news = news_;
      news_ = false;
      return ok ? 0 : 1;
    }
    if (response.tag == "*") {
      if (const uint32_t code = interpret(response); code != 0) return code;
    }
  }
}

uint32_t GImapClient::idleDone() {
  if (idleTag_.IsEmpty()) return 0;
  const GString tag = idleTag_;
  idleTag_ = "";
  log("[TX]: DONE");
  // DONE ends the IDLE; the server then answers the IDLE's tag.
  if (const uint32_t code = sendBytes("DONE\r\n", 6); code != 0) return code;
  bool ok = false;
  if (const uint32_t code = waitFor(tag, ok); code != 0) return code;
  return ok ? 0 : 1;
}

uint32_t GImapClient::sendLogout() {
  // Sends CLOSE, when a folder is selected, and LOGOUT without waiting; logout() reads both
  // answers.
  if (logoutSent_) return 0;
  if (!isConnected()) return 1;
  uint32_t code = finishPending();
  if (code != 0) return code;
  // CLOSE and LOGOUT go together; their answers come in that order.
  closeTag_ = "";
  if (selected_) {
    code = runText("CLOSE", false);
    if (code != 0) return code;
    closeTag_ = lastTag_;
    pendingTag_ = "";
  }
  loggingOut_ = true;
  byeSeen_ = false;
  code = runText("LOGOUT", false);
  if (code != 0) return code;
  logoutTag_ = lastTag_;
  pendingTag_ = "";
  logoutSent_ = true;
  return 0;
}

uint32_t GImapClient::logout() {
  uint32_t result = 0;
  // Two paths: nothing sent yet, so CLOSE and LOGOUT are run and waited for; or sendLogout sent
  // them, so their answers are collected in order.
  if (isConnected() && !logoutSent_) {
    uint32_t code = finishPending();
    if (code == 0 && selected_) code = runText("CLOSE");
    if (code != 0) result = code;
    if (isConnected()) {
      loggingOut_ = true;
      byeSeen_ = false;
      code = runText("LOGOUT");
      // Some servers close right after their BYE: the logout happened.
      if (code == platform::wsa::kDisconnected && byeSeen_) code = 0;
      if (result == 0 && code != 0) result = code;
    }
  } else if (logoutSent_) {
    bool ok = false;
    uint32_t code = 0;
    if (!closeTag_.IsEmpty()) {
      code = waitFor(closeTag_, ok);
      if (code == 0 && !ok) code = 1;
      result = code;
    }
    if (isConnected()) {
      code = waitFor(logoutTag_, ok);
      if (code == 0 && !ok) code = 1;
      if (code == platform::wsa::kDisconnected && byeSeen_) code = 0;
      if (result == 0 && code != 0) result = code;
    } else if (result == 0 && !byeSeen_) {
      result = failureCode_ != 0 ? failureCode_ : static_cast<uint32_t>(platform::wsa::kDisconnected);
    }
  }
  connected_ = false;
  closeLink();
  // The error fields survive resetState so the caller can still read why logout failed.
  const uint32_t lastError = lastError_;
  const GString errorText = errorText_;
  const GString lastResponse = lastResponse_;
  resetState();
  lastError_ = lastError;
  errorText_ = errorText;
  lastResponse_ = lastResponse;
  return result;
}

GString GImapClient::formatSearchDate(const platform::SystemTime& date) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Builds the day-month-year form of IMAP SEARCH dates: two-digit day, English month
  // abbreviation, four-digit year; a month out of range becomes Jan.
  const char* month = date.month >= 1 && date.month <= 12 ? kMonths[date.month - 1] : "Jan";
  char text[32];
  std::snprintf(text, sizeof text, "%02u-%s-%04u", static_cast<unsigned>(date.day), month,
                static_cast<unsigned>(date.year));
  return GString(text);
}
