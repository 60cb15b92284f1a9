#include "cli/MailboxCommands.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <mutex>
#include <thread>

#include "addressbook/GContactList.h"
#include "agents/AgentPOP.h"
#include "agents/FilterPass.h"
#include "agents/MailboxTransfer.h"
#include "agents/MailDialogThread.h"
#include "app/CheckScheduler.h"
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
    std::fprintf(out_, "%s: %s\n", CliPrintable(notice->agent->Mailbox()->name).Buffer(),
                 CliPrintable(notice->text).Buffer());
    std::fflush(out_);
    return false;
  }

 private:
  FILE* out_;
};

// The write end of the pipe that SIGINT and SIGTERM are reported through; -1
// while no job watches them. Process-wide, as signal dispositions are.
std::atomic<int> gSignalPipe{-1};

extern "C" void OnJobSignal(int number) {
  // Only async-signal-safe work here: one byte into the pipe.
  const int saved = errno;
  const int fd = gSignalPipe.load();
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
  }
  errno = saved;
}

// For the life of a job, SIGINT and SIGTERM interrupt the agent at work, as
// the stop button does: its connection is dropped, the operation ends, and
// the job still saves what it has (the index, the configuration) and removes
// a body file left half written, then ends with a failure status. A second
// signal of the same kind ends the process as usual.
class JobInterrupter {
 public:
  JobInterrupter() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    readFd_ = fds[0];
    writeFd_ = fds[1];
    gSignalPipe = writeFd_;
    struct sigaction action {};
    action.sa_handler = &OnJobSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    ::sigaction(SIGINT, &action, &oldInt_);
    ::sigaction(SIGTERM, &action, &oldTerm_);
    watcher_ = std::thread([this] { Watch(); });
  }
  ~JobInterrupter() {
    if (readFd_ < 0) return;
    ::sigaction(SIGINT, &oldInt_, nullptr);
    ::sigaction(SIGTERM, &oldTerm_, nullptr);
    gSignalPipe = -1;
    const unsigned char stop = 0;
    [[maybe_unused]] const ssize_t written = ::write(writeFd_, &stop, 1);
    if (watcher_.joinable()) watcher_.join();
    ::close(readFd_);
    ::close(writeFd_);
  }
  JobInterrupter(const JobInterrupter&) = delete;
  JobInterrupter& operator=(const JobInterrupter&) = delete;

  // The agent a signal interrupts (null: none at work). An agent is
  // withdrawn before it is destroyed.
  void SetAgent(AgentServer* agent) {
    std::lock_guard<std::mutex> hold(lock_);
    agent_ = agent;
  }
  // The mailbox session a signal stops (null: none); a signal that came
  // before stops it at once.
  void SetSession(MailDialogThread* session) {
    std::lock_guard<std::mutex> hold(lock_);
    session_ = session;
    if (session_ != nullptr && interrupted_) session_->Stop();
  }
  bool Interrupted() const { return interrupted_; }

 private:
  void Watch() {
    for (;;) {
      unsigned char byte = 0;
      const ssize_t n = ::read(readFd_, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || byte == 0) return;
      std::lock_guard<std::mutex> hold(lock_);
      interrupted_ = true;
      if (session_ != nullptr) session_->Stop();
      if (agent_ != nullptr) agent_->Interrupt();
    }
  }

  int readFd_ = -1;
  int writeFd_ = -1;
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
  std::thread watcher_;
  std::mutex lock_;
  AgentServer* agent_ = nullptr;
  MailDialogThread* session_ = nullptr;
  std::atomic<bool> interrupted_{false};
};

// Registers an agent with the interrupter for as long as it lives in scope.
class InterruptScope {
 public:
  InterruptScope(JobInterrupter& interrupter, AgentServer* agent) : interrupter_(interrupter) {
    interrupter_.SetAgent(agent);
  }
  ~InterruptScope() { interrupter_.SetAgent(nullptr); }
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

