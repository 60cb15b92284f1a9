#include "cli/MailboxCommands.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "agents/AgentPOP.h"
#include "config/ConfigProfile.h"
#include "config/IGEncryption.h"
#include "foundation/GError.h"
#include "foundation/GFile.h"
#include "foundation/GObserver.h"
#include "foundation/GStringBuffer.h"
#include "foundation/GStringStream.h"
#include "foundation/GWinApp.h"
#include "message/GInternetMessage.h"
#include "message/MessageText.h"
#include "platform/File.h"

namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kNewMail = 3;

// Every user-visible "#id#text" passes here on its way to the terminal.
GString Tr(const CliEnvironment& env, const char* text) { return env.Tr(text); }

bool WantsHelp(const CliEnvironment& env) {
  for (int32_t i = 0; i < env.args.Count(); ++i) {
    const GString arg = env.args.At(i);
    if (arg == "--help" || arg == "-h") return true;
  }
  return false;
}

// Status lines of an agent, as the terminal shows them.
class StatusPrinter : public GObserver {
 public:
  explicit StatusPrinter(FILE* out) : out_(out) {}
  ~StatusPrinter() override { DetachFromAll(); }
  bool OnNotify(uintptr_t, uint32_t event, void* data) override {
    if (event != AgentServer::kNotifyStatus || data == nullptr) return false;
    const auto* notice = static_cast<const AgentServer::StatusNotice*>(data);
    if (notice->text[0] == '\0') return false;
    std::fprintf(out_, "%s: %s\n", notice->agent->Mailbox()->name.Buffer(), notice->text);
    std::fflush(out_);
    return false;
  }

 private:
  FILE* out_;
};

// One job: the configuration and the agent of one mailbox (main holds the
// folder's job lock).
class Session {
 public:
  Session(CliEnvironment& env, const char* command) : env_(env), command_(command) {}

  bool Open() {
    const GString iniPath = env_.app != nullptr ? env_.app->ProfilePath() : env_.configFolder + "Orbel.ini";
    path_ = env_.configFolder + ConfigProfile::kFileName;
    profile_ = std::make_unique<ConfigProfile>(env_.configFolder, ReadConfigurationKey(iniPath));
    profile_->SetApplicationProfile(iniPath);
    profile_->SetTexts(env_.app != nullptr ? &env_.app->Texts() : nullptr);
    if (profile_->Load(path_)) return true;
    return Fail(GString("the configuration \"") + path_ + "\" cannot be read: " + profile_->LoadError());
  }

  int Save() {
    GString error;
    if (profile_->Save(path_, error)) return kOk;
    Fail(GString("the configuration \"") + path_ + "\" cannot be saved: " + error);
    return kFailed;
  }

  bool Fail(const GString& text) {
    std::fprintf(env_.err, "orbel %s: %s\n", command_, text.Buffer());
    return false;
  }
  int Usage(const char* text) {
    std::fprintf(env_.err, "orbel %s: %s\nTry 'orbel %s --help'.\n", command_, text, command_);
    return kUsage;
  }

  ConfigProfile& Profile() { return *profile_; }

  // The mailbox by name, checked to be one the agents can serve.
  ConfigMailbox* FindMailbox(const char* name) {
    ConfigMailbox* m = profile_->FindMailbox(name);
    if (m == nullptr) {
      Fail(GString("mailbox \"") + name + "\": no such mailbox");
      return nullptr;
    }
    if (!m->IsPop3()) {
      Fail(GString("mailbox \"") + name + "\": mailboxes of kind \"" + m->kind + "\" cannot be checked yet");
      return nullptr;
    }
    return m;
  }

