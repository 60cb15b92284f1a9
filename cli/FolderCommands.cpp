/*
 * Runs two subcommands for a provider's IMAP4 server. "folders" shows the folder list last stored
 * for a provider, or downloads it first with --refresh, and lists beside each folder the
 * configured IMAP mailboxes that read it. "folder create|delete" sends one change to the server.
 * Both check their arguments before FolderJob loads the configuration and FindProvider resolves
 * the provider. Failures are reported with the subcommand's name in front.
 */
#include "cli/FolderCommands.h"

#include <cstdio>
#include <memory>

#include "agents/ImapFolders.h"
#include "config/ConfigProfile.h"
#include "config/IGEncryption.h"
#include "config/ImapFolderList.h"
#include "platform/MessageBox.h"

namespace {

// Exit codes: kOk on success, kFailed when the work fails, kUsage for wrong arguments.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// "--help" or "-h" anywhere among the arguments wins over every other argument.
bool WantsHelp(const CliEnvironment& env) {
  for (int32_t i = 0; i < env.args.Count(); ++i) {
    const GString arg = env.args.At(i);
    if (arg == "--help" || arg == "-h") return true;
  }
  return false;
}

// The list reader reports a damaged file in a message box as well; here the
// job reports it itself, once, on its error stream.
platform::MessageBoxResult Quiet(const char*, const char*, platform::MessageBoxIcon, platform::MessageBoxButtons) {
  return platform::MessageBoxResult::Ok;
}

// For its lifetime it routes message boxes to Quiet, and it puts the previous handler back when
// destroyed, also on an early return. Copying is deleted, so the previous handler is restored
// exactly once.
class QuietMessageBoxes {
 public:
  QuietMessageBoxes() : previous_(platform::SetMessageBoxHandler(&Quiet)) {}
  ~QuietMessageBoxes() { platform::SetMessageBoxHandler(previous_); }
  QuietMessageBoxes(const QuietMessageBoxes&) = delete;
  QuietMessageBoxes& operator=(const QuietMessageBoxes&) = delete;

 private:
  platform::MessageBoxHandler previous_;
};

// The configuration of one job (read only: folder jobs change no record).
class FolderJob {
 public:
  // command_ names the subcommand in every message and must outlive the job; both callers pass a
  // string literal.
  FolderJob(CliEnvironment& env, const char* command) : env_(env), command_(command) {}

  bool Open() {
    const GString iniPath = env_.app != nullptr ? env_.app->ProfilePath() : env_.configFolder + "Orbel.ini";
    const GString path = env_.configFolder + ConfigProfile::kFileName;
    profile_ = std::make_unique<ConfigProfile>(env_.configFolder, ReadConfigurationKey(iniPath));
    profile_->SetApplicationProfile(iniPath);
    profile_->SetTexts(env_.app != nullptr ? &env_.app->Texts() : nullptr);
    if (profile_->Load(path)) return true;
    // Fail returns false, so Open reports the reason and fails in one step.
    return Fail(GString("the configuration \"") + path + "\" cannot be read: " + profile_->LoadError());
  }

  // The provider by name; null after the reason was reported.
  ConfigProvider* FindProvider(const char* name) {
    ConfigProvider* provider = profile_->FindProvider(name);
    if (provider == nullptr) Fail(GString("provider \"") + name + "\": " + env_.Tr(ConfigProfile::kTextProviderNotFound));
    return provider;
  }

  // The text may quote a server's reply.
  bool Fail(const GString& text) {
    std::fprintf(env_.err, "orbel %s: %s\n", command_, CliPrintable(text).Buffer());
    return false;
  }
  // Unlike Fail, which returns false, Usage returns the exit code; callers of Fail return kFailed
  // themselves.
  int Usage(const char* text) {
    std::fprintf(env_.err, "orbel %s: %s\nTry 'orbel %s --help'.\n", command_, text, command_);
    return kUsage;
  }

  ConfigProfile& Profile() { return *profile_; }

 private:
  CliEnvironment& env_;
  const char* command_;
  std::unique_ptr<ConfigProfile> profile_;
};

// Whether an IMAP mailbox reads folder (its server mailbox; INBOX when empty,
// and INBOX in any case, as IMAP names it).
bool MailboxReads(const ConfigMailbox& m, const GString& folder) {
  const GString own = m.serverMailbox.IsEmpty() ? GString("INBOX") : m.serverMailbox;
  // "INBOX" is compared without case and only when both sides are INBOX. A mailbox with
  // serverMailbox "inbox" reads folder "INBOX", but "Sent" and "sent" do not match.
  const bool inbox = own.EqualsNoCase("INBOX") && folder.EqualsNoCase("INBOX");
  return inbox || own == folder;
}

// Only IMAP4 mailboxes whose provider is this very object count. The whole mailbox list is walked
// once for each folder printed.
std::vector<const ConfigMailbox*> MailboxesOf(const ConfigProfile& profile, const ConfigProvider& provider,
                                              const GString& folder) {
  std::vector<const ConfigMailbox*> found;
  for (const ConfigMailbox* m : profile.mailboxes) {
    if (m->IsImap4() && m->provider == &provider && MailboxReads(*m, folder)) found.push_back(m);
  }
  return found;
}

// Formats all six fields with zero padding as "YYYY-MM-DD HH:MM:SS".
GString TimeText(const platform::SystemTime& t) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return GString(buffer);
}

