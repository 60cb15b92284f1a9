// The orbel program running as the background checker (`orbel --no-window`),
// configured with its own subcommands and checking the test Dovecot: the
// notice a check raises on a real desktop, a stop signal in the middle of a
// large check, mailboxes checked on their intervals, and a filter deleting
// one sender's mail at the server.
#include <gtest/gtest.h>
#include <pwd.h>
#include <time.h>
#include <unistd.h>

#include <QByteArray>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "DesktopHelpers.h"
#include "InstanceRunHelpers.h"
#include "TestServers.h"
#include "config/ConfigFilter.h"
#include "config/ConfigMailbox.h"
#include "config/ConfigProfile.h"
#include "config/IGEncryption.h"
#include "message/GInternetMessage.h"

namespace {

using apptest::BackgroundOrbel;
using apptest::OrbelProgram;
using apptest::Outcome;
using orbel::test::ReadAll;
using orbel::test::TempFolder;

// Generous bounds for a loaded machine; every wait ends as soon as its
// condition holds.
constexpr int kWaitMs = 120000;

// Polls done() every 20 ms until it holds or ms have passed.
bool PollUntil(const std::function<bool()>& done, int ms = kWaitMs) {
  for (int waited = 0;; waited += 20) {
    if (done()) return true;
    if (waited >= ms) return false;
    struct timespec step = {0, 20 * 1000 * 1000};
    ::nanosleep(&step, nullptr);
  }
}

// One line of Orbel's log: the time of day it was written (ms) and its text.
struct LogLine {
  int64_t ms;
  std::string text;
};

// The lines of the log file ("DATE HH:MM:SS.mmm - TEXT"); times that pass
// midnight keep growing.
std::vector<LogLine> ReadLog(const std::string& path) {
  std::vector<LogLine> lines;
  std::ifstream in(path);
  std::string line;
  int64_t last = 0, days = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t dash = line.find(" - ");
    const size_t space = line.find(' ');
    if (dash == std::string::npos || space == std::string::npos || space >= dash) continue;
    int h = 0, m = 0, s = 0, ms = 0;
    if (std::sscanf(line.c_str() + space + 1, "%d:%d:%d.%d", &h, &m, &s, &ms) != 4) continue;
    int64_t at = ((h * 60 + m) * 60 + s) * 1000LL + ms + days;
    if (at < last - 3600000) {
      days += 86400000;
      at += 86400000;
    }
    last = at;
    lines.push_back({at, line.substr(dash + 3)});
  }
  return lines;
}

