// The orbel command: the command-line front end on Orbel's core.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "app/Application.h"
#include "app/ConfigFolder.h"
#include "app/JobLock.h"
#include "app/Registration.h"
#include "app/SingleInstance.h"
#include "app/Startup.h"
#include "cli/Cli.h"
#include "foundation/GWinApp.h"
#include "net/GSocket.h"
#include "cli/ConfigCommands.h"
#include "cli/ContactCommands.h"
#include "cli/FilterCommands.h"
#include "cli/FolderCommands.h"
#include "cli/KeyringCommands.h"
#include "cli/MailboxCommands.h"
#include "platform/File.h"
#include "platform/Process.h"

namespace {

int RunVersion(CliEnvironment& env) {
  std::fprintf(env.out, "orbel %s\n", ORBEL_VERSION);
  return 0;
}

int RunHelp(CliEnvironment& env);
int RunRegister(CliEnvironment& env);
int RunUnregister(CliEnvironment& env);

// Every subcommand, in the order "orbel --help" lists them.
const CliCommand kCommands[] = {
    {"help", "show this help", &RunHelp},
    {"version", "show the version", &RunVersion},
    {"provider", "add, change, remove or list providers", &RunProviderCommand},
    {"mailbox", "add, change, remove or list mailboxes", &RunMailboxCommand},
    {"sender", "add, change, remove or list senders", &RunSenderCommand},
    {"tab", "add, rename, remove, move or list the main window's tabs", &RunTabCommand},
    {"contact", "add, change, remove, list, export and import contacts", &RunContactCommand},
    {"group", "add, change, remove and list groups and their members", &RunGroupCommand},
    {"filter", "list, show, add, remove, enable, disable and test filters", &RunFilterCommand},
    {"keyring", "keep the passwords in the desktop keyring or in the configuration file", &RunKeyringCommand},
    {"check", "check mailboxes for new messages", &RunCheckCommand},
    {"list", "list the messages of a mailbox", &RunListCommand},
    {"show", "print a message", &RunShowCommand},
    {"delete", "delete a message here or at the server", &RunDeleteCommand},
    {"copy", "copy a message into another mailbox", &RunCopyCommand},
    {"move", "move a message into another mailbox", &RunMoveCommand},
    {"folders", "show the folders of a provider's IMAP server", &RunFoldersCommand},
    {"folder", "create or delete a folder on a provider's IMAP server", &RunFolderCommand},
    {"register", "make Orbel the desktop's handler of mailto: and news: links", &RunRegister},
    {"unregister", "remove Orbel's desktop entry", &RunUnregister},
};

// Jobs that touch nothing in the configuration folder: they run beside a
// running instance and take no lock.
bool RunsWithoutFolder(const CliCommand& c) {
  return c.run == &RunHelp || c.run == &RunVersion || c.run == &RunRegister || c.run == &RunUnregister;
}

int RunHelp(CliEnvironment& env) {
  std::fputs(
      "Usage: orbel [OPTIONS] SUBCOMMAND [ARGUMENTS]\n"
      "       orbel [OPTIONS] [--no-window] [URL|FILE...]\n"
      "\n"
      "Orbel checks your mail, newsgroup and RSS mailboxes and sends your mail.\n"
      "Without a subcommand Orbel opens its main window and checks the mailboxes on\n"
      "their intervals until you quit it (or Ctrl+C or SIGTERM); one runs per\n"
      "configuration folder, and starting it again brings its window to the front\n"
      "and hands the URLs and files given to the one running. Without a display it\n"
      "runs as with --no-window.\n"
      "\n"
      "Options:\n"
      "  --cfg DIR      use the configuration in DIR (also /cfg, -cfg)\n"
      "  --log          write a log file of everything done (also /log, -log)\n"
      "  --json         machine-readable output where a script would read it\n"
      "  --no-window    run as a background checker, without windows\n"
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
  SetUpRunFiles(*env.app, env.configFolder, logRequested);
  if (!ApplyConfigurationAtStartup(*env.app, env.configFolder, logRequested)) return false;
  if (GWinApp::IsLogEnabled()) {
    GSocket::SetDefaultLogTraffic(env.app->GetProfileBool("Log", "SocketTraffic", false));
  }
  return true;
}

registration::Io RegistrationIo(CliEnvironment& env) {
  LoadStandInTexts(*env.app);
  registration::Io io;
  io.translate = [&env](const char* text) { return env.Tr(text); };
  io.out = env.out;
  io.err = env.err;
  return io;
}

int RunRegister(CliEnvironment& env) {
  if (env.args.Count() > 0) {
    std::fputs("Usage: orbel [--cfg DIR] register\n", env.args.At(0) == GString("--help") ? env.out : env.err);
    return env.args.At(0) == GString("--help") ? 0 : 2;
  }
  char program[4096];
  if (!platform::ExecutablePath(program, sizeof program)) {
    std::fputs("orbel register: cannot tell where the orbel program is\n", env.err);
    return 1;
  }
  // The folder goes into the entry only when it is not the one found anyway.
  GString folder;
  if (env.configGiven && env.configFolder != DefaultConfigFolder(env.programFolder)) folder = env.configFolder;
  return registration::Register(program, folder, RegistrationIo(env));
}

int RunUnregister(CliEnvironment& env) {
  if (env.args.Count() > 0) {
    std::fputs("Usage: orbel unregister\n", env.args.At(0) == GString("--help") ? env.out : env.err);
    return env.args.At(0) == GString("--help") ? 0 : 2;
  }
  return registration::Unregister(RegistrationIo(env));
}

// The windows live in a plug-in beside the program (ui/), so that the jobs
// without windows never load Qt Widgets, Qt Gui and Qt Network. Sets the
// windowed front end into settings; false with the reason in error.
bool LoadWindows(ApplicationSettings& settings, GString& error) {
  char program[4096];
  if (!platform::ExecutablePath(program, sizeof program)) {
    error = "cannot tell where the orbel program is";
    return false;
  }
  GString path(program);
  path = path.Left(path.FindLast("/") + 1) + ORBEL_WINDOWS_FROM_PROGRAM;
  // Never unloaded: the settings and then the windows run its code until the
  // process ends. Every symbol is bound now, so that a damaged installation
  // fails here and not in the middle of the run.
  void* plugin = dlopen(path.Buffer(), RTLD_NOW | RTLD_LOCAL);
  if (plugin == nullptr) {
    const char* reason = dlerror();
    error = reason != nullptr ? GString(reason) : path;
    return false;
  }
  using Install = void (*)(ApplicationSettings*);
  auto install = reinterpret_cast<Install>(dlsym(plugin, "OrbelInstallWindows"));
  if (install == nullptr) {
    error = path + ": not the windows of this orbel";
    dlclose(plugin);
    return false;
  }
  install(&settings);
  return true;
}

// A word that is no subcommand but something to open: a URL or a file.
bool IsOpenArgument(const GString& word) {
  if (word.Find("/") >= 0 || platform::FileExists(word)) return true;
  const int32_t colon = word.Find(":");
  return colon >= 2;
}

// A job on a folder whose instance is running: `check` is handed to it and
// every other job refused, so the instance stays the folder's only writer.
int HandToInstance(CliEnvironment& env, const CliCommand& command, instance::InstanceClient& client) {
  const pid_t pid = client.InstancePid();
  if (command.run != &RunCheckCommand) {
    std::fprintf(env.err,
                 "orbel %s: Orbel is running on the configuration folder %s (pid %d); stop it before running "
                 "this job, or it would change files the running Orbel keeps open\n",
                 command.name, env.configFolder.Buffer(), static_cast<int>(pid));
    return 1;
  }
  if (env.json) {
    std::fprintf(env.err,
                 "orbel check: --json is not available while Orbel is running on the configuration folder %s "
                 "(pid %d)\n",
                 env.configFolder.Buffer(), static_cast<int>(pid));
    return 1;
  }
  std::vector<std::string> names;
  for (int32_t i = 0; i < env.args.Count(); ++i) {
    const GString name = env.args.At(i);
    if (name.StartsWith("-")) {
      std::fprintf(env.err, "orbel check: unknown option \"%s\"\nTry 'orbel check --help'.\n",
                   CliPrintable(name).Buffer());
      return 2;
    }
    names.emplace_back(name.Buffer());
  }
  int status = 1;
  std::string report;
  GString error;
  if (!client.RunCheck(names, status, report, error)) {
    std::fprintf(env.err, "orbel check: the running Orbel (pid %d) did not finish the check: %s\n",
                 static_cast<int>(pid), error.Buffer());
    return 1;
  }
  std::fputs(CliPrintable(report.c_str(), true).Buffer(), env.out);
  // Only the statuses a check gives pass through.
  return status >= 0 && status <= 3 ? status : 1;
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
  bool noWindow = false;
  bool openArguments = false;  // URLs or files for the application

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
    } else if (arg == "--no-window" && command == nullptr) {
      noWindow = true;
      env.args.DeleteAt(i);
    } else if (arg == "--help" || arg == "-h") {
      if (command == nullptr) return RunHelp(env);
      ++i;
    } else if (arg == "--version" || arg == "-V") {
      return RunVersion(env);
    } else if (command == nullptr && !openArguments && !arg.StartsWith("-") && !arg.StartsWith("/")) {
      for (const CliCommand& c : kCommands) {
        if (arg == c.name) command = &c;
      }
      if (command != nullptr) {
        env.args.DeleteAt(i);
      } else if (IsOpenArgument(arg)) {
        openArguments = true;
        ++i;
      } else {
        std::fprintf(stderr, "orbel: unknown subcommand '%s'\nTry 'orbel --help'.\n", CliPrintable(arg).Buffer());
        return 2;
      }
    } else {
      if (command == nullptr && arg.StartsWith("/")) openArguments = true;
      ++i;
    }
  }
  if (command == nullptr) {
    for (int32_t i = 0; i < env.args.Count(); ++i) {
      const GString arg = env.args.At(i);
      if (arg.StartsWith("-")) {
        std::fprintf(stderr, "orbel: unknown option '%s'\nTry 'orbel --help'.\n", CliPrintable(arg).Buffer());
        return 2;
      }
    }
    ApplicationSettings settings;
    settings.programFolder = env.programFolder;
    settings.configFolder = env.configFolder;
    settings.configGiven = env.configGiven;
    settings.logRequested = logRequested;
    settings.noWindow = noWindow;
    if (!noWindow && !DisplayAvailable()) {
      // A start over ssh or from a service still checks the mail.
      settings.runNote =
          "orbel: no display (DISPLAY or WAYLAND_DISPLAY) to open a window on; running without windows, "
          "as with --no-window\n";
      settings.noWindow = true;
    }
    GString windowsError;
    if (!settings.noWindow && !LoadWindows(settings, windowsError)) {
      // The mail is still checked, as without a display.
      settings.runNote = GString("orbel: cannot load the windows (") + windowsError +
                         "); running without windows, as with --no-window\n";
      settings.noWindow = true;
    }
    for (int32_t i = 0; i < env.args.Count(); ++i) settings.arguments.Add(env.args.At(i));
    settings.readSecret = [&env](const char* prompt, GString& secret) {
      switch (CliReadSecret(env, prompt, 1024, secret)) {
        case CliSecret::kRead: return SecretRead::kRead;
        case CliSecret::kNone: return SecretRead::kNone;
        default: return SecretRead::kRefused;
      }
    };
    return RunApplication(app, settings);
  }
  // These touch no file of the configuration folder.
  if (RunsWithoutFolder(*command)) return command->run(env);
  if (!env.configGiven) env.configFolder = DefaultConfigFolder(env.programFolder);
  GString elsewhere;
  if (ConfigurationElsewhere(env.configGiven, app.CurrentFolder(), env.programFolder, elsewhere)) {
    std::fprintf(stderr, "Orbel: %s\n", elsewhere.Buffer());
    return 1;
  }
  JobLock lock;
  if (!platform::IsDirectory(env.configFolder) && !platform::CreateDirectory(env.configFolder)) {
    std::fprintf(stderr, "orbel: cannot create the configuration folder %s\n", env.configFolder.Buffer());
    return 1;
  }
  {
    instance::InstanceClient client;
    if (client.Connect(env.configFolder, 5000) == instance::InstanceClient::Probe::kFound) {
      // A subcommand's own help needs nothing of the folder.
      if (command->run == &RunCheckCommand && env.args.IndexOf("--help") >= 0) return command->run(env);
      return HandToInstance(env, *command, client);
    }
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
