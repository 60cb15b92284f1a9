// What a short-lived process (a one-shot check) pays for Folder.idx: one
// read into fresh memory, the second check's save after every "new" mark
// of the first is cleared (so every line changes one digit), and the
// destruction of the index. Repeated reads in one process (IndexBench)
// find their memory already faulted in; a new process does not, so each
// run here is one process.
//
//   IndexProcessBench make CORPUS N FILE   the index of the first N corpus
//                                          messages (gen_corpus.py), every
//                                          entry marked new, written to FILE
//   IndexProcessBench run FILE WORK [write] copies FILE to WORK, then reads,
//                                          saves (or, with write, writes
//                                          whole) and destroys it once,
//                                          printing each phase in ms
//
// Run it several times in a row, e.g.
//   for i in 1 2 3 4 5; do IndexProcessBench run /tmp/i30.idx /tmp/w.idx; done
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "agents/GMailboxIndex.h"
#include "foundation/GFile.h"
#include "platform/File.h"

namespace {

double Ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

int Make(const char* corpus, int count, const char* path) {
  GMailboxIndex index;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/%05d.eml", i);
    GFile file;
    if (!file.Open((std::string(corpus) + name).c_str(), 0)) {
      std::fprintf(stderr, "no message %s%s\n", corpus, name);
      return 1;
    }
    auto m = std::make_unique<GInternetMessage>();
    bool end = false;
    if (!m->ParseHeader(file, end)) return 1;
    m->ReleaseParsingState();
    char uid[64];
    std::snprintf(uid, sizeof uid, "%08X%08Xcorpus", static_cast<unsigned>(i * 2654435761u), static_cast<unsigned>(i));
    m->uid = uid;
    m->size = static_cast<int32_t>(file.Size());
    m->state.mark = GMailboxIndex::kMarkNew;
    m->state.read = i % 3 == 0 ? 0 : 1;
    m->state.cacheLevel = GMailboxIndex::kLevelHeader;
    m->state.onServer = 1;
    index.Add(std::move(m));
  }
  const GError error = index.Write(path, true);
  if (error) {
    std::fprintf(stderr, "write failed: %s\n", error.Text().Buffer());
    return 1;
  }
  return 0;
}

int Run(const char* source, const char* path, bool write) {
  if (!platform::CopyFile(source, path, true)) return 1;
  using Clock = std::chrono::steady_clock;
  const auto t0 = Clock::now();
  auto* index = new GMailboxIndex;
  if (index->Read(path, 0)) return 1;
  const auto t1 = Clock::now();
  // The check: every entry looked at for its state, the marks cleared.
  const int32_t n = index->Count();
  for (int32_t i = 0; i < n; ++i) {
    GInternetMessage* m = index->StateAt(i);
    if (m->state.mark == GMailboxIndex::kMarkNew) m->state.mark = GMailboxIndex::kMarkNone;
  }
  index->SetDirty(true);
  const auto t2 = Clock::now();
  bool inPlace = false;
  if (write ? index->Write(path, true) : index->Save(path, true, &inPlace)) return 1;
  const auto t3 = Clock::now();
  delete index;
  const auto t4 = Clock::now();
  const char* how = write ? "write" : inPlace ? "in place" : "rewritten";
  std::printf("entries %d  read %.2f  check %.2f  save %.2f (%s)  destroy %.2f  total %.2f ms\n", static_cast<int>(n),
              Ms(t0, t1), Ms(t1, t2), Ms(t2, t3), how, Ms(t3, t4), Ms(t0, t4));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "make") == 0) return Make(argv[2], std::atoi(argv[3]), argv[4]);
  if ((argc == 4 || (argc == 5 && std::strcmp(argv[4], "write") == 0)) && std::strcmp(argv[1], "run") == 0) {
    return Run(argv[2], argv[3], argc == 5);
  }
  std::fprintf(stderr, "usage: %s make CORPUS N FILE | run FILE WORK [write]\n", argv[0]);
  return 2;
}
