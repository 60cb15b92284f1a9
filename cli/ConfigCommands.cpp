/*
 * Implements the orbel subcommands provider, mailbox, sender and tab, each of which edits one kind
 * of record in the configuration profile. Every Run*Command follows the same order: print help or
 * a usage error from the words alone, build a Job, open the configuration, find or create the
 * record, apply the options one at a time through an Apply*Option function, check the whole
 * record, hand a new record to the profile, and save. Options hands out the words after ACTION
 * NAME and lets an option take the word after it as its value. Job holds the loaded ConfigProfile
 * and formats every error with the command and record names. Provider STARTTLS switches live apart
 * from the configuration, in the application profile through ProviderConnectionSettings, and are
 * written only after the configuration has saved.
 */
#include "cli/ConfigCommands.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "config/ConfigProfile.h"
#include "config/ConfigRecordChecks.h"
#include "config/ConfigTabEdits.h"
#include "config/ProviderConnectionSettings.h"
#include "foundation/GStringBuffer.h"

namespace {

// Exit statuses: 0 for success, 1 when the configuration cannot be read, saved or changed, 2 for
// wrong usage or an invalid value. FieldError defaults to kUsage and RecordError to kFailed.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

using configcheck::kMaxPassword;
using configcheck::kMaxText;
using configcheck::ParseInt;

// Every user-visible "#id#text" passes here on its way to the terminal:
// the language of the run, or the built-in text without its key.
GString Tr(const CliEnvironment& env, const char* text) { return env.Tr(text); }

// The application profile of the run (it names the configuration key).
GString ApplicationProfilePath(const CliEnvironment& env) {
  // Without an application object the path falls back to Orbel.ini in the configuration folder.
  // The path is built anew on each call.
  return env.app != nullptr ? env.app->ProfilePath() : env.configFolder + "Orbel.ini";
}

// One subcommand's run: its name for messages, the record it works on, and
// the configuration.
class Job {
 public:
  // command is kept as a raw pointer, so it must outlive the Job. Every caller here passes a
  // string literal.
  Job(CliEnvironment& env, const char* command) : env_(env), command_(command) {}

  // Loads the configuration; false (after telling why) when it cannot be read.
  bool Open() {
    path_ = env_.configFolder + ConfigProfile::kFileName;
    // The ConfigProfile constructor takes the configuration key, so the application profile has to
    // be located and read before the configuration itself is loaded.
    profile_ = std::make_unique<ConfigProfile>(env_.configFolder, ReadConfigurationKey(ApplicationProfilePath(env_)));
    profile_->SetApplicationProfile(ApplicationProfilePath(env_));
    // Texts are optional: without an application object the profile gets nullptr.
    profile_->SetTexts(env_.app != nullptr ? &env_.app->Texts() : nullptr);
    if (profile_->Load(path_)) return true;
    std::fprintf(env_.err, "orbel %s: the configuration \"%s\" cannot be read: %s\n", command_, path_.Buffer(),
                 profile_->LoadError().Buffer());
    return false;
  }

  // Writes the profile back to the path Open loaded. It dereferences profile_, so it must follow a
  // successful Open. A keyring warning is printed to err, but the run still counts as a success
  // (kOk).
  int Save() {
    GString error;
    if (profile_->Save(path_, error)) {
      // Saved, but the desktop keyring did not take some passwords: say where they are.
      if (!profile_->KeyringWarning().IsEmpty()) {
        std::fprintf(env_.err, "orbel %s: %s\n", command_, profile_->KeyringWarning().Buffer());
      }
      return kOk;
    }
    std::fprintf(env_.err, "orbel %s: the configuration \"%s\" cannot be saved: %s\n", command_, path_.Buffer(),
                 error.Buffer());
    return kFailed;
  }

  ConfigProfile& Profile() { return *profile_; }

  // Sets the kind and name that FieldError and RecordError print. Until it is called they print
  // empty quotes, so the list actions never call those two.
  void SetRecord(const char* kind, const char* name) {
    recordKind_ = kind;
    recordName_ = name;
  }

  // "orbel provider: provider "Acme", field "pop3-port": ..."
  int FieldError(const char* field, const char* message, int status = kUsage) {
    std::fprintf(env_.err, "orbel %s: %s \"%s\", field \"%s\": %s\n", command_, recordKind_.Buffer(),
                 recordName_.Buffer(), field, message);
    return status;
  }
  // Like FieldError but without a field, for problems with the record as a whole, such as a
  // missing or duplicate name.
  int RecordError(const char* message, int status = kFailed) {
    std::fprintf(env_.err, "orbel %s: %s \"%s\": %s\n", command_, recordKind_.Buffer(), recordName_.Buffer(), message);
    return status;
  }
  // Uses neither the record kind nor the name, so it works before SetRecord and before Open.
  int Usage(const char* message) {
    std::fprintf(env_.err, "orbel %s: %s\nTry 'orbel %s --help'.\n", command_, message, command_);
    return kUsage;
  }

  CliEnvironment& Env() { return env_; }

 private:
  CliEnvironment& env_;
  const char* command_;
  GString path_;
  std::unique_ptr<ConfigProfile> profile_;
  GString recordKind_;
  GString recordName_;
};

// The options after "ACTION NAME", taken one at a time.
class Options {
 public:
  // args is held by reference and must outlive Options. start is the index of the first option
  // word: 2 after "ACTION NAME", 3 after "add KIND NAME".
  Options(const GStringVector& args, int32_t start) : args_(args), next_(start) {}

  bool More() const { return next_ < args_.Count(); }
  // Take does not check bounds; every caller tests More (directly or through Value) first.
  GString Take() { return GString(args_.At(next_++)); }
  // The value after an option; false when there is none.
  bool Value(GString& value) {
    // When an option is the last word its value is missing, and nothing is consumed.
    if (!More()) return false;
    value = Take();
    return true;
  }

