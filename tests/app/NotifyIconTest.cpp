// The new-message notice: its texts, the cut to the balloon's limits, and the
// queue that shows balloons one at a time, against a fake desktop.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/GNotifyIcon.h"
#include "app/NewMailNotifier.h"
#include "config/ConfigMailbox.h"
#include "config/ConfigProfile.h"
#include "foundation/GBabele.h"
#include "foundation/GWinApp.h"

namespace {

// What the fake desktop was asked to do; shared with the test after the
// backend moved into the icon.
struct Desktop {
  // One call to Show: the title, the text and the kind as the fake desktop received them.
  struct Shown {
    std::string title;
    std::string text;
    int32_t kind;
  };
  std::mutex lock;
  std::vector<Shown> shown;
  // Work that FakeBackend::Post queued, run only by RunPosted. The mutex guards it because other
  // threads post.
  std::vector<std::function<void()>> posted;
  // The icon's event callback, stored by SetSink. Event passes its argument straight to it.
  std::function<void(int32_t)> sink;
  // When available is false, Available() reports no desktop. When refuse is true, every Show
  // fails.
  bool available = true;
  bool refuse = false;

  // Runs what other threads posted, as the event loop would.
  void RunPosted() {
    std::vector<std::function<void()>> work;
    {
      std::lock_guard<std::mutex> hold(lock);
      // Swapping under the lock and running the work outside it lets a job post again without
      // deadlocking. Such jobs wait for the next RunPosted.
      work.swap(posted);
    }
    for (auto& fn : work) fn();
  }
  void Event(int32_t event) { sink(event); }
  std::vector<std::string> Titles() {
    std::vector<std::string> titles;
    for (const Shown& s : shown) titles.push_back(s.title);
    return titles;
  }
};

// Records what the icon asks for instead of showing anything. It holds the Desktop through a
// shared_ptr, so the test can still read it after the icon owns the backend.
class FakeBackend : public GNotifyIcon::Backend {
 public:
  explicit FakeBackend(std::shared_ptr<Desktop> desktop) : desktop_(std::move(desktop)) {}
  bool Available() override { return desktop_->available; }
  // The last argument is ignored.
  bool Show(const std::string& title, const std::string& text, int32_t kind, int32_t) override {
    if (desktop_->refuse) return false;
    desktop_->shown.push_back({title, text, kind});
    return true;
  }
  void Post(std::function<void()> fn) override {
    std::lock_guard<std::mutex> hold(desktop_->lock);
    desktop_->posted.push_back(std::move(fn));
  }
  void SetSink(std::function<void(int32_t)> sink) override { desktop_->sink = std::move(sink); }

 private:
  std::shared_ptr<Desktop> desktop_;
};

struct NotifyIcon : ::testing::Test {
  // desktop is declared before icon, so it already exists when the icon's FakeBackend is built
  // from it.
  std::shared_ptr<Desktop> desktop = std::make_shared<Desktop>();
  GNotifyIcon icon{std::make_unique<FakeBackend>(desktop)};
  std::vector<std::string> terminal;
  GBabele texts;  // empty: the Italian defaults

  NotifyIcon() {
    icon.SetTexts(&texts);
    icon.SetTerminal([this](const std::string& line) { terminal.push_back(line); });
  }
  // The first value lands in values[0], which the click handler in the queue test reads back. The
  // title is passed again as the last argument.
  void Add(const char* title, int32_t first = 0) {
    const int32_t values[4] = {first, 0, 0, 0};
    ASSERT_TRUE(icon.AddBalloon(title, "text", values, GNotifyIcon::kInformation, "", title));
  }
};

// Checks each lead byte against the UTF-8 length classes, for example 0xC3>>5 is 6 for 2 bytes and
// 0xE2>>4 is 14 for 3 bytes, and needs each following byte to have the 10xxxxxx form.
bool ValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char lead = static_cast<unsigned char>(s[i]);
    size_t n = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    // A bad lead byte fails, and so does a sequence cut short by the end of the string.
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

}  // namespace

