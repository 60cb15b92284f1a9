// Parses only the header of each message of the corpus, the way a POP3
// listing does with a "TOP n 0" reply: the header block read from a string
// stream, encoded words decoded, the From, To and CC lists split and the
// date converted. Make the corpus first:
//
//   python3 bench/gen_corpus.py /tmp/orbel-corpus 10000
//   HeaderParseBench /tmp/orbel-corpus            (Google Benchmark)
//   HeaderParseBench /tmp/orbel-corpus --loop N   (N plain passes, for callgrind)
//   HeaderParseBench /tmp/orbel-corpus --dump     (every decoded value, to stdout)
//   HeaderParseBench /tmp/orbel-corpus --dump --codepage 1252
//                                                 (as on a system of that ANSI code page)
//
// The dump prints each text as its charset name and its bytes in hex, so that
// two builds can be compared byte for byte.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchCorpus.h"
#include "foundation/GStringBuffer.h"
#include "foundation/GStringStream.h"
#include "message/GInternetMessage.h"
#include "platform/CodePage.h"

namespace {

std::string g_corpusDir;

using benchcorpus::Corpus;

std::string HeaderOf(const std::string& text) {
  size_t end = text.find("\r\n\r\n");
  if (end != std::string::npos) return text.substr(0, end + 4);
  end = text.find("\n\n");
  return end != std::string::npos ? text.substr(0, end + 2) : text;
}

// The header block of each message, with its empty line.
const Corpus& LoadCorpus() {
  static const Corpus corpus = benchcorpus::Read(g_corpusDir, HeaderOf);
  return corpus;
}

// One listing step: the reply in a buffer, parsed from a string stream.
size_t ParseHeaderOnly(GInternetMessage& message, GStringBuffer& reply, const std::string& header) {
  reply.Clear();
  reply.Append(header.data(), static_cast<int32_t>(header.size()));
  GStringStream in(&reply);
  bool end = false;
  if (!message.ParseHeader(in, end)) return 0;
  size_t work = static_cast<size_t>(message.FromCount() + message.ToCount() + message.CcCount());
  work += message.DateValue().day;
  return work;
}

// One pass over the corpus; callgrind can count this alone
// (--toggle-collect='*ParsePass*'), without loading the corpus.
__attribute__((noinline)) size_t ParsePass(const Corpus& corpus, GStringBuffer& reply) {
  size_t total = 0;
  for (const std::string& header : corpus.texts) {
    GInternetMessage message;
    total += ParseHeaderOnly(message, reply, header);
  }
  return total;
}

void BM_HeaderParse(benchmark::State& state) {
  const Corpus& corpus = LoadCorpus();
  if (!corpus.error.empty()) {
    state.SkipWithError(corpus.error.c_str());
    return;
  }
  GStringBuffer reply;
  size_t total = 0;
  for (auto _ : state) {
    total = ParsePass(corpus, reply);
    benchmark::DoNotOptimize(total);
  }
  state.counters["items"] = static_cast<double>(total);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(corpus.texts.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(corpus.bytes));
}
BENCHMARK(BM_HeaderParse)->Unit(benchmark::kMillisecond)->Iterations(3);

void PrintText(const char* label, const GText& text) {
  std::printf(" %s=%s:", label, text.Charset().Buffer());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.Text().Buffer());
  for (int32_t i = 0; i < text.Text().Length(); ++i) std::printf("%02x", bytes[i]);
  std::printf("\n");
}

int Dump() {
  const Corpus& corpus = LoadCorpus();
  if (!corpus.error.empty()) {
    std::fprintf(stderr, "%s\n", corpus.error.c_str());
    return 1;
  }
  GStringBuffer reply;
  for (size_t n = 0; n < corpus.texts.size(); ++n) {
    GInternetMessage message;
    ParseHeaderOnly(message, reply, corpus.texts[n]);
    std::printf("#%zu\n", n);
    for (int32_t i = 0; i < message.HeaderCount(); ++i) PrintText("line", message.HeaderValue(i));
    PrintText("subject", message.subject);
    PrintText("from", message.from);
    PrintText("to", message.to);
    PrintText("cc", message.cc);
    PrintText("file", message.fileName);
    for (int32_t i = 0; i < message.FromCount(); ++i) PrintText("fromItem", message.FromItem(i));
    for (int32_t i = 0; i < message.ToCount(); ++i) PrintText("toItem", message.ToItem(i));
    for (int32_t i = 0; i < message.CcCount(); ++i) PrintText("ccItem", message.CcItem(i));
    const platform::SystemTime& d = message.DateValue();
    std::printf(" date=%u-%u-%u %u:%u:%u refs=%s id=%s charset=%s\n", d.year, d.month, d.day, d.hour, d.minute,
                d.second, message.references.Buffer(), message.messageId.Buffer(), message.charset.Buffer());
    // What a list shows: the texts as UTF-8.
    PrintText("subject8", GText("utf-8", message.subject.TextAsUtf8()));
    PrintText("from8", GText("utf-8", message.from.TextAsUtf8()));
  }
  return 0;
}

int Loop(int passes) {
  const Corpus& corpus = LoadCorpus();
  if (!corpus.error.empty()) {
    std::fprintf(stderr, "%s\n", corpus.error.c_str());
    return 1;
  }
  GStringBuffer reply;
  size_t total = 0;
  for (int pass = 0; pass < passes; ++pass) total += ParsePass(corpus, reply);
  std::printf("%zu headers, %zu items\n", corpus.texts.size() * static_cast<size_t>(passes), total);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  g_corpusDir = benchcorpus::FolderFromArguments(argc, argv);
  // "--codepage N" (last) sets the system's ANSI code page the merges fall back to.
  if (argc > 3 && std::strcmp(argv[argc - 2], "--codepage") == 0) {
    platform::SetAnsiCodePage(static_cast<uint32_t>(std::atoi(argv[argc - 1])));
    argc -= 2;
  }
  if (argc > 1 && std::strcmp(argv[1], "--dump") == 0) return Dump();
  if (argc > 2 && std::strcmp(argv[1], "--loop") == 0) return Loop(std::atoi(argv[2]));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