 private:
  const GStringVector& args_;
  int32_t next_;
};

// An option the subcommand does not know, or a word where an option belongs.
int Unknown(Job& job, const GString& option) {
  // Strips every leading dash to make the field. For example, "--pop3-hots" gives field
  // "pop3-hots" and the message unknown option "--pop3-hots", while a bare word such as "extra" is
  // reported as an unexpected argument.
  GString field = option;
  while (field.StartsWith("-")) field = field.Mid(1);
  const bool isOption = option.StartsWith("-");
  return job.FieldError(field, (GString(isOption ? "unknown option \"" : "unexpected argument \"") + option + "\"").Buffer());
}

// Scans every argument, not only the first, so "orbel provider add X --help" prints help before
// anything is opened or changed.
bool WantsHelp(const CliEnvironment& env) {
  for (int32_t i = 0; i < env.args.Count(); ++i) {
    const GString arg(env.args.At(i));
    if (arg == "--help" || arg == "-h") return true;
  }
  return false;
}

// Each helper writes one "key":value pair followed by a comma unless comma is false, and the last
// pair of each object passes false to keep the JSON valid. Keys are printed without escaping, so
// only plain literals may be passed; values of JsonText go through CliWriteJsonString.
void JsonBool(FILE* out, const char* key, bool value, bool comma = true) {
  std::fprintf(out, "\"%s\":%s%s", key, value ? "true" : "false", comma ? "," : "");
}
void JsonInt(FILE* out, const char* key, int32_t value, bool comma = true) {
  std::fprintf(out, "\"%s\":%d%s", key, value, comma ? "," : "");
}
void JsonText(FILE* out, const char* key, const char* value, bool comma = true) {
  std::fprintf(out, "\"%s\":", key);
  CliWriteJsonString(out, value);
  if (comma) std::fputc(',', out);
}

// Reads one password for a field; the prompt names the record and field.
// Returns kOk, or the status of the error shown.
int ReadPassword(Job& job, const char* what, const char* field, GString& password) {
  // The prompt reads, for example, "Password for mailbox Work (password): ". CliReadSecret caps
  // the length at kMaxPassword. kNone maps to kFailed because no input was there, and the other
  // failures map to kUsage because the input was wrong.
  const GString prompt = GString("Password for ") + what + " (" + field + "): ";
  switch (CliReadSecret(job.Env(), prompt, kMaxPassword, password)) {
    case CliSecret::kRead:
      return kOk;
    case CliSecret::kNone:
      return job.FieldError(field, "no password could be read from the terminal or standard input", kFailed);
    case CliSecret::kTooLong:
      return job.FieldError(field, configcheck::kTextPasswordTooLong);
    case CliSecret::kNulByte:
      return job.FieldError(field, (GString("the password ") + ConfigProvider::kCommandUnsafeText).Buffer());
  }
  // Reached only if CliReadSecret returns a value outside the four listed cases.
  return kFailed;
}

// Prints the error itself when value is longer than kMaxText; the caller then only returns kUsage.
bool CheckLength(Job& job, const char* field, const GString& value) {
  if (value.Length() <= kMaxText) return true;
  job.FieldError(field, configcheck::kTextTooLong);
  return false;
}

// ---------------------------------------------------------------------------
// provider

struct ServiceOption {
  // The option prefix the user types, such as "pop3" in "--pop3-host", and the service it selects.
  const char* prefix;
  ConfigProvider::Service service;
};
// The order pop3, imap, smtp, nntp is also the order of both listings and of the conflict report
// in CheckStartTls. ListProviders counts on exactly four entries.
constexpr ServiceOption kServiceOptions[] = {
    {"pop3", ConfigProvider::kPop3},
    {"imap", ConfigProvider::kImap4},
    {"smtp", ConfigProvider::kSmtp},
    {"nntp", ConfigProvider::kNntp},
};

const char kProviderHelp[] =
    "Usage: orbel provider add NAME [OPTIONS]\n"
    "       orbel provider change NAME [--rename NEW] [OPTIONS]\n"
    "       orbel provider remove NAME\n"
    "       orbel provider list [--json]\n"
    "\n"
    "A provider is a set of servers: one POP3, IMAP4, SMTP and NNTP service each.\n"
    "SERVICE is pop3, imap, smtp or nntp:\n"
    "  --SERVICE-host HOST          server host name\n"
    "  --SERVICE-port PORT          TCP port (defaults 110, 143, 25, 119)\n"
    "  --SERVICE-ssl, --SERVICE-no-ssl        TLS from the first byte\n"
    "  --SERVICE-auth, --SERVICE-no-auth      the server wants a user and password\n"
    "  --SERVICE-user USER          user name\n"
    "  --SERVICE-password           read the password (terminal without echo,\n"
    "                               or one line of standard input per option,\n"
    "                               in the order given)\n"
    "  --SERVICE-no-password        forget the password\n"
    "  --SERVICE-enable, --SERVICE-disable\n"
    "  --nntp-max-connections N     simultaneous NNTP connections (0 = no limit)\n"
    "  --imap-starttls on|off       upgrade a plain IMAP4 connection with STARTTLS\n"
    "  --pop3-starttls on|off       upgrade a plain POP3 connection with STLS\n"
    "                               (the connection fails rather than go on in\n"
    "                               clear; not together with --SERVICE-ssl)\n"
    "  --main-mail, --main-news     make it the main mail or news provider\n";

// Applies one provider option; returns kOk, or the status of the error shown.
// The STARTTLS switches live in the application profile, so they go to tls.
int ApplyProviderOption(Job& job, ConfigProvider& provider, ProviderConnectionSettings& tls, const GString& option,
                        Options& options, bool& handled) {
  // handled starts true and is cleared only when no branch recognizes the option. The caller can
  // then tell an unknown option (handled false, kOk) from a known one that failed (status other
  // than kOk).
  handled = true;
  ConfigProfile& profile = job.Profile();
  if (option == "--imap-starttls" || option == "--pop3-starttls") {
    // field drops the two dashes: "--imap-starttls" gives "imap-starttls".
    const GString field = option.Mid(2);
    GString value;
    if (!options.Value(value)) return job.FieldError(field, "a value is missing");
    if (value != "on" && value != "off") return job.FieldError(field, "the value is on or off");
    (option == "--imap-starttls" ? tls.imapStartTls : tls.pop3StartTls) = value == "on";
    return kOk;
  }
  if (option == "--main-mail") {
    // Only the profile's pointer changes; the old main provider is left as it is.
    profile.mainMailProvider = &provider;
    return kOk;
  }
  if (option == "--main-news") {
    profile.mainNewsProvider = &provider;
    return kOk;
  }
  for (const ServiceOption& s : kServiceOptions) {
    // head is, for example, "--smtp-". what is the rest, so "--smtp-port" gives what "port" and
    // field "smtp-port".
    const GString head = GString("--") + s.prefix + "-";
    if (!option.StartsWith(head)) continue;
    const GString what = option.Mid(head.Length());
    const GString field = option.Mid(2);
    ConfigProvider::ServiceRecord& service = provider.Get(s.service);
    GString value;
    // These four take a value, which is consumed before what is looked at further.
    if (what == "host" || what == "user" || what == "port" || what == "max-connections") {
      if (!options.Value(value)) return job.FieldError(field, "a value is missing");
      if (what == "host") {
        if (!CheckLength(job, field, value)) return kUsage;
        service.host = value;
      } else if (what == "user") {
        if (!CheckLength(job, field, value)) return kUsage;
        service.user = value;
      } else if (what == "port") {
        // ParseInt bounds the port to 1..65535, so "0" and "70000" are both refused.
        if (!ParseInt(value, 1, 65535, service.port)) {
          return job.FieldError(field, (GString("\"") + value + "\" is not a port number (1-65535)").Buffer());
        }
      } else if (s.service == ConfigProvider::kNntp) {
        // 0 is accepted and, as the help says, means no limit.
        if (!ParseInt(value, 0, 0x7FFFFFFF, service.maxConnections)) {
          return job.FieldError(field, (GString("\"") + value + "\" is not a number of connections").Buffer());
        }
      } else {
        break;
      }
      return kOk;
    }
    if (what == "password") {
      // The prompt names the provider and the service, so several password options in one run can
      // be told apart.
      const GString record = GString("provider ") + provider.name + " " + ConfigProvider::ServiceName(s.service);
      return ReadPassword(job, record, field, service.password);
    }
    // ssl and no-ssl set and clear only bit 1 of serviceFlags, leaving the other bits alone. Any
    // other suffix breaks out of the loop with handled false.
    if (what == "no-password") service.password = "";
    else if (what == "ssl") service.serviceFlags |= 1;
    else if (what == "no-ssl") service.serviceFlags &= ~1;
    else if (what == "auth") service.authRequired = true;
    else if (what == "no-auth") service.authRequired = false;
    else if (what == "enable") service.enabled = true;
    else if (what == "disable") service.enabled = false;
    else break;
    return kOk;
  }
  // Either no service prefix matched, or a matched prefix had a suffix none of the branches knows.
  handled = false;
  return kOk;
}

// The STARTTLS switch of a service (false for those that have none).
bool StartTlsOf(const ProviderConnectionSettings& tls, ConfigProvider::Service service) {
  // Only IMAP4 and POP3 have a switch; for SMTP and NNTP the && yields false.
  return service == ConfigProvider::kImap4 ? tls.imapStartTls : service == ConfigProvider::kPop3 && tls.pop3StartTls;
}

// One service cannot start in TLS and upgrade to it as well: which of the two
// the user meant is unknown, so neither is guessed.
int CheckStartTls(Job& job, const ConfigProvider& provider, const ProviderConnectionSettings& tls) {
  // Stops at the first conflicting service in table order, so POP3 is reported before IMAP4.
  for (const ServiceOption& s : kServiceOptions) {
    if (!StartTlsOf(tls, s.service) || !provider.Get(s.service).UseSsl()) continue;
    const GString field = GString(s.prefix) + "-starttls";
    return job.FieldError(field, (GString("TLS from the first byte (--") + s.prefix + "-ssl) and " +
                                  (s.service == ConfigProvider::kPop3 ? "STLS" : "STARTTLS") +
                                  " cannot both be on for one service; turn one of them off")
                                     .Buffer());
  }
  return kOk;
}

void ListProviders(Job& job) {
  ConfigProfile& profile = job.Profile();
  FILE* out = job.Env().out;
  const GString iniPath = ApplicationProfilePath(job.Env());
  // Writes the whole array on one line. Each provider object holds its name, the two main flags
  // and a "services" object keyed by prefix; a password appears only as password_set.
  if (job.Env().json) {
    std::fputc('[', out);
    for (int32_t i = 0; i < profile.providers.Count(); ++i) {
      const ConfigProvider* p = profile.providers[i];
      // The TLS switches come from the application profile, looked up by provider name, and are
      // not part of ConfigProvider.
      const ProviderConnectionSettings tls = ProviderConnectionSettings::Read(iniPath, p->name);
      std::fputs(i > 0 ? ",{" : "{", out);
      JsonText(out, "name", p->name);
      JsonBool(out, "main_mail", profile.mainMailProvider == p);
      JsonBool(out, "main_news", profile.mainNewsProvider == p);
      std::fputs("\"services\":{", out);
      // k < 4 and k < 3 depend on the four entries of kServiceOptions: the last service object is
      // closed without a comma.
      for (int32_t k = 0; k < 4; ++k) {
        const ServiceOption& s = kServiceOptions[k];
        const ConfigProvider::ServiceRecord& r = p->Get(s.service);
        std::fprintf(out, "\"%s\":{", s.prefix);
        JsonBool(out, "enabled", r.enabled);
        JsonText(out, "host", r.host);
        JsonInt(out, "port", r.port);
        JsonBool(out, "ssl", r.UseSsl());
        // starttls appears only for the two services that have a switch, so the objects differ in
        // their keys.
        if (s.service == ConfigProvider::kPop3 || s.service == ConfigProvider::kImap4) {
          JsonBool(out, "starttls", StartTlsOf(tls, s.service));
        }
        JsonBool(out, "auth", r.authRequired);
        JsonText(out, "user", r.user);
        JsonBool(out, "password_set", !r.password.IsEmpty());
        // max_connections is the last pair of each service object, so it passes false.
        JsonInt(out, "max_connections", r.maxConnections, false);
        std::fputs(k < 3 ? "}," : "}", out);
      }
      // Closes the services object, then the provider object.
      std::fputs("}}", out);
    }
    std::fputs("]\n", out);
    return;
  }
  // Text form: one line per provider with its main markers, then one indented line per service.
  for (const ConfigProvider* p : profile.providers) {
    const ProviderConnectionSettings tls = ProviderConnectionSettings::Read(iniPath, p->name);
    std::fprintf(out, "%s%s%s\n", p->name.Buffer(), profile.mainMailProvider == p ? " [main mail]" : "",
                 profile.mainNewsProvider == p ? " [main news]" : "");
    for (const ServiceOption& s : kServiceOptions) {
      const ConfigProvider::ServiceRecord& r = p->Get(s.service);
      // Each line holds the service name padded to five columns, "on " or "off", host:port, and
      // then only the switches that are set. The user appears only when it is not empty.
      std::fprintf(out, "  %-5s %s %s:%d%s%s%s%s%s%s\n", ConfigProvider::ServiceName(s.service),
                   r.enabled ? "on " : "off", r.host.Buffer(), r.port, r.UseSsl() ? " ssl" : "",
                   StartTlsOf(tls, s.service) ? " starttls" : "",
                   r.authRequired ? " auth" : "", r.user.IsEmpty() ? "" : " user=", r.user.Buffer(),
                   r.password.IsEmpty() ? "" : " password=set");
      if (s.service == ConfigProvider::kNntp && r.maxConnections != 0) {
        // The NNTP connection limit gets a line of its own, and only when it is not 0.
        std::fprintf(out, "        max connections %d\n", r.maxConnections);
      }
    }
  }
}

}  // namespace