  // The agent of mailbox, with its index loaded. A damaged index is
  // reported and used as far as it could be read; the next save rewrites it.
  std::unique_ptr<AgentPOP> OpenAgent(ConfigMailbox& mailbox, StatusPrinter* printer) {
    auto agent = std::make_unique<AgentPOP>();
    agent->Init(env_.app, &mailbox, env_.configFolder, 0);
    if (mailbox.provider != nullptr && env_.app != nullptr) {
      const GString section = GString("Provider.") + mailbox.provider->name;
      GTlsOptions options;
      options.caFile = env_.app->GetProfileString(section, "CaFile", "");
      options.acceptUnverified = env_.app->GetProfileBool(section, "AcceptUnverified", false);
      agent->SetTlsOptions(options);
    }
    if (printer != nullptr) agent->GObserved::Attach(printer, nullptr, 0);
    if (agent->Attach(nullptr, false, 0, 0) != 0) {
      std::fprintf(env_.err, "orbel %s: mailbox \"%s\": %s\n", command_, mailbox.name.Buffer(),
                   agent->LastError().Buffer());
      if (agent->Attach(nullptr, false, 0, 0) != 0) return nullptr;
    }
    return agent;
  }

  // Opens the configuration, then the agent of the mailbox named (set in
  // mailbox); null after the reason was reported.
  std::unique_ptr<AgentPOP> OpenMailbox(const char* name, StatusPrinter* printer, ConfigMailbox*& mailbox) {
    if (!Open()) return nullptr;
    mailbox = FindMailbox(name);
    return mailbox != nullptr ? OpenAgent(*mailbox, printer) : nullptr;
  }

  // A message by its position in `orbel list` (1 = first) or its identifier.
  static GInternetMessage* FindMessage(AgentServer& agent, const char* id) {
    GMailboxIndex& index = agent.Index();
    char* end = nullptr;
    const long n = std::strtol(id, &end, 10);
    if (end != id && *end == '\0' && n >= 1 && n <= index.Count()) return index.At(static_cast<int32_t>(n - 1));
    const int32_t i = index.Find(id);
    return i >= 0 ? index.At(i) : nullptr;
  }

  CliEnvironment& Env() { return env_; }

 private:
  CliEnvironment& env_;
  const char* command_;
  GString path_;
  std::unique_ptr<ConfigProfile> profile_;
};

GString DateText(GInternetMessage& m) {
  const platform::SystemTime& t = m.DateValue();
  if (t.year == 0) return m.date;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d", t.year, t.month, t.day, t.hour, t.minute);
  return GString(buffer);
}

GString Sender(const GInternetMessage& m) { return GInternetMessage::ExtractDisplayName(m.from.TextAsSystem()); }

void WriteJsonField(FILE* out, const char* name, const char* text, bool comma = true) {
  std::fprintf(out, "\"%s\":", name);
  CliWriteJsonString(out, text);
  if (comma) std::fputc(',', out);
}

void WriteJsonMessage(FILE* out, int32_t position, GInternetMessage& m) {
  std::fprintf(out, "{\"id\":%d,", position);
  WriteJsonField(out, "uid", m.uid);
  std::fprintf(out, "\"new\":%s,\"read\":%s,",
               m.state.mark == GMailboxIndex::kMarkNew && m.state.read == 0 ? "true" : "false",
               m.state.read != 0 ? "true" : "false");
  WriteJsonField(out, "date", DateText(m));
  WriteJsonField(out, "from", m.from.TextAsUtf8());
  WriteJsonField(out, "subject", m.subject.TextAsUtf8());
  WriteJsonField(out, "label", m.state.label);
  std::fprintf(out, "\"size\":%d,\"cacheLevel\":%d}", m.size, m.state.cacheLevel);
}

void WriteMessageLine(FILE* out, int32_t position, GInternetMessage& m) {
  const char mark = m.state.read != 0 ? '-' : (m.state.mark == GMailboxIndex::kMarkNew ? 'N' : 'U');
  std::fprintf(out, "%5d %c %-16s  %-24.24s  %-40.40s %8d %2d\n", position, mark, DateText(m).Buffer(),
               Sender(m).Buffer(), m.subject.TextAsSystem().Buffer(), m.size, m.state.cacheLevel);
}

