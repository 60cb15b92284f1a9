// Line reading throughput: GFile::ReadLine against std::ifstream + std::getline
// over the same 100 MB text file (made once, deterministically, in $TMPDIR or
// /tmp, and reused by later runs).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "foundation/GFile.h"

namespace {

// 100,000,000 bytes (decimal), the minimum size of the file.
constexpr int64_t kTargetSize = 100LL * 1000 * 1000;

std::string BenchFilePath() {
  const char* tmp = std::getenv("TMPDIR");
  // TMPDIR is used only when it is set and not empty.
  return std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/orbel-streambench-100mb.txt";
}

int64_t FileSizeOf(const std::string& path) {
  struct stat st;
  // A missing file gives -1, which is below the target, so BenchFile makes it.
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Lines of 0..200 bytes with now and then one of a few KB, ending in CR LF or
// LF, from a fixed linear congruential sequence.
bool MakeBenchFile(const std::string& path) {
  // The file is written under a .partial name and renamed only once complete, so the real path
  // never holds a short file.
  std::string partial = path + ".partial";
  std::ofstream out(partial, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  // A fixed seed gives the same file on every machine and every run.
  uint64_t state = 0x2545F4914F6CDD1DULL;
  auto next = [&state]() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // Keeps the top 31 bits of the state, whose low bits are weakly random in this kind of
    // generator.
    return static_cast<uint32_t>(state >> 33);
  };
  std::string line;
  int64_t written = 0;
  // Stops after the line that reaches the target, so the file ends up at least 100 MB.
  while (written < kTargetSize) {
    uint32_t r = next();
    // About 1 line in 64 is 1000–7999 bytes; the rest are 0–199. A long line uses r itself only
    // for this choice, and takes its length from the next value.
    size_t length = (r % 64 == 0) ? 1000 + next() % 7000 : next() % 200;
    line.clear();
    // Printable ASCII from space to '~'.
    for (size_t i = 0; i < length; ++i) line += static_cast<char>(' ' + next() % 95);
    line += (r & 1) != 0 ? "\r\n" : "\n";
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    written += static_cast<int64_t>(line.size());
  }
  out.close();
  return out.good() && std::rename(partial.c_str(), path.c_str()) == 0;
}

const std::string& BenchFile() {
  static const std::string path = [] {
    std::string p = BenchFilePath();
    // An existing file of at least the target size is reused. Failure gives an empty path, which
    // both benchmarks check.
    if (FileSizeOf(p) < kTargetSize && !MakeBenchFile(p)) return std::string();
    return p;
  }();
  return path;
}

void BM_GFileReadLine(benchmark::State& state) {
  const std::string& path = BenchFile();
  int64_t size = FileSizeOf(path);
  if (path.empty() || size <= 0) {
    state.SkipWithError("cannot make the test file");
    return;
  }
  for (auto _ : state) {
    GFile file;
    if (!file.Open(path.c_str(), 0)) {
      state.SkipWithError("cannot open the test file");
      return;
    }
    GString line;
    bool end = false;
    // consumed counts the raw bytes of the line, terminator included, so the sum must equal the
    // file size.
    uint32_t consumed = 0;
    int64_t bytes = 0, lines = 0;
    while (file.ReadLine(line, end, consumed) && !end) {
      bytes += consumed;
      ++lines;
    }
    benchmark::DoNotOptimize(lines);
    if (bytes != size) {
      state.SkipWithError("ReadLine did not consume the whole file");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * size);
}

void BM_IfstreamGetline(benchmark::State& state) {
  const std::string& path = BenchFile();
  int64_t size = FileSizeOf(path);
  if (path.empty() || size <= 0) {
    state.SkipWithError("cannot make the test file");
    return;
  }
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    int64_t lines = 0;
    while (std::getline(in, line)) ++lines;
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(state.iterations() * size);
}

}  // namespace

BENCHMARK(BM_GFileReadLine)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_IfstreamGetline)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Provides main, which parses the benchmark flags and runs both benchmarks.
BENCHMARK_MAIN();