int RunProviderCommand(CliEnvironment& env) {
  // With no arguments the help goes to err with kUsage; with --help or -h anywhere it goes to out
  // with kOk.
  if (WantsHelp(env) || env.args.Count() == 0) {
    std::fputs(kProviderHelp, WantsHelp(env) ? env.out : env.err);
    return WantsHelp(env) ? kOk : kUsage;
  }
  Job job(env, "provider");
  const GString action(env.args.At(0));
  if (action == "list") {
    if (env.args.Count() > 1) return job.Usage("list takes no arguments");
    if (!job.Open()) return kFailed;
    ListProviders(job);
    return kOk;
  }
  if (action != "add" && action != "change" && action != "remove") {
    return job.Usage((GString("unknown action \"") + action + "\"").Buffer());
  }
  if (env.args.Count() < 2) return job.Usage("the provider name is missing");
  const GString name(env.args.At(1));
  job.SetRecord("provider", name);
  if (!job.Open()) return kFailed;
  ConfigProfile& profile = job.Profile();
  // nullptr when no provider has that name. remove and change need one; add needs none.
  ConfigProvider* provider = profile.FindProvider(name);

  if (action == "remove") {
    if (env.args.Count() > 2) return job.Usage("remove takes only the provider name");
    if (provider == nullptr) return job.RecordError(Tr(job.Env(), ConfigProfile::kTextProviderNotFound));
    // The stored name is copied before DeleteProvider, so the application-profile section can be
    // found afterwards without touching provider.
    const GString storedName = provider->name;
    const GString error = profile.DeleteProvider(provider);
    if (!error.IsEmpty()) return job.RecordError(error);
    // The configuration is saved before the connection settings are cleared. If saving fails, the
    // Orbel.ini section stays as it was.
    if (const int status = job.Save(); status != kOk) return status;
    // A provider added later under this name must not inherit its TLS choices.
    const GString iniPath = ApplicationProfilePath(env);
    GString iniError;
    // Defaults are written only when the stored section differs from the defaults, so removing a
    // provider that never had any leaves Orbel.ini untouched.
    if (!(ProviderConnectionSettings::Read(iniPath, storedName) == ProviderConnectionSettings()) &&
        !ProviderConnectionSettings().Write(iniPath, storedName, iniError)) {
      return job.RecordError((GString("the connection settings could not be removed: ") + iniError).Buffer());
    }
    return kOk;
  }

  // created owns a new provider until the profile accepts it. An early return destroys it, and
  // since no error path saves, the configuration file stays unchanged.
  std::unique_ptr<ConfigProvider> created;
  if (action == "add") {
    if (provider != nullptr) return job.RecordError("a provider of that name exists already");
    created = std::make_unique<ConfigProvider>();
    created->name = name;
    provider = created.get();
  } else if (provider == nullptr) {
    return job.RecordError(Tr(job.Env(), ConfigProfile::kTextProviderNotFound));
  }

  ConfigProvider before;
  // A copy of the values before any option. A change is checked against it; an added provider is
  // checked with nullptr instead.
  configcheck::CopyProviderValues(before, *provider);
  const GString iniPath = ApplicationProfilePath(env);
  // The stored name: the one typed may differ in case.
  const GString oldName = provider->name;
  const ProviderConnectionSettings tlsBefore = ProviderConnectionSettings::Read(iniPath, oldName);
  // A new provider takes what Orbel.ini already says for its name (a CA file
  // set up beforehand); removing a provider clears its section, so nothing of
  // an earlier one of that name is left to take.
  ProviderConnectionSettings tls = tlsBefore;
  GString rename;
  // Options are applied in the order given, so the last of two contradicting options wins, and
  // each password option reads its own line of standard input in that order.
  Options options(env.args, 2);
  while (options.More()) {
    const GString option = options.Take();
    // --rename is taken only for change. For add it falls through to ApplyProviderOption and is
    // reported as unknown.
    if (option == "--rename" && action == "change") {
      // An empty NEW leaves rename empty, and the rename step below is then skipped.
      if (!options.Value(rename)) return job.FieldError("rename", "the new name is missing");
      continue;
    }
    bool handled = false;
    const int status = ApplyProviderOption(job, *provider, tls, option, options, handled);
    if (status != kOk) return status;
    if (!handled) return Unknown(job, option);
  }
  // The record is checked as a whole only after every option, so options may come in any order.
  const ConfigFieldError invalid = configcheck::CheckProvider(*provider, created ? nullptr : &before);
  if (invalid.Failed()) return job.FieldError(invalid.field, invalid.message);
  if (const int status = CheckStartTls(job, *provider, tls); status != kOk) return status;
  if (created) {
    // AddProvider may refuse the name, which is reported on field "name". Only on success does
    // release pass ownership to the profile.
    const GString error = profile.AddProvider(created.get());
    if (!error.IsEmpty()) return job.FieldError("name", error);
    created.release();
  }
  if (!rename.IsEmpty()) {
    // The rename comes after the add, but --rename is accepted only for change, so here provider
    // is always an existing one.
    const GString error = profile.RenameProvider(*provider, rename);
    if (!error.IsEmpty()) return job.FieldError("rename", error, kFailed);
  }
  if (const int status = job.Save(); status != kOk) return status;
  // The settings in the application profile follow the provider's name.
  GString iniError;
  // The section moves from the stored old spelling to the name RenameProvider left in
  // provider->name.
  if (!rename.IsEmpty() && !ProviderConnectionSettings::Rename(iniPath, oldName, provider->name, iniError)) {
    return job.RecordError((GString("the connection settings could not be moved to the new name: ") + iniError).Buffer());
  }
  // tls is written only when an option changed it, under the current name, which may be the new
  // one.
  if (!(tls == tlsBefore) && !tls.Write(iniPath, provider->name, iniError)) {
    return job.RecordError((GString("the STARTTLS settings could not be saved: ") + iniError).Buffer());
  }
  return kOk;
}

