// Parses a corpus of messages with every part decoded: Orbel's
// GInternetMessage, and GMime 3 in the same run when it was found at build
// time. Make the corpus first:
//
//   python3 bench/gen_corpus.py /tmp/orbel-corpus
//   MessageParseBench /tmp/orbel-corpus      (or ORBEL_MESSAGE_CORPUS=DIR)
//
// Both sides do the same work per message: parse the header (encoded words
// decoded, the To list split, the date converted) and decode the transfer
// encoding of every part into a counting sink.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchCorpus.h"
#include "foundation/GStream.h"
#include "message/GInternetMessage.h"

#ifdef ORBEL_HAVE_GMIME
// bench/GMimeParse.cpp
void GMimeBenchInit();
size_t GMimeBenchParse(const char* data, size_t size);
#endif

namespace {

std::string g_corpusDir;

using benchcorpus::Corpus;

const Corpus& LoadCorpus() {
  static const Corpus corpus = benchcorpus::Read(g_corpusDir, [](std::string text) { return text; });
  return corpus;
}

// Reads a block of memory.
class BufferStream : public GStream {
 public:
  BufferStream(const char* data, size_t size) : GStream(64 * 1024), data_(data), size_(size) {}

 protected:
  bool DoRead(void* buffer, uint32_t size, uint32_t& received) override {
    size_t n = std::min<size_t>(size, size_ - offset_);
    std::memcpy(buffer, data_ + offset_, n);
    offset_ += n;
    received = static_cast<uint32_t>(n);
    return true;
  }
  bool DoWrite(const void*, uint32_t, uint32_t& written) override {
    written = 0;
    return false;
  }

 private:
  const char* data_;
  size_t size_;
  size_t offset_ = 0;
};

class CountingSink : public GStream {
 public:
  size_t total = 0;

 protected:
  bool DoRead(void*, uint32_t, uint32_t& received) override {
    received = 0;
    return true;
  }
  bool DoWrite(const void*, uint32_t size, uint32_t& written) override {
    total += size;
    written = size;
    return true;
  }
};

size_t ParseWithOrbel(const std::string& text) {
  BufferStream in(text.data(), text.size());
  CountingSink sink;
  GInternetMessage message;
  bool end = false;
  if (!message.ParseHeader(in, end)) return 0;
  size_t work = message.ToCount() + message.subject.TextAsUtf8().Length() + message.from.TextAsUtf8().Length() +
                message.DateValue().day;
  while (!end) {
    bool bodyEnd = false;
    if (!message.ReadBody(in, sink, bodyEnd)) break;
    if (bodyEnd || !message.NextPart(in, end)) break;
  }
  return work + sink.total;
}

void BM_Orbel(benchmark::State& state) {
  const Corpus& corpus = LoadCorpus();
  if (!corpus.error.empty()) {
    state.SkipWithError(corpus.error.c_str());
    return;
  }
  size_t total = 0;
  for (auto _ : state) {
    total = 0;
    for (const std::string& text : corpus.texts) total += ParseWithOrbel(text);
    benchmark::DoNotOptimize(total);
  }
  // What both sides decoded, as a check that they did the same work.
  state.counters["decoded_bytes"] = static_cast<double>(total);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(corpus.texts.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(corpus.bytes));
}
BENCHMARK(BM_Orbel)->Unit(benchmark::kMillisecond)->Iterations(3);

#ifdef ORBEL_HAVE_GMIME

void BM_GMime(benchmark::State& state) {
  const Corpus& corpus = LoadCorpus();
  if (!corpus.error.empty()) {
    state.SkipWithError(corpus.error.c_str());
    return;
  }
  size_t total = 0;
  for (auto _ : state) {
    total = 0;
    for (const std::string& text : corpus.texts) total += GMimeBenchParse(text.data(), text.size());
    benchmark::DoNotOptimize(total);
  }
  // What both sides decoded, as a check that they did the same work.
  state.counters["decoded_bytes"] = static_cast<double>(total);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(corpus.texts.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(corpus.bytes));
}
BENCHMARK(BM_GMime)->Unit(benchmark::kMillisecond)->Iterations(3);

#endif

}  // namespace

int main(int argc, char** argv) {
  g_corpusDir = benchcorpus::FolderFromArguments(argc, argv);
#ifdef ORBEL_HAVE_GMIME
  GMimeBenchInit();
#endif
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