void WriteJson(FILE* out, const ConfigProfile& profile, const ConfigProvider& provider, const ImapFolderList& list) {
  std::fputs("{\"provider\":", out);
  CliWriteJsonString(out, provider.name);
  std::fputs(",\"downloaded\":", out);
  CliWriteJsonString(out, TimeText(list.downloadTime));
  std::fputs(",\"folders\":[", out);
  for (size_t i = 0; i < list.folders.size(); ++i) {
    const ImapFolderEntry& f = list.folders[i];
    std::fputs(i > 0 ? ",{\"name\":" : "{\"name\":", out);
    CliWriteJsonString(out, f.name);
    std::fputs(",\"delimiter\":", out);
    // A delimiter of 0 is written as JSON null; any other delimiter as a one-character string.
    if (f.delimiter == 0) {
      std::fputs("null", out);
    } else {
      const char text[2] = {f.delimiter, 0};
      CliWriteJsonString(out, text);
    }
    std::fputs(",\"attributes\":", out);
    CliWriteJsonString(out, f.attributes);
    // "selectable" is the inverse of the entry's noSelect flag.
    std::fprintf(out, ",\"selectable\":%s,\"mailboxes\":[", f.noSelect ? "false" : "true");
    const std::vector<const ConfigMailbox*> boxes = MailboxesOf(profile, provider, f.name);
    for (size_t k = 0; k < boxes.size(); ++k) {
      if (k > 0) std::fputc(',', out);
      CliWriteJsonString(out, boxes[k]->name);
    }
    std::fputs("]}", out);
  }
  std::fputs("]}\n", out);
}

// Names, delimiters and flags come from the server: none of their control
// characters reaches the terminal.
void WriteText(FILE* out, const ConfigProfile& profile, const ConfigProvider& provider, const ImapFolderList& list) {
  std::fprintf(out, "Folders of provider %s (%d, downloaded %s):\n", CliPrintable(provider.name).Buffer(),
               static_cast<int>(list.folders.size()), TimeText(list.downloadTime).Buffer());
  for (const ImapFolderEntry& f : list.folders) {
    // A one-character text of the delimiter, so CliPrintable can screen it like the other server
    // texts.
    const char delimiter[2] = {f.delimiter, 0};
    GString line = GString("  ") + CliPrintable(f.name) + "  [" +
                   (f.delimiter == 0 ? GString("NIL") : CliPrintable(delimiter)) + "]";
    if (!f.attributes.IsEmpty()) line += GString("  ") + CliPrintable(f.attributes);
    if (f.noSelect) line += "  (not selectable)";
    const std::vector<const ConfigMailbox*> boxes = MailboxesOf(profile, provider, f.name);
    for (size_t k = 0; k < boxes.size(); ++k) {
      line += (k == 0 ? GString("  mailbox: ") : GString(", ")) + CliPrintable(boxes[k]->name);
    }
    std::fprintf(out, "%s\n", line.Buffer());
  }
}

}  // namespace