// ---------------------------------------------------------------------------
// mailbox

namespace {

struct KindName {
  const char* word;
  const char* kind;
};
// KindFromWord accepts either the short word or the stored kind string. WordOfKind maps back and
// returns a kind it does not know unchanged.
constexpr KindName kKindNames[] = {
    {"pop3", ConfigMailbox::kPop3},   {"imap", ConfigMailbox::kImap4}, {"nntp", ConfigMailbox::kNntp},
    {"rss", ConfigMailbox::kRss},     {"folder", ConfigMailbox::kFolder}, {"dbx", ConfigMailbox::kDbx},
    {"mbox", ConfigMailbox::kMbox},   {"view", ConfigMailbox::kView},
};

const char* KindFromWord(const GString& word) {
  for (const KindName& k : kKindNames) {
    if (word == k.word || word == k.kind) return k.kind;
  }
  return nullptr;
}

const char* WordOfKind(const GString& kind) {
  for (const KindName& k : kKindNames) {
    if (kind == k.kind) return k.word;
  }
  return kind.Buffer();
}

struct CheckModeName {
  const char* word;
  int32_t bits;
};
// presence is the absence of every mode bit (0); the other three each select one mode.
constexpr CheckModeName kCheckModes[] = {
    {"presence", 0},
    {"list", ConfigMailbox::kSyncList},
    {"preview", ConfigMailbox::kSyncPreview},
    {"full", ConfigMailbox::kSyncFull},
};

// CheckMode extracts the mode from syncOptions; a value not in the table is shown as presence.
const char* CheckModeWord(int32_t syncOptions) {
  const int32_t mode = ConfigMailbox::CheckMode(syncOptions);
  for (const CheckModeName& c : kCheckModes) {
    if (c.bits == mode) return c.word;
  }
  return "presence";
}

const char kMailboxHelp[] =
    "Usage: orbel mailbox add KIND NAME [OPTIONS]\n"
    "       orbel mailbox change NAME [OPTIONS]\n"
    "       orbel mailbox remove NAME\n"
    "       orbel mailbox list [--json]\n"
    "\n"
    "KIND is pop3, imap, nntp, rss, folder, dbx, mbox or view.\n"
    "  --provider NAME               provider of a pop3, imap or nntp mailbox\n"
    "  --account TEXT                user name; for nntp the newsgroup (default NAME)\n"
    "  --password                    read the password (terminal or one line of stdin)\n"
    "  --no-password                 forget the password\n"
    "  --server-mailbox NAME         imap: the folder on the server (e.g. Inbox)\n"
    "  --url URL                     rss: the channel's address\n"
    "  --path FILE                   dbx, mbox: the file\n"
    "  --interval MINUTES            automatic check period (0 = never)\n"
    "  --check-mode MODE             presence, list, preview or full\n"
    "  --apply-filters, --no-apply-filters\n"
    "  --manual-check, --no-manual-check   include in the manual check of all\n"
    "  --active, --inactive\n"
    "  --download-to FOLDER, --no-download-to\n"
    "  --delete-from-server, --keep-on-server\n"
    "  --download-limit KB           0 = no limit\n"
    "  --tab NAME                    main-window tab (created when missing)\n"
    "  --sender ALIAS, --save-copy-in FOLDER\n"
    "  --cache-disk LEVEL (0, 10, 20, 90), --cache-memory LEVEL (0, 20)\n"
    "  --cache-counters N (0 yes, 1 no, 2 yes but reset at the end of the session)\n"
    "  --cache-capacity N            messages kept after a reduction (-1 = all)\n"
    "  --no-main-news-provider, --main-news-provider\n"
    "  --as-sent, --as-outbox, --as-drafts, --as-trash, --as-archive\n"
    "                                folder: make it that special folder\n";

int ApplyMailboxOption(Job& job, ConfigMailbox& m, const GString& option, Options& options, bool& handled) {
  handled = true;
  ConfigProfile& profile = job.Profile();
  const GString field = option.Mid(2);
  // Options that consume the next word. The value is taken before the option is looked at further,
  // so "--provider" at the end of the words fails with "a value is missing".
  static const char* const kValued[] = {"--provider",   "--account",        "--server-mailbox", "--url",
                                        "--path",       "--interval",       "--check-mode",     "--download-to",
                                        "--download-limit", "--tab",        "--sender",         "--save-copy-in",
                                        "--cache-disk", "--cache-memory",   "--cache-counters", "--cache-capacity"};
  bool valued = false;
  for (const char* v : kValued) valued = valued || option == v;
  GString value;
  if (valued) {
    if (!options.Value(value)) return job.FieldError(field, "a value is missing");
    // Every value, numbers included, is bounded by kMaxText before it is parsed.
    if (!CheckLength(job, field, value)) return kUsage;
  }
  // The lambda captures value by reference, so the message quotes the word actually read, e.g.
  // "abc" is not a number of minutes.
  auto notNumber = [&](const char* what) {
    return job.FieldError(field, (GString("\"") + value + "\" is not " + what).Buffer());
  };

  if (option == "--provider") {
    // The kind decides this, so "--provider" on a folder fails even when the provider exists.
    if (!m.NeedsProvider()) return job.FieldError(field, "only pop3, imap and nntp mailboxes have a provider");
    ConfigProvider* provider = profile.FindProvider(value);
    if (provider == nullptr) return job.FieldError(field, Tr(job.Env(), ConfigProfile::kTextProviderNotFound), kFailed);
    m.provider = provider;
  } else if (option == "--account") {
    m.account = value;
  } else if (option == "--server-mailbox") {
    m.serverMailbox = value;
  } else if (option == "--url" || option == "--path") {
    m.uri = value;
  } else if (option == "--interval") {
    int32_t minutes = 0;
    // ParseInt bounds the minutes, then IntervalFromMinutes converts them into checkInterval and
    // may refuse them; both failures give the same message. The listings divide checkInterval by
    // 60, so it is kept in seconds.
    if (!ParseInt(value, 0, 0x7FFFFFFF, minutes) || !configcheck::IntervalFromMinutes(minutes, m.checkInterval)) {
      return notNumber("a number of minutes");
    }
  } else if (option == "--check-mode") {
    bool known = false;
    for (const CheckModeName& c : kCheckModes) {
      if (value == c.word) {
        // The mode bits are put into syncOptions through WithCheckMode; the loop runs on after a
        // match, but the words are distinct, so at most one matches.
        m.syncOptions = configcheck::WithCheckMode(m.syncOptions, c.bits);
        known = true;
      }
    }
    if (!known) return job.FieldError(field, "the mode is presence, list, preview or full");
  } else if (option == "--apply-filters") {
    m.filterOptions |= ConfigMailbox::kFilterApply;
  } else if (option == "--no-apply-filters") {
    m.filterOptions &= ~ConfigMailbox::kFilterApply;
  } else if (option == "--manual-check" || option == "--no-manual-check") {
    m.manualCheck = option == "--manual-check";
  } else if (option == "--active" || option == "--inactive") {
    m.active = option == "--active";
  } else if (option == "--download-to") {
    // The flag and the folder are set together, and --no-download-to clears both.
    m.downloadToFolder = true;
    m.downloadFolder = value;
  } else if (option == "--no-download-to") {
    m.downloadToFolder = false;
    m.downloadFolder = "";
  } else if (option == "--delete-from-server" || option == "--keep-on-server") {
    m.deleteFromServer = option == "--delete-from-server";
  } else if (option == "--download-limit") {
    int32_t kb = 0;
    // The listings divide downloadLimit by 1024, so it is kept in bytes while the option is given
    // in KB.
    if (!ParseInt(value, 0, 0x7FFFFFFF, kb) || !configcheck::LimitFromKilobytes(kb, m.downloadLimit)) {
      return notNumber("a size in KB");
    }
  } else if (option == "--tab") {
    ConfigTab* tab = profile.FindTab(value);
    // A missing tab is created on the spot; if a later option fails, nothing is saved.
    if (tab == nullptr) tab = profile.AddTab(value);
    m.tab = tab;
  } else if (option == "--sender") {
    if (profile.FindSender(value) == nullptr) return job.FieldError(field, "no sender has that alias", kFailed);
    // The stored value is the sender's own name as FindSender found it, not the word typed.
    m.sender = profile.FindSender(value)->name;
  } else if (option == "--save-copy-in") {
    m.saveCopyIn = value;
  } else if (option == "--cache-disk") {
    // ParseInt keeps the value within 0..90, then ValidDiskLevel allows only the listed levels,
    // with 90 refused for a folder. Note that cacheDiskLevel is already written even when the
    // check fails.
    if (!ParseInt(value, 0, 90, m.cacheDiskLevel) || !configcheck::ValidDiskLevel(m, m.cacheDiskLevel)) {
      return job.FieldError(field, m.IsFolder() ? "the level is 0, 10 or 20 for a folder" : "the level is 0, 10, 20 or 90");
    }
  } else if (option == "--cache-memory") {
    if (!ParseInt(value, 0, 20, m.cacheMemoryLevel) || !configcheck::ValidMemoryLevel(m.cacheMemoryLevel)) {
      return job.FieldError(field, "the level is 0 or 20");
    }
  } else if (option == "--cache-counters") {
    // 0, 1 and 2 are the only values; the help explains them.
    if (!ParseInt(value, 0, 2, m.cacheCountersLevel)) return job.FieldError(field, "the value is 0, 1 or 2");
  } else if (option == "--cache-capacity") {
    // -1 is the lower bound and means keep all messages.
    if (!ParseInt(value, -1, 0x7FFFFFFF, m.cacheCapacity)) return notNumber("a number of messages (-1 = all)");
  } else if (option == "--no-main-news-provider") {
    m.flags |= ConfigMailbox::kFlagNoMainNewsProvider;
  } else if (option == "--main-news-provider") {
    m.flags &= ~ConfigMailbox::kFlagNoMainNewsProvider;
  } else if (option.StartsWith("--as-")) {
    if (!m.IsFolder()) return job.FieldError(field, "only a folder can be a special folder");
    const GString which = option.Mid(5);
    ConfigMailbox** target = which == "sent"      ? &profile.sentFolder
                             : which == "outbox"  ? &profile.outboxFolder
                             : which == "drafts"  ? &profile.draftsFolder
                             : which == "trash"   ? &profile.trashFolder
                             : which == "archive" ? &profile.archiveFolder
                                                  : nullptr;
    if (target == nullptr) {
      handled = false;
      return kOk;
    }
    *target = &m;
  } else if (option == "--password" || option == "--no-password") {
    // IsRemoteMail decides this, so an nntp mailbox has no password option.
    if (!m.IsRemoteMail()) return job.FieldError(field, "only pop3 and imap mailboxes have a password");
    if (option == "--no-password") {
      m.password = "";
    } else {
      // ReadPassword's status is returned directly; kOk means the password was stored.
      return ReadPassword(job, GString("mailbox ") + m.name, field, m.password);
    }
  } else {
    handled = false;
  }
  return kOk;
}

// The fields a kind needs, checked after all options.
int CheckMailbox(Job& job, const ConfigMailbox& m) {
  // Runs after all options, so rules spanning several fields (a provider for pop3, a URL for rss)
  // see the final values.
  const ConfigFieldError invalid = configcheck::CheckMailbox(job.Profile(), m);
  return invalid.Failed() ? job.FieldError(invalid.field, invalid.message) : kOk;
}

// A mailbox holding several roles is reported by the first one, in the order sent, outbox, drafts,
// trash, archive; "" means none.
const char* SpecialRole(const ConfigProfile& p, const ConfigMailbox* m) {
  if (p.sentFolder == m) return "sent";
  if (p.outboxFolder == m) return "outbox";
  if (p.draftsFolder == m) return "drafts";
  if (p.trashFolder == m) return "trash";
  if (p.archiveFolder == m) return "archive";
  return "";
}

void ListMailboxes(Job& job) {
  ConfigProfile& profile = job.Profile();
  FILE* out = job.Env().out;
  if (job.Env().json) {
    std::fputc('[', out);
    for (int32_t i = 0; i < profile.mailboxes.Count(); ++i) {
      const ConfigMailbox* m = profile.mailboxes[i];
      const ConfigTab* tab = profile.TabOf(*m);
      std::fputs(i > 0 ? ",{" : "{", out);
      JsonText(out, "name", m->name);
      JsonText(out, "kind", WordOfKind(m->kind));
      JsonText(out, "provider", m->provider != nullptr ? m->provider->name.Buffer() : "");
      JsonText(out, "account", m->account);
      JsonBool(out, "password_set", !m->password.IsEmpty());
      JsonText(out, "server_mailbox", m->serverMailbox);
      JsonText(out, "uri", m->uri);
      // interval_minutes and download_limit_kb convert the stored seconds and bytes back to the
      // units the options take.
      JsonInt(out, "interval_minutes", m->checkInterval / 60);
      JsonText(out, "check_mode", CheckModeWord(m->syncOptions));
      JsonBool(out, "apply_filters", (m->filterOptions & ConfigMailbox::kFilterApply) != 0);
      JsonBool(out, "manual_check", m->manualCheck);
      JsonBool(out, "active", m->active);
      JsonText(out, "download_to", m->downloadToFolder ? m->downloadFolder.Buffer() : "");
      JsonBool(out, "delete_from_server", m->deleteFromServer);
      JsonInt(out, "download_limit_kb", m->downloadLimit / 1024);
      JsonText(out, "tab", tab != nullptr ? tab->name.Buffer() : "");
      JsonText(out, "sender", m->sender);
      JsonText(out, "save_copy_in", m->saveCopyIn);
      JsonInt(out, "cache_disk", m->cacheDiskLevel);
      JsonInt(out, "cache_memory", m->cacheMemoryLevel);
      JsonInt(out, "cache_counters", m->cacheCountersLevel);
      JsonInt(out, "cache_capacity", m->cacheCapacity);
      // The stored flag is inverted: main_news_provider is true when kFlagNoMainNewsProvider is
      // clear.
      JsonBool(out, "main_news_provider", (m->flags & ConfigMailbox::kFlagNoMainNewsProvider) == 0);
      JsonText(out, "special", SpecialRole(profile, m));
      JsonInt(out, "total", m->numTotalMessages);
      // new is the last pair, so it passes false.
      JsonInt(out, "new", m->numNewMessages, false);
      std::fputc('}', out);
    }
    std::fputs("]\n", out);
    return;
  }
  for (const ConfigMailbox* m : profile.mailboxes) {
    const ConfigTab* tab = profile.TabOf(*m);
    std::fprintf(out, "%s (%s)%s%s\n", m->name.Buffer(), WordOfKind(m->kind), m->active ? "" : " inactive",
                 *SpecialRole(profile, m) != 0 ? (GString(" [") + SpecialRole(profile, m) + "]").Buffer() : "");
    if (m->provider != nullptr) std::fprintf(out, "  provider %s\n", m->provider->name.Buffer());
    if (!m->account.IsEmpty()) std::fprintf(out, "  account %s%s\n", m->account.Buffer(), m->password.IsEmpty() ? "" : ", password set");
    if (!m->serverMailbox.IsEmpty()) std::fprintf(out, "  server mailbox %s\n", m->serverMailbox.Buffer());
    // The label follows the kind: folder for a folder, url for rss, path otherwise.
    if (!m->uri.IsEmpty()) std::fprintf(out, "  %s %s\n", m->IsFolder() ? "folder" : m->IsRss() ? "url" : "path", m->uri.Buffer());
    std::fprintf(out, "  check every %d min, mode %s, tab %s\n", m->checkInterval / 60, CheckModeWord(m->syncOptions),
                 tab != nullptr ? tab->name.Buffer() : "");
  }
}

}  // namespace