// Count 1 takes the singular. A folder name adds "in" and the quoted name and switches "casella"
// to "cartella". Balloons add the click sentence, otherwise a question on a new line. A null
// folder reads like an empty one.
TEST(NotifyTexts, CountFolderAndBalloonsGiveTheNoticeText) {
  GBabele none;
  const struct {
    int32_t count;
    const char* folder;
    bool balloons;
    const char* expected;
  } rows[] = {
      {1, "", true, "1 nuovo messaggio. Fare clic qui per aprire la casella."},
      {3, "", true, "3 nuovi messaggi. Fare clic qui per aprire la casella."},
      {1, "Lavoro", true, "1 nuovo messaggio in \"Lavoro\". Fare clic qui per aprire la cartella."},
      {12, "Lavoro", true, "12 nuovi messaggi in \"Lavoro\". Fare clic qui per aprire la cartella."},
      {1, "", false, "1 nuovo messaggio.\nAprire la casella?"},
      {2, "", false, "2 nuovi messaggi.\nAprire la casella?"},
      {1, "Lavoro", false, "1 nuovo messaggio in \"Lavoro\".\nAprire la cartella?"},
      {5, "Lavoro", false, "5 nuovi messaggi in \"Lavoro\".\nAprire la cartella?"},
      {1, nullptr, true, "1 nuovo messaggio. Fare clic qui per aprire la casella."},
  };
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    EXPECT_STREQ(GNotifyIcon::NewMessagesText(&none, rows[i].count, rows[i].folder, rows[i].balloons), rows[i].expected)
        << "row " << i;
  }
}

TEST(NotifyTexts, ComeFromTheLoadedLanguageWithItsPlaceholderOrder) {
  GBabele english;
  english.Add(new GBabeleItem(11375, "1 new message."));
  // The template puts {2} before {1}, so the folder comes first in the English line.
  english.Add(new GBabeleItem(11390, "In {2}: {1} new messages."));
  english.Add(new GBabeleItem(11395, "Click here to open the folder."));
  english.Add(new GBabeleItem(11400, "Click here to open the mailbox."));
  EXPECT_STREQ(GNotifyIcon::NewMessagesText(&english, 1, "", true), "1 new message. Click here to open the mailbox.");
  EXPECT_STREQ(GNotifyIcon::NewMessagesText(&english, 4, "Work", true),
               "In \"Work\": 4 new messages. Click here to open the folder.");
  // A name that looks like a placeholder stays as it is.
  EXPECT_STREQ(GNotifyIcon::NewMessagesLine(&english, 4, "{1}"), "In \"{1}\": 4 new messages.");
  // What the language lacks comes in Italian.
  EXPECT_STREQ(GNotifyIcon::NewMessagesLine(&english, 2, ""), "2 nuovi messaggi.");
}

// CutUtf8 keeps at most max bytes and drops a character that would be split. For example, "ab"
// followed by è with max 3 stops before è's first byte and gives "ab".
TEST(NotifyCut, NeverSplitsAUtf8Character) {
  const std::string e = "\xC3\xA8";                  // è, 2 bytes
  const std::string euro = "\xE2\x82\xAC";           // €, 3 bytes
  const std::string smile = "\xF0\x9F\x98\x80";      // 4 bytes
  const struct {
    std::string text;
    size_t max;
    std::string expected;
  } rows[] = {
      {"abcdef", 4, "abcd"},
      {"abc", 3, "abc"},
      {"ab" + e, 3, "ab"},
      {"ab" + e, 4, "ab" + e},
      {"a" + euro + "b", 3, "a"},
      {"a" + euro + "b", 4, "a" + euro},
      {smile + smile, 7, smile},
      {smile, 3, ""},
      {"", 5, ""},
  };
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    EXPECT_EQ(GNotifyIcon::CutUtf8(rows[i].text, rows[i].max), rows[i].expected) << "row " << i;
  }
}

