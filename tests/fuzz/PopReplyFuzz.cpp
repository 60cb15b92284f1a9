// libFuzzer target: the POP3 client's reply parsing, driven from bytes. The
// input is the server's side of one conversation, handed out a few bytes per
// device read by a stream that stands in for the socket; the client runs the
// commands a check, a download and a deletion send. Beyond crashes, a run
// stops on a broken promise of the client: a table out of maildrop order or
// disagreeing with STAT, an id cut or too long, a line past the limit or
// holding a line end, data that goes on after its end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "FuzzStream.h"
#include "foundation/GLogSink.h"
#include "foundation/GStream.h"
#include "protocols/GPopClient.h"

namespace {

// The server's side of the conversation; what the client sends is dropped.
using ServerBytes = DripBytes;

void Check(bool condition) {
  if (!condition) std::abort();
}

void DropLog(const char*) {}

// A line the client delivers never holds LF, nor passes the limit.
void CheckLine(const GString& line, uint32_t limit) {
  Check(static_cast<uint32_t>(line.Length()) <= limit);
  Check(std::strchr(line.Buffer(), '\n') == nullptr);
}

// Reads a message or listing to its end (or the client's failure).
void ReadData(GPopClient& client, uint32_t limit) {
  GString line;
  for (int i = 0; i < 100000; ++i) {
    bool end = false;
    if (!client.ReadLine(line, end)) return;
    CheckLine(line, limit);
    if (end) {
      Check(line.IsEmpty() && !client.inDataMode());
      // The end stays the end until the next command.
      Check(client.ReadLine(line, end) && end && line.IsEmpty());
      return;
    }
  }
}

void CheckTable(const GPopClient& client, bool withIds) {
  if (!client.hasTable()) return;
  const GPopClient::MessageTable& table = client.table();
  Check(static_cast<uint32_t>(table.Count()) == client.messageCount());
  for (int32_t i = 0; i < table.Count(); ++i) {
    Check(table[i].number > 0 && table[i].number <= 0x7FFFFFFFu);
    if (i > 0) Check(table[i - 1].number < table[i].number);
    const int32_t length = table[i].uid.Length();
    Check(length <= GPopClient::kMaxUidLength);
    if (withIds) Check(length > 0);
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
  data += 2;
  size -= 2;

  ServerBytes server(data, size, drip);
  GPopClient client;
  client.setUp("Fuzz", "fuzz.invalid", "user", "password", 110, false);
  client.setStream(&server);
  client.SetMaxLineLength(limit);
  if (client.connect() != 0) return 0;
  if (client.login() != 0) {
    client.quit();
    return 0;
  }
  // CAPA sent ahead: answered by capabilities(), or read and dropped by STAT.
  if ((plan & 8) != 0 && client.sendCapabilitiesAhead() == 0 && (plan & 16) != 0) client.capabilities();
  if (client.stat() != 0) {
    client.quit();
    return 0;
  }
  // LIST first, or UIDL alone (a table without sizes).
  if ((plan & 2) != 0 && client.listAll() == 0) CheckTable(client, false);
  if (!client.isConnected()) return 0;
  if (client.uidlAll() == 0) CheckTable(client, true);
  if (!client.isConnected()) return 0;

  // Numbers from the table and outside it: answered from the table or asked.
  for (uint32_t n = 1; n <= 3 && client.isConnected(); ++n) {
    uint32_t octets = 0;
    client.size(n, octets);
    GString id;
    if (client.uid(n, id) == 0) Check(id.Length() > 0 && id.Length() <= GPopClient::kMaxUidLength);
  }
  if (!client.isConnected()) return 0;

  // The headers of a listing, one asked ahead, a message read in part (the
  // next command skips the rest), a whole message, a deletion.
  if (client.top(1, 0) == 0) ReadData(client, limit);
  if ((plan & 4) != 0 && client.isConnected()) client.sendTopAhead(2, 0);
  if (client.isConnected() && client.top(2, 0) == 0) {
    GString line;
    bool end = false;
    if (client.ReadLine(line, end)) CheckLine(line, limit);
  }
  if (client.isConnected() && client.retrieve(1) == 0) ReadData(client, limit);
  if (client.isConnected()) client.remove(1);
  if (client.isConnected()) client.noop();
  client.errorText();
  // QUIT sent ahead: nothing else goes, quit() reads its answer.
  if ((plan & 32) != 0 && client.sendQuit() == 0) Check(client.noop() == 2);
  client.quit();
  Check(!client.isConnected());
  return 0;
}