int RunMailboxCommand(CliEnvironment& env) {
  if (WantsHelp(env) || env.args.Count() == 0) {
    std::fputs(kMailboxHelp, WantsHelp(env) ? env.out : env.err);
    return WantsHelp(env) ? kOk : kUsage;
  }
  Job job(env, "mailbox");
  const GString action(env.args.At(0));
  if (action == "list") {
    if (env.args.Count() > 1) return job.Usage("list takes no arguments");
    if (!job.Open()) return kFailed;
    ListMailboxes(job);
    return kOk;
  }
  // The options start after "change NAME" at 2, or after "add KIND NAME" at 3.
  int32_t first = 2;
  const char* kind = nullptr;
  GString name;
  if (action == "add") {
    if (env.args.Count() < 3) return job.Usage("add needs a KIND and a NAME");
    kind = KindFromWord(GString(env.args.At(1)));
    // The kind is checked before anything is opened, so a wrong KIND never touches the
    // configuration.
    if (kind == nullptr) return job.Usage((GString("unknown mailbox kind \"") + env.args.At(1) + "\"").Buffer());
    name = env.args.At(2);
    first = 3;
  } else if (action == "change" || action == "remove") {
    if (env.args.Count() < 2) return job.Usage("the mailbox name is missing");
    name = env.args.At(1);
  } else {
    return job.Usage((GString("unknown action \"") + action + "\"").Buffer());
  }
  job.SetRecord("mailbox", name);
  if (!job.Open()) return kFailed;
  ConfigProfile& profile = job.Profile();
  ConfigMailbox* mailbox = profile.FindMailbox(name);

  if (action == "remove") {
    if (env.args.Count() > 2) return job.Usage("remove takes only the mailbox name");
    // The same message as change, whatever the spelling.
    if (mailbox == nullptr) return job.RecordError("no mailbox has that name");
    profile.DeleteMailbox(mailbox);
    return job.Save();
  }
  std::unique_ptr<ConfigMailbox> created;
  if (action == "add") {
    if (mailbox != nullptr) return job.RecordError("a mailbox of that name exists already");
    created = std::make_unique<ConfigMailbox>(kind, name);
    mailbox = created.get();
    // A new nntp mailbox takes its name as the newsgroup until --account says otherwise. The
    // provider kinds and rss start in list mode, while the others keep the constructor's default.
    if (mailbox->IsNntp()) mailbox->account = name;
    if (mailbox->NeedsProvider() || mailbox->IsRss()) mailbox->syncOptions = ConfigMailbox::kSyncList;
  } else if (mailbox == nullptr) {
    return job.RecordError("no mailbox has that name");
  }
  Options options(env.args, first);
  while (options.More()) {
    const GString option = options.Take();
    bool handled = false;
    const int status = ApplyMailboxOption(job, *mailbox, option, options, handled);
    if (status != kOk) return status;
    if (!handled) return Unknown(job, option);
  }
  const int status = CheckMailbox(job, *mailbox);
  if (status != kOk) return status;
  if (created) {
    // AddMailbox may refuse the name; only after it accepts does release pass ownership.
    const GString error = profile.AddMailbox(created.get());
    if (!error.IsEmpty()) return job.FieldError("name", error);
    created.release();
  }
  return job.Save();
}