// A title of 140 bytes comes back as 62 bytes, 31 two-byte characters. A text of 300 bytes comes
// back as 255 bytes, 85 three-byte characters. Both stay valid UTF-8.
TEST_F(NotifyIcon, ShowBalloonCutsTitleAndTextToTheirLimits) {
  std::string title, text;
  for (int i = 0; i < 70; ++i) title += "\xC3\xA8";  // 140 bytes
  for (int i = 0; i < 100; ++i) text += "\xE2\x82\xAC";  // 300 bytes
  ASSERT_TRUE(icon.ShowBalloon(title.c_str(), text.c_str(), 7));
  ASSERT_EQ(desktop->shown.size(), 1u);
  const Desktop::Shown& shown = desktop->shown[0];
  EXPECT_EQ(shown.title.size(), 62u);  // 31 whole characters of 2 bytes
  EXPECT_EQ(shown.text.size(), 255u);  // 85 whole characters of 3 bytes
  EXPECT_TRUE(ValidUtf8(shown.title));
  EXPECT_TRUE(ValidUtf8(shown.text));
  // Kind 7 is not a known kind, so it reaches the desktop as information.
  EXPECT_EQ(shown.kind, GNotifyIcon::kInformation);  // an unknown kind shows as information
  // Control characters from a name never reach the desktop.
  ASSERT_TRUE(icon.ShowBalloon("a\x1b[31mb", "x\ny", GNotifyIcon::kError));
  // The escape byte and the newline each became a single space, and the printable rest is kept.
  EXPECT_EQ(desktop->shown[1].title, "a [31mb");
  EXPECT_EQ(desktop->shown[1].text, "x y");
  EXPECT_EQ(desktop->shown[1].kind, GNotifyIcon::kError);
}

// Only the head of the queue is on the desktop, and it stays counted in QueuedCount until an end
// event. After four adds, one is shown and four are queued.
TEST_F(NotifyIcon, BalloonsAreShownOneAfterAnotherAsEachEnds) {
  std::vector<int32_t> clicked;
  icon.SetClickHandler([&](const GNotifyIcon::Balloon& b) { clicked.push_back(b.values[0]); });
  Add("one", 1);
  Add("two", 2);
  Add("three", 3);
  Add("four", 4);
  EXPECT_EQ(desktop->Titles(), std::vector<std::string>({"one"}));
  EXPECT_EQ(icon.QueuedCount(), 4);
  // A shown-event is no end.
  desktop->Event(GNotifyIcon::kBalloonShown);
  EXPECT_EQ(desktop->shown.size(), 1u);
  desktop->Event(GNotifyIcon::kBalloonHidden);
  EXPECT_EQ(desktop->Titles(), std::vector<std::string>({"one", "two"}));
  desktop->Event(GNotifyIcon::kBalloonTimedOut);
  EXPECT_EQ(desktop->Titles(), std::vector<std::string>({"one", "two", "three"}));
  // The click ends "three", whose values[0] is 3, then shows "four".
  desktop->Event(GNotifyIcon::kBalloonClicked);
  EXPECT_EQ(clicked, std::vector<int32_t>({3}));
  EXPECT_EQ(desktop->Titles(), std::vector<std::string>({"one", "two", "three", "four"}));
  desktop->Event(GNotifyIcon::kBalloonHidden);
  EXPECT_EQ(icon.QueuedCount(), 0);
  // An event with nothing shown removes nothing that waits.
  desktop->Event(GNotifyIcon::kBalloonHidden);
  // The queue is empty, so "five" goes to the desktop at once.
  Add("five", 5);
  EXPECT_EQ(desktop->shown.size(), 5u);
  EXPECT_EQ(icon.QueuedCount(), 1);
  EXPECT_TRUE(terminal.empty());
}

TEST_F(NotifyIcon, ARefusedBalloonGoesToTheTerminalAndTheNextIsShown) {
  Add("one");
  Add("two");
  // A failed show writes the head as "title: text" to the terminal and moves on to the next.
  desktop->Event(GNotifyIcon::kBalloonFailed);
  EXPECT_EQ(terminal, std::vector<std::string>({"one: text"}));
  EXPECT_EQ(desktop->Titles(), std::vector<std::string>({"one", "two"}));
  // Refused at once: written out, and the queue does not stall.
  desktop->refuse = true;
  desktop->Event(GNotifyIcon::kBalloonHidden);
  Add("three");
  Add("four");
  EXPECT_EQ(terminal, std::vector<std::string>({"one: text", "three: text", "four: text"}));
  EXPECT_EQ(icon.QueuedCount(), 0);
}

