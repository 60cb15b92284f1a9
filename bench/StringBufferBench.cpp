// Appending many short pieces: GStringBuffer against std::string, in one run.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/GStringBuffer.h"

namespace {

// Each timed iteration appends this many pieces. Report scales the item and byte totals by it.
constexpr int64_t kPieces = 10'000'000;
constexpr size_t kPoolSize = 4096;

// A fixed pool of 5- to 12-byte pieces from a fixed seed, so every run and
// both contenders append the same bytes.
struct Pool {
  std::vector<std::string> pieces;
  int64_t bytesPerRun = 0;

  Pool() {
    uint32_t state = 20240607u;
    auto next = [&state] {
      state = state * 1103515245u + 12345u;
      return state >> 16;
    };
    for (size_t i = 0; i < kPoolSize; ++i) {
      // Lengths run from 5 to 12. For example, next() = 13 gives 13 % 8 = 5, so the piece is 10
      // bytes.
      std::string piece(5 + next() % 8, ' ');
      for (char& c : piece) c = static_cast<char>('a' + next() % 26);
      pieces.push_back(piece);
    }
    // Sums the sizes in the same cyclic order the timed loops use: about 2441 full passes over the
    // pool plus a partial one. Report uses it, and so does each contender's check that no bytes
    // went missing.
    for (int64_t i = 0; i < kPieces; ++i) bytesPerRun += static_cast<int64_t>(pieces[i % kPoolSize].size());
  }
};

const Pool& ThePool() {
  // A function-local static, so the pool is built once, on the first call. Both benchmarks call
  // ThePool() before their timed loop, so building the pool is never timed.
  static const Pool pool;
  return pool;
}

void Report(benchmark::State& state, const Pool& pool) {
  state.SetItemsProcessed(state.iterations() * kPieces);
  state.SetBytesProcessed(state.iterations() * pool.bytesPerRun);
}

void BM_GStringBufferAppend(benchmark::State& state) {
  const Pool& pool = ThePool();
  for (auto _ : state) {
    GStringBuffer buffer;
    for (int64_t i = 0; i < kPieces; ++i) {
      const std::string& piece = pool.pieces[static_cast<size_t>(i) % kPoolSize];
      // Pieces are at most 12 bytes, so the narrowing to int32_t cannot overflow.
      buffer.Append(piece.data(), static_cast<int32_t>(piece.size()));
    }
    // Marks the result as used, so the compiler cannot drop the appends.
    benchmark::DoNotOptimize(buffer.Buffer());
    // A length mismatch stops this benchmark with an error instead of reporting a rate.
    if (buffer.Length() != pool.bytesPerRun) state.SkipWithError("GStringBuffer lost bytes");
  }
  Report(state, pool);
}

void BM_StdStringAppend(benchmark::State& state) {
  const Pool& pool = ThePool();
  for (auto _ : state) {
    std::string buffer;
    for (int64_t i = 0; i < kPieces; ++i) {
      const std::string& piece = pool.pieces[static_cast<size_t>(i) % kPoolSize];
      buffer.append(piece.data(), piece.size());
    }
    benchmark::DoNotOptimize(buffer.data());
    if (static_cast<int64_t>(buffer.size()) != pool.bytesPerRun) state.SkipWithError("std::string lost bytes");
  }
  Report(state, pool);
}

}  // namespace

BENCHMARK(BM_GStringBufferAppend)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdStringAppend)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