const char* const kCheckHelp =
    "Usage: orbel check [MAILBOX...] [--json]\n"
    "\n"
    "Checks each named POP3 mailbox (when none is named, every active POP3\n"
    "mailbox of the manual check): lists the messages not yet in its index,\n"
    "marks them new, downloads previews or whole messages as its check mode\n"
    "asks, and prints the status lines, the summary and the new messages.\n"
    "\n"
    "Exit status: 0 checked, no new mail; 3 checked and new mail was found;\n"
    "1 a mailbox could not be checked; 2 usage error.\n";

}  // namespace

int RunCheckCommand(CliEnvironment& env) {
  if (WantsHelp(env)) {
    std::fputs(kCheckHelp, env.out);
    return kOk;
  }
  Session session(env, "check");
  if (!session.Open()) return kFailed;
  GPointerVector<ConfigMailbox>& all = session.Profile().mailboxes;
  GVector<ConfigMailbox*> chosen;
  for (int32_t i = 0; i < env.args.Count(); ++i) {
    const GString name = env.args.At(i);
    if (name.StartsWith("-")) return session.Usage((GString("unknown option \"") + name + "\"").Buffer());
    ConfigMailbox* m = session.FindMailbox(name);
    if (m == nullptr) return kFailed;
    chosen.Add(m);
  }
  if (env.args.Count() == 0) {
    for (int32_t i = 0; i < all.Count(); ++i) {
      if (all[i]->IsPop3() && all[i]->active && all[i]->manualCheck) chosen.Add(all[i]);
    }
  }
  FILE* statusOut = env.json ? env.err : env.out;
  StatusPrinter printer(statusOut);
  bool failed = false;
  int32_t totalNew = 0;
  if (env.json) std::fputs("{\"mailboxes\":[", env.out);
  for (int32_t k = 0; k < chosen.Count(); ++k) {
    ConfigMailbox& mailbox = *chosen[k];
    std::unique_ptr<AgentPOP> agent = session.OpenAgent(mailbox, &printer);
    uint32_t result = agent == nullptr ? 1 : 0;
    if (result == 0) {
      result = agent->ConnectAndSync(nullptr, AgentServer::kSyncFull, 0);
      if (result == 0) result = agent->DownloadPass(nullptr, false);
    }
    GMailboxIndex* index = agent != nullptr ? &agent->Index() : nullptr;
    const GString error = agent != nullptr ? agent->LastError() : GString("the index cannot be read");
    int32_t newCount = 0;
    if (env.json) {
      std::fputs(k > 0 ? ",{" : "{", env.out);
      WriteJsonField(env.out, "name", mailbox.name);
      std::fprintf(env.out, "\"ok\":%s,", result == 0 ? "true" : "false");
      WriteJsonField(env.out, "error", result == 0 ? "" : error.Buffer());
      std::fprintf(env.out, "\"messages\":%d,\"new\":[", index != nullptr ? index->Count() : 0);
    }
    if (index != nullptr && result == 0) {
      for (int32_t i = 0; i < index->Count(); ++i) {
        GInternetMessage* m = index->At(i);
        if (m->state.mark != GMailboxIndex::kMarkNew || m->state.read != 0) continue;
        if (env.json) {
          if (newCount > 0) std::fputc(',', env.out);
          WriteJsonMessage(env.out, i + 1, *m);
        } else {
          WriteMessageLine(env.out, i + 1, *m);
        }
        ++newCount;
      }
    }
    if (env.json) std::fputs("]}", env.out);
    if (result != 0) {
      failed = true;
      std::fprintf(env.err, "orbel check: mailbox \"%s\": %s\n", mailbox.name.Buffer(), error.Buffer());
    }
    totalNew += newCount;
    if (agent != nullptr) agent->Detach(nullptr, false, false);
  }
  if (env.json) std::fputs("]}\n", env.out);
  if (session.Save() != kOk) return kFailed;
  if (failed) return kFailed;
  return totalNew > 0 ? kNewMail : kOk;
}