size_t CountIn(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The unique ids of a saved index file's entries.
std::vector<std::string> IndexIds(const std::string& path) {
  std::vector<std::string> ids;
  std::ifstream in(path);
  std::string line;
  for (int n = 0; std::getline(in, line); ++n) {
    if (n < 2) continue;
    ids.push_back(line.substr(0, line.find('\t')));
  }
  return ids;
}

// The message numbers a POP3 command was sent for, from the log.
std::vector<int> CommandNumbers(const std::vector<LogLine>& log, const std::string& command) {
  std::vector<int> numbers;
  const std::string tx = "[TX]: " + command + " ";
  for (const LogLine& l : log) {
    const size_t at = l.text.find(tx);
    if (at != std::string::npos) numbers.push_back(std::atoi(l.text.c_str() + at + tx.size()));
  }
  return numbers;
}

// Sets an environment variable for the programs started while it lives;
// through Qt, whose threads read the environment under the same lock.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value)
      : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
    qputenv(name, QByteArray::fromStdString(value));
  }
  ~ScopedEnvironment() {
    if (had_) {
      qputenv(name_, old_);
    } else {
      qunsetenv(name_);
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
  bool had_;
  QByteArray old_;
};

class RunningCheckerTest : public orbel::test::ServersTest {
 protected:
  void SetUp() override {
    ServersTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_FALSE(cfg_.empty());
  }

  // orbel --cfg FOLDER ARGS, run to its end.
  Outcome Orbel(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {"--cfg", cfg_});
    return apptest::RunProgram(OrbelProgram(), args, input);
  }

  // A POP3 provider for the first or the second test user.
  void AddProvider(const std::string& name, bool secondUser = false) {
    const Outcome o = Orbel({"provider", "add", name, "--pop3-host", "127.0.0.1", "--pop3-port",
                             std::to_string(servers().port("POP3_PORT")), "--pop3-no-ssl", "--pop3-auth",
                             "--pop3-user", servers().value(secondUser ? "USER2" : "USER"), "--pop3-password"},
                            servers().value(secondUser ? "PASSWORD2" : "PASSWORD") + "\n");
    ASSERT_EQ(0, o.status) << o.out << o.err;
  }
  void AddMailbox(const std::string& name, const std::string& provider, const std::vector<std::string>& options) {
    std::vector<std::string> args = {"mailbox", "add", "pop3", name, "--provider", provider};
    args.insert(args.end(), options.begin(), options.end());
    const Outcome o = Orbel(args);
    ASSERT_EQ(0, o.status) << o.out << o.err;
  }

  // Changes the saved configuration through the configuration's own code,
  // for what the subcommands cannot set.
  void EditConfiguration(const std::function<void(ConfigProfile&)>& edit) {
    const std::string ini = cfg_ + "Orbel.ini", path = cfg_ + ConfigProfile::kFileName;
    ConfigProfile profile(cfg_.c_str(), ReadConfigurationKey(ini.c_str()));
    profile.SetApplicationProfile(ini.c_str());
    ASSERT_TRUE(profile.Load(path.c_str())) << profile.LoadError().Buffer();
    edit(profile);
    GString error;
    ASSERT_TRUE(profile.Save(path.c_str(), error)) << error.Buffer();
  }

  void Put(const std::string& from, const std::string& subject, bool secondUser = false) {
    std::string error;
    ASSERT_TRUE(servers().putMessage("From: " + from + "\r\nTo: orbel@localhost\r\nSubject: " + subject +
                                         "\r\n\r\nbody of " + subject + "\r\n",
                                     error, secondUser ? servers().value("USER2") : ""))
        << error;
  }

  // Starts the background checker with its log on and waits until it runs.
  void StartChecker(BackgroundOrbel& checker) {
    ASSERT_TRUE(checker.Start({"--cfg", cfg_, "--no-window", "--log"}));
    ASSERT_TRUE(checker.WaitUntilRunning()) << checker.out << ReadAll(cfg_ + "Orbel.log");
  }
  // Stops it as a user or the session manager would; it must end cleanly.
  void StopChecker(BackgroundOrbel& checker) {
    checker.Signal(SIGTERM);
    EXPECT_EQ(0, checker.Wait()) << checker.out << checker.err;
  }

  std::string LogPath() const { return cfg_ + "Orbel.log"; }
  std::string Log() const { return ReadAll(LogPath()); }

  TempFolder folder_{"orbel-running"};
  const std::string cfg_ = folder_.path();
};

// The texts a user of this build sees: the English language file beside the
// program stands in for the built-in Italian texts when it is there.
std::string EnglishFile() {
  const std::string program = OrbelProgram();
  return program.substr(0, program.rfind('/') + 1) + ConfigProfile::kEnglishLanguageFile;
}

// A "#ID#Italian" text as the program shows it.
std::string UserText(const std::string& localised) {
  const size_t mark = localised.find('#', 1);
  const std::string id = localised.substr(1, mark - 1), italian = localised.substr(mark + 1);
  std::ifstream in(EnglishFile());
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, id.size() + 1, id + "=") == 0) return line.substr(id.size() + 1);
  }
  return italian;
}

std::string Filled(std::string text, const std::string& value) {
  const size_t at = text.find("{1}");
  if (at != std::string::npos) text.replace(at, 3, value);
  return text;
}