int RunFoldersCommand(CliEnvironment& env) {
  if (WantsHelp(env)) {
    std::fputs(
        "Usage: orbel folders PROVIDER [--refresh] [--json]\n"
        "\n"
        "Shows the folders of the provider's IMAP4 server as last downloaded:\n"
        "each name (decoded), its hierarchy delimiter ([NIL] when none), its flags,\n"
        "and the IMAP mailboxes that read it. With --refresh the list is\n"
        "downloaded from the server and saved first.\n"
        "With --json: one object with provider, downloaded and folders (name,\n"
        "delimiter, attributes, selectable, mailboxes).\n",
        env.out);
    return kOk;
  }
  FolderJob job(env, "folders");
  bool refresh = false;
  GStringVector names;
  // --refresh is the only option accepted here; any other word in env.args starting with "-" is
  // refused, and every remaining word counts as a provider name.
  for (int32_t i = 0; i < env.args.Count(); ++i) {
    const GString arg = env.args.At(i);
    if (arg == "--refresh") {
      refresh = true;
    } else if (arg.StartsWith("-")) {
      return job.Usage((GString("unknown option \"") + CliPrintable(arg) + "\"").Buffer());
    } else {
      names.Add(arg);
    }
  }
  // Exactly one provider name is needed; zero or several give the same usage error.
  if (names.Count() != 1) return job.Usage("folders needs one PROVIDER");
  if (!job.Open()) return kFailed;
  const ConfigProvider* provider = job.FindProvider(names.At(0));
  if (provider == nullptr) return kFailed;
  ImapFolderList list;
  if (refresh) {
    GString error;
    // A nonzero return means the download failed, with the reason in error; nothing is printed
    // from list then.
    if (DownloadImapFolders(env.app, job.Profile(), *provider, env.configFolder, list, error) != 0) {
      job.Fail(GString("provider \"") + provider->name + "\": the folder list could not be downloaded: " + error);
      return kFailed;
    }
  } else {
    // Without --refresh a list must already be stored; if none is, the message names the command
    // that fetches it.
    if (!ImapFolderList::Exists(env.configFolder, provider->name)) {
      job.Fail(GString("provider \"") + provider->name + "\": no folder list has been downloaded; run 'orbel folders " +
               provider->name + " --refresh'");
      return kFailed;
    }
    // Message boxes are silenced only around Load, so the reader's own report of a damaged file
    // stays hidden and the reason is printed once below.
    QuietMessageBoxes quiet;
    if (!list.Load(env.configFolder, provider->name)) {
      job.Fail(GString("provider \"") + provider->name + "\": the folder list " +
               ImapFolderList::ListPath(env.configFolder, provider->name) + " cannot be read: " +
               env.Tr(list.LastError()) + "; run 'orbel folders " + provider->name + " --refresh'");
      return kFailed;
    }
  }
  if (env.json) {
    WriteJson(env.out, job.Profile(), *provider, list);
  } else {
    WriteText(env.out, job.Profile(), *provider, list);
  }
  return kOk;
}

// Takes exactly three words, the action, the provider and the name, and no options at all.
int RunFolderCommand(CliEnvironment& env) {
  if (WantsHelp(env)) {
    std::fputs(
        "Usage: orbel folder create PROVIDER NAME\n"
        "       orbel folder delete PROVIDER NAME\n"
        "\n"
        "Creates or deletes a folder on the provider's IMAP4 server (NAME in\n"
        "UTF-8, with the server's hierarchy delimiter between levels). A saved\n"
        "folder list is updated to match.\n",
        env.out);
    return kOk;
  }
  FolderJob job(env, "folder");
  for (int32_t i = 0; i < env.args.Count(); ++i) {
    const GString arg = env.args.At(i);
    // Every word starting with "-" is refused, so a folder name starting with "-" cannot be given.
    if (arg.StartsWith("-")) return job.Usage((GString("unknown option \"") + CliPrintable(arg) + "\"").Buffer());
  }
  if (env.args.Count() != 3) return job.Usage("folder needs create or delete, a PROVIDER and a NAME");
  const GString action = env.args.At(0);
  if (action != "create" && action != "delete") {
    return job.Usage((GString("unknown action \"") + CliPrintable(action) + "\"").Buffer());
  }
  const GString name = env.args.At(2);
  // Both name checks run before the configuration is read or the server is contacted.
  if (name.IsEmpty()) return job.Usage("the folder NAME is empty");
  // Refused before anything is read or sent: it would end the command line.
  if (!ConfigProvider::IsCommandSafe(name)) {
    return job.Usage((GString("the folder NAME ") + ConfigProvider::kCommandUnsafeText).Buffer());
  }
  // The configuration is read only after all argument checks have passed.
  if (!job.Open()) return kFailed;
  const ConfigProvider* provider = job.FindProvider(env.args.At(1));
  if (provider == nullptr) return kFailed;
  GString error;
  // A nonzero code means failure, and error then holds the reason.
  const uint32_t code = action == "create"
                            ? CreateImapFolder(env.app, job.Profile(), *provider, env.configFolder, name, error)
                            : DeleteImapFolder(env.app, job.Profile(), *provider, env.configFolder, name, error);
  if (code != 0) {
    job.Fail(GString("provider \"") + provider->name + "\": folder \"" + name + "\" could not be " +
             (action == "create" ? "created: " : "deleted: ") + error);
    return kFailed;
  }
  // Success is confirmed on the output stream, with the provider and folder names passed through
  // CliPrintable.
  std::fprintf(env.out, "%s: folder %s %s\n", CliPrintable(provider->name).Buffer(), CliPrintable(name).Buffer(),
               action == "create" ? "created" : "deleted");
  return kOk;
}