int RunListCommand(CliEnvironment& env) {
  if (WantsHelp(env)) {
    std::fputs(
        "Usage: orbel list MAILBOX [--json]\n"
        "\n"
        "Shows the index of a mailbox without connecting: ID, mark (N new,\n"
        "U unread, - read), date, sender, subject, size and cache level.\n",
        env.out);
    return kOk;
  }
  Session session(env, "list");
  if (env.args.Count() != 1) return session.Usage("list needs one MAILBOX");
  ConfigMailbox* mailbox = nullptr;
  std::unique_ptr<AgentPOP> agent = session.OpenMailbox(env.args.At(0), nullptr, mailbox);
  if (agent == nullptr) return kFailed;
  GMailboxIndex& index = agent->Index();
  if (env.json) std::fputc('[', env.out);
  for (int32_t i = 0; i < index.Count(); ++i) {
    if (env.json) {
      if (i > 0) std::fputc(',', env.out);
      WriteJsonMessage(env.out, i + 1, *index.At(i));
    } else {
      WriteMessageLine(env.out, i + 1, *index.At(i));
    }
  }
  if (env.json) std::fputs("]\n", env.out);
  agent->Detach(nullptr, false, false);
  return session.Save();
}

int RunShowCommand(CliEnvironment& env) {
  if (WantsHelp(env)) {
    std::fputs(
        "Usage: orbel show MAILBOX ID [--json]\n"
        "\n"
        "Prints a message (ID as 'orbel list' shows it, or its unique id),\n"
        "retrieving it into the cache first when it is not cached whole: its\n"
        "sender, recipients, date and subject, then its first plain-text part.\n"
        "With --json: one object with uid, from, to, cc, date, subject and text\n"
        "(null when there is no text part), all in UTF-8.\n",
        env.out);
    return kOk;
  }
  Session session(env, "show");
  if (env.args.Count() != 2) return session.Usage("show needs a MAILBOX and an ID");
  StatusPrinter printer(env.err);
  ConfigMailbox* mailbox = nullptr;
  std::unique_ptr<AgentPOP> agent = session.OpenMailbox(env.args.At(0), &printer, mailbox);
  if (agent == nullptr) return kFailed;
  GInternetMessage* m = Session::FindMessage(*agent, env.args.At(1));
  if (m == nullptr) {
    agent->Detach(nullptr, false, false);
    session.Fail(GString("mailbox \"") + mailbox->name + "\": no message " + env.args.At(1));
    return kFailed;
  }
  if (m->state.cacheLevel < GMailboxIndex::kLevelComplete || m->state.cacheFile.IsEmpty()) {
    if (agent->RetrieveToCache(nullptr, m, -1) != 0) {
      const GString error = agent->LastError();
      agent->Detach(nullptr, false, false);
      session.Fail(GString("mailbox \"") + mailbox->name + "\": " + error);
      return kFailed;
    }
    // The connection may have dropped the message from the index meanwhile.
    m = Session::FindMessage(*agent, env.args.At(1));
  }
  const GString path = m != nullptr ? agent->Cache().Folder().PathOf(m->state.cacheFile.Buffer()) : GString();
  // Closing the index below frees its entries.
  const GString uid = m != nullptr ? m->uid : GString();
  if (m != nullptr) agent->MarkRead(m, true);
  agent->Detach(nullptr, false, false);
  GFile file;
  if (path.IsEmpty() || !file.Open(path, 0)) {
    session.Fail(GString("mailbox \"") + mailbox->name + "\": the cached message cannot be read");
    return kFailed;
  }
  GInternetMessage message;
  bool end = false;
  if (!message.ParseHeader(file, end)) {
    session.Fail(GString("mailbox \"") + mailbox->name + "\": the cached message cannot be read");
    return kFailed;
  }
  // The first plain-text part and the messages enclosed in it.
  GText bodyText;
  const bool shown = ReadShownText(message, file, end, bodyText);
  if (env.json) {
    std::fputc('{', env.out);
    WriteJsonField(env.out, "uid", uid);
    WriteJsonField(env.out, "from", message.from.TextAsUtf8());
    WriteJsonField(env.out, "to", message.to.TextAsUtf8());
    WriteJsonField(env.out, "cc", message.cc.TextAsUtf8());
    WriteJsonField(env.out, "date", message.date);
    WriteJsonField(env.out, "subject", message.subject.TextAsUtf8());
    std::fputs("\"text\":", env.out);
    if (shown) {
      CliWriteJsonString(env.out, bodyText.TextAsUtf8());
    } else {
      std::fputs("null", env.out);
    }
    std::fputs("}\n", env.out);
    return session.Save();
  }
  std::fprintf(env.out, "%s %s\n", Tr(env, "#18920#Da:").Buffer(), message.from.TextAsSystem().Buffer());
  std::fprintf(env.out, "%s %s\n", Tr(env, "#18930#A:").Buffer(), message.to.TextAsSystem().Buffer());
  if (!message.cc.IsEmpty())
    std::fprintf(env.out, "%s %s\n", Tr(env, "#18935#Cc:").Buffer(), message.cc.TextAsSystem().Buffer());
  std::fprintf(env.out, "%s %s\n", Tr(env, "#18945#Data:").Buffer(), message.date.Buffer());
  std::fprintf(env.out, "%s %s\n\n", Tr(env, "#18140#Oggetto:").Buffer(), message.subject.TextAsSystem().Buffer());
  if (shown) {
    // In the terminal's charset; its prompt starts on a line of its own.
    const GString shownText = bodyText.TextAsSystem();
    std::fputs(shownText.Buffer(), env.out);
    if (!shownText.IsEmpty() && !shownText.EndsWith("\n")) std::fputc('\n', env.out);
  } else {
    std::fputs("(no text part)\n", env.out);
  }
  return session.Save();
}

