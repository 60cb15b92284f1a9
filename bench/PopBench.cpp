// Retrieving 1,000 messages of 20 KB over loopback from Dovecot: GPopClient
// against Python's poplib (bench/pop_poplib.py), in the same run, on the
// same mailbox. Both are timed from connecting to QUIT.
//
// Servers: the ones named by ORBEL_TEST_SERVERS when set (their first user's
// mailbox is emptied and refilled), else the bench starts its own with
// tests/servers/start.sh in a temporary folder (as root) and stops them.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "protocols/GPopClient.h"

// Passed to posix_spawn in Run, so each child inherits this process's environment, including any
// ORBEL_TEST_SERVERS.
extern char** environ;

namespace {

constexpr int kMessages = 1000;
constexpr size_t kMessageSize = 20 * 1024;

// Cuts __FILE__ at its last "/bench/": for example, "/src/orbel/bench/PopBench.cpp" gives
// "/src/orbel". The scripts under tests/servers are found from there.
std::string RepoRoot() {
  std::string file = __FILE__;
  return file.substr(0, file.rfind("/bench/"));
}

// Holds the KEY=VALUE settings the server scripts leave in servers.env. ownServers marks that this
// process started the servers and so must stop them.
struct Servers {
  std::map<std::string, std::string> values;
  std::string dir;
  bool ownServers = false;
  // A missing key gives an empty string.
  std::string Value(const char* key) const {
    auto it = values.find(key);
    return it != values.end() ? it->second : std::string();
  }
};

// Shared by StartServers, the benchmarks, the reporter and main. The rates stay 0 unless the
// reporter sees a run of that benchmark without an error.
Servers servers;
double orbelRate = 0;
double poplibRate = 0;

// Runs a program with an argument vector; stdin gets `input`, stdout is
// returned in `output`. The exit status, or -1.
int Run(const std::vector<std::string>& argv, const std::string& input, std::string& output) {
  // [0] is the read end and [1] the write end of each pipe; the child gets toChild[0] as stdin and
  // fromChild[1] as stdout.
  int toChild[2];
  int fromChild[2];
  // Close-on-exec, so servers started by a script do not hold the pipe open.
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so argv[0] must be a full path, as in every call here.
  int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its copies of the child's ends: otherwise the read loop below would never
  // see end of file after the child exits.
  close(toChild[0]);
  close(fromChild[1]);
  if (spawned == 0 && !input.empty()) {
    ssize_t ignored = write(toChild[1], input.data(), input.size());
    (void)ignored;
  }
  // Closing the write end gives the child end of file on its stdin, which pop_poplib.py needs
  // after reading the password line.
  close(toChild[1]);
  output.clear();
  char buffer[4096];
  for (ssize_t n; (n = read(fromChild[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<size_t>(n));
  close(fromChild[0]);
  // The pipes are drained and closed even when the spawn failed, so no descriptor leaks.
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Splits each line at its first '=', so a value may itself contain '='. Lines without '=' are
// skipped, and a later key overwrites an earlier one. It fails unless SERVERS_DIR is set.
bool ReadSettings(const std::string& path) {
  std::ifstream file(path);
  if (!file) return false;
  for (std::string line; std::getline(file, line);) {
    size_t equals = line.find('=');
    if (equals != std::string::npos) servers.values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  servers.dir = servers.Value("SERVERS_DIR");
  return !servers.dir.empty();
}

bool StartServers() {
  const char* named = std::getenv("ORBEL_TEST_SERVERS");
  std::string output;
  // When set, ORBEL_TEST_SERVERS names a settings file of servers that are already running; those
  // are never stopped here.
  if (named != nullptr && named[0] != 0) return ReadSettings(named);
  // mkdtemp replaces the XXXXXX in place, so pattern then names the created folder passed to
  // start.sh.
  char pattern[] = "/tmp/orbel-popbench.XXXXXX";
  if (mkdtemp(pattern) == nullptr) return false;
  servers.ownServers = true;
  if (Run({"/bin/bash", RepoRoot() + "/tests/servers/start.sh", pattern}, "", output) != 0) return false;
  return ReadSettings(std::string(pattern) + "/servers.env");
}

void StopServers() {
  // Does nothing for servers named by ORBEL_TEST_SERVERS, or when no settings were read.
  if (!servers.ownServers || servers.dir.empty()) return;
  std::string output;
  Run({"/bin/bash", RepoRoot() + "/tests/servers/stop.sh", servers.dir, "--clean"}, "", output);
}

// 1,000 distinct messages of 20 KB, some lines starting with ".".
bool FillMailbox() {
  std::string output;
  std::string scripts = RepoRoot() + "/tests/servers/";
  if (Run({"/bin/bash", scripts + "reset-mailbox.sh", servers.dir}, "", output) != 0) return false;
  std::string path = servers.dir + "/popbench-message.eml";
  for (int i = 0; i < kMessages; ++i) {
    std::string text = "From: bench@example.org\r\nTo: orbel@localhost\r\nSubject: Message " + std::to_string(i) +
                       "\r\nMessage-ID: <" + std::to_string(i) + "@popbench>\r\n\r\n";
    for (int line = 0; text.size() + 74 <= kMessageSize; ++line) {
      std::string body = (line % 40 == 0 ? "." : "") + std::string("Line ") + std::to_string(line) + " ";
      body.append(72 - body.size(), static_cast<char>('a' + line % 26));
      text += body + "\r\n";
    }
    // The 'z' padding and the final CR LF bring the message up to kMessageSize bytes.
    text.append(kMessageSize - text.size() - 2, 'z');
    text += "\r\n";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // put-message.sh reads it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    if (Run({"/bin/bash", scripts + "put-message.sh", servers.dir, path}, "", output) != 0) return false;
  }
  std::remove(path.c_str());
  return true;
}

// One connection that retrieves everything; false with a note on failure.
bool RetrieveAll(uint64_t& octets, std::string& error) {
  GPopClient client;
  client.setUp("bench", servers.Value("HOST").c_str(), servers.Value("USER").c_str(),
               servers.Value("PASSWORD").c_str(), static_cast<uint32_t>(std::stoi(servers.Value("POP3_PORT"))), false);
  // Each client call returns 0 on success. stat must come before messageCount is used.
  if (client.connect() != 0 || client.login() != 0 || client.stat() != 0) {
    error = client.errorText().Buffer();
    return false;
  }
  GString line;
  octets = 0;
  for (uint32_t number = 1; number <= client.messageCount(); ++number) {
    if (client.retrieve(number) != 0) {
      error = client.errorText().Buffer();
      return false;
    }
    bool end = false;
    while (client.ReadLine(line, end) && !end) octets += static_cast<uint64_t>(line.Length()) + 2;
    // ReadLine failed before the end of the message.
    if (!end) {
      error = client.errorText().Buffer();
      return false;
    }
  }
  client.quit();
  // Success also requires the mailbox to hold exactly kMessages, so a half-filled mailbox is
  // caught.
  return client.messageCount() == kMessages;
}

void BM_GPopClientRetrieve(benchmark::State& state) {
  uint64_t octets = 0;
  for (auto _ : state) {
    std::string error;
    // Each iteration is a whole session, from connect to QUIT, as with poplib.
    if (!RetrieveAll(octets, error)) {
      state.SkipWithError(("GPopClient failed: " + error).c_str());
      return;
    }
  }
  // The rate flag divides kMessages × iterations by the elapsed time, which gives messages per
  // second.
  state.counters["messages/s"] = benchmark::Counter(kMessages, benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * octets));
}

void BM_PoplibRetrieve(benchmark::State& state) {
  for (auto _ : state) {
    std::string output;
    // The password goes on stdin, not on the command line. The script prints "count octets
    // seconds".
    int status = Run({"/usr/bin/python3", RepoRoot() + "/bench/pop_poplib.py", servers.Value("HOST"),
                      servers.Value("POP3_PORT"), servers.Value("USER")},
                     servers.Value("PASSWORD") + "\n", output);
    int count = 0;
    unsigned long long octets = 0;
    double seconds = 0;
    if (status != 0 || std::sscanf(output.c_str(), "%d %llu %lf", &count, &octets, &seconds) != 3 ||
        count != kMessages) {
      state.SkipWithError("pop_poplib.py failed");
      return;
    }
    // The script's own measured seconds replace the wall time, so starting Python is not counted.
    state.SetIterationTime(seconds);
  }
  state.counters["messages/s"] = benchmark::Counter(kMessages, benchmark::Counter::kIsIterationInvariantRate);
}

// Real time, because the client mostly waits on the socket rather than using the CPU.
BENCHMARK(BM_GPopClientRetrieve)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PoplibRetrieve)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

// Keeps each run's rate for the summary line.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  // Rates are matched by a substring of the benchmark name, and errored runs are skipped. The base
  // class still prints every run.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("messages/s");
      if (it == run.counters.end() || run.error_occurred) continue;
      double rate = it->second.value;
      if (run.benchmark_name().find("GPopClient") != std::string::npos) orbelRate = rate;
      if (run.benchmark_name().find("Poplib") != std::string::npos) poplibRate = rate;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Runs first so that the benchmark flags are parsed and removed before anything else.
  benchmark::Initialize(&argc, argv);
  if (!StartServers()) {
    std::fprintf(stderr, "PopBench: cannot start or find the test servers (start.sh needs root)\n");
    StopServers();
    return 1;
  }
  std::fprintf(stderr, "PopBench: putting %d messages of %zu bytes...\n", kMessages, kMessageSize);
  uint64_t octets = 0;
  std::string error;
  // The first session lets Dovecot index the new messages, for neither side to pay.
  if (!FillMailbox() || !RetrieveAll(octets, error)) {
    std::fprintf(stderr, "PopBench: cannot fill the mailbox %s\n", error.c_str());
    StopServers();
    return 1;
  }
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // A rate reads 0 when its benchmark was filtered out or skipped.
  std::printf("PopBench: GPopClient %.0f messages/s, poplib %.0f messages/s\n", orbelRate, poplibRate);
  StopServers();
  benchmark::Shutdown();
  return 0;
}