// ---------------------------------------------------------------------------
// sender

namespace {

const char kSenderHelp[] =
    "Usage: orbel sender add ALIAS --name FULL-NAME --email ADDRESS [OPTIONS]\n"
    "       orbel sender change ALIAS [--rename NEW] [OPTIONS]\n"
    "       orbel sender remove ALIAS\n"
    "       orbel sender list [--json]\n"
    "\n"
    "  --name TEXT, --email ADDRESS\n"
    "  --signature TEXT, --signature-file FILE\n"
    "  --auto-signature, --no-auto-signature   put the signature under new messages\n"
    "  --provider NAME, --no-provider          the provider to send with\n"
    "  --default-mail, --default-news          the default sender for mail or news\n";

// Reads in binary mode in 4096-byte chunks. text is changed only on success, so a failed read
// leaves the old signature.
bool ReadTextFile(const char* path, GString& text) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  GStringBuffer buffer;
  char chunk[4096];
  size_t n;
  bool ok = true;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    // The length is checked before each append, so a file of exactly kMaxText bytes is accepted
    // and one byte more is refused.
    if (buffer.Length() + static_cast<int32_t>(n) > kMaxText) {
      ok = false;
      break;
    }
    buffer.Append(chunk, static_cast<int32_t>(n));
  }
  // A read error ends the loop like end of file, so ferror tells them apart.
  ok = ok && std::ferror(f) == 0;
  std::fclose(f);
  if (ok) text = buffer.Buffer();
  return ok;
}

