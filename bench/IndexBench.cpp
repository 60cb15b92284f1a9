// The index of a 10,000-message mailbox: writing and reading Folder.idx in
// full and compact form, appending one entry, and the listing pattern of a
// first check (look each identifier up, then add it).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "agents/GMailboxIndex.h"

namespace {

constexpr int kMessages = 10000;

const std::string& Folder() {
  static const std::string folder = [] {
    std::string pattern = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/orbel-bench.XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) abort();
    return pattern + "/";
  }();
  return folder;
}

std::unique_ptr<GInternetMessage> Message(int i) {
  auto m = std::make_unique<GInternetMessage>();
  char text[128];
  std::snprintf(text, sizeof text, "UID%08d-0123456789abcdef", i);
  m->uid = text;
  m->state.mark = i % 7 == 0 ? 1 : 0;
  m->state.read = i % 3 == 0 ? 0 : 1;
  m->state.cacheLevel = 10;
  m->state.onServer = 1;
  m->size = 4000 + i;
  std::snprintf(text, sizeof text, "Weekly report number %d about the project", i);
  m->subject.Set(i % 5 == 0 ? "utf-8" : "us-ascii", text);
  m->from.Set("us-ascii", "Some Sender <sender@example.org>");
  m->to.Set("us-ascii", "user@example.org");
  m->date = "Mon, 1 Jan 2024 10:00:00 +0100";
  std::snprintf(text, sizeof text, "<%d.abcdef@mail.example.org>", i);
  m->messageId = text;
  m->charset = "utf-8";
  m->subtype = "plain";
  m->ContentClass = 1;
  return m;
}

void Fill(GMailboxIndex& index) {
  for (int i = 0; i < kMessages; ++i) index.Add(Message(i));
}

void WriteIndex(benchmark::State& state) {
  const bool full = state.range(0) != 0;
  GMailboxIndex index;
  Fill(index);
  const std::string path = Folder() + "write.idx";
  for (auto _ : state) {
    if (index.Write(path.c_str(), full)) state.SkipWithError("write failed");
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(WriteIndex)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void ReadIndex(benchmark::State& state) {
  const bool full = state.range(0) != 0;
  const std::string path = Folder() + (full ? "full.idx" : "compact.idx");
  {
    GMailboxIndex index;
    Fill(index);
    if (index.Write(path.c_str(), full)) state.SkipWithError("write failed");
  }
  GMailboxIndex index;
  for (auto _ : state) {
    if (index.Read(path.c_str(), 0) || index.Count() != kMessages) state.SkipWithError("read failed");
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(ReadIndex)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void AppendOneEntry(benchmark::State& state) {
  const std::string path = Folder() + "append.idx";
  {
    GMailboxIndex index;
    Fill(index);
    if (index.Write(path.c_str(), true)) state.SkipWithError("write failed");
  }
  GMailboxIndex index;
  auto m = Message(kMessages);
  for (auto _ : state) {
    if (index.AppendEntry(path.c_str(), *m, true)) state.SkipWithError("append failed");
  }
}
BENCHMARK(AppendOneEntry)->Unit(benchmark::kMicrosecond);

// A first check of 10,000 messages: each listed identifier is looked up among
// the visible and hidden entries before it is added.
void ListIntoEmptyIndex(benchmark::State& state) {
  for (auto _ : state) {
    GMailboxIndex index;
    for (int i = 0; i < kMessages; ++i) {
      auto m = Message(i);
      if (index.Find(m->uid) >= 0 || index.FindHidden(m->uid) >= 0) state.SkipWithError("duplicate");
      index.Add(std::move(m));
    }
    benchmark::DoNotOptimize(index.Count());
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(ListIntoEmptyIndex)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
