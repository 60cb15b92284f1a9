// The orbel command: the command-line front end on Orbel's core.
#include <cstdio>
#include <cstring>

#include "app/ConfigFolder.h"
#include "app/JobLock.h"
#include "app/Startup.h"
#include "cli/Cli.h"
#include "foundation/GWinApp.h"
#include "net/GSocket.h"
#include "cli/ConfigCommands.h"
#include "cli/ContactCommands.h"
#include "cli/FilterCommands.h"
#include "cli/MailboxCommands.h"
#include "platform/File.h"
#include "platform/Process.h"

namespace {

int RunVersion(CliEnvironment& env) {
  std::fprintf(env.out, "orbel %s\n", ORBEL_VERSION);
  return 0;
}

int RunHelp(CliEnvironment& env);

// Every subcommand, in the order "orbel --help" lists them.
const CliCommand kCommands[] = {
    {"help", "show this help", &RunHelp},
    {"version", "show the version", &RunVersion},
    {"provider", "add, change, remove or list providers", &RunProviderCommand},
    {"mailbox", "add, change, remove or list mailboxes", &RunMailboxCommand},
    {"sender", "add, change, remove or list senders", &RunSenderCommand},
    {"contact", "add, change, remove, list, export and import contacts", &RunContactCommand},
    {"group", "add, change, remove and list groups and their members", &RunGroupCommand},
    {"filter", "list, show, add, remove, enable, disable and test filters", &RunFilterCommand},
    {"check", "check mailboxes for new messages", &RunCheckCommand},
    {"list", "list the messages of a mailbox", &RunListCommand},
    {"show", "print a message", &RunShowCommand},
    {"delete", "delete a message here or at the server", &RunDeleteCommand},
};

int RunHelp(CliEnvironment& env) {
  std::fputs(
      "Usage: orbel [OPTIONS] SUBCOMMAND [ARGUMENTS]\n"
      "\n"
      "Orbel checks your mail, newsgroup and RSS mailboxes and sends your mail.\n"
      "\n"
      "Options:\n"
      "  --cfg DIR      use the configuration in DIR (also /cfg, -cfg)\n"
      "  --log          write a log file of everything done (also /log, -log)\n"
      "  --json         machine-readable output where a script would read it\n"
      "  -h, --help     show this help and exit\n"
      "  -V, --version  show the version and exit\n"
      "\n"
      "Subcommands:\n",
      env.out);
  for (const CliCommand& c : kCommands) std::fprintf(env.out, "  %-14s %s\n", c.name, c.summary);
  std::fputs("\nRun 'orbel SUBCOMMAND --help' for a subcommand's own options.\n", env.out);
  return 0;
}

// Profile, log file and temporary files live in the configuration folder;
// the configuration then decides the log and the language of the run.
bool SetUpApplication(CliEnvironment& env, bool logRequested) {
  env.app->SetProfilePath(env.configFolder + "Orbel.ini");
  env.app->SetTempFolder(env.configFolder + "Orbel.Temp/");
  GWinApp::SetLogPath(env.configFolder + "Orbel.log");
  if (logRequested) GWinApp::SetLogEnabled(true);
  if (!ApplyConfigurationAtStartup(*env.app, env.configFolder, logRequested)) return false;
  if (GWinApp::IsLogEnabled()) {
    GSocket::SetDefaultLogTraffic(env.app->GetProfileBool("Log", "SocketTraffic", false));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CliEnvironment env;
  GWinApp app;
  // Takes "/log" and "-log" out of the arguments.
  app.Init("Orbel", argc, argv);
  env.app = &app;
  for (int32_t i = 0; i < app.Arguments().Count(); ++i) env.args.Add(app.Arguments().At(i));
  env.programFolder = app.ProgramFolder();
  env.configGiven = TakeConfigFolderSwitch(env.args, env.configFolder);
  bool logRequested = GWinApp::IsLogEnabled();

  // Global switches may stand anywhere; the first other word is the subcommand.
  const CliCommand* command = nullptr;
  for (int32_t i = 0; i < env.args.Count();) {
    GString arg = env.args.At(i);
    if (arg == "--json") {
      env.json = true;
      env.args.DeleteAt(i);
    } else if (arg == "--log") {
      logRequested = true;
      env.args.DeleteAt(i);
    } else if (arg == "--help" || arg == "-h") {
      if (command == nullptr) return RunHelp(env);
      ++i;
    } else if (arg == "--version" || arg == "-V") {
      return RunVersion(env);
    } else if (command == nullptr && !arg.StartsWith("-") && !arg.StartsWith("/")) {
      for (const CliCommand& c : kCommands) {
        if (arg == c.name) command = &c;
      }
      if (command == nullptr) {
        std::fprintf(stderr, "orbel: unknown subcommand '%s'\nTry 'orbel --help'.\n", arg.Buffer());
        return 2;
      }
      env.args.DeleteAt(i);
    } else {
      ++i;
    }
  }
  if (command == nullptr) return RunHelp(env);
  // Help and version touch no files; every other job holds the folder's lock.
  if (command->run == &RunHelp || command->run == &RunVersion) return command->run(env);
  if (!env.configGiven) env.configFolder = DefaultConfigFolder(env.programFolder);
  JobLock lock;
  if (!platform::IsDirectory(env.configFolder) && !platform::CreateDirectory(env.configFolder)) {
    std::fprintf(stderr, "orbel: cannot create the configuration folder %s\n", env.configFolder.Buffer());
    return 1;
  }
  if (!lock.Acquire(env.configFolder)) {
    std::fprintf(stderr,
                 "orbel: another orbel job is using the configuration folder %s; try again when it has ended\n",
                 env.configFolder.Buffer());
    return 1;
  }
  if (!SetUpApplication(env, logRequested)) return 1;
  if (GWinApp::IsLogEnabled()) GWinApp::Log(GString("Command line: ") + app.CommandLine());
  return command->run(env);
}