int ApplySenderOption(Job& job, ConfigSignature& s, const GString& option, Options& options, bool& handled) {
  handled = true;
  ConfigProfile& profile = job.Profile();
  const GString field = option.Mid(2);
  GString value;
  // Options that consume the next word; each value is bounded by kMaxText.
  const bool valued = option == "--name" || option == "--email" || option == "--signature" ||
                      option == "--signature-file" || option == "--provider";
  if (valued) {
    if (!options.Value(value)) return job.FieldError(field, "a value is missing");
    if (!CheckLength(job, field, value)) return kUsage;
  }
  if (option == "--name") {
    s.fullName = value;
  } else if (option == "--email") {
    s.email = value;
  } else if (option == "--signature") {
    s.signature = value;
  } else if (option == "--signature-file") {
    // The file replaces the signature. Since options apply in order, a later --signature overrides
    // it, and the other way round.
    if (!ReadTextFile(value, s.signature)) return job.FieldError(field, "the file cannot be read or is too long", kFailed);
  } else if (option == "--auto-signature" || option == "--no-auto-signature") {
    s.autoSignature = option == "--auto-signature";
  } else if (option == "--provider") {
    ConfigProvider* provider = profile.FindProvider(value);
    if (provider == nullptr) return job.FieldError(field, Tr(job.Env(), ConfigProfile::kTextProviderNotFound), kFailed);
    // The sender stores the provider's name as the profile spells it, not a pointer.
    s.provider = provider->name;
  } else if (option == "--no-provider") {
    s.provider = "";
  } else if (option == "--default-mail") {
    // Only the profile's pointer changes; the previous default loses the role.
    profile.defaultMailSender = &s;
  } else if (option == "--default-news") {
    profile.defaultNewsSender = &s;
  } else {
    handled = false;
  }
  return kOk;
}

void ListSenders(Job& job) {
  ConfigProfile& profile = job.Profile();
  FILE* out = job.Env().out;
  if (job.Env().json) {
    std::fputc('[', out);
    for (int32_t i = 0; i < profile.senders.Count(); ++i) {
      const ConfigSignature* s = profile.senders[i];
      std::fputs(i > 0 ? ",{" : "{", out);
      // alias is the record's name; name is the full name shown to recipients.
      JsonText(out, "alias", s->name);
      JsonText(out, "name", s->fullName);
      JsonText(out, "email", s->email);
      JsonBool(out, "auto_signature", s->autoSignature);
      JsonText(out, "signature", s->signature);
      JsonText(out, "provider", s->provider);
      JsonBool(out, "default_mail", profile.defaultMailSender == s);
      JsonBool(out, "default_news", profile.defaultNewsSender == s, false);
      std::fputc('}', out);
    }
    std::fputs("]\n", out);
    return;
  }
  for (const ConfigSignature* s : profile.senders) {
    std::fprintf(out, "%s: %s <%s>%s%s%s%s\n", s->name.Buffer(), s->fullName.Buffer(), s->email.Buffer(),
                 s->provider.IsEmpty() ? "" : " via ", s->provider.Buffer(),
                 profile.defaultMailSender == s ? " [default mail]" : "",
                 profile.defaultNewsSender == s ? " [default news]" : "");
  }
}

}  // namespace

