// Runs one of the orbel command's subcommands in this process, through its
// function, with its own standard streams.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "cli/Cli.h"

namespace orbel::test {

struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs command on the configuration folder (ending in "/"), with input as
// its standard input.
inline CliRun RunCliCommand(const std::string& folder, CliCommandFunction command,
                            const std::vector<std::string>& args, const std::string& input = "", bool json = false) {
  CliEnvironment env;
  env.programFolder = folder.c_str();
  env.configFolder = folder.c_str();
  env.configGiven = true;
  env.json = json;
  for (const std::string& a : args) env.args.Add(a.c_str());
  env.in = std::tmpfile();
  env.out = std::tmpfile();
  env.err = std::tmpfile();
  std::fwrite(input.data(), 1, input.size(), env.in);
  std::rewind(env.in);
  CliRun run;
  run.status = command(env);
  run.out = Drain(env.out);
  run.err = Drain(env.err);
  std::fclose(env.in);
  std::fclose(env.out);
  std::fclose(env.err);
  return run;
}

}  // namespace orbel::test
