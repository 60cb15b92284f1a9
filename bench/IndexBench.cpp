// The index of a 10,000-message mailbox: writing and reading Folder.idx in
// full and compact form, appending one entry, and the listing pattern of a
// first check (look each identifier up, then add it).
//
//   IndexBench --loop read|write|fresh|save N   N plain passes, for callgrind
//
// read: the corpus index read into a new index (and destroyed); write: read,
// then written whole (each pass checks that the file comes out byte for
// byte as it was read); fresh: the corpus entries as a first check leaves
// them (none read from a file) written whole; save: read, the second check
// applied, saved.
//
// Two kinds of entries: plain ones (ASCII subjects and names), and the
// realistic corpus: the headers of the messages bench/gen_corpus.py writes
// (encoded-word subjects and names in many charsets, long subjects, threads
// with long References), parsed as a check parses them. Make the corpus with
//   python3 bench/gen_corpus.py /tmp/orbel-corpus 10000
// (another folder can be named in ORBEL_BENCH_CORPUS); without it the corpus
// benchmarks are skipped. The files go to a new folder in /dev/shm (or in
// ORBEL_BENCH_DIR), removed at exit.
//
// Repeated passes in one process reuse memory already faulted in; what one
// short-lived process pays (a one-shot check) is IndexProcessBench's.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "agents/GMailboxIndex.h"
#include "foundation/GFile.h"
#include "platform/File.h"