// AddBalloon from a foreign thread goes only through Post, so the desktop sees it when RunPosted
// runs on the test's thread.
TEST_F(NotifyIcon, BalloonsFromOtherThreadsAreShownByTheIconsThreadInOrder) {
  constexpr int kThreads = 4;
  constexpr int kEach = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string title = std::to_string(t) + ":" + std::to_string(i);
        const int32_t values[4] = {t, i, 0, 0};
        icon.AddBalloon(title.c_str(), "x", values, GNotifyIcon::kInformation);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // Nothing reached the desktop from the other threads themselves.
  EXPECT_TRUE(desktop->shown.empty());
  desktop->RunPosted();
  // Each timeout ends one balloon and RunPosted shows the next, so after pass n exactly n+1 have
  // been shown.
  for (int n = 0; n < kThreads * kEach; ++n) {
    ASSERT_EQ(desktop->shown.size(), static_cast<size_t>(n + 1));
    desktop->Event(GNotifyIcon::kBalloonTimedOut);
    desktop->RunPosted();
  }
  EXPECT_EQ(icon.QueuedCount(), 0);
  // Only the order within each thread is checked. std::stoi reads the number before ':', and that
  // thread's indices must come up 0, 1, 2 and so on. How the threads interleave is free.
  std::vector<int> next(kThreads, 0);
  for (const Desktop::Shown& s : desktop->shown) {
    const int t = std::stoi(s.title);
    EXPECT_EQ(s.title, std::to_string(t) + ":" + std::to_string(next[t]));
    ++next[t];
  }
}

TEST_F(NotifyIcon, TheQueueIsBounded) {
  // kQueueMax adds fill the queue; the next one is refused and the count stays the same.
  for (int i = 0; i < GNotifyIcon::kQueueMax; ++i) Add("n");
  const int32_t values[4] = {};
  EXPECT_FALSE(icon.AddBalloon("over", "x", values, GNotifyIcon::kInformation));
  EXPECT_EQ(icon.QueuedCount(), GNotifyIcon::kQueueMax);
}

// The title is the mailbox name, and the folder appears only in the text.
TEST_F(NotifyIcon, NoticeForNewMessagesWithAndWithoutADesktop) {
  icon.NotifyNewMessages(1, "", "Casa");
  ASSERT_EQ(desktop->shown.size(), 1u);
  EXPECT_EQ(desktop->shown[0].title, "Casa");
  EXPECT_EQ(desktop->shown[0].text, "1 nuovo messaggio. Fare clic qui per aprire la casella.");
  desktop->Event(GNotifyIcon::kBalloonHidden);

  desktop->available = false;
  icon.NotifyNewMessages(3, "", "Casa");
  // With no desktop the lines are written at once, and the terminal line has no click sentence.
  icon.NotifyNewMessages(2, "Lavoro", "Casa");
  EXPECT_EQ(desktop->shown.size(), 1u);
  EXPECT_EQ(terminal, std::vector<std::string>({"Casa: 3 nuovi messaggi.", "Casa: 2 nuovi messaggi in \"Lavoro\"."}));
  EXPECT_EQ(icon.QueuedCount(), 0);
}

TEST(NotifyDesktop, WithoutABusNoticesGoToTheTerminal) {
  int argc = 1;
  static char name[] = "notify_test";
  static char* argv[] = {name, nullptr};
  // The QCoreApplication is created at most once per process and never deleted, so later tests
  // reuse it.
  if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);
  // No bus answers at this path, so BalloonsAvailable reports false and notices go to the
  // terminal.
  GNotifyIcon icon(GNotifyIcon::MakeDesktopBackend("unix:path=/nonexistent/orbel-test-bus"));
  std::vector<std::string> terminal;
  icon.SetTerminal([&](const std::string& line) { terminal.push_back(line); });
  EXPECT_FALSE(icon.BalloonsAvailable());
  icon.NotifyNewMessages(3, "", "Posta");
  EXPECT_EQ(terminal, std::vector<std::string>({"Posta: 3 nuovi messaggi."}));
  EXPECT_EQ(icon.ShownCount(), 0);
}

namespace {

// Every notice kind is set to no beeps and to show notices. The notifier owns a FakeBackend that
// shares this desktop.
struct NotifyNotifier : ::testing::Test {
  std::shared_ptr<Desktop> desktop = std::make_shared<Desktop>();
  GWinApp app;
  ConfigProfile profile;
  ConfigMailbox mailbox{ConfigMailbox::kPop3, "Ufficio"};
  std::unique_ptr<NewMailNotifier> notifier;
  std::vector<std::string> terminal;

