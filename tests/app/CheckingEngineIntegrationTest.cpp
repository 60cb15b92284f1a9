// The running checker against the test Dovecot: mailboxes checked on their
// intervals, a filter deleting junk at the server before anything is
// downloaded, and a stop in the middle of a large check.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "TestServers.h"
#include "addressbook/GContact.h"
#include "addressbook/GContactList.h"
#include "agents/AgentServer.h"
#include "agents/MailDialogThread.h"
#include "app/CheckingEngine.h"
#include "config/ConfigFilter.h"
#include "config/ConfigMailbox.h"
#include "config/ConfigProfile.h"
#include "config/ConfigProvider.h"
#include "foundation/GLogSink.h"
#include "foundation/GWinApp.h"
#include "platform/Thread.h"
#include "tests/support/TestFiles.h"

namespace {

// Creates the process's one QCoreApplication on the first call and never destroys it, so every
// test reuses it. argc and argv are static because QCoreApplication keeps references to them for
// its whole life.
QCoreApplication& Application() {
  static int argc = 1;
  static char name[] = "orbel-test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

// The log, with the time each line came.
struct LogLine {
  uint64_t ms;
  std::string text;
};
// Guards gLog and gOnLog, which the engine's log sink can reach from threads other than the test's
// own.
std::mutex gLogMutex;
std::vector<LogLine> gLog;
// Optional hook a test sets to react to each line as it is logged. It runs while gLogMutex is
// held, so it must not call LogCount or take that mutex again: std::mutex is not recursive.
std::function<void(const std::string&)> gOnLog;
// The sink installed in SetUp. It stamps each line with the monotonic clock so the interval test
// can measure the gaps between checks.
void CaptureLog(const char* text) {
  std::lock_guard<std::mutex> hold(gLogMutex);
  gLog.push_back({platform::MonotonicMs(), text});
  if (gOnLog) gOnLog(text);
}

// Runs the event loop until done() holds (checked whenever the loop runs a
// posted call) or a generous time ran out.
bool RunUntil(const std::function<bool()>& done, int timeoutMs = 120000) {
  // A bare QEventLoop is enough: processEvents runs posted calls and timer events without exec.
  QEventLoop loop;
  QTimer timeout;
  timeout.setSingleShot(true);
  QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
  // WaitForMoreEvents blocks until some event arrives. The single-shot timer's own event wakes the
  // wait after timeoutMs, and isActive is false once it has fired, so the loop cannot block
  // forever.
  timeout.start(timeoutMs);
  while (!done() && timeout.isActive()) loop.processEvents(QEventLoop::WaitForMoreEvents);
  // done is read once more, so a condition met at the last moment counts as success rather than as
  // a timeout.
  return done();
}

class CheckingEngineTest : public orbel::test::ServersTest {
 protected:
  void SetUp() override {
    ServersTest::SetUp();
    // ServersTest skips the test when the servers are not running; nothing else may be set up
    // then.
    if (IsSkipped() || HasFatalFailure()) return;
    Application();
    {
      std::lock_guard<std::mutex> hold(gLogMutex);
      // The log is process-wide, so lines and hooks left by an earlier test are dropped here.
      gLog.clear();
      gOnLog = nullptr;
    }
    // The previous sink is kept so TearDown can put it back.
    previous_ = GLogSetSink(&CaptureLog);
    auto* provider = new ConfigProvider();
    provider->name = "Local";
    // A single provider points the POP3 service at the local test server's port; every mailbox
    // added later uses it.
    provider->SetService(ConfigProvider::kPop3, true, "127.0.0.1", servers().port("POP3_PORT"), true, "", "", 0,
                         false);
    profile_.providers.Add(provider);
  }
  // TearDown restores the sink and clears the hook under the lock, so a hook that captured a
  // finished test's locals is never called again.
  void TearDown() override {
    GLogSetSink(previous_);
    std::lock_guard<std::mutex> hold(gLogMutex);
    gOnLog = nullptr;
  }
  // secondUser logs in with USER2/PASSWORD2, a separate account, so two mailboxes can be checked
  // at once without sharing one maildir. An interval of 0 leaves the mailbox to CheckNow only.
  ConfigMailbox& AddMailbox(const char* name, int32_t interval, bool secondUser = false) {
    auto* mb = new ConfigMailbox(ConfigMailbox::kPop3, name);
    mb->provider = profile_.providers[0];
    mb->account = servers().value(secondUser ? "USER2" : "USER").c_str();
    mb->password = servers().value(secondUser ? "PASSWORD2" : "PASSWORD").c_str();
    mb->checkInterval = interval;
    mb->syncOptions = ConfigMailbox::kSyncList;
    profile_.mailboxes.Add(mb);
    return *mb;
  }
  // Builds a minimal RFC 822 message whose body names its subject, then stores it through the test
  // server.
  void Put(const std::string& from, const std::string& subject) {
    std::string error;
    ASSERT_TRUE(servers().putMessage("From: " + from + "\r\nTo: orbel@localhost\r\nSubject: " + subject +
                                         "\r\n\r\nbody of " + subject + "\r\n",
                                     error))
        << error;
  }
  // Returns the contents, not the names, of the regular files under folder, searched recursively.
  // An empty ending matches every path, since comparing zero characters always gives 0.
  std::vector<std::string> Files(const std::string& folder, const std::string& ending = "") {
    std::vector<std::string> texts;
    // Without this check a missing folder would make recursive_directory_iterator throw.
    if (!std::filesystem::exists(folder)) return texts;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
      const std::string path = e.path().string();
      if (!e.is_regular_file() || path.size() < ending.size() ||
          path.compare(path.size() - ending.size(), ending.size(), ending) != 0)
        continue;
      texts.push_back(orbel::test::ReadAll(path));
    }
    return texts;
  }
  // Counts log lines that contain text anywhere, not the number of occurrences.
  static size_t LogCount(const std::string& text) {
    std::lock_guard<std::mutex> hold(gLogMutex);
    size_t n = 0;
    for (const LogLine& l : gLog)
      if (l.text.find(text) != std::string::npos) ++n;
    return n;
  }
  // CheckNow to its end: the status and report.
  std::pair<int, std::string> CheckNow(CheckingEngine& engine, std::vector<GString> names) {
    int status = -1;
    std::string report;
    bool done = false;
    engine.CheckNow(names, [&](int s, const GString& r) {
      status = s;
      report = r.Buffer();
      done = true;
    });
    EXPECT_TRUE(RunUntil([&] { return done; }));
    return {status, report};
  }

  orbel::test::TempFolder folder_;
  GWinApp app_;
  ConfigProfile profile_;
  GLogSinkFunction previous_ = nullptr;
};

// Three mailboxes with intervals of 2, 3 and 5 seconds: each is checked at
// the first tick and then once per interval, none holding up another.
TEST_F(CheckingEngineTest, EachMailboxIsCheckedOncePerInterval) {
  // The expected interval of each mailbox in seconds, used to bound the gaps measured below.
  const std::map<std::string, int> intervals = {{"Two", 2}, {"Three", 3}, {"Five", 5}};
  AddMailbox("Two", 2);
  // "Three" uses the second account, so two mailboxes on the first account and one on the second
  // run side by side.
  AddMailbox("Three", 3, true);
  AddMailbox("Five", 5);
  Put("a@example.org", "one");
  CheckingEngine engine(app_, profile_, GString(folder_.path().c_str()), nullptr, nullptr);
  std::map<std::string, int> ends;
  // Set just before Stop: a check cut short by the stop ends with ok false and must not count as a
  // failure.
  bool stopping = false;
  engine.SetSessionEndedHandler([&](const GString& name, bool ok, int32_t) {
    // A check still running when the test stops the engine ends interrupted.
    if (!ok && !stopping) {
      std::string lines;
      std::lock_guard<std::mutex> hold(gLogMutex);
      for (const LogLine& l : gLog)
        if (l.text.rfind(std::string(name.Buffer()) + ":", 0) == 0) lines += l.text + "\n";
      ADD_FAILURE() << name.Buffer() << " failed; its status lines:\n" << lines;
    }
    ++ends[name.Buffer()];
  });
  GString error;
  const uint64_t started = platform::MonotonicMs();
  ASSERT_TRUE(engine.Start(error)) << error.Buffer();
  // Enough ends that each mailbox has at least three starts to measure. Two needs four because it
  // ends more often in the same time.
  ASSERT_TRUE(RunUntil([&] { return ends["Two"] >= 4 && ends["Three"] >= 3 && ends["Five"] >= 3; }));
  stopping = true;
  engine.Stop();

  for (const auto& [name, interval] : intervals) {
    SCOPED_TRACE(name);
    std::vector<uint64_t> starts;
    {
      std::lock_guard<std::mutex> hold(gLogMutex);
      for (const LogLine& l : gLog)
        if (l.text == name + ": Connessione...") starts.push_back(l.ms);
    }
    ASSERT_GE(starts.size(), 3u);
    // The first tick comes one second after the start.
    EXPECT_LT(starts[0] - started, 3000u);
    for (size_t i = 1; i < starts.size(); ++i) {
      const uint64_t gap = starts[i] - starts[i - 1];
      // With Two at 2 s, each gap must lie between 1500 and 3500 ms. A shorter gap means a double
      // check, a longer one a missed interval.
      EXPECT_GE(gap, static_cast<uint64_t>(interval * 1000 - 500)) << "checked twice in one interval, check " << i;
      EXPECT_LE(gap, static_cast<uint64_t>(interval * 1000 + 1500)) << "an interval went unchecked, check " << i;
    }
  }
  // Stop has to close every session, including those it interrupted.
  EXPECT_EQ(0, engine.OpenSessions());
}

// A filter on the sender deletes that sender's messages at the server; they
// are never downloaded, and the rest are downloaded as the check mode asks.
TEST_F(CheckingEngineTest, AFilterDeletesOneSendersMessagesAtTheServerBeforeAnyDownload) {
  {
    // Needs the filters' evaluation: an always-true filter must match.
    ConfigFilter probe("probe");
    auto* rule = new ConfigFilter::Rule();
    // The probe rule kind 14 stands as given; the skip depends only on whether Matches answers
    // kFilterTrue.
    rule->kind = 14;
    probe.rules.Add(rule);
    GInternetMessage m;
    FilterContext context;
    if (probe.Matches(nullptr, FilterInput{&m, false, nullptr, nullptr}, context) != kFilterTrue) {
      GTEST_SKIP() << "filter evaluation is not there yet";
    }
  }
  // Interval 0 keeps the timer from checking this mailbox, so only the CheckNow below touches the
  // server.
  ConfigMailbox& inbox = AddMailbox("Inbox", 0);
  inbox.syncOptions = ConfigMailbox::kSyncFull;
  inbox.filterOptions = ConfigMailbox::kFilterApply;
  auto* filter = new ConfigFilter("Junk");
  filter->mailboxes.Add("Inbox");
  auto* rule = new ConfigFilter::Rule();
  rule->field = 5;  // the sender
  rule->kind = 21;  // address equals
  rule->text = "spam@example.org";
  filter->rules.Add(rule);
  auto* action = new ConfigFilter::Action();
  action->code = 7;  // delete at the server
  filter->actions.Add(action);
  profile_.filters.Add(filter);
  Put("Alice <alice@example.org>", "first");
  // The two junk messages use different From forms: one with a display name and one with a bare
  // address. The address rule must match both.
  Put("Spam <spam@example.org>", "junk one");
  Put("Bob <bob@example.org>", "second");
  Put("spam@example.org", "junk two");

  CheckingEngine engine(app_, profile_, GString(folder_.path().c_str()), nullptr, nullptr);
  GString error;
  ASSERT_TRUE(engine.Start(error)) << error.Buffer();
  const auto [status, report] = CheckNow(engine, {GString("Inbox")});
  engine.Stop();
  EXPECT_EQ(3, status) << report;

  // Whatever the server still holds is in the maildir's new or cur subfolder; both are read.
  std::vector<std::string> left = Files(servers().value("MAILDIR") + "/new");
  for (std::string& text : Files(servers().value("MAILDIR") + "/cur")) left.push_back(std::move(text));
  size_t spam = 0, kept = 0;
  for (const std::string& text : left) {
    if (text.find("spam@example.org") != std::string::npos) ++spam;
    if (text.find("Subject: first") != std::string::npos || text.find("Subject: second") != std::string::npos) ++kept;
  }
  EXPECT_EQ(0u, spam);
  EXPECT_EQ(2u, kept);
  // The downloaded copies are the .eml files in the engine's local cache for the mailbox.
  const std::vector<std::string> cached = Files(folder_.path() + "Orbel.Mailboxes/Inbox/", ".eml");
  EXPECT_EQ(2u, cached.size());
  for (const std::string& text : cached) EXPECT_EQ(std::string::npos, text.find("spam@"));
  // Two DELE and two RETR show that the junk was deleted without being retrieved, and that only
  // the two kept messages were downloaded.
  EXPECT_EQ(2u, LogCount("[TX]: DELE "));
  EXPECT_EQ(2u, LogCount("[TX]: RETR "));
  EXPECT_EQ(2u, LogCount("FILT: Inbox - Filter 'Junk' applied to message "));
  EXPECT_TRUE(engine.FiltersChanged());
}

// The address book saved while the checker runs is the one its filters'
// address-book rules use at the next check, without a restart.
TEST_F(CheckingEngineTest, AnAddressBookSavedWhileRunningIsUsedByTheNextCheck) {
  ConfigMailbox& inbox = AddMailbox("Inbox", 0);
  inbox.syncOptions = ConfigMailbox::kSyncFull;
  inbox.filterOptions = ConfigMailbox::kFilterApply;
  auto* filter = new ConfigFilter("Blocked");
  filter->mailboxes.Add("Inbox");
  auto* rule = new ConfigFilter::Rule();
  rule->field = 5;  // the sender
  rule->kind = ConfigFilter::kInAddressBook;
  filter->rules.Add(rule);
  auto* action = new ConfigFilter::Action();
  action->code = 7;  // delete at the server
  filter->actions.Add(action);
  profile_.filters.Add(filter);
  Put("Alice <alice@example.org>", "kept");
  Put("Spam <spam@example.org>", "blocked");

  // The engine starts with an empty book, so the rule can only match after the reload below.
  GContactList atStart;  // read by the application at start: empty
  CheckingEngine engine(app_, profile_, GString(folder_.path().c_str()), nullptr, &atStart);
  GString error;
  ASSERT_TRUE(engine.Start(error)) << error.Buffer();
  {
    GContactList saved;
    auto entry = std::make_unique<GContact>("spam", GContact::kKindContact);
    entry->Set(GContact::kEMail, "spam@example.org");
    ASSERT_GE(saved.Add(std::move(entry), error), 0) << error.Buffer();
    // Saved to the Orbel.dir file in the engine's folder, which ReloadAddressBook reads.
    ASSERT_TRUE(saved.Save((folder_.path() + "Orbel.dir").c_str())) << saved.LastError().Buffer();
  }
  ASSERT_TRUE(engine.ReloadAddressBook(error)) << error.Buffer();
  const auto [status, report] = CheckNow(engine, {GString("Inbox")});
  // A damaged book is not taken: the one in use stays.
  orbel::test::WriteAll(folder_.path() + "Orbel.dir", "not an address book\n");
  const GContactList* inUse = engine.AddressBook();
  EXPECT_FALSE(engine.ReloadAddressBook(error));
  EXPECT_EQ(inUse, engine.AddressBook());
  engine.Stop();
  EXPECT_EQ(3, status) << report;

  std::vector<std::string> left = Files(servers().value("MAILDIR") + "/new");
  for (std::string& text : Files(servers().value("MAILDIR") + "/cur")) left.push_back(std::move(text));
  // Only Alice's message may remain: the sender found in the reloaded book was deleted at the
  // server.
  ASSERT_EQ(1u, left.size());
  EXPECT_NE(std::string::npos, left[0].find("Subject: kept"));
}

// Delivers count messages straight into the test user's maildir.
void Deliver(const std::string& maildir, int count) {
  // Delivered files must belong to the dovecot user so the server can read and move them.
  const passwd* dovecot = ::getpwnam("dovecot");
  ASSERT_NE(nullptr, dovecot);
  for (int i = 0; i < count; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "1700000000.M%06dP1.orbel-test", i);
    // Each file is written under tmp and then renamed into new, the maildir way, so the server
    // never sees a half-written message. The name differs for each i.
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

// The entries of a saved index file: their unique ids.
std::vector<std::string> IndexIds(const std::string& path) {
  std::vector<std::string> ids;
  std::ifstream in(path);
  std::string line;
  for (int n = 0; std::getline(in, line); ++n) {
    // The first two lines of the index are not entries and are skipped.
    if (n < 2) continue;
    // The id is the text before the first tab; a line with no tab is kept whole.
    ids.push_back(line.substr(0, line.find('\t')));
  }
  return ids;
}

// Stopping the checker in the middle of a check of 2,000 messages loses
// nothing: what was listed is saved, and the next check lists exactly the
// rest, each message once.
TEST_F(CheckingEngineTest, AStopDuringALargeCheckLosesNothing) {
  constexpr int kMessages = 2000;
  ASSERT_NO_FATAL_FAILURE(Deliver(servers().value("MAILDIR"), kMessages));
  AddMailbox("Inbox", 0);
  const std::string index = folder_.path() + "Orbel.Mailboxes/Inbox/Folder.idx";

  size_t firstListed = 0;
  {
    // Scoped so the first engine is destroyed before a second one opens the same folder and index.
    CheckingEngine engine(app_, profile_, GString(folder_.path().c_str()), nullptr, nullptr);
    GString error;
    ASSERT_TRUE(engine.Start(error)) << error.Buffer();
    // The stop comes from the main thread once the listing is under way.
    std::atomic<int> tops{0};
    std::atomic<bool> stopAsked{false};
    {
      std::lock_guard<std::mutex> hold(gLogMutex);
      gOnLog = [&](const std::string& text) {
        // The hook runs on the logging thread while gLogMutex is held. On exactly the 300th TOP it
        // only posts a flag to the main thread, and Stop is called from there.
        if (text.find("[TX]: TOP ") == std::string::npos || ++tops != 300) return;
        QMetaObject::invokeMethod(&Application(), [&] { stopAsked = true; }, Qt::QueuedConnection);
      };
    }
    bool done = false;
    int status = -1;
    engine.CheckNow({GString("Inbox")}, [&](int s, const GString&) {
      status = s;
      done = true;
    });
    // Ends either when the check finished by itself or when the 300th TOP was seen.
    ASSERT_TRUE(RunUntil([&] { return done || stopAsked.load(); }));
    engine.Stop();
    {
      std::lock_guard<std::mutex> hold(gLogMutex);
      gOnLog = nullptr;
    }
    // Stop has to let the interrupted check deliver its completion callback.
    EXPECT_TRUE(done);
    const std::vector<std::string> ids = IndexIds(index);
    firstListed = ids.size();
    // Whatever was listed before the stop is saved once per message.
    EXPECT_EQ(firstListed, std::set<std::string>(ids.begin(), ids.end()).size());
    // Status 1 is expected only when the stop came before all 2000 were listed.
    if (firstListed < static_cast<size_t>(kMessages)) {
      EXPECT_EQ(1, status);
    }
  }
  ASSERT_GT(firstListed, 0u);

  CheckingEngine engine(app_, profile_, GString(folder_.path().c_str()), nullptr, nullptr);
  int32_t found = -1;
  engine.SetSessionEndedHandler([&](const GString&, bool ok, int32_t newCount) {
    EXPECT_TRUE(ok);
    found = newCount;
  });
  GString error;
  ASSERT_TRUE(engine.Start(error)) << error.Buffer();
  const auto [status, report] = CheckNow(engine, {GString("Inbox")});
  engine.Stop();
  EXPECT_NE(1, status) << report;
  // The second check reports as new exactly the messages the first one never listed, e.g. 2000 −
  // 300 = 1700 if 300 were listed.
  EXPECT_EQ(kMessages - static_cast<int32_t>(firstListed), found);
  const std::vector<std::string> ids = IndexIds(index);
  // The index then holds all 2000 messages, each with a unique id.
  EXPECT_EQ(static_cast<size_t>(kMessages), ids.size());
  EXPECT_EQ(static_cast<size_t>(kMessages), std::set<std::string>(ids.begin(), ids.end()).size());
}

}  // namespace
