#include "protocols/GPopClient.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/GLogSink.h"
#include "foundation/GStringBuffer.h"
#include "net/GProxyConfig.h"
#include "platform/Socket.h"

namespace {

// Replies longer than this are cut in the log, so a hostile server cannot
// fill the log file with one line.
constexpr int32_t kMaxLoggedReply = 2048;
// The table is allocated for at most this many entries up front; a larger
// count claimed by STAT grows it as lines arrive.
constexpr uint32_t kMaxPreallocated = 1u << 20;
// Message numbers and counts beyond this do not fit the agents' numbers.
constexpr uint64_t kMaxMessageNumber = 0x7FFFFFFF;

// Space, and tab to carriage return (\t \n \v \f \r).
bool IsBlank(char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

// The scanner of the replies: a literal, then blank-separated fields, as
// "+OK %u %lu" reads them, but refusing signs and values out of range. Every
// scan stops at end (a listing line is scanned where it lies in the read
// buffer, followed by the next line) and at a NUL, as on the line as text.
bool ScanLiteral(const char*& p, const char* end, const char* literal) {
  for (; *literal != 0; ++literal, ++p) {
    if (p == end || *p != *literal) return false;
  }
  return true;
}

bool ScanNumber(const char*& p, const char* end, uint64_t max, uint64_t& value) {
  while (p < end && IsBlank(*p)) ++p;
  // Eight bytes at once when the line holds them: a listing's numbers are
  // mostly shorter, so one step finds where the digits end and adds them up.
  if (end - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    // Per byte: not a digit when its high half is not 3 or its low half is
    // 10 or more (no sum carries into the next byte).
    const uint64_t notDigit = ((w & 0xF0F0F0F0F0F0F0F0ull) ^ 0x3030303030303030ull) |
                              (((w & 0x0F0F0F0F0F0F0F0Full) + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull);
    if (notDigit != 0) {
      // Little-endian: the first byte is the lowest.
      const int digits = __builtin_ctzll(notDigit) / 8;
      if (digits == 0) return false;
      // The digits moved up, with zeros before them, then summed in pairs,
      // fours and eights.
      uint64_t v = (w & 0x0F0F0F0F0F0F0F0Full) << (8 * (8 - digits));
      v = (v * 2561) >> 8;
      v = ((v & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
      v = ((v & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32;
      if (v > max) return false;
      p += digits;
      value = v;
      return true;
    }
  }
  const char* const start = p;
  uint64_t v = 0;
  // Up to 19 digits cannot pass 2^64 - 1, so the bound is checked once
  // after them; each further digit is checked as it comes.
  const char* const easy = end - p > 19 ? p + 19 : end;
  for (; p < easy; ++p) {
    const uint32_t digit = static_cast<uint32_t>(static_cast<unsigned char>(*p)) - '0';
    if (digit > 9) break;
    v = v * 10 + digit;
  }
  if (p == start || v > max) return false;
  for (; p < end; ++p) {
    const uint32_t digit = static_cast<uint32_t>(static_cast<unsigned char>(*p)) - '0';
    if (digit > 9) break;
    if (digit > max || v > (max - digit) / 10) return false;
    v = v * 10 + digit;
  }
  value = v;
  return true;
}

// The bytes that end a word: NUL and the blanks.
struct WordEnds {
  bool at[256] = {};
  constexpr WordEnds() {
    at[0] = true;
    at[static_cast<unsigned char>(' ')] = true;
    for (int c = '\t'; c <= '\r'; ++c) at[c] = true;
  }
};
constexpr WordEnds kWordEnds;

// A word of at most kMaxUidLength characters; a longer one does not scan
// (cut, two long ids would become one).
bool ScanWordInPlace(const char*& p, const char* end, const char*& word, int32_t& length) {
  while (p < end && IsBlank(*p)) ++p;
  const char* start = p;
  // Every byte but a blank or a NUL is part of the word; the lines are
  // bounded, so the length is checked once at the end.
  // Eight bytes at once while none is a space or below (a control byte
  // there is looked at one by one below).
  while (end - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if (((w - 0x2121212121212121ull) & ~w & 0x8080808080808080ull) != 0) break;
    p += 8;
  }
  while (p < end && !kWordEnds.at[static_cast<unsigned char>(*p)]) ++p;
  if (p == start || p - start > GPopClient::kMaxUidLength) return false;
  word = start;
  length = static_cast<int32_t>(p - start);
  return true;
}

bool ScanWord(const char*& p, const char* end, GString& word) {
  const char* start = nullptr;
  int32_t length = 0;
  if (!ScanWordInPlace(p, end, start, length)) return false;
  word = GString(start, length);
  return true;
}

uint32_t ClampSize(uint64_t size) { return size >= GPopClient::kNoSize ? GPopClient::kNoSize - 1 : static_cast<uint32_t>(size); }

// "n size" (with literal "+OK" before it when given).
bool ScanNumberAndSize(const char* text, const char* literal, uint32_t& number, uint64_t& size) {
  const char* p = text;
  const char* end = text + std::strlen(text);
  uint64_t value = 0;
  if (literal != nullptr && !ScanLiteral(p, end, literal)) return false;
  if (!ScanNumber(p, end, kMaxMessageNumber, value)) return false;
  number = static_cast<uint32_t>(value);
  return ScanNumber(p, end, UINT64_MAX / 10, size);
}

// "n uid" (with literal "+OK" before it when given).
bool ScanNumberAndUid(const char* text, const char* literal, uint32_t& number, GString& uid) {
  const char* p = text;
  const char* end = text + std::strlen(text);
  uint64_t value = 0;
  if (literal != nullptr && !ScanLiteral(p, end, literal)) return false;
  if (!ScanNumber(p, end, kMaxMessageNumber, value)) return false;
  number = static_cast<uint32_t>(value);
  return ScanWord(p, end, uid);
}

bool IsPositive(const GString& reply) { return reply.Buffer()[0] == '+'; }

bool ByNumber(const GPopClient::MessageEntry& a, const GPopClient::MessageEntry& b) { return a.number < b.number; }

}  // namespace

// Large reads: a listing or a window of headers arrives in few of them.
GPopClient::GPopClient() : GStream(64 * 1024) {}

GPopClient::~GPopClient() = default;

void GPopClient::log(const char* text) const {
  if (!GLogEnabled()) return;
  GLogWrite(GString("POP3: ") + logLabel_ + " - " + text);
}

void GPopClient::resetStream() {
  DiscardReadAhead();
  pendingCR_ = 0;
  dataEnded_ = false;
  pending_.clear();
  pendingBytes_ = 0;
}

void GPopClient::freeTable() {
  // The memory goes too: a table may have held millions of rows.
  std::vector<MessageEntry>().swap(table_.rows_);
  std::vector<char>().swap(table_.uids_);
  hasTable_ = false;
  tableHasIds_ = false;
}

int32_t GPopClient::findEntry(uint32_t number) const {
  const int32_t count = table_.Count();
  // Entry n - 1 holds number n unless the server skipped numbers.
  if (number >= 1 && number <= static_cast<uint32_t>(count) && table_[static_cast<int32_t>(number - 1)].number == number) {
    return static_cast<int32_t>(number - 1);
  }
  // The table is in maildrop order.
  MessageEntry key;
  key.number = number;
  const MessageEntry* at = std::lower_bound(table_.begin(), table_.end(), key, ByNumber);
  return at != table_.end() && at->number == number ? static_cast<int32_t>(at - table_.begin()) : -1;
}

void GPopClient::setUp(const char* logLabel, const char* host, const char* user, const char* password, uint32_t port,
                       bool useTls) {
  logLabel_ = logLabel;
  host_ = host;
  user_ = user;
  password_ = password;
  port_ = port;
  useTls_ = useTls;
  resetStream();
  dataMode_ = false;
  lastError_ = 0;
  errorText_ = "";
  failureCode_ = 0;
  connected_ = false;
  freeTable();
}

uint32_t GPopClient::protocolFailure(const char* text) {
  log(text);
  errorText_ = text;
  lastError_ = 0;
  failureCode_ = 2;
  return 2;
}

bool GPopClient::linkOpen() const { return stream_ != nullptr ? connected_.load() : socket_.IsConnected(); }

void GPopClient::closeLink() {
  if (stream_ == nullptr) socket_.Close();
}

uint32_t GPopClient::sendLine(const char* command, const char* logText) {
  if (stream_ == nullptr) return socket_.SendLine(command, logText);
  return stream_->WriteLine(command) ? 0 : platform::wsa::kDisconnected;
}

uint32_t GPopClient::sendRaw(const char* bytes, uint32_t count) {
  uint32_t sent = 0;
  if (stream_ == nullptr) return socket_.Send(bytes, count, sent);
  while (sent < count) {
    uint32_t written = 0;
    if (!stream_->Write(bytes + sent, count - sent, written) || written == 0) return platform::wsa::kDisconnected;
    sent += written;
  }
  return 0;
}

void GPopClient::dropConnection() {
  connected_ = false;
  closeLink();
  resetStream();
  dataMode_ = false;
}

uint32_t GPopClient::lineFailure() {
  if (LineTooLong()) {
    // The rest of the line is still unread: nothing after it can be trusted.
    protocolFailure(GString("Line too long in the server's reply (over ") + GString(MaxLineLength()) + " bytes)");
    dropConnection();
    return 2;
  }
  return failureCode_ != 0 ? failureCode_ : transportFailure(0);
}

uint32_t GPopClient::transportFailure(uint32_t code) {
  // The socket's 1 would read as a refusal by the server.
  if (code == GSocket::kErrorFailed) code = GSocket::kErrorFailedInClient;
  if (code == 0) code = platform::wsa::kSystemCallFailed;
  failureCode_ = code;
  errorText_ = "";
  if (!lastReply_.IsEmpty() && !IsPositive(lastReply_)) {
    lastError_ = 0;
    log(GString("Error - Server: ") + lastReply_.Left(kMaxLoggedReply));
  } else {
    lastError_ = code;
    log(GString("Error ") + GString(code) + " - " + socket_.ErrorText(code));
  }
  return code;
}

bool GPopClient::DoRead(void* buffer, uint32_t size, uint32_t& received) {
  if (stream_ != nullptr) {
    if (stream_->Read(buffer, size, received)) return true;
    transportFailure(platform::wsa::kDisconnected);
    return false;
  }
  if (socket_.Read(buffer, size, received)) return true;
  transportFailure(socket_.LastError());
  return false;
}

bool GPopClient::DoWrite(const void* buffer, uint32_t size, uint32_t& written) {
  if (stream_ != nullptr) {
    if (stream_->Write(buffer, size, written)) return true;
    transportFailure(platform::wsa::kDisconnected);
    return false;
  }
  if (socket_.Write(buffer, size, written)) return true;
  transportFailure(socket_.LastError());
  return false;
}

uint32_t GPopClient::readReply() {
  GString line;
  bool endOfStream = false;
  uint32_t consumed = 0;
  failureCode_ = 0;
  if (!GStream::ReadLine(line, endOfStream, consumed)) return lineFailure();
  // No line, or one the connection's end cut off before its line end.
  if (endOfStream || consumed <= static_cast<uint32_t>(line.Length())) {
    if (!line.IsEmpty()) log(GString("[RX]: ") + line.Left(kMaxLoggedReply));
    return transportFailure(platform::wsa::kDisconnected);
  }
  lastReply_ = static_cast<GString&&>(line);
  log(GString("[RX]: ") + lastReply_.Left(kMaxLoggedReply));
  return 0;
}

uint32_t GPopClient::skipData() {
  GString skipped;
  bool end = false;
  while (dataMode_) {
    if (!ReadLine(skipped, end)) return failureCode_ != 0 ? failureCode_ : lineFailure();
  }
  dataMode_ = false;
  dataEnded_ = false;
  return 0;
}

uint32_t GPopClient::exchange(const char* command, const char* logText) {
  if (quitSent_) return protocolFailure("QUIT was sent: the session is over");
  // A listing or message not read to its end would be taken for the reply.
  if (uint32_t code = skipData(); code != 0) return code;
  errorText_ = "";
  if (!pending_.empty()) {
    if (pending_.front().command == command) {
      takePending();
      return readReply();
    }
    uint32_t code = drainPending();
    if (code != 0) return code;
  }
  log(GString("[TX]: ") + (logText != nullptr ? logText : command));
  uint32_t code = sendLine(command, logText);
  if (code != 0) return transportFailure(code);
  return readReply();
}

bool GPopClient::takePending() {
  const bool multiLine = pending_.front().multiLine;
  pendingBytes_ -= std::min<uint32_t>(pendingBytes_, static_cast<uint32_t>(pending_.front().command.Length()) + 2);
  pending_.pop_front();
  return multiLine;
}

uint32_t GPopClient::drainPending() {
  while (!pending_.empty()) {
    const bool multiLine = takePending();
    uint32_t code = readReply();
    if (code != 0) return code;
    if (!multiLine || !IsPositive(lastReply_)) continue;
    enterDataMode();
    code = skipData();
    if (code != 0) return code;
  }
  return 0;
}

uint32_t GPopClient::simpleCommand(const char* command) {
  uint32_t code = exchange(command);
  if (code != 0) return code;
  return IsPositive(lastReply_) ? 0 : 1;
}

uint32_t GPopClient::startData(const char* command) {
  uint32_t code = simpleCommand(command);
  if (code != 0) return code;
  enterDataMode();
  return 0;
}

void GPopClient::enterDataMode() {
  dataMode_ = true;
  dataLineStart_ = true;
}

uint32_t GPopClient::connect() {
  resetStream();
  pipelining_ = false;
  quitSent_ = false;
  freeTable();
  dataMode_ = false;
  messageCount_ = 0;
  mailboxSize_ = 0;
  lastReply_ = "";
  lastError_ = 0;
  errorText_ = "";
  socket_.SetPort(port_);
  socket_.SetUseRelay(GProxyConfig::Global().UseRelay());
  log(GString("Connecting to host... ") + host_ + ":" + GString(port_));
  uint32_t code = stream_ != nullptr ? 0 : socket_.Create(useTls_);
  if (code == 0 && stream_ == nullptr) code = socket_.Connect(host_);
  if (code != 0) {
    transportFailure(code);
    closeLink();
    return failureCode_;
  }
  connected_ = true;
  log("Connected");
  code = readReply();
  if (code == 0 && !IsPositive(lastReply_)) code = 1;
  if (code == 0 && startTls_ && !useTls_) code = upgradeToTls();
  if (code != 0) {
    connected_ = false;
    closeLink();
    resetStream();
  }
  return code;
}

uint32_t GPopClient::upgradeToTls() {
  auto refuse = [this](const GString& text) {
    log(text);
    errorText_ = text;
    lastError_ = 0;
    return 1u;
  };
  if (stream_ != nullptr) return refuse("STLS needs a socket");
  uint32_t code = capabilities();
  if (code > 1) return code;
  if (code != 0 || !stls_) return refuse("The server does not offer STLS; the connection was not continued in clear");
  code = simpleCommand("STLS");
  if (code == 1) return refuse(GString("The server refused STLS (") + lastReply_.Left(kMaxLoggedReply) + ")");
  if (code != 0) return code;
  // Anything that came after the answer was sent in clear and may have
  // been put there by someone else: it is dropped unread.
  resetStream();
  code = socket_.StartTls(host_);
  if (code != 0) return transportFailure(code);
  log("TLS started");
  // What the server offers is read again over TLS.
  code = capabilities();
  return code > 1 ? code : 0;
}

uint32_t GPopClient::login() {
  uint32_t code = simpleCommand(GString("USER ") + user_);
  if (code != 0) return code;
  code = exchange(GString("PASS ") + password_, "PASS [password]");
  if (code != 0) return code;
  return IsPositive(lastReply_) ? 0 : 2;
}

uint32_t GPopClient::stat() {
  uint32_t code = simpleCommand("STAT");
  if (code != 0) return code;
  uint32_t count = 0;
  uint64_t size = 0;
  // The count must also fit the agents' message numbers.
  if (!ScanNumberAndSize(lastReply_, "+OK", count, size)) return protocolFailure("Cannot scan STAT result");
  messageCount_ = count;
  mailboxSize_ = size;
  return 0;
}

uint32_t GPopClient::listAll() {
  if (messageCount_ == 0) return 0;
  freeTable();
  uint32_t code = startData("LIST");
  if (code != 0) return code;
  return readListing(false);
}

uint32_t GPopClient::uidlAll() {
  if (messageCount_ == 0) return 0;
  uint32_t code = startData("UIDL");
  if (code != 0) return code;
  return readListing(true);
}

int32_t GPopClient::nextListingLine(GStringBuffer& spare, const char*& text, uint32_t& length) {
  // The common case: the whole line, CR LF or LF, inside the held block,
  // with nothing pending and no traffic to log. It is taken as
  // ReadLineBytes would take it, without copying it out.
  if (dataMode_ && !dataEnded_ && pendingCR_ == 0 && logTraffic_ == 0 && peekCount_ > 0) {
    char* start = peekStart_;
    const uint32_t held = static_cast<uint32_t>(peekCount_);
    const char* lf = static_cast<const char*>(std::memchr(start, '\n', held));
    if (lf != nullptr) {
      uint32_t textLength = static_cast<uint32_t>(lf - start);
      const bool crLf = textLength > 0 && lf[-1] == '\r';
      if (crLf) --textLength;
      if (textLength <= MaxLineLength()) {
        // Consumed now; the block stays (a later read reuses it), so the
        // text stays where it is until then.
        const uint32_t take = static_cast<uint32_t>(lf - start) + 1;
        peekStart_ += take;
        peekCount_ -= static_cast<int32_t>(take);
        const bool lineStart = dataLineStart_;
        dataLineStart_ = crLf;
        text = start;
        length = textLength;
        if (lineStart && length > 0 && text[0] == '.') {
          if (length == 1 && crLf) {
            dataMode_ = false;
            dataEnded_ = true;
            log("[RX]: . [END OF DATA]");
            return 0;
          }
          ++text;
          --length;
        }
        return 1;
      }
    }
  }
  bool endOfStream = false;
  uint32_t consumed = 0;
  if (!ReadLineBytes(spare, endOfStream, consumed)) return -1;
  if (endOfStream) return 0;
  text = spare.Buffer();
  length = static_cast<uint32_t>(spare.Length());
  return 1;
}

uint32_t GPopClient::readListing(bool uidl) {
  const char* cannotScan = uidl ? "Cannot scan UIDL result" : "Cannot scan LIST result";
  // UIDL right after LIST adds the ids to its table; otherwise the listing
  // makes a new table.
  const bool joinSizes = uidl && hasTable_ && !tableHasIds_;
  std::vector<MessageEntry> joined;
  std::vector<char> joinedUids;
  if (!joinSizes) freeTable();
  std::vector<MessageEntry>& rows = joinSizes ? joined : table_.rows_;
  std::vector<char>& store = joinSizes ? joinedUids : table_.uids_;
  auto outOfMemory = [this] {
    freeTable();
    dropConnection();
    return transportFailure(platform::wsa::kNoBuffers);
  };
  try {
    rows.reserve(std::min(messageCount_, kMaxPreallocated));
    // Most ids are short (Dovecot's are 16 characters).
    if (uidl) store.reserve(static_cast<size_t>(std::min(messageCount_, kMaxPreallocated)) * 24);
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  }
  const char* problem = nullptr;
  uint32_t lines = 0;
  bool ordered = true;
  uint32_t lastNumber = 0;
  // Each line is scanned where it lies, mostly in the read buffer itself,
  // and each id is appended to the table's one store: a listing of
  // thousands of messages costs no allocation per line. The scan stops at
  // the line's end and at a NUL, as it did on the line as text.
  GStringBuffer spare;
  for (;;) {
    const char* text = nullptr;
    uint32_t length = 0;
    const int32_t got = nextListingLine(spare, text, length);
    if (got < 0) {
      freeTable();
      return failureCode_ != 0 ? failureCode_ : lineFailure();
    }
    if (got == 0) break;
    if (++lines > messageCount_) {
      // More than STAT counted: the listing has no trustworthy end, so it is
      // not read further and the connection goes with it.
      problem = "Too many messages";
      dropConnection();
      break;
    }
    if (problem != nullptr) continue;  // read to the end, so the next reply is not one of these lines
    const char* p = text;
    const char* const end = text + length;
    uint64_t value = 0;
    if (!ScanNumber(p, end, kMaxMessageNumber, value) || value == 0) {
      problem = cannotScan;
      continue;
    }
    const uint32_t number = static_cast<uint32_t>(value);
    uint64_t size = 0;
    const char* word = nullptr;
    int32_t wordLength = 0;
    if (uidl ? !ScanWordInPlace(p, end, word, wordLength) : !ScanNumber(p, end, UINT64_MAX / 10, size)) {
      problem = cannotScan;
      continue;
    }
    if (lastNumber >= number) ordered = false;
    lastNumber = number;
    try {
      MessageEntry& entry = rows.emplace_back();
      entry.number = number;
      if (uidl) {
        // Offsets into the store stay 32-bit.
        if (store.size() > UINT32_MAX - static_cast<size_t>(kMaxUidLength) - 1) return outOfMemory();
        entry.uid.at_ = static_cast<uint32_t>(store.size());
        entry.uid.length_ = wordLength;
        store.insert(store.end(), word, word + wordLength);
        store.push_back('\0');
      } else {
        entry.size = ClampSize(size);
      }
    } catch (const std::bad_alloc&) {
      return outOfMemory();
    }
  }
  if (problem == nullptr && lines < messageCount_) problem = "Too few messages";
  MessageEntry* const row = rows.data();
  const int32_t count = static_cast<int32_t>(rows.size());
  if (problem == nullptr) {
    // Kept in maildrop order whatever order the server listed them in.
    if (!ordered) std::sort(row, row + count, ByNumber);
    for (int32_t i = 1; i < count && problem == nullptr; ++i) {
      if (row[i].number == row[i - 1].number) problem = cannotScan;
    }
  }
  if (problem == nullptr && joinSizes) {
    // Both listings must name the same messages.
    MessageEntry* const sized = table_.rows_.data();
    if (table_.Count() != count) problem = cannotScan;
    for (int32_t i = 0; i < count && problem == nullptr; ++i) {
      if (sized[i].number != row[i].number) problem = cannotScan;
    }
    if (problem == nullptr) {
      for (int32_t i = 0; i < count; ++i) sized[i].uid = row[i].uid;
      table_.uids_.swap(joinedUids);
    }
  }
  if (problem != nullptr) {
    // Nothing of a listing that disagrees with STAT or with itself is used.
    freeTable();
    return protocolFailure(problem);
  }
  if (uidl) {
    // The store no longer grows: the ids can point into it.
    const char* const base = table_.uids_.data();
    for (MessageEntry& entry : table_.rows_) entry.uid.text_ = base + entry.uid.at_;
  }
  hasTable_ = true;
  tableHasIds_ = uidl;
  return 0;
}

uint32_t GPopClient::size(uint32_t number, uint32_t& size) {
  if (hasTable_) {
    int32_t at = findEntry(number);
    if (at >= 0 && table_[at].size != kNoSize) size = table_[at].size;
    return 0;
  }
  uint32_t code = simpleCommand(GString("LIST ") + GString(number));
  if (code != 0) return code;
  uint32_t listed = 0;
  uint64_t value = 0;
  // The size of another message would be taken for this one's.
  if (!ScanNumberAndSize(lastReply_, "+OK", listed, value) || listed != number) {
    return protocolFailure("Cannot scan LIST result");
  }
  size = ClampSize(value);
  return 0;
}

uint32_t GPopClient::uid(uint32_t number, GString& uid) {
  if (hasTable_) {
    int32_t at = findEntry(number);
    if (at >= 0 && !table_[at].uid.IsEmpty()) {
      uid = table_[at].uid;
      return 0;
    }
  }
  uint32_t code = simpleCommand(GString("UIDL ") + GString(number));
  if (code != 0) return code;
  uint32_t listed = 0;
  GString scanned;
  // The id of another message would be filed under this one's number.
  if (!ScanNumberAndUid(lastReply_, "+OK", listed, scanned) || listed != number) {
    return protocolFailure("Cannot scan UIDL result");
  }
  uid = scanned;
  return 0;
}

uint32_t GPopClient::retrieve(uint32_t number) { return startData(GString("RETR ") + GString(number)); }

uint32_t GPopClient::top(uint32_t number, uint32_t lines) {
  return startData(GString("TOP ") + GString(number) + " " + GString(lines));
}

bool GPopClient::aheadRoom(uint32_t queued, uint32_t bytes, uint32_t lineBytes) const {
  return pending_.size() + queued < kMaxAhead && bytes + lineBytes <= kMaxAheadBytes;
}

uint32_t GPopClient::queueAhead(const GVector<GString>& commands, bool multiLine, uint32_t bytes) {
  if (commands.Count() == 0) return 0;
  if (quitSent_) return protocolFailure("QUIT was sent: the session is over");
  // One write for the whole window: the lines are the same as one by one.
  GStringBuffer batch;
  for (const GString& command : commands) {
    log(GString("[TX]: ") + command);
    batch.Append(command.Buffer(), command.Length());
    batch.Append("\r\n", 2);
  }
  if (!batch) return transportFailure(platform::wsa::kNoBuffers);
  if (const uint32_t code = sendRaw(batch.Buffer(), static_cast<uint32_t>(batch.Length())); code != 0) {
    // Which of them reached the server is unknown: their replies cannot be
    // told apart from later ones.
    transportFailure(code);
    dropConnection();
    return failureCode_;
  }
  for (const GString& command : commands) pending_.push_back(Pending{command, multiLine});
  pendingBytes_ = bytes;
  return 0;
}

uint32_t GPopClient::sendTopsAhead(uint32_t first, uint32_t last, uint32_t lines, uint32_t& sent) {
  sent = 0;
  if (!pipelining_ || dataMode_ || !isConnected()) return 1;
  GVector<GString> commands;
  uint32_t bytes = pendingBytes_;
  for (uint32_t number = first; number >= 1 && number <= last; ++number) {
    GString command = GString("TOP ") + GString(number) + " " + GString(lines);
    const uint32_t lineBytes = static_cast<uint32_t>(command.Length()) + 2;
    if (!aheadRoom(static_cast<uint32_t>(commands.Count()), bytes, lineBytes)) break;
    bytes += lineBytes;
    if (commands.Add(command) < 0) return transportFailure(platform::wsa::kNoBuffers);
    if (number == UINT32_MAX) break;
  }
  const uint32_t code = queueAhead(commands, true, bytes);
  if (code == 0) sent = static_cast<uint32_t>(commands.Count());
  return code;
}

uint32_t GPopClient::sendRetrievalsAhead(const Retrieval* items, uint32_t count, uint32_t& sent) {
  sent = 0;
  if (!pipelining_ || dataMode_ || !isConnected()) return 1;
  GVector<GString> commands;
  uint32_t bytes = pendingBytes_;
  for (uint32_t i = 0; i < count; ++i) {
    if (items[i].number < 1) break;
    GString command = items[i].lines < 0
                          ? GString("RETR ") + GString(items[i].number)
                          : GString("TOP ") + GString(items[i].number) + " " + GString(static_cast<uint32_t>(items[i].lines));
    const uint32_t lineBytes = static_cast<uint32_t>(command.Length()) + 2;
    if (!aheadRoom(static_cast<uint32_t>(commands.Count()), bytes, lineBytes)) break;
    bytes += lineBytes;
    if (commands.Add(command) < 0) return transportFailure(platform::wsa::kNoBuffers);
  }
  const uint32_t code = queueAhead(commands, true, bytes);
  if (code == 0) sent = static_cast<uint32_t>(commands.Count());
  return code;
}

uint32_t GPopClient::capabilities() {
  // A CAPA sent ahead is the oldest command outstanding: its reply is read.
  uint32_t code = startData("CAPA");
  pipelining_ = false;
  stls_ = false;
  if (code != 0) return code;
  GString line;
  for (;;) {
    bool end = false;
    if (!ReadLine(line, end)) return failureCode_ != 0 ? failureCode_ : lineFailure();
    if (end) break;
    // The capability's name is its first word, in any case.
    const int32_t space = line.Find(" ");
    GString name = space >= 0 ? line.Left(space) : line;
    if (name.EqualsNoCase("PIPELINING")) pipelining_ = pipeliningAllowed_;
    if (name.EqualsNoCase("STLS")) stls_ = true;
  }
  return 0;
}

uint32_t GPopClient::sendCapabilitiesAhead() {
  if (dataMode_ || !pending_.empty() || !isConnected()) return 1;
  pipelining_ = false;
  GVector<GString> commands;
  if (commands.Add(GString("CAPA")) < 0) return transportFailure(platform::wsa::kNoBuffers);
  return queueAhead(commands, true, 6);
}

bool GPopClient::tableAnswers(uint32_t number) const {
  if (!hasTable_) return false;
  const int32_t at = findEntry(number);
  return at >= 0 && !table_[at].uid.IsEmpty();
}

uint32_t GPopClient::remove(uint32_t number) { return simpleCommand(GString("DELE ") + GString(number)); }

uint32_t GPopClient::removeAll(const uint32_t* numbers, uint32_t count, uint32_t* results) {
  uint32_t first = 0;
  GString refusal;
  // Every number from done on gets code: its deletion is not known.
  auto failFrom = [&](uint32_t done, uint32_t code) {
    for (uint32_t i = done; i < count; ++i) results[i] = code;
    if (first == 0) first = code;
  };
  uint32_t done = 0;
  while (done < count) {
    if (!pipelining_ || !isConnected()) {
      const uint32_t result = remove(numbers[done]);
      results[done] = result;
      if (result == 1 && refusal.IsEmpty()) refusal = lastReply_;
      if (result != 0 && first == 0) first = result;
      ++done;
      // After a transport failure nothing more can be sent.
      if (result != 0 && result != 1 && !isConnected()) {
        failFrom(done, result);
        break;
      }
      continue;
    }
    // Whatever is still outstanding is read first, so that the replies
    // read below are those of these commands.
    uint32_t code = skipData();
    if (code == 0) code = drainPending();
    if (code != 0) {
      failFrom(done, code);
      break;
    }
    GVector<GString> commands;
    uint32_t bytes = pendingBytes_;
    for (uint32_t i = done; i < count; ++i) {
      GString command = GString("DELE ") + GString(numbers[i]);
      const uint32_t lineBytes = static_cast<uint32_t>(command.Length()) + 2;
      if (!aheadRoom(static_cast<uint32_t>(commands.Count()), bytes, lineBytes)) break;
      bytes += lineBytes;
      if (commands.Add(command) < 0) break;
    }
    if (commands.Count() == 0) {
      failFrom(done, transportFailure(platform::wsa::kNoBuffers));
      break;
    }
    errorText_ = "";
    code = queueAhead(commands, false, bytes);
    if (code != 0) {
      failFrom(done, code);
      break;
    }
    // The replies come in the order of the commands, each for its own.
    const uint32_t end = done + static_cast<uint32_t>(commands.Count());
    for (; done < end; ++done) {
      takePending();
      code = readReply();
      if (code != 0) break;
      results[done] = IsPositive(lastReply_) ? 0 : 1;
      if (results[done] == 1) {
        if (refusal.IsEmpty()) refusal = lastReply_;
        if (first == 0) first = 1;
      }
    }
    if (code != 0) {
      // Which of the rest the server took is unknown; nothing more goes.
      pending_.clear();
      pendingBytes_ = 0;
      dropConnection();
      failFrom(done, code);
      break;
    }
  }
  // A refusal explains itself even when later replies were positive.
  if (first == 1) errorText_ = GString("Server: ") + refusal;
  return first;
}

uint32_t GPopClient::noop() { return simpleCommand("NOOP"); }

uint32_t GPopClient::sendQuit() {
  if (quitSent_) return 0;
  if (!linkOpen()) return 1;
  // The replies to commands sent ahead would be taken for QUIT's.
  if (!pending_.empty()) {
    // What is left of a message comes before those replies.
    if (skipData() == 0) drainPending();
  }
  pending_.clear();
  pendingBytes_ = 0;
  if (!linkOpen()) return 1;
  dataMode_ = false;
  log("[TX]: QUIT");
  const uint32_t code = sendLine("QUIT", nullptr);
  if (code != 0) return transportFailure(code);
  quitSent_ = true;
  return 0;
}

uint32_t GPopClient::quit() {
  uint32_t result = 0;
  if (!quitSent_) {
    // 1: the link was gone, nothing to send or read.
    const uint32_t sent = sendQuit();
    if (sent > 1) result = sent;
  }
  if (result == 0 && quitSent_ && linkOpen()) {
    result = readReply();
    if (result == 0 && !IsPositive(lastReply_)) result = 1;
  }
  quitSent_ = false;
  pending_.clear();
  pendingBytes_ = 0;
  connected_ = false;
  closeLink();
  resetStream();
  dataMode_ = false;
  return result;
}

bool GPopClient::isConnected() const { return connected_ && linkOpen(); }

void GPopClient::abort() {
  connected_ = false;
  quitSent_ = false;
  socket_.Abort();
}

GString GPopClient::errorText() const {
  if (!errorText_.IsEmpty()) return errorText_;
  if (lastError_ != 0) return socket_.ErrorText(lastError_);
  return GString("Server: ") + lastReply_;
}

bool GPopClient::ReadLine(GString& line, bool& endOfStream, uint32_t& bytesConsumed) {
  if (!dataMode_ || dataEnded_) {
    if (!dataEnded_) return GStream::ReadLine(line, endOfStream, bytesConsumed);
    line = "";
    endOfStream = true;
    bytesConsumed = 0;
    return true;
  }
  GStringBuffer bytes;
  const bool ok = ReadLineBytes(bytes, endOfStream, bytesConsumed);
  line = bytes.Buffer();
  return ok;
}

bool GPopClient::ReadLineBytes(GStringBuffer& line, bool& endOfStream, uint32_t& bytesConsumed) {
  if (dataEnded_) {
    line.Clear();
    endOfStream = true;
    bytesConsumed = 0;
    return true;
  }
  if (!dataMode_) return GStream::ReadLineBytes(line, endOfStream, bytesConsumed);
  failureCode_ = 0;
  // A lone CR is data: only CR LF "." CR LF ends the data, so a message
  // holding "x" CR "." CR LF cannot end itself early.
  if (!ReadLineBytesEndingAt(line, endOfStream, bytesConsumed, false)) {
    lineFailure();
    return false;
  }
  if (endOfStream) {
    // The server closed the connection before the end of the data.
    transportFailure(platform::wsa::kDisconnected);
    endOfStream = false;
    return false;
  }
  // Only a line after CR LF starts a line of the protocol (the end, or one
  // whose leading "." was doubled); after a bare LF it is text as sent.
  const bool lineStart = dataLineStart_;
  dataLineStart_ = LastLineEnd() == LineEnd::kCrLf;
  if (lineStart && line.Length() > 0 && line.Buffer()[0] == '.') {
    if (line.Length() == 1 && LastLineEnd() == LineEnd::kCrLf) {
      line.Clear();
      dataMode_ = false;
      dataEnded_ = true;
      endOfStream = true;
      log("[RX]: . [END OF DATA]");
    } else {
      GStringBuffer rest;
      rest.Append(line.Buffer() + 1, line.Length() - 1);
      line = rest;
    }
  }
  return true;
}
