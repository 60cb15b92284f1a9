// Parses only the header of each message of the corpus, the way a POP3
// listing does with a "TOP n 0" reply: the header block read from a string
// stream, encoded words decoded, the From, To and CC lists split and the
// date converted. Make the corpus first:
//
//   python3 bench/gen_corpus.py /tmp/orbel-corpus 10000
//   HeaderParseBench /tmp/orbel-corpus            (Google Benchmark)
//   HeaderParseBench /tmp/orbel-corpus --loop N   (N plain passes, for callgrind)
//   HeaderParseBench /tmp/orbel-corpus --dump     (every decoded value, to stdout)
//
// The dump prints each text as its charset name and its bytes in hex, so that
// two builds can be compared byte for byte.
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/GStringBuffer.h"
#include "foundation/GStringStream.h"
#include "message/GInternetMessage.h"

namespace {

std::string g_corpusDir = "/tmp/orbel-corpus";

struct Corpus {
  // The header block of each message, with its empty line.
  std::vector<std::string> headers;
  size_t bytes = 0;
  std::string error;
};

std::string HeaderOf(const std::string& text) {
  size_t end = text.find("\r\n\r\n");
  if (end != std::string::npos) return text.substr(0, end + 4);
  end = text.find("\n\n");
  return end != std::string::npos ? text.substr(0, end + 2) : text;
}

const Corpus& LoadCorpus() {
  static const Corpus corpus = [] {
    Corpus c;
    DIR* folder = opendir(g_corpusDir.c_str());
    if (folder == nullptr) {
      c.error = "no corpus in " + g_corpusDir + ": run bench/gen_corpus.py " + g_corpusDir;
      return c;
    }
    std::vector<std::string> names;
    while (dirent* entry = readdir(folder)) {
      std::string name = entry->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".eml") == 0) names.push_back(name);
    }
    closedir(folder);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      std::ifstream in(g_corpusDir + "/" + name, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      c.headers.push_back(HeaderOf(text.str()));
      c.bytes += c.headers.back().size();
    }
    if (c.headers.empty()) c.error = "no .eml files in " + g_corpusDir;
    return c;
  }();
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
  for (const std::string& header : corpus.headers) {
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
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(corpus.headers.size()));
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
  for (size_t n = 0; n < corpus.headers.size(); ++n) {
    GInternetMessage message;
    ParseHeaderOnly(message, reply, corpus.headers[n]);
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
  std::printf("%zu headers, %zu items\n", corpus.headers.size() * static_cast<size_t>(passes), total);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A first argument that is not a flag names the corpus folder.
  if (argc > 1 && std::strncmp(argv[1], "--", 2) != 0) {
    g_corpusDir = argv[1];
    for (int i = 1; i + 1 < argc; ++i) argv[i] = argv[i + 1];
    --argc;
  } else if (getenv("ORBEL_MESSAGE_CORPUS") != nullptr) {
    g_corpusDir = getenv("ORBEL_MESSAGE_CORPUS");
  }
  if (argc > 1 && std::strcmp(argv[1], "--dump") == 0) return Dump();
  if (argc > 2 && std::strcmp(argv[1], "--loop") == 0) return Loop(std::atoi(argv[2]));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