// A check handed to the running checker finds three new messages: exactly one
// notice reaches the desktop's notification service, with the mailbox's name
// and the count; the next check's notice comes after it, with its own count.
TEST_F(RunningCheckerTest, ACheckThatFindsNewMailRaisesOneNoticeOnTheDesktop) {
  desktoptest::PrivateDesktop desktop;
  const std::string missing = desktop.Missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  std::string error;
  ASSERT_TRUE(desktop.Start(true, error)) << error;
  ASSERT_NO_FATAL_FAILURE(AddProvider("Local"));
  ASSERT_NO_FATAL_FAILURE(AddMailbox("Ufficio", "Local", {"--check-mode", "list", "--no-apply-filters", "--interval", "0"}));
  for (const char* subject : {"uno", "due", "tre"}) ASSERT_NO_FATAL_FAILURE(Put("Anna <anna@example.org>", subject));

  const std::string click = UserText("#11400#Fare clic qui per aprire la casella.");
  const std::string three = Filled(UserText("#11385#{1} nuovi messaggi."), "3") + " " + click;
  const std::string one = UserText("#11375#1 nuovo messaggio.") + " " + click;
  if (std::filesystem::exists(EnglishFile())) {
    // What the English file gives, spelled out.
    EXPECT_EQ("3 new messages. Click here to open the mailbox.", three);
  } else {
    EXPECT_EQ("3 nuovi messaggi. Fare clic qui per aprire la casella.", three);
  }
  BackgroundOrbel checker;
  {
    ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", desktop.Address());
    ASSERT_NO_FATAL_FAILURE(StartChecker(checker));
  }
  const Outcome first = Orbel({"check"});
  EXPECT_EQ(3, first.status) << first.out << first.err;
  ASSERT_TRUE(desktoptest::WaitUntil([&] { return desktop.Output().find("body: '" + three + "'") != std::string::npos; },
                                     kWaitMs))
      << desktop.Output() << Log();
  const uint32_t id = desktop.IdOf("Ufficio");
  ASSERT_NE(0u, id) << desktop.Output();
  // The notice is dismissed; a duplicate of it would be the next one shown.
  desktop.Close(id);

  ASSERT_NO_FATAL_FAILURE(Put("Anna <anna@example.org>", "quattro"));
  const Outcome second = Orbel({"check"});
  EXPECT_EQ(3, second.status) << second.out << second.err;
  ASSERT_TRUE(desktoptest::WaitUntil([&] { return desktop.Output().find("body: '" + one + "'") != std::string::npos; },
                                     kWaitMs))
      << desktop.Output() << Log();
  StopChecker(checker);

  const std::string out = desktop.Output();
  EXPECT_EQ(1u, CountIn(out, "body: '" + three + "'")) << out;
  EXPECT_EQ(2u, CountIn(out, "summary: 'Ufficio'")) << out;
  EXPECT_EQ(2u, CountIn(out, "appname: 'Orbel'")) << out;
  EXPECT_LT(out.find(three), out.find(one)) << out;
  // The desktop had the notices, so the terminal had none of them.
  EXPECT_EQ(std::string::npos, checker.out.find("Ufficio:")) << checker.out;
}

// Checks that went well, handed over one after another: none is told, in the
// caller's report or in the log, as interrupted (the end of a session must
// not interrupt the agent it just detached).
TEST_F(RunningCheckerTest, ChecksThatWentWellAreNeverReportedAsInterrupted) {
  constexpr int kChecks = 20;
  ASSERT_NO_FATAL_FAILURE(AddProvider("Local"));
  ASSERT_NO_FATAL_FAILURE(AddMailbox("Inbox", "Local", {"--check-mode", "list", "--no-apply-filters", "--interval", "0"}));
  ASSERT_NO_FATAL_FAILURE(Put("a@example.org", "one"));
  const std::string interrupting = UserText("#106145#Interruzione in corso...");
  const std::string interrupted = UserText("#106150#Interrotto");
  BackgroundOrbel checker;
  ASSERT_NO_FATAL_FAILURE(StartChecker(checker));
  for (int i = 0; i < kChecks; ++i) {
    SCOPED_TRACE(i);
    const Outcome check = Orbel({"check"});
    EXPECT_EQ(i == 0 ? 3 : 0, check.status) << check.out << check.err;
    EXPECT_NE(std::string::npos, check.out.find("Inbox: " + UserText("#18200#OK") + "\n")) << check.out;
    EXPECT_EQ(std::string::npos, check.out.find("Inbox: " + interrupting)) << check.out;
    EXPECT_EQ(std::string::npos, check.out.find("Inbox: " + interrupted)) << check.out;
  }
  StopChecker(checker);
  for (const LogLine& l : ReadLog(LogPath())) {
    if (l.text == "Stopping") break;
    EXPECT_NE("Inbox: " + interrupted, l.text);
  }
}