int RunSenderCommand(CliEnvironment& env) {
  if (WantsHelp(env) || env.args.Count() == 0) {
    std::fputs(kSenderHelp, WantsHelp(env) ? env.out : env.err);
    return WantsHelp(env) ? kOk : kUsage;
  }
  Job job(env, "sender");
  const GString action(env.args.At(0));
  if (action == "list") {
    if (env.args.Count() > 1) return job.Usage("list takes no arguments");
    if (!job.Open()) return kFailed;
    ListSenders(job);
    return kOk;
  }
  if (action != "add" && action != "change" && action != "remove") {
    return job.Usage((GString("unknown action \"") + action + "\"").Buffer());
  }
  if (env.args.Count() < 2) return job.Usage("the sender alias is missing");
  const GString alias(env.args.At(1));
  job.SetRecord("sender", alias);
  if (!job.Open()) return kFailed;
  ConfigProfile& profile = job.Profile();
  // nullptr when no sender has that alias; remove and change need one, add needs none.
  ConfigSignature* sender = profile.FindSender(alias);
  if (action == "remove") {
    if (env.args.Count() > 2) return job.Usage("remove takes only the sender alias");
    if (sender == nullptr) return job.RecordError("no sender has that alias");
    profile.DeleteSender(sender);
    return job.Save();
  }
  std::unique_ptr<ConfigSignature> created;
  if (action == "add") {
    if (sender != nullptr) return job.RecordError("a sender of that alias exists already");
    // The new sender is named by the alias and owned by created until AddSender accepts it.
    created = std::make_unique<ConfigSignature>(alias);
    sender = created.get();
  } else if (sender == nullptr) {
    return job.RecordError("no sender has that alias");
  }
  GString rename;
  // --rename is handled here only for change; for add it goes to ApplySenderOption and is reported
  // as unknown.
  Options options(env.args, 2);
  while (options.More()) {
    const GString option = options.Take();
    if (option == "--rename" && action == "change") {
      if (!options.Value(rename)) return job.FieldError("rename", "the new alias is missing");
      continue;
    }
    bool handled = false;
    const int status = ApplySenderOption(job, *sender, option, options, handled);
    if (status != kOk) return status;
    if (!handled) return Unknown(job, option);
  }
  // Checked against the whole profile after every option, so add fails here when --name or --email
  // is missing.
  const ConfigFieldError invalid = configcheck::CheckSender(profile, *sender);
  if (invalid.Failed()) return job.FieldError(invalid.field, invalid.message);
  if (created) {
    const GString error = profile.AddSender(created.get());
    if (!error.IsEmpty()) return job.FieldError("alias", error);
    created.release();
  }
  if (!rename.IsEmpty()) {
    // The rename comes last, after the options and checks have run against the old alias.
    const GString error = profile.RenameSender(*sender, rename);
    if (!error.IsEmpty()) return job.FieldError("rename", error, kFailed);
  }
  return job.Save();
}

// ---------------------------------------------------------------------------
// tab

namespace {

const char kTabHelp[] =
    "Usage: orbel tab add NAME\n"
    "       orbel tab rename NAME NEW\n"
    "       orbel tab remove NAME        its mailboxes move to the first tab\n"
    "       orbel tab move NAME PLACE    PLACE counts from 1\n"
    "       orbel tab list [--json]\n";

}  // namespace

int RunTabCommand(CliEnvironment& env) {
  if (WantsHelp(env) || env.args.Count() == 0) {
    std::fputs(kTabHelp, WantsHelp(env) ? env.out : env.err);
    return WantsHelp(env) ? kOk : kUsage;
  }
  Job job(env, "tab");
  const GString action(env.args.At(0));
  if (action == "list") {
    if (env.args.Count() > 1) return job.Usage("list takes no arguments");
    if (!job.Open()) return kFailed;
    ConfigProfile& profile = job.Profile();
    FILE* out = env.out;
    // JSON and text share one loop; the brackets are written only for JSON.
    if (env.json) std::fputc('[', out);
    for (int32_t i = 0; i < profile.tabs.Count(); ++i) {
      const ConfigTab* t = profile.tabs[i];
      // shown is the tab name through the run's language, so JSON gives both the stored name and
      // what the user sees.
      const GString shown = Tr(env, t->name);
      if (env.json) {
        std::fputs(i > 0 ? ",{" : "{", out);
        JsonText(out, "name", t->name);
        JsonText(out, "shown", shown);
        JsonInt(out, "place", i + 1, false);
        std::fputc('}', out);
      } else {
        // The text form prints the place, counting from 1, before the shown name.
        std::fprintf(out, "%d %s\n", i + 1, shown.Buffer());
      }
    }
    if (env.json) std::fputs("]\n", out);
    return kOk;
  }
  // The required word count includes the action: "tab add Work" has 2 words and "tab move Work 2"
  // has 3. Any other action gives 0.
  const int32_t wanted = action == "add" || action == "remove" ? 2 : action == "rename" || action == "move" ? 3 : 0;
  if (wanted == 0) return job.Usage((GString("unknown action \"") + action + "\"").Buffer());
  if (env.args.Count() != wanted) {
    return job.Usage(wanted == 2 ? "the tab name is missing or followed by more" : "NAME and one value are needed");
  }
  const GString name(env.args.At(1));
  job.SetRecord("tab", name);
  if (!job.Open()) return kFailed;
  ConfigProfile& profile = job.Profile();
  GString error;
  if (action == "add") {
    // configtabs::Add does the duplicate check itself, so no FindTab comes first.
    error = configtabs::Add(profile, name);
    if (!error.IsEmpty()) return job.FieldError("name", error);
    return job.Save();
  }
  ConfigTab* tab = profile.FindTab(name);
  if (tab == nullptr) return job.RecordError("no tab has that name");
  if (action == "rename") {
    error = configtabs::Rename(profile, *tab, env.args.At(2));
    if (!error.IsEmpty()) return job.FieldError("name", error);
  } else if (action == "remove") {
    // As the help says, the tab's mailboxes move to the first tab; Remove may refuse, and its
    // message is then shown.
    error = configtabs::Remove(profile, tab);
    if (!error.IsEmpty()) return job.RecordError(error);
  } else {
    int32_t place = 0;
    // PLACE is bounded by the current tab count: with 3 tabs, "4" and "0" are refused. It is then
    // turned into an index with place - 1.
    if (!ParseInt(env.args.At(2), 1, profile.tabs.Count(), place)) {
      return job.FieldError("place", (GString("\"") + env.args.At(2) + "\" is not a place from 1 to " +
                                      GString(profile.tabs.Count())).Buffer());
    }
    // Both positions are zero-based indexes into profile.tabs.
    error = configtabs::Move(profile, profile.tabs.IndexOf(tab), place - 1);
    if (!error.IsEmpty()) return job.RecordError(error);
  }
  return job.Save();
}
