// Runs the orbel program itself, as a user would from a shell: its start-up
// (configuration folder, log, language files) is part of what is tested.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/TestFiles.h"

extern char** environ;

namespace apptest {

using orbel::test::ReadAll;
using orbel::test::TempFolder;
using orbel::test::WriteAll;

struct Outcome {
  int status;  // the exit status; -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs program with args (an argument vector, no shell), input as its
// standard input, and the umask given; waits for it.
inline Outcome RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& input = "",
                      mode_t umaskForChild = 022) {
  TempFolder io;
  const std::string in = io / "in", out = io / "out", err = io / "err";
  WriteAll(in, input);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The child inherits the umask at the spawn.
  const mode_t previous = ::umask(umaskForChild);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  ::umask(previous);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {-1, "", "cannot start " + program};
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return {-1, "", "cannot wait for " + program};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(out), ReadAll(err)};
}

// The orbel program of this build.
inline std::string OrbelProgram() { return ORBEL_PROGRAM; }

}  // namespace apptest