int RunDeleteCommand(CliEnvironment& env) {
  if (WantsHelp(env)) {
    std::fputs(
        "Usage: orbel delete MAILBOX ID [--server]\n"
        "\n"
        "Deletes a message (ID as 'orbel list' shows it, or its unique id) from\n"
        "the index and the cache; it stays hidden, so later checks do not list it\n"
        "again. With --server it is deleted at the server as well.\n",
        env.out);
    return kOk;
  }
  Session session(env, "delete");
  bool atServer = false;
  GStringVector names;
  for (int32_t i = 0; i < env.args.Count(); ++i) {
    const GString arg = env.args.At(i);
    if (arg == "--server") {
      atServer = true;
    } else if (arg.StartsWith("-")) {
      return session.Usage((GString("unknown option \"") + arg + "\"").Buffer());
    } else {
      names.Add(arg);
    }
  }
  if (names.Count() != 2) return session.Usage("delete needs a MAILBOX and an ID");
  StatusPrinter printer(env.err);
  ConfigMailbox* mailbox = nullptr;
  std::unique_ptr<AgentPOP> agent = session.OpenMailbox(names.At(0), atServer ? &printer : nullptr, mailbox);
  if (agent == nullptr) return kFailed;
  GInternetMessage* m = Session::FindMessage(*agent, names.At(1));
  uint32_t result = 1;
  GString error = GString("no message ") + names.At(1);
  if (m != nullptr) {
    result = agent->DeleteFromMailbox(nullptr, m, atServer);
    error = agent->LastError();
  }
  agent->Detach(nullptr, false, false);  // QUIT: the server deletes now
  if (result != 0) {
    session.Fail(GString("mailbox \"") + mailbox->name + "\": " + error);
    session.Save();
    return kFailed;
  }
  return session.Save();
}
