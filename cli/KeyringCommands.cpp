/*
 * Runs the keyring subcommand. It checks the arguments, then loads the configuration profile with
 * the key read from the ini file. It then either reports where the passwords are kept and whether
 * the desktop secret store answers, or moves the passwords into the keyring or back into the
 * configuration file. Each move gets a save callback bound to this profile and path, so the move
 * itself writes the configuration. Results are plain text, or one JSON object with --json.
 */
#include "cli/KeyringCommands.h"

#include <cstdio>

#include "config/ConfigKeyring.h"
#include "config/ConfigProfile.h"

namespace {

// Exit statuses as the help text states them: success, failure, usage error.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

const char kKeyringHelp[] =
    "Usage: orbel keyring status [--json]\n"
    "       orbel keyring on\n"
    "       orbel keyring off\n"
    "\n"
    "Where the passwords of providers and mailboxes are kept:\n"
    "  status   tell whether a desktop keyring (Secret Service) is available and\n"
    "           where the passwords are kept now\n"
    "  on       store the passwords in the desktop keyring; Orbel.cfg keeps its\n"
    "           password fields empty\n"
    "  off      move the passwords back into Orbel.cfg (encrypted as always) and\n"
    "           remove them from the keyring\n"
    "The choice is kept in Orbel.ini, section [Passwords], key Keyring.\n"
    "Exit status: 0 done, 1 failed (no password is lost), 2 usage error.\n";

// Gives the word used in the JSON passwords_in field; the empty string is reached only for a value
// outside the three enumerators.
const char* ChoiceWord(KeyringChoice choice) {
  switch (choice) {
    case KeyringChoice::kKeyring: return "keyring";
    case KeyringChoice::kFile: return "file";
    case KeyringChoice::kNotChosen: return "not_chosen";
  }
  return "";
}

// Any result other than kOk and kLocked reads as unavailable.
const char* StatusWord(SecretResult result) {
  switch (result) {
    case SecretResult::kOk: return "available";
    case SecretResult::kLocked: return "locked";
    default: return "unavailable";
  }
}

// Prints the message and a pointer to the help, and returns kUsage so callers can return its
// result directly.
int Usage(CliEnvironment& env, const char* message) {
  std::fprintf(env.err, "orbel keyring: %s\nTry 'orbel keyring --help'.\n", message);
  return kUsage;
}

}  // namespace

int RunKeyringCommand(CliEnvironment& env) {
  // Every argument is searched for help before anything else, so `keyring on --help` prints the
  // help to standard output and exits 0 instead of failing on the extra argument.
  for (int32_t i = 0; i < env.args.Count(); ++i) {
    const GString arg(env.args.At(i));
    if (arg == "--help" || arg == "-h") {
      std::fputs(kKeyringHelp, env.out);
      return kOk;
    }
  }
  // With no action at all, the help goes to standard error with a usage status.
  if (env.args.Count() == 0) {
    std::fputs(kKeyringHelp, env.err);
    return kUsage;
  }
  const GString action(env.args.At(0));
  if (action != "status" && action != "on" && action != "off") {
    return Usage(env, (GString("unknown action \"") + action + "\"").Buffer());
  }
  if (env.args.Count() > 1) return Usage(env, (GString(action) + " takes no arguments").Buffer());

  // Without an application object, the ini file is taken from the configuration folder.
  const GString iniPath = env.app != nullptr ? env.app->ProfilePath() : env.configFolder + "Orbel.ini";
  const GString cfgPath = env.configFolder + ConfigProfile::kFileName;
  ConfigProfile profile(env.configFolder, ReadConfigurationKey(iniPath));
  profile.SetApplicationProfile(iniPath);
  profile.SetTexts(env.app != nullptr ? &env.app->Texts() : nullptr);
  // Loaded by the recorded choice: passwords already in the keyring come with it.
  if (!profile.Load(cfgPath)) {
    std::fprintf(env.err, "orbel keyring: the configuration \"%s\" cannot be read: %s\n", cfgPath.Buffer(),
                 profile.LoadError().Buffer());
    return kFailed;
  }
  const KeyringChoice choice = ReadKeyringChoice(iniPath);

  if (action == "status") {
    std::unique_ptr<SecretStore> store = CreateDesktopSecretStore();
    GString why;
    // why is shown only when the status is not kOk.
    const SecretResult status = store->Status(why);
    const int32_t count = CountPasswords(profile);
    if (env.json) {
      std::fprintf(env.out, "{\"passwords_in\":\"%s\",\"keyring\":\"%s\",\"passwords\":%d,\"keyring_error\":",
                   ChoiceWord(choice), StatusWord(status), count);
      // keyring_error is an empty string when the keyring is available.
      CliWriteJsonString(env.out, status == SecretResult::kOk ? "" : why.Buffer());
      std::fputs(",\"load_error\":", env.out);
      CliWriteJsonString(env.out, profile.KeyringError());
      std::fputs("}\n", env.out);
      return kOk;
    }
    // kNotChosen is reported here as the configuration file, while the JSON output says
    // not_chosen.
    std::fprintf(env.out, "Passwords are kept in: %s\n",
                 choice == KeyringChoice::kKeyring ? "the desktop keyring" : "the configuration file (encrypted)");
    std::fprintf(env.out, "Desktop keyring: %s%s%s\n", StatusWord(status), status == SecretResult::kOk ? "" : " - ",
                 status == SecretResult::kOk ? "" : CliPrintable(why).Buffer());
    std::fprintf(env.out, "Passwords set: %d\n", count);
    if (!profile.KeyringError().IsEmpty()) std::fprintf(env.out, "%s\n", CliPrintable(profile.KeyringError()).Buffer());
    return kOk;
  }

  // The lambda captures the profile and path by reference, so it must not outlive this function;
  // both move calls below use it within it.
  const ConfigSaveFunction save = [&profile, &cfgPath](GString& error) { return profile.Save(cfgPath, error); };
  GString error;
  if (action == "on") {
    // A fresh secret store is created for the move; on failure the reason comes back in error.
    if (!MovePasswordsToKeyring(profile, iniPath, CreateDesktopSecretStore(), save, error)) {
      std::fprintf(env.err, "orbel keyring on: %s\n", CliPrintable(error).Buffer());
      return kFailed;
    }
    std::fprintf(env.out, "%d passwords are kept in the desktop keyring.\n", CountPasswords(profile));
    return kOk;
  }
  // Only off reaches this point, as status and on have returned.
  if (!MovePasswordsToFile(profile, iniPath, save, error)) {
    std::fprintf(env.err, "orbel keyring off: %s\n", CliPrintable(error).Buffer());
    return kFailed;
  }
  std::fprintf(env.out, "%d passwords are kept in the configuration file.\n", CountPasswords(profile));
  return kOk;
}
