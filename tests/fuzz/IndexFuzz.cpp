// Reads any bytes as a mailbox index file. Whatever loads must write, load
// again without error and write the same bytes; the lists must survive the
// operations a check runs on them; and an entry appended to the file must
// read back as its last visible entry.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "agents/GMailboxIndex.h"
#include "foundation/GStream.h"
#include "foundation/GStringBuffer.h"
#include "foundation/GStringStream.h"
#include "tests/fuzz/FuzzFile.h"

namespace {

class Sink : public GStream {
 public:
  std::string bytes;

 protected:
  bool DoRead(void*, uint32_t, uint32_t& received) override {
    received = 0;
    return true;
  }
  bool DoWrite(const void* buffer, uint32_t size, uint32_t& written) override {
    bytes.append(static_cast<const char*>(buffer), size);
    written = size;
    return true;
  }
};

std::string Written(const GMailboxIndex& index, bool full) {
  Sink sink;
  if (!index.WriteTo(sink, full)) abort();
  return sink.bytes;
}

void ReadBytes(GMailboxIndex& index, const std::string& bytes, bool mustSucceed) {
  GStringBuffer buffer;
  buffer.Append(bytes.data(), static_cast<int32_t>(bytes.size()));
  GStringStream in(&buffer);
  const GError error = index.ReadFrom(in, 1, static_cast<int64_t>(bytes.size()));
  if (mustSucceed && error) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  GMailboxIndex index;
  ReadBytes(index, input, false);
  const int32_t total = index.Count() + index.HiddenCount();
  for (bool full : {true, false}) {
    const std::string once = Written(index, full);
    GMailboxIndex again;
    ReadBytes(again, once, true);
    if (again.Count() + again.HiddenCount() != total) abort();
    if (Written(again, full) != once) abort();
  }

  // The list operations over messages of the block and of the heap.
  if (index.Count() > 0) {
    index.Hide(0);
    index.Add(std::make_unique<GInternetMessage>());
    if (index.Count() > 1) index.Remove(index.Count() - 2);
    if (index.HiddenCount() > 0) index.Replace(0, std::make_unique<GInternetMessage>());
    index.Find(index.At(0) != nullptr ? index.At(0)->uid.Buffer() : "");
    index.ReleasePending();
  }
  index.Clear();
  index.ReleasePending();

  FuzzFolder folder;
  const std::string path =
      folder.File("Folder.idx", data != nullptr ? data : reinterpret_cast<const uint8_t*>(""), size);
  GInternetMessage added;
  added.uid = "fuzz-new";
  added.state.cacheLevel = 30;
  added.subject.Set("utf-8", "s\xC3\xAC");
  if (!index.AppendEntry(path.c_str(), added, true)) {
    GMailboxIndex appended;
    appended.Read(path.c_str(), 1);
    const int32_t last = appended.Count() - 1;
    if (last < 0 || appended.At(last)->uid != "fuzz-new" || appended.At(last)->subject != added.subject) abort();
  }
  return 0;
}