namespace {

constexpr int kMessages = 10000;

// The folder made for this run, removed with its files at exit. Plain
// storage: it must outlive every static destructor, which run before the
// exit handler.
char g_made[4096];

void RemoveMadeFolder() {
  if (g_made[0] == 0) return;
  std::error_code error;
  std::filesystem::remove_all(g_made, error);
}

const std::string& Folder() {
  static const std::string folder = [] {
    // ORBEL_BENCH_DIR names another place, such as a disk-backed folder.
    const char* place = getenv("ORBEL_BENCH_DIR");
    std::string pattern = (place != nullptr ? place : access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                          std::string("/orbel-bench.XXXXXX");
    if (pattern.size() >= sizeof g_made || mkdtemp(pattern.data()) == nullptr) abort();
    std::memcpy(g_made, pattern.c_str(), pattern.size() + 1);
    std::atexit(RemoveMadeFolder);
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

// The corpus messages' headers as a check leaves them in the index: header
// cached (level 10), about a seventh still marked new, a third unread.
const std::vector<std::unique_ptr<GInternetMessage>>* CorpusEntries() {
  static const std::vector<std::unique_ptr<GInternetMessage>> entries = [] {
    std::vector<std::unique_ptr<GInternetMessage>> list;
    const char* folder = getenv("ORBEL_BENCH_CORPUS");
    const std::string base = folder != nullptr ? folder : "/tmp/orbel-corpus";
    for (int i = 0; i < kMessages; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/%05d.eml", i);
      GFile file;
      if (!file.Open((base + name).c_str(), 0)) break;
      auto m = std::make_unique<GInternetMessage>();
      bool end = false;
      if (!m->ParseHeader(file, end)) break;
      m->ReleaseParsingState();
      char uid[64];
      std::snprintf(uid, sizeof uid, "%08X%08Xcorpus", static_cast<unsigned>(i * 2654435761u), static_cast<unsigned>(i));
      m->uid = uid;
      m->size = static_cast<int32_t>(file.Size());
      m->state.mark = i % 7 == 0 ? 1 : 0;
      m->state.read = i % 3 == 0 ? 0 : 1;
      m->state.cacheLevel = 10;
      m->state.onServer = 1;
      m->state.cacheFile = std::to_string(i + 1).append(".eml").c_str();
      list.push_back(std::move(m));
    }
    if (list.size() != static_cast<size_t>(kMessages)) list.clear();
    return list;
  }();
  return entries.empty() ? nullptr : &entries;
}

bool FillCorpus(GMailboxIndex& index) {
  const auto* entries = CorpusEntries();
  if (entries == nullptr) return false;
  for (const auto& m : *entries) index.Add(std::make_unique<GInternetMessage>(*m));
  return true;
}

void WriteCorpusIndex(benchmark::State& state) {
  GMailboxIndex index;
  if (!FillCorpus(index)) {
    state.SkipWithError("no corpus (python3 bench/gen_corpus.py /tmp/orbel-corpus 10000)");
    return;
  }
  const std::string path = Folder() + "corpus-write.idx";
  for (auto _ : state) {
    if (index.Write(path.c_str(), true)) state.SkipWithError("write failed");
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(WriteCorpusIndex)->Unit(benchmark::kMillisecond);

void ReadCorpusIndex(benchmark::State& state) {
  const std::string path = Folder() + "corpus-read.idx";
  {
    GMailboxIndex index;
    if (!FillCorpus(index)) {
      state.SkipWithError("no corpus (python3 bench/gen_corpus.py /tmp/orbel-corpus 10000)");
      return;
    }
    if (index.Write(path.c_str(), true)) state.SkipWithError("write failed");
  }
  GMailboxIndex index;
  for (auto _ : state) {
    if (index.Read(path.c_str(), 0) || index.Count() != kMessages) state.SkipWithError("read failed");
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(ReadCorpusIndex)->Unit(benchmark::kMillisecond);

// The index of the second check of the corpus mailbox: the file left by the
// first check (every entry read, the last kNew marked new), read back.
constexpr int kNew = 10;

const std::string& CheckBasePath() {
  static const std::string base = [] {
    const auto* entries = CorpusEntries();
    if (entries == nullptr) return std::string();
    GMailboxIndex index;
    for (int i = 0; i < kMessages; ++i) {
      auto m = std::make_unique<GInternetMessage>(*(*entries)[static_cast<size_t>(i)]);
      m->state.mark = i >= kMessages - kNew ? 1 : 0;
      index.Add(std::move(m));
    }
    std::string path = Folder() + "check-base.idx";
    if (index.Write(path.c_str(), true)) path.clear();
    return path;
  }();
  return base;
}

// What the second check does to the index it read: the previous check's new
// marks cleared, kNew deliveries (copies of the first corpus messages under
// new identifiers) added and marked new.
void ApplyCheck(GMailboxIndex& index) {
  const auto& entries = *CorpusEntries();
  for (int32_t i = 0; i < index.Count(); ++i) {
    if (index.StateAt(i)->state.mark == GMailboxIndex::kMarkNew) index.StateAt(i)->state.mark = 0;
  }
  for (int i = 0; i < kNew; ++i) {
    auto m = std::make_unique<GInternetMessage>(*entries[static_cast<size_t>(i)]);
    m->uid += "-new";
    m->state.mark = 1;
    m->state.read = 0;
    index.Add(std::move(m));
  }
}

// Times the save of a check: the file base copied and read (untimed), the
// check applied, then the whole file written (Write) or saved (Save, which
// appends the new entries and writes the changed digits in place).
void TimeSaveAfterCheck(benchmark::State& state, const std::string& base, const char* name, bool save) {
  const std::string path = Folder() + name;
  for (auto _ : state) {
    state.PauseTiming();
    auto index = std::make_unique<GMailboxIndex>();
    if (!platform::CopyFile(base.c_str(), path.c_str(), true) || index->Read(path.c_str(), 0)) {
      state.SkipWithError("copy or read failed");
    }
    ApplyCheck(*index);
    state.ResumeTiming();
    bool inPlace = false;
    const GError error = save ? index->Save(path.c_str(), true, &inPlace) : index->Write(path.c_str(), true);
    if (error || inPlace != save) state.SkipWithError("save failed");
    state.PauseTiming();
    index.reset();
    state.ResumeTiming();
  }
}

// The save after a second check of the file the first check left. Arg 0:
// Write; arg 1: Save.
void SaveCorpusAfterCheck(benchmark::State& state) {
  const std::string& base = CheckBasePath();
  if (base.empty()) {
    state.SkipWithError("no corpus (python3 bench/gen_corpus.py /tmp/orbel-corpus 10000)");
    return;
  }
  TimeSaveAfterCheck(state, base, "check.idx", state.range(0) != 0);
}
BENCHMARK(SaveCorpusAfterCheck)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The save of the check after the first one when the first check marked
// every entry new: the second clears every mark (and adds kNew), so every
// line changes one digit. Arg 0: Write; arg 1: Save.
void SaveCorpusAllMarksCleared(benchmark::State& state) {
  const auto* entries = CorpusEntries();
  if (entries == nullptr) {
    state.SkipWithError("no corpus (python3 bench/gen_corpus.py /tmp/orbel-corpus 10000)");
    return;
  }
  const std::string base = Folder() + "all-new.idx";
  GMailboxIndex index;
  for (const auto& e : *entries) {
    auto m = std::make_unique<GInternetMessage>(*e);
    m->state.mark = GMailboxIndex::kMarkNew;
    index.Add(std::move(m));
  }
  if (index.Write(base.c_str(), true)) {
    state.SkipWithError("write failed");
    return;
  }
  TimeSaveAfterCheck(state, base, "all-new-check.idx", state.range(0) != 0);
}
BENCHMARK(SaveCorpusAllMarksCleared)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Reading the corpus index into a fresh index (the index destroyed outside
// the timing). Arg 0: as a check does, which asks for identifiers and states
// only, so the header summaries are left undecoded; arg 1: then every
// entry's summary asked for (a window showing the whole list).
void ReadCorpusFresh(benchmark::State& state) {
  const bool decode = state.range(0) != 0;
  const std::string& base = CheckBasePath();
  if (base.empty()) {
    state.SkipWithError("no corpus (python3 bench/gen_corpus.py /tmp/orbel-corpus 10000)");
    return;
  }
  for (auto _ : state) {
    auto index = std::make_unique<GMailboxIndex>();
    if (index->Read(base.c_str(), 0) || index->Count() != kMessages) state.SkipWithError("read failed");
    for (int32_t i = 0; decode && i < index->Count(); ++i) {
      benchmark::DoNotOptimize(index->At(i)->subject.Text().Length());
    }
    state.PauseTiming();
    index.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(ReadCorpusFresh)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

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

// Plain passes for callgrind: --loop read|write|save N. Count one step alone
// with --toggle-collect='*LoopRead*' (or LoopWrite, LoopSave).
__attribute__((noinline)) bool LoopRead(const char* path) {
  GMailboxIndex index;
  return !index.Read(path, 0) && index.Count() == kMessages;
}

__attribute__((noinline)) bool LoopWrite(GMailboxIndex& index, const char* path) { return !index.Write(path, true); }

__attribute__((noinline)) bool LoopSave(GMailboxIndex& index, const char* path) {
  bool inPlace = false;
  return !index.Save(path, true, &inPlace) && inPlace;
}

int Loop(const char* what, int passes) {
  const std::string& base = CheckBasePath();
  if (base.empty()) {
    std::fprintf(stderr, "no corpus (python3 bench/gen_corpus.py /tmp/orbel-corpus 10000)\n");
    return 1;
  }
  const std::string path = Folder() + "loop.idx";
  auto bytes = [](const std::string& name) {
    std::string text;
    if (FILE* f = std::fopen(name.c_str(), "rb")) {
      char chunk[65536];
      for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
      std::fclose(f);
    }
    return text;
  };
  int failed = 0;
  for (int pass = 0; pass < passes; ++pass) {
    if (std::strcmp(what, "read") == 0) {
      failed += LoopRead(base.c_str()) ? 0 : 1;
      continue;
    }
    GMailboxIndex index;
    if (std::strcmp(what, "fresh") == 0) {
      for (int i = 0; i < kMessages; ++i) {
        auto m = std::make_unique<GInternetMessage>(*(*CorpusEntries())[static_cast<size_t>(i)]);
        m->state.mark = i >= kMessages - kNew ? 1 : 0;
        index.Add(std::move(m));
      }
      // The same entries as the file of the first check: the same bytes.
      failed += LoopWrite(index, path.c_str()) && bytes(path) == bytes(base) ? 0 : 1;
      continue;
    }
    if (!platform::CopyFile(base.c_str(), path.c_str(), true) || index.Read(path.c_str(), 0)) return 1;
    if (std::strcmp(what, "write") == 0) {
      failed += LoopWrite(index, path.c_str()) && bytes(path) == bytes(base) ? 0 : 1;
    } else {
      ApplyCheck(index);
      failed += LoopSave(index, path.c_str()) ? 0 : 1;
    }
  }
  std::printf("%d passes of %s, %d failed\n", passes, what, failed);
  return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 3 && std::strcmp(argv[1], "--loop") == 0) return Loop(argv[2], std::atoi(argv[3]));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