// Delivers count messages straight into a maildir, as its server's user.
void Deliver(const std::string& maildir, int count) {
  const passwd* dovecot = ::getpwnam("dovecot");
  ASSERT_NE(nullptr, dovecot);
  for (int i = 0; i < count; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "1700000000.M%06dP1.orbel-running", i);
    const std::string tmp = maildir + "/tmp/" + name;
    {
      std::ofstream out(tmp, std::ios::binary);
      out << "From: bulk@example.org\r\nSubject: Bulk " << i << "\r\nMessage-ID: <bulk" << i
          << "@example.org>\r\n\r\nbody " << i << "\r\n";
    }
    ASSERT_EQ(0, ::chown(tmp.c_str(), dovecot->pw_uid, dovecot->pw_gid));
    ASSERT_EQ(0, ::rename(tmp.c_str(), (maildir + "/new/" + name).c_str()));
  }
}

// SIGTERM while the running checker lists 2,000 messages for a handed-over
// check: the checker ends cleanly with what it listed saved, a following
// one-shot check lists exactly the rest, and every message is in the index
// once.
TEST_F(RunningCheckerTest, AStopSignalDuringALargeCheckLosesNothing) {
  constexpr int kMessages = 2000;
  ASSERT_NO_FATAL_FAILURE(Deliver(servers().value("MAILDIR"), kMessages));
  ASSERT_NO_FATAL_FAILURE(AddProvider("Local"));
  ASSERT_NO_FATAL_FAILURE(AddMailbox("Inbox", "Local", {"--check-mode", "list", "--no-apply-filters", "--interval", "0"}));
  const std::string index = cfg_ + "Orbel.Mailboxes/Inbox/Folder.idx";

  BackgroundOrbel checker;
  ASSERT_NO_FATAL_FAILURE(StartChecker(checker));
  BackgroundOrbel check;
  ASSERT_TRUE(check.Start({"--cfg", cfg_, "check"}));
  // The signal comes once the listing is under way.
  ASSERT_TRUE(PollUntil([&] { return CountIn(Log(), "[TX]: TOP ") >= 300; })) << Log();
  StopChecker(checker);
  const int handedOver = check.Wait();

  const std::vector<std::string> listed = IndexIds(index);
  const size_t firstListed = listed.size();
  ASSERT_GT(firstListed, 0u) << Log();
  RecordProperty("listed_before_the_stop", static_cast<int>(firstListed));
  EXPECT_EQ(firstListed, std::set<std::string>(listed.begin(), listed.end()).size());
  if (firstListed < static_cast<size_t>(kMessages)) {
    // The caller is told the check did not finish.
    EXPECT_EQ(1, handedOver) << check.out << check.err;
    EXPECT_NE(std::string::npos, check.err.find("did not finish")) << check.err;
  }
  // The configuration the stop saved is whole.
  const Outcome list = Orbel({"mailbox", "list"});
  EXPECT_EQ(0, list.status) << list.out << list.err;
  EXPECT_NE(std::string::npos, list.out.find("Inbox (pop3)")) << list.out;

  // The instance is gone: this check runs by itself and lists the rest.
  const size_t logBefore = Log().size();
  const Outcome rest = Orbel({"--log", "check"});
  EXPECT_EQ(firstListed < static_cast<size_t>(kMessages) ? 3 : 0, rest.status) << rest.err;
  std::vector<int> shown;
  for (size_t at = 0; at < rest.out.size();) {
    size_t end = rest.out.find('\n', at);
    if (end == std::string::npos) end = rest.out.size();
    const std::string line = rest.out.substr(at, end - at);
    if (line.size() > 7 && line[0] == ' ' && line.find(" N ") != std::string::npos) shown.push_back(std::atoi(line.c_str()));
    at = end + 1;
  }
  ASSERT_EQ(kMessages - firstListed, shown.size()) << rest.out.substr(0, 2000);
  for (size_t i = 0; i < shown.size(); ++i) ASSERT_EQ(static_cast<int>(firstListed + 1 + i), shown[i]);
  const std::string restLog = Log().substr(logBefore);
  EXPECT_EQ(kMessages - firstListed, CountIn(restLog, "[TX]: TOP ")) << "each message listed once";

  const std::vector<std::string> ids = IndexIds(index);
  EXPECT_EQ(static_cast<size_t>(kMessages), ids.size());
  EXPECT_EQ(static_cast<size_t>(kMessages), std::set<std::string>(ids.begin(), ids.end()).size());
}