  NotifyNotifier() {
    for (ConfigNotice& notice : profile.options.notices) {
      notice.beeps = 0;  // no sound device here
      notice.showWindow = true;
    }
    notifier = std::make_unique<NewMailNotifier>(app, profile, std::make_unique<FakeBackend>(desktop));
    notifier->Icon().SetTerminal([this](const std::string& line) { terminal.push_back(line); });
  }
};

}  // namespace

TEST_F(NotifyNotifier, TheBalloonSettingDecidesBetweenDesktopAndTerminal) {
  const struct {
    int32_t balloon;
    bool active;
    bool desktop;
  } rows[] = {{0, false, false}, {0, true, false}, {1, false, true}, {1, true, false},
              {2, false, true},  {2, true, true},  {7, false, true}};
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    EXPECT_EQ(NewMailNotifier::ShowsBalloon(rows[i].balloon, rows[i].active), rows[i].desktop) << "row " << i;
  }
  // Without a main window it is never the active one.
  profile.options.notices[ConfigProfile::kNoticeMailboxes].balloon = 1;
  // With no active-window callback set, setting 1 counts as inactive, so the balloon is shown.
  notifier->OnNewMail(mailbox, ConfigProfile::kNoticeMailboxes, 3);
  ASSERT_EQ(desktop->shown.size(), 1u);
  EXPECT_EQ(desktop->shown[0].title, "Ufficio");
  EXPECT_EQ(desktop->shown[0].text, "3 nuovi messaggi. Fare clic qui per aprire la casella.");
  desktop->Event(GNotifyIcon::kBalloonTimedOut);

  // Now the window reports itself active, so setting 1 sends the notice to the terminal.
  notifier->SetMainWindowActive([] { return true; });
  notifier->OnNewMail(mailbox, ConfigProfile::kNoticeMailboxes, 2);
  EXPECT_EQ(desktop->shown.size(), 1u);
  EXPECT_EQ(terminal, std::vector<std::string>({"Ufficio: 2 nuovi messaggi."}));
}

TEST_F(NotifyNotifier, EveryKindFollowsTheBalloonChoiceOfTheMailboxRecord) {
  // The options page edits the choice on the mailboxes' record only; the
  // newsgroup record keeps its default and must not override "never".
  profile.options.notices[ConfigProfile::kNoticeMailboxes].balloon = 0;
  profile.options.notices[ConfigProfile::kNoticeNewsgroups].balloon = 2;
  // The newsgroup record is set to 2, yet the mailboxes record's 0 decides, so the notice goes to
  // the terminal.
  notifier->OnNewMail(mailbox, ConfigProfile::kNoticeNewsgroups, 1);
  EXPECT_TRUE(desktop->shown.empty());
  EXPECT_EQ(terminal, std::vector<std::string>({"Ufficio: 1 nuovo messaggio."}));
}

TEST_F(NotifyNotifier, PerKindSettingsAndTheClickOpensTheMailbox) {
  // Four calls produce nothing: the RSS kind has showWindow off, a count of 0, and kinds 9 and -1,
  // which name no record.
  profile.options.notices[ConfigProfile::kNoticeRss].showWindow = false;
  notifier->OnNewMail(mailbox, ConfigProfile::kNoticeRss, 4);
  notifier->OnNewMail(mailbox, ConfigProfile::kNoticeMailboxes, 0);
  notifier->OnNewMail(mailbox, 9, 4);
  notifier->OnNewMail(mailbox, -1, 4);
  EXPECT_TRUE(desktop->shown.empty());
  EXPECT_TRUE(terminal.empty());

  std::vector<std::string> opened;
  notifier->SetOpenHandler([&](const GString& name) { opened.push_back(name.Buffer()); });
  notifier->OnNewMail(mailbox, ConfigProfile::kNoticeNewsgroups, 1);
  ASSERT_EQ(desktop->shown.size(), 1u);
  // The click hands the mailbox name to the open handler.
  desktop->Event(GNotifyIcon::kBalloonClicked);
  EXPECT_EQ(opened, std::vector<std::string>({"Ufficio"}));
}