 private:
  JobInterrupter& interrupter_;
};

// Registers a mailbox session with the interrupter while it runs.
class SessionInterruptScope {
 public:
  SessionInterruptScope(JobInterrupter& interrupter, MailDialogThread* session) : interrupter_(interrupter) {
    interrupter_.SetSession(session);
  }
  ~SessionInterruptScope() { interrupter_.SetSession(nullptr); }
  SessionInterruptScope(const SessionInterruptScope&) = delete;
  SessionInterruptScope& operator=(const SessionInterruptScope&) = delete;

 private:
  JobInterrupter& interrupter_;
};

constexpr const char* kInterruptedText = "interrupted by a signal; what was done so far is kept";

// Why closing a mailbox failed: the end of the session at the server, or the
// index save, whose file is named.
GString CloseError(AgentServer& agent) {
  GString text = agent.LastError();
  const GString path = agent.Cache().IndexPath();
  if (agent.Index().IsDirty() && text.Find(path) < 0) text += GString(" (") + path + ")";
  return text;
}

// This build has no agent for the mailbox's kind.
GString NoAgentText(const ConfigMailbox& mailbox) {
  return GString("mailbox \"") + mailbox.name + "\": mailboxes of kind \"" + mailbox.kind + "\" cannot be opened";
}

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

  // The text may quote a server's reply or a file's name.
  bool Fail(const GString& text) {
    std::fprintf(env_.err, "orbel %s: %s\n", command_, CliPrintable(text).Buffer());
    return false;
  }
  int Usage(const char* text) {
    std::fprintf(env_.err, "orbel %s: %s\nTry 'orbel %s --help'.\n", command_, text, command_);
    return kUsage;
  }

  // Closes the agent's mailbox (the end of the session at the server, the
  // index save); false after the reason was reported.
  bool Close(AgentServer& agent, const ConfigMailbox& mailbox) {
    if (agent.Detach(nullptr, false, false) == 0) return true;
    return Fail(GString("mailbox \"") + mailbox.name + "\": " + CloseError(agent));
  }

  // The job's exit status: status, unless saving the configuration failed or
  // a signal interrupted the job.
  int End(int status, const JobInterrupter& interrupter) {
    if (Save() != kOk) status = kFailed;
    if (interrupter.Interrupted()) {
      Fail(kInterruptedText);
      status = kFailed;
    }
    return status;
  }

  ConfigProfile& Profile() { return *profile_; }

  // The mailbox by name, checked to be one the agents can serve.
  ConfigMailbox* FindMailbox(const char* name) {
    ConfigMailbox* m = profile_->FindMailbox(name);
    if (m == nullptr) {
      Fail(GString("mailbox \"") + name + "\": no such mailbox");
      return nullptr;
    }
    if (!m->IsRemoteMail()) {
      Fail(GString("mailbox \"") + name + "\": mailboxes of kind \"" + m->kind + "\" cannot be checked yet");
      return nullptr;
    }
    return m;
  }

  // The agent of mailbox, with its index loaded. A damaged index is
  // reported and used as far as it could be read; the next save rewrites it.
  std::unique_ptr<AgentServer> OpenAgent(ConfigMailbox& mailbox, StatusPrinter* printer) {
    std::unique_ptr<AgentServer> agent = MailDialogThread::CreateAgent(env_.app, mailbox, env_.configFolder);
    if (agent == nullptr) {
      Fail(NoAgentText(mailbox));
      return nullptr;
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
  std::unique_ptr<AgentServer> OpenMailbox(const char* name, StatusPrinter* printer, ConfigMailbox*& mailbox) {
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
  // "YYYY-MM-DD hh:mm" (a parsed date's fields are in range).
  char text[17];
  auto put = [&text](int at, unsigned value, int digits) {
    for (int i = digits - 1; i >= 0; --i, value /= 10) text[at + i] = static_cast<char>('0' + value % 10);
  };
  put(0, t.year, 4);
  text[4] = '-';
  put(5, t.month, 2);
  text[7] = '-';
  put(8, t.day, 2);
  text[10] = ' ';
  put(11, t.hour, 2);
  text[13] = ':';
  put(14, t.minute, 2);
  text[16] = 0;
  return GString(text);
}

GString Sender(const GInternetMessage& m) { return GInternetMessage::ExtractDisplayName(m.from.TextAsSystem()); }

void WriteJsonField(FILE* out, const char* name, const char* text, bool comma = true) {
  std::fprintf(out, "\"%s\":", name);
  CliWriteJsonString(out, text);
  if (comma) std::fputc(',', out);
}

void WriteJsonMessage(FILE* out, int32_t position, GInternetMessage& m) {
  // One write per message: a first check may list tens of thousands.
  std::string line;
  auto number = [&line](int32_t value) { line += std::to_string(value); };
  line += "{\"id\":";
  number(position);
  line += ",\"uid\":";
  CliAppendJsonString(line, m.uid);
  line += m.state.mark == GMailboxIndex::kMarkNew && m.state.read == 0 ? ",\"new\":true" : ",\"new\":false";
  line += m.state.read != 0 ? ",\"read\":true,\"date\":" : ",\"read\":false,\"date\":";
  CliAppendJsonString(line, DateText(m));
  line += ",\"from\":";
  CliAppendJsonString(line, m.from.TextAsUtf8());
  line += ",\"subject\":";
  CliAppendJsonString(line, m.subject.TextAsUtf8());
  line += ",\"label\":";
  CliAppendJsonString(line, m.state.label);
  line += ",\"size\":";
  number(m.size);
  line += ",\"cacheLevel\":";
  number(m.state.cacheLevel);
  line += '}';
  std::fwrite(line.data(), 1, line.size(), out);
}

void WriteMessageLine(FILE* out, int32_t position, GInternetMessage& m) {
  const char mark = m.state.read != 0 ? '-' : (m.state.mark == GMailboxIndex::kMarkNew ? 'N' : 'U');
  std::fprintf(out, "%5d %c %-16s  %-24.24s  %-40.40s %8d %2d\n", position, mark, CliPrintable(DateText(m)).Buffer(),
               CliPrintable(Sender(m)).Buffer(), CliPrintable(m.subject.TextAsSystem()).Buffer(), m.size,
               m.state.cacheLevel);
}

// Deletes the message with unique id uid at the server, then from the index
// and the cache. The server deletes only when it confirms the end of the
// session (POP3 QUIT), so the session is ended here first: until then, and
// whenever that fails, the entry stays as it was, for the message is still
// there.
uint32_t DeleteAtServer(AgentServer& agent, GString uid, GString& error) {
  uint32_t result = agent.EnsureConnected(nullptr, 0, 0);
  if (result != 0) {
    error = agent.LastError();
    return result;
  }
  // Connecting matched the index against the server, which may have
  // replaced or dropped the entry.
  GMailboxIndex& index = agent.Index();
  if (index.Find(uid) < 0) return 0;
  ConfigMailbox& mb = *agent.Mailbox();
  const int32_t total = mb.numTotalMessages;
  const int32_t first = mb.firstMessage;
  const int32_t last = mb.lastMessage;
  result = agent.DeleteMessageById(uid);
  if (result != 0) {
    agent.RecordLastError();
    error = agent.LastError();
    return result;
  }
  if (!agent.IsConnected()) {
    result = platform::wsa::kDisconnected;
    error = "the connection ended before the server confirmed the end of the session";
  } else {
    result = agent.DisconnectFrom(nullptr, false);
    if (result != 0) error = agent.LastError();
  }
  if (result != 0) {
    // Nothing was deleted: the server still holds the message.
    agent.SetCounters(total, first, last);
    error = GString("the server did not confirm the deletion, so the message stays: ") + error;
    return result;
  }
  // The server no longer has it: the entry goes for good, not hidden.
  const int32_t deletedTotal = mb.numTotalMessages;
  const int32_t deletedFirst = mb.firstMessage;
  const int32_t deletedLast = mb.lastMessage;
  const int32_t i = index.Find(uid);
  if (i < 0) return 0;
  GInternetMessage* m = index.At(i);
  m->state.onServer = 0;
  result = agent.DeleteFromMailbox(nullptr, m, false);
  // That counted the message out a second time.
  agent.SetCounters(deletedTotal, deletedFirst, deletedLast);
  agent.SetIncoming(mb.firstIncoming, mb.lastIncoming);
  if (result != 0) error = agent.LastError();
  return result;
}

const char* const kCheckHelp =
    "Usage: orbel check [MAILBOX...] [--json]\n"
    "\n"
    "Checks each named POP3 or IMAP mailbox (when none is named, every active\n"
    "POP3 and IMAP mailbox of the manual check): lists the messages not yet in\n"
    "its index, marks them new, runs its filters when it applies them,\n"
    "downloads previews or whole messages as its check mode asks, and prints\n"
    "the status lines, the summary and the new messages.\n"
    "\n"
    "Exit status: 0 checked, no new mail; 3 checked and new mail was found;\n"
    "1 a mailbox could not be checked or its index saved, or the check was\n"
    "interrupted (SIGINT, SIGTERM: what was listed until then is kept);\n"
    "2 usage error.\n";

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
      if (all[i]->IsRemoteMail() && all[i]->active && all[i]->manualCheck) chosen.Add(all[i]);
    }
  }
  FILE* statusOut = env.json ? env.err : env.out;
  StatusPrinter printer(statusOut);
  JobInterrupter interrupter;
  bool failed = false;
  int32_t totalNew = 0;
  if (env.json) std::fputs("{\"mailboxes\":[", env.out);
  // Filters may look the sender up in the address book.
  GContactList addressBook;
  const bool bookLoaded = addressBook.Load(env.configFolder + "Orbel.dir");
  std::atomic<bool> filtersChanged{false};
  FilterEnvironment filters;
  filters.profile = &session.Profile();
  filters.addressBook = bookLoaded ? &addressBook : nullptr;
  filters.changed = &filtersChanged;
  for (int32_t k = 0; k < chosen.Count() && !interrupter.Interrupted(); ++k) {
    ConfigMailbox& mailbox = *chosen[k];
    // The check runs as the checker runs it: a mailbox session whose worker
    // synchronises, then runs the filter or download pass.
    std::unique_ptr<AgentServer> agent = MailDialogThread::CreateAgent(env.app, mailbox, env.configFolder);
    if (agent == nullptr) {
      failed = true;
      session.Fail(NoAgentText(mailbox));
      if (env.json) {
        std::fputs(k > 0 ? ",{" : "{", env.out);
        WriteJsonField(env.out, "name", mailbox.name);
        std::fputs("\"ok\":false,", env.out);
        WriteJsonField(env.out, "error", NoAgentText(mailbox));
        std::fputs("\"messages\":0,\"new\":[]}", env.out);
      }
      continue;
    }
    agent->GObserved::Attach(&printer, nullptr, 0);
    int32_t count = CheckScheduler::kNoCount;
    const int32_t action = CheckScheduler::ChooseAction(mailbox, MailDialogThread::kActionCheck, count) ==
                                   MailDialogThread::kActionRebuild
                               ? MailDialogThread::kActionRebuild
                               : MailDialogThread::kActionCheck;
    MailDialogThread check(*agent, filters, action, 0, 0, count);
    // The new messages are written out before the index is closed (which may
    // free them), and shown only when closing went well too.
    char* listing = nullptr;
    size_t listingSize = 0;
    int32_t newCount = 0;
    int32_t messages = 0;
    check.SetBeforeDetach([&](AgentServer& a) {
      GMailboxIndex& index = a.Index();
      messages = index.Count();
      FILE* list = open_memstream(&listing, &listingSize);
      if (list == nullptr) return;
      for (int32_t i = 0; i < index.Count(); ++i) {
        GInternetMessage* m = index.StateAt(i);
        if (m->state.mark != GMailboxIndex::kMarkNew || m->state.read != 0) continue;
        m = index.At(i);  // the lines show its header fields
        if (env.json) {
          if (newCount > 0) std::fputc(',', list);
          WriteJsonMessage(list, i + 1, *m);
        } else {
          WriteMessageLine(list, i + 1, *m);
        }
        ++newCount;
      }
      std::fclose(list);
    });
    {
      SessionInterruptScope scope(interrupter, &check);
      check.Start();
      check.Wait();
    }
    const MailDialogThread::Outcome& outcome = check.Result();
    if (!outcome.attachWarning.IsEmpty()) {
      std::fprintf(env.err, "orbel check: mailbox \"%s\": %s\n", mailbox.name.Buffer(), outcome.attachWarning.Buffer());
    }
    uint32_t result = outcome.result != 0 || !outcome.attached ? (outcome.result != 0 ? outcome.result : 1) : 0;
    GString error = outcome.errorText;
    if (!outcome.attached && error.IsEmpty()) error = "the index cannot be read";
    if (interrupter.Interrupted()) {
      // What was listed before the signal stays in the index.
      result = 1;
      error = kInterruptedText;
    } else if (result != 0 && outcome.attached && agent->Index().IsDirty()) {
      // A check whose index could not be saved has lost what it listed.
      error = CloseError(*agent);
    }
    if (result != 0) newCount = 0;
    if (env.json) {
      std::fputs(k > 0 ? ",{" : "{", env.out);
      WriteJsonField(env.out, "name", mailbox.name);
      std::fprintf(env.out, "\"ok\":%s,", result == 0 ? "true" : "false");
      WriteJsonField(env.out, "error", result == 0 ? "" : error.Buffer());
      std::fprintf(env.out, "\"messages\":%d,\"new\":[", messages);
      if (result == 0 && listing != nullptr) std::fwrite(listing, 1, listingSize, env.out);
      std::fputs("]}", env.out);
    } else if (result == 0 && listing != nullptr) {
      std::fwrite(listing, 1, listingSize, env.out);
    }
    std::free(listing);
    if (result != 0) {
      failed = true;
      session.Fail(GString("mailbox \"") + mailbox.name + "\": " + error);
    }
    totalNew += newCount;
  }
  if (env.json) std::fputs("]}\n", env.out);
  if (session.Save() != kOk) return kFailed;
  if (interrupter.Interrupted()) {
    if (!failed) session.Fail(kInterruptedText);
    return kFailed;
  }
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
  JobInterrupter interrupter;
  ConfigMailbox* mailbox = nullptr;
  std::unique_ptr<AgentServer> agent = session.OpenMailbox(env.args.At(0), nullptr, mailbox);
  if (agent == nullptr) return kFailed;
  InterruptScope scope(interrupter, agent.get());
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
  const bool closed = session.Close(*agent, *mailbox);
  return session.End(closed ? kOk : kFailed, interrupter);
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
  JobInterrupter interrupter;
  ConfigMailbox* mailbox = nullptr;
  std::unique_ptr<AgentServer> agent = session.OpenMailbox(env.args.At(0), &printer, mailbox);
  if (agent == nullptr) return kFailed;
  InterruptScope scope(interrupter, agent.get());
  GInternetMessage* m = Session::FindMessage(*agent, env.args.At(1));
  if (m == nullptr) {
    session.Fail(GString("mailbox \"") + mailbox->name + "\": no message " + env.args.At(1));
    session.Close(*agent, *mailbox);
    return session.End(kFailed, interrupter);
  }
  if (m->state.cacheLevel < GMailboxIndex::kLevelComplete || m->state.cacheFile.IsEmpty()) {
    // An interrupted retrieval leaves no part of the body behind.
    if (interrupter.Interrupted() || agent->RetrieveToCache(nullptr, m, -1) != 0) {
      if (!interrupter.Interrupted()) session.Fail(GString("mailbox \"") + mailbox->name + "\": " + agent->LastError());
      session.Close(*agent, *mailbox);
      return session.End(kFailed, interrupter);
    }
    // The connection may have dropped the message from the index meanwhile.
    m = Session::FindMessage(*agent, env.args.At(1));
  }
  const GString path = m != nullptr ? agent->Cache().Folder().PathOf(m->state.cacheFile.Buffer()) : GString();
  // Closing the index below frees its entries.
  const GString uid = m != nullptr ? m->uid : GString();
  if (m != nullptr) agent->MarkRead(m, true);
  // The message is shown even when its read mark could not be saved.
  const int status = session.Close(*agent, *mailbox) ? kOk : kFailed;
  GFile file;
  if (path.IsEmpty() || !file.Open(path, 0)) {
    session.Fail(GString("mailbox \"") + mailbox->name + "\": the cached message cannot be read");
    return session.End(kFailed, interrupter);
  }
  GInternetMessage message;
  bool end = false;
  if (!message.ParseHeader(file, end)) {
    session.Fail(GString("mailbox \"") + mailbox->name + "\": the cached message cannot be read");
    return session.End(kFailed, interrupter);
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
    return session.End(status, interrupter);
  }
  // Everything shown comes from the message: no control character of it
  // reaches the terminal.
  std::fprintf(env.out, "%s %s\n", Tr(env, "#18920#Da:").Buffer(), CliPrintable(message.from.TextAsSystem()).Buffer());
  std::fprintf(env.out, "%s %s\n", Tr(env, "#18930#A:").Buffer(), CliPrintable(message.to.TextAsSystem()).Buffer());
  if (!message.cc.IsEmpty()) {
    std::fprintf(env.out, "%s %s\n", Tr(env, "#18935#Cc:").Buffer(),
                 CliPrintable(message.cc.TextAsSystem()).Buffer());
  }
  std::fprintf(env.out, "%s %s\n", Tr(env, "#18945#Data:").Buffer(), CliPrintable(message.date).Buffer());
  std::fprintf(env.out, "%s %s\n\n", Tr(env, "#18140#Oggetto:").Buffer(),
               CliPrintable(message.subject.TextAsSystem()).Buffer());
  if (shown) {
    // In the terminal's charset; its prompt starts on a line of its own.
    const GString shownText = CliPrintable(bodyText.TextAsSystem(), true);
    std::fputs(shownText.Buffer(), env.out);
    if (!shownText.IsEmpty() && !shownText.EndsWith("\n")) std::fputc('\n', env.out);
  } else {
    std::fputs("(no text part)\n", env.out);
  }
  return session.End(status, interrupter);
}