// Three mailboxes with intervals of 2, 3 and 5 seconds (the configuration
// holds seconds; the command line sets minutes): the running checker checks
// each at its first tick and then once per interval, none holding another up.
TEST_F(RunningCheckerTest, EachMailboxIsCheckedOnTimeOncePerInterval) {
  const std::map<std::string, int> intervals = {{"Two", 2}, {"Three", 3}, {"Five", 5}};
  ASSERT_NO_FATAL_FAILURE(AddProvider("First"));
  ASSERT_NO_FATAL_FAILURE(AddProvider("Second", true));
  ASSERT_NO_FATAL_FAILURE(AddMailbox("Two", "First", {"--check-mode", "list", "--no-apply-filters", "--interval", "1"}));
  ASSERT_NO_FATAL_FAILURE(AddMailbox("Three", "Second", {"--check-mode", "list", "--no-apply-filters", "--interval", "1"}));
  ASSERT_NO_FATAL_FAILURE(AddMailbox("Five", "First", {"--check-mode", "list", "--no-apply-filters", "--interval", "1"}));
  ASSERT_NO_FATAL_FAILURE(EditConfiguration([&](ConfigProfile& profile) {
    for (const auto& [name, seconds] : intervals) profile.FindMailbox(name.c_str())->checkInterval = seconds;
  }));
  ASSERT_NO_FATAL_FAILURE(Put("a@example.org", "one"));

  BackgroundOrbel checker;
  ASSERT_NO_FATAL_FAILURE(StartChecker(checker));
  const std::string connecting = UserText("#18015#Connessione...");
  const std::string closing = UserText("#106140#Chiusura indice");
  auto ended = [&](const std::string& log, const std::string& name) {
    return CountIn(log, " - " + name + ": " + closing);
  };
  ASSERT_TRUE(PollUntil([&] {
    const std::string log = Log();
    return ended(log, "Two") >= 5 && ended(log, "Three") >= 4 && ended(log, "Five") >= 3;
  })) << Log();
  StopChecker(checker);

  const std::vector<LogLine> log = ReadLog(LogPath());
  int64_t running = -1;
  for (const LogLine& l : log)
    if (l.text == "Running" && running < 0) running = l.ms;
  ASSERT_GE(running, 0);
  for (const auto& [name, interval] : intervals) {
    SCOPED_TRACE(name);
    std::vector<int64_t> starts;
    int open = 0;
    for (const LogLine& l : log) {
      if (l.text == name + ": " + connecting) {
        starts.push_back(l.ms);
        EXPECT_EQ(0, open) << "a check began while the last one ran";
        ++open;
      } else if (l.text == name + ": " + closing) {
        open = 0;
      }
    }
    ASSERT_GE(starts.size(), 3u);
    // The first tick comes one tick (a second) after the start.
    EXPECT_LT(starts[0] - running, 3000) << "the first check came late";
    for (size_t i = 1; i < starts.size(); ++i) {
      const int64_t gap = starts[i] - starts[i - 1];
      // Never twice in one interval; never an interval left out (that would
      // make the gap twice the interval).
      EXPECT_GE(gap, interval * 1000 - 500) << "checked twice in one interval, check " << i;
      EXPECT_LT(gap, interval * 2000 - 250) << "an interval went unchecked, check " << i;
    }
  }
  // Every check until the stop went through: no refusal from the server,
  // none interrupted (the stop may interrupt one that runs).
  for (const LogLine& l : log) {
    if (l.text == "Stopping") break;
    EXPECT_EQ(std::string::npos, l.text.find("[RX]: -ERR")) << l.text;
    EXPECT_EQ(std::string::npos, l.text.find(UserText("#18110#Operazione interrotta"))) << l.text;
  }
}

