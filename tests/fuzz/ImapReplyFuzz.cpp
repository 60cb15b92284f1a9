// libFuzzer target: the IMAP client's reading of server bytes. The input is
// the server's side of one conversation, handed out a few bytes per device
// read by a stream that stands in for the socket; the client runs what a
// check and a download send: select (optionally narrowed by a search), the
// UIDs, the headers of a range, a body read whole and one left half read,
// IDLE. Beyond crashes, a run stops on a broken promise of the client: a UID
// table that does not match the message count or holds a UID that is not a
// number, a header or line past its limit, a line holding a line end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "FuzzStream.h"
#include "foundation/GLogSink.h"
#include "foundation/GStringBuffer.h"
#include "protocols/GImapClient.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void DropLog(const char*) {}

bool IsNumber(const GString& text) {
  if (text.IsEmpty()) return false;
  for (const char* p = text.Buffer(); *p != 0; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  return true;
}

// Reads the body to its end (or the client's failure); stops after lines
// lines when lines is not 0.
void ReadBody(GImapClient& client, uint32_t limit, int lines) {
  GStringBuffer line;
  for (int i = 0; i < 100000; ++i) {
    bool end = false;
    uint32_t consumed = 0;
    if (!client.ReadLineBytes(line, end, consumed)) return;
    Check(static_cast<uint32_t>(line.Length()) <= limit);
    Check(std::memchr(line.Buffer(), '\n', static_cast<size_t>(line.Length())) == nullptr);
    if (end) {
      Check(line.IsEmpty());
      // The end stays the end until the next command.
      Check(client.ReadLineBytes(line, end, consumed) && end && line.IsEmpty());
      return;
    }
    if (lines != 0 && i + 1 >= lines) return;
  }
}

void CheckUids(const GImapClient& client, bool narrowed) {
  const std::vector<GString>& uids = client.uids();
  if (narrowed) {
    Check(uids.size() == client.searchResults().size());
  } else {
    Check(uids.size() == client.messageCount());
  }
  for (size_t i = 0; i < uids.size() && i < 1000; ++i) {
    if (uids[i].IsEmpty()) continue;
    Check(IsNumber(uids[i]));
    const int32_t number = client.numberOfUid(uids[i]);
    Check(number >= 1);
    if (!narrowed) Check(!uids[static_cast<size_t>(number - 1)].IsEmpty() && uids[number - 1] == uids[i]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static bool logging = (GLogSetSink(DropLog), true);
  (void)logging;
  // The first byte: how the bytes arrive; the second: the line limit and
  // which commands run.
  const size_t drip = 1 + data[0] % 16;
  const uint8_t plan = data[1];
  const uint32_t limit = (plan & 1) != 0 ? 64 : 4096;
  const bool narrowed = (plan & 2) != 0;
  data += 2;
  size -= 2;

  DripBytes server(data, size, drip);
  GImapClient client;
  client.setUp("Fuzz", "fuzz.invalid", 143, "user", "pass word", false);
  client.setStream(&server);
  client.SetMaxLineLength(limit);
  if (client.connect() != 0) return 0;
  // SELECT in one go, or sent and its answer read later.
  auto open = [&]() -> uint32_t {
    if (client.login() != 0) return 1;
    const char* criteria = narrowed ? "UNSEEN" : "";
    if ((plan & 16) == 0) return client.select("INBOX", criteria);
    const uint32_t sent = client.sendSelect("INBOX", criteria);
    return sent != 0 ? sent : client.finishSelect();
  };
  if (open() != 0) {
    client.logout();
    Check(!client.isConnected());
    return 0;
  }
  if (client.fetchUids() == 0) CheckUids(client, narrowed);

  if (client.isConnected() && client.fetchHeaders(1, 3) == 0) {
    for (int i = 0; i < 1000; ++i) {
      GImapClient::HeaderItem item;
      bool done = false;
      if (client.readNextHeader(item, done) != 0 || done) break;
      Check(IsNumber(item.uid));
      Check(item.number >= 1);
      Check(static_cast<uint32_t>(item.header.Length()) <= GImapClient::kMaxHeaderBytes);
    }
  }
  // A body left half read is skipped by the next command.
  if (client.isConnected() && client.fetchBody(1, (plan & 4) != 0 ? 100 : -1) == 0) ReadBody(client, limit, 2);
  if (client.isConnected() && client.fetchBody(2, -1) == 0) ReadBody(client, limit, 0);
  if (client.isConnected() && (plan & 8) != 0 && client.idleStart() == 0) {
    bool news = false;
    client.idleWait(0, news);
    client.idleDone();
  }
  if (client.isConnected()) client.noop();
  client.errorText();
  // CLOSE and LOGOUT sent ahead: nothing else goes, logout() reads both answers.
  if ((plan & 32) != 0 && client.sendLogout() == 0) Check(client.noop() == 2);
  client.logout();
  Check(!client.isConnected());
  return 0;
}