int RunDeleteCommand(CliEnvironment& env) {
  if (WantsHelp(env)) {
    std::fputs(
        "Usage: orbel delete MAILBOX ID [--server]\n"
        "\n"
        "Deletes a message (ID as 'orbel list' shows it, or its unique id) from\n"
        "the index and the cache; it stays hidden, so later checks do not list it\n"
        "again. With --server it is deleted at the server first; only when the\n"
        "server confirms the deletion does it leave the index (otherwise the\n"
        "command fails and the message stays). An IMAP server removes it when\n"
        "the folder is closed at the end of the session.\n",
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
  JobInterrupter interrupter;
  ConfigMailbox* mailbox = nullptr;
  std::unique_ptr<AgentServer> agent = session.OpenMailbox(names.At(0), atServer ? &printer : nullptr, mailbox);
  if (agent == nullptr) return kFailed;
  InterruptScope scope(interrupter, agent.get());
  GInternetMessage* m = Session::FindMessage(*agent, names.At(1));
  uint32_t result = 1;
  GString error = GString("no message ") + names.At(1);
  if (m != nullptr && !interrupter.Interrupted()) {
    if (atServer) {
      result = DeleteAtServer(*agent, m->uid, error);
    } else {
      result = agent->DeleteFromMailbox(nullptr, m, false);
      error = agent->LastError();
    }
  }
  if (result != 0 && !interrupter.Interrupted()) session.Fail(GString("mailbox \"") + mailbox->name + "\": " + error);
  const bool closed = session.Close(*agent, *mailbox);
  return session.End(result == 0 && closed ? kOk : kFailed, interrupter);
}

namespace {

int RunTransfer(CliEnvironment& env, bool move) {
  const char* command = move ? "move" : "copy";
  if (WantsHelp(env)) {
    std::fprintf(env.out,
                 "Usage: orbel %s MAILBOX ID TARGET\n"
                 "\n"
                 "%s a message (ID as 'orbel list' shows it, or its unique id) of\n"
                 "MAILBOX into the mailbox TARGET. Between two IMAP mailboxes of one\n"
                 "account the server copies it; otherwise the whole message is taken\n"
                 "from MAILBOX (its cache, or the server) and appended to TARGET.%s\n",
                 command, move ? "Moves" : "Copies",
                 move ? "\nThe message leaves MAILBOX only once TARGET has confirmed it." : "");
    return kOk;
  }
  Session session(env, command);
  for (int32_t i = 0; i < env.args.Count(); ++i) {
    const GString arg = env.args.At(i);
    if (arg.StartsWith("-")) return session.Usage((GString("unknown option \"") + arg + "\"").Buffer());
  }
  if (env.args.Count() != 3) return session.Usage((GString(command) + " needs a MAILBOX, an ID and a TARGET").Buffer());
  const GString sourceName = env.args.At(0), id = env.args.At(1), targetName = env.args.At(2);
  // Names match whatever their case: one mailbox cannot be opened twice at once.
  if (sourceName.EqualsNoCase(targetName)) return session.Usage("MAILBOX and TARGET are the same mailbox");
  StatusPrinter printer(env.err);
  JobInterrupter interrupter;
  ConfigMailbox* source = nullptr;
  std::unique_ptr<AgentServer> from = session.OpenMailbox(sourceName, &printer, source);
  if (from == nullptr) return kFailed;
  InterruptScope scope(interrupter, from.get());
  ConfigMailbox* target = session.FindMailbox(targetName);
  std::unique_ptr<AgentServer> to = target != nullptr ? session.OpenAgent(*target, &printer) : nullptr;
  if (to == nullptr) {
    session.Close(*from, *source);
    return session.End(kFailed, interrupter);
  }
  GInternetMessage* m = Session::FindMessage(*from, id);
  TransferResult result;
  uint32_t code = 1;
  if (m == nullptr) {
    result.error = GString("no message ") + id;
  } else if (!interrupter.Interrupted()) {
    const std::vector<GString> ids{m->uid};
    code = TransferMessages(nullptr, *from, ids, *to, move, result);
    if (code != 0 && result.error.IsEmpty()) result.error = from->LastError();
  }
  if (code != 0 && !interrupter.Interrupted()) {
    session.Fail(GString("mailbox \"") + source->name + "\": " + result.error);
  }
  // Both are closed whatever happened: each keeps what it has.
  const bool closedTarget = session.Close(*to, *target);
  const bool closedSource = session.Close(*from, *source);
  if (code == 0 && !env.json) {
    std::fprintf(env.out, "%s: %s to %s\n", CliPrintable(source->name).Buffer(), move ? "moved" : "copied",
                 CliPrintable(target->name).Buffer());
  }
  return session.End(code == 0 && closedTarget && closedSource ? kOk : kFailed, interrupter);
}

}  // namespace

int RunCopyCommand(CliEnvironment& env) { return RunTransfer(env, false); }
int RunMoveCommand(CliEnvironment& env) { return RunTransfer(env, true); }