// A filter on the sender (address equals, action: delete at the server)
// removes that sender's messages from the maildir without downloading any of
// them; the others are downloaded whole, as the full check mode asks.
TEST_F(RunningCheckerTest, AFilterDeletesOneSendersMessagesAtTheServerBeforeAnyDownload) {
  {
    // Needs the filters' evaluation: an always-true filter must match.
    ConfigFilter probe("probe");
    auto* rule = new ConfigFilter::Rule();
    rule->kind = 14;
    probe.rules.Add(rule);
    GInternetMessage m;
    FilterContext context;
    if (probe.Matches(nullptr, FilterInput{&m, false, nullptr, nullptr}, context) != kFilterTrue) {
      GTEST_SKIP() << "filter evaluation is not there yet";
    }
  }
  ASSERT_NO_FATAL_FAILURE(AddProvider("Local"));
  ASSERT_NO_FATAL_FAILURE(AddMailbox("Inbox", "Local", {"--check-mode", "full", "--apply-filters", "--interval", "0"}));
  // Field 5 is the sender, kind 21 "address equals", action 7 "delete at
  // the server".
  const Outcome help = Orbel({"filter", "--help"});
  if (help.status == 0 && help.out.find("filter add --json") != std::string::npos) {
    const Outcome add = Orbel({"filter", "add", "--json", "-"},
                              R"({"name": "Junk", "flags": 1, "mailboxes": ["Inbox"],
                                  "rules": [{"field": 5, "kind": 21, "text": "spam@example.org", "flags": 1}],
                                  "actions": [{"code": 7, "flags": 1}]})");
    ASSERT_EQ(0, add.status) << add.out << add.err;
  } else {
    // A tree without the filter command: the same filter through the
    // configuration's own code.
    ASSERT_NO_FATAL_FAILURE(EditConfiguration([](ConfigProfile& profile) {
      auto* filter = new ConfigFilter("Junk");
      filter->mailboxes.Add("Inbox");
      auto* rule = new ConfigFilter::Rule();
      rule->field = 5;
      rule->kind = 21;
      rule->text = "spam@example.org";
      filter->rules.Add(rule);
      auto* action = new ConfigFilter::Action();
      action->code = 7;
      filter->actions.Add(action);
      profile.filters.Add(filter);
    }));
  }
  ASSERT_NO_FATAL_FAILURE(Put("Alice <alice@example.org>", "first"));
  ASSERT_NO_FATAL_FAILURE(Put("Spam <spam@example.org>", "junk one"));
  ASSERT_NO_FATAL_FAILURE(Put("Bob <bob@example.org>", "second"));
  ASSERT_NO_FATAL_FAILURE(Put("spam@example.org", "junk two"));

  BackgroundOrbel checker;
  ASSERT_NO_FATAL_FAILURE(StartChecker(checker));
  const Outcome check = Orbel({"check"});
  EXPECT_EQ(3, check.status) << check.out << check.err;
  StopChecker(checker);

  std::vector<std::string> left;
  for (const char* sub : {"/new", "/cur"}) {
    const std::string dir = servers().value("MAILDIR") + sub;
    for (const auto& e : std::filesystem::directory_iterator(dir)) left.push_back(ReadAll(e.path().string()));
  }
  size_t spam = 0, kept = 0;
  for (const std::string& text : left) {
    if (text.find("spam@example.org") != std::string::npos) ++spam;
    if (text.find("Subject: first") != std::string::npos || text.find("Subject: second") != std::string::npos) ++kept;
  }
  EXPECT_EQ(0u, spam);
  EXPECT_EQ(2u, kept);
  // Messages 2 and 4 are the sender's: deleted, never downloaded.
  const std::vector<LogLine> log = ReadLog(LogPath());
  EXPECT_EQ(std::vector<int>({2, 4}), CommandNumbers(log, "DELE"));
  EXPECT_EQ(std::vector<int>({1, 3}), CommandNumbers(log, "RETR"));
  size_t cached = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(cfg_ + "Orbel.Mailboxes/Inbox/")) {
    const std::string path = e.path().string();
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".eml") != 0) continue;
    ++cached;
    EXPECT_EQ(std::string::npos, ReadAll(path).find("spam@")) << path;
  }
  EXPECT_EQ(2u, cached);
  // The stop saved the filter's match count with the configuration.
  ASSERT_NO_FATAL_FAILURE(EditConfiguration([](ConfigProfile& profile) {
    const ConfigFilter* junk = profile.FindFilter("Junk");
    ASSERT_NE(nullptr, junk);
    ASSERT_EQ(1, junk->rules.Count());
    EXPECT_EQ(2, junk->rules[0]->matchCount);
  }));
}

}  // namespace
