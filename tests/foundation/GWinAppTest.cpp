/*
 * Tests GWinApp across its jobs: Init derives the program folder, base path, profile, log and temp
 * paths from the program path and splits the command line, taking out the first log switch;
 * profile reads come from the ini file with case-insensitive names and caller defaults; logging
 * writes whole lines from several threads, including lines sent through the GLogWrite seam;
 * MakeTempFile creates unique files; and the main loop delivers posted messages until RequestStop.
 * Logging is process-wide state, so the tests that turn it on hold a LogOff guard to turn it off
 * again.
 */
#include "foundation/GWinApp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <atomic>
#include <thread>

#include "foundation/GFile.h"
#include "foundation/GLogSink.h"
#include "platform/File.h"
#include "platform/MessageBox.h"
#include "platform/MessageQueue.h"

namespace {

// mkdtemp fills in the XXXXXX in the local array, and the result is copied into a std::string
// before that array goes out of scope.
std::string MakeTempDir() {
  char pattern[] = "/tmp/orbel-app-XXXXXX";
  return mkdtemp(pattern);
}

// Returns the whole file as bytes, or empty text when the file cannot be opened.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Logging is process-wide: every test leaves it off.
struct LogOff {
  // Runs when the test scope ends, even after an ASSERT returns early, so the next test starts
  // with logging off.
  ~LogOff() { GWinApp::SetLogEnabled(false); }
};

}  // namespace

TEST(GWinApp, InitDerivesPathsAndSplitsArguments) {
  LogOff off;
  // Cases: an extension on the program is dropped from the base, and the profile becomes base plus
  // ".ini"; without an extension the profile is default.ini; a dot in a folder name is not an
  // extension; a bare name gets the folder "./".
  struct Case {
    const char* program;
    const char* folder;
    const char* base;
    const char* profile;
  } cases[] = {
      {"/opt/orbel/Orbel.bin", "/opt/orbel/", "/opt/orbel/Orbel", "/opt/orbel/Orbel.ini"},
      {"/usr/bin/orbel", "/usr/bin/", "/usr/bin/orbel", "/usr/bin/default.ini"},
      {"/home/a.b/orbel", "/home/a.b/", "/home/a.b/orbel", "/home/a.b/default.ini"},
      {"orbel", "./", "orbel", "./default.ini"},
  };
  for (const Case& c : cases) {
    GWinApp app;
    app.Init("Orbel", c.program, "");
    EXPECT_STREQ(app.ProgramFolder(), c.folder) << c.program;
    EXPECT_STREQ(app.BasePath(), c.base) << c.program;
    EXPECT_STREQ(app.ProfilePath(), c.profile) << c.program;
    // LogPath is static, so it shows the paths from the latest Init, checked on each pass.
    EXPECT_STREQ(GWinApp::LogPath(), (std::string(c.base) + ".log").c_str());
    EXPECT_STREQ(app.TempFolder(), (std::string(c.folder) + "Temp/").c_str());
    EXPECT_EQ(app.TempMode(), 1);
    EXPECT_TRUE(app.CurrentFolder().EndsWith("/"));
  }

  GWinApp app;
  // The quoted argument keeps its spaces but loses its quotes, "/LOG" is matched in any case and
  // removed, and the empty "" gives no argument, which leaves four.
  app.Init("Orbel", "/x/orbel", "\"/path with spaces/file.eml\"  /LOG  -cfg \"\" next -log");
  EXPECT_TRUE(GWinApp::IsLogEnabled());
  ASSERT_EQ(app.Arguments().Count(), 4);
  EXPECT_STREQ(app.Arguments().At(0), "/path with spaces/file.eml");
  EXPECT_STREQ(app.Arguments().At(1), "-cfg");
  EXPECT_STREQ(app.Arguments().At(2), "next");
  EXPECT_STREQ(app.Arguments().At(3), "-log");  // only the first switch is taken

  // With the argv form, argv[0] is the program, "-Log" is removed, and an element that holds a
  // space stays one argument.
  const char* argv[] = {"orbel", "check", "-Log", "two words"};
  GWinApp fromArgv;
  fromArgv.Init("Orbel", 4, argv);
  EXPECT_TRUE(GWinApp::IsLogEnabled());
  ASSERT_EQ(fromArgv.Arguments().Count(), 2);
  EXPECT_STREQ(fromArgv.Arguments().At(1), "two words");
}

TEST(GWinApp, ProfileValuesAndDefaults) {
  std::string dir = MakeTempDir();
  std::string ini = dir + "/default.ini";
  // The text mixes CRLF and LF endings, pads one value with spaces, quotes another and ends with a
  // 2000-character value.
  std::ofstream(ini) << "[Provider.Home]\r\nCAFile = /etc/ca.pem \r\nAccept=2\r\n[general]\nname=\"quoted\"\nflag=1\n"
                        "long=" << std::string(2000, 'x') << "\n";
  GWinApp app;
  app.Init("Orbel", (dir + "/orbel").c_str(), "");
  ASSERT_STREQ(app.ProfilePath(), ini.c_str());
  EXPECT_STREQ(app.GetProfileString("provider.home", "cafile", "none"), "/etc/ca.pem");
  EXPECT_STREQ(app.GetProfileString("General", "Name", ""), "quoted");
  EXPECT_STREQ(app.GetProfileString("General", "missing", "dflt"), "dflt");
  EXPECT_STREQ(app.GetProfileString("Nowhere", "name", "dflt"), "dflt");
  // The 2000-character value comes back cut to 1023 characters.
  EXPECT_EQ(app.GetProfileString("General", "long", "").Length(), 1023);
  EXPECT_EQ(app.GetProfileInt("Provider.Home", "Accept", 7), 2u);
  EXPECT_EQ(app.GetProfileInt("General", "missing", 7), 7u);
  // Accept=2 reads as false although it is nonzero, so the default true is not used here.
  EXPECT_FALSE(app.GetProfileBool("Provider.Home", "Accept", true));  // 2 is not true
  EXPECT_TRUE(app.GetProfileBool("General", "flag", false));
  EXPECT_TRUE(app.GetProfileBool("General", "missing", true));

  // The sub folder does not exist, so there is no profile and every read falls back to its
  // default.
  GWinApp missing;
  missing.Init("Orbel", (dir + "/sub/orbel").c_str(), "");
  EXPECT_STREQ(missing.GetProfileString("General", "name", "dflt"), "dflt");
  EXPECT_EQ(missing.GetProfileInt("General", "flag", 5), 5u);

  // A cached entry is found again with a different case for its section and key, and no ini line
  // is needed.
  app.CacheProfileSection("Cached", "Key", "value");
  EXPECT_STREQ(app.GetProfileString("CACHED", "key", ""), "value");
  std::remove(ini.c_str());
  rmdir(dir.c_str());
}

TEST(GWinApp, LogWritesWholeLinesFromManyThreads) {
  LogOff off;
  std::string dir = MakeTempDir();
  GWinApp app;
  // "/log" turns logging on, and the file is the base path plus ".log", here dir/orbel.log.
  app.Init("Orbel", (dir + "/orbel").c_str(), "/log");
  ASSERT_TRUE(GWinApp::IsLogEnabled());
  ASSERT_TRUE(GLogEnabled());  // the seam now leads to the log file

  const int kLines = 200;
  // The lambda needs no capture because kLines is a constant.
  auto writer = [](char tag) {
    for (int i = 0; i < kLines; ++i) GWinApp::Log(std::string(50, tag).c_str());
  };
  std::thread a(writer, 'a'), b(writer, 'b');
  a.join();
  b.join();
  // Sent after both joins, so it must be the last line in the file.
  GLogWrite("POP3: [TX]: STAT");

  std::string text = ReadAll(dir + "/orbel.log");
  std::istringstream lines(text);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ASSERT_FALSE(line.empty());
    // Each line ends in CR before the LF that getline strips. The body follows the first " - "
    // after the timestamp.
    EXPECT_EQ(line.back(), '\r');
    line.pop_back();
    size_t dash = line.find(" - ");
    ASSERT_NE(dash, std::string::npos) << line;
    std::string body = line.substr(dash + 3);
    // The first 400 lines are whole runs of 'a' or 'b' in any order. A torn line would mix the
    // two.
    if (count < 2 * kLines)
      EXPECT_TRUE(body == std::string(50, 'a') || body == std::string(50, 'b')) << line;
    else
      EXPECT_EQ(body, "POP3: [TX]: STAT");
    ++count;
  }
  EXPECT_EQ(count, 2 * kLines + 1);

  // After this, the seam reports off and Log adds nothing to the file.
  GWinApp::SetLogEnabled(false);
  EXPECT_FALSE(GLogEnabled());
  GWinApp::Log("not written");
  EXPECT_EQ(ReadAll(dir + "/orbel.log").find("not written"), std::string::npos);
  std::remove((dir + "/orbel.log").c_str());
  rmdir(dir.c_str());
}

TEST(GWinApp, LogLineFormat) {
  platform::SystemTime t;
  t.year = 2026, t.month = 3, t.day = 4, t.hour = 5, t.minute = 6, t.second = 7, t.milliseconds = 8;
  // Milliseconds are padded to three digits (8 gives ".008"), and the time fields to two
  // ("05:06:07").
  GString line = GWinApp::FormatLogLine(t, "text");
  // Date and time follow the locale; the tail is fixed.
  EXPECT_TRUE(line.EndsWith(".008 - text")) << line.Buffer();
  EXPECT_GE(line.Find("05:06:07"), 0) << line.Buffer();
}

namespace {
std::string lastBox;
// Stands in for the message box so no dialog appears, and records "caption|text" for the check
// below.
platform::MessageBoxResult CaptureBox(const char* text, const char* caption, platform::MessageBoxIcon,
                                      platform::MessageBoxButtons) {
  lastBox = std::string(caption) + "|" + text;
  return platform::MessageBoxResult::Ok;
}
}  // namespace

TEST(GWinApp, MakeTempFileCreatesUniqueFilesWithExtension) {
  std::string dir = MakeTempDir();
  GWinApp app;
  app.Init("Orbel", (dir + "/orbel").c_str(), "");
  // The extension is taken from the name without its "?x=1" query, so it is ".pdf". With nullptr
  // there is no extension. Two calls with the same name give different files.
  GString a = app.MakeTempFile("attachment.pdf?x=1");
  GString b = app.MakeTempFile("attachment.pdf");
  GString c = app.MakeTempFile(nullptr);
  ASSERT_FALSE(a.IsEmpty());
  EXPECT_TRUE(a.StartsWith((dir + "/Temp/zez").c_str())) << a.Buffer();
  EXPECT_TRUE(a.EndsWith(".pdf"));
  EXPECT_TRUE(b.EndsWith(".pdf"));
  EXPECT_STRNE(a, b);
  EXPECT_EQ(GFile::Extension(c).Length(), 0);
  for (const GString* p : {&a, &b, &c}) {
    EXPECT_TRUE(platform::FileExists(*p));
    platform::DeleteFile(*p);
  }
  std::vector<std::string> left;
  platform::ListFolder((dir + "/Temp").c_str(), left);
  // Only the three returned files existed, so no file without an extension was left in Temp.
  EXPECT_TRUE(left.empty());  // no leftovers without extension

  // A folder that cannot be created: the message names it and the call fails.
  auto previous = platform::SetMessageBoxHandler(&CaptureBox);
  // The folder path runs through a plain file created next, so the Temp folder cannot be made.
  app.SetTempFolder((dir + "/file-in-the-way/Temp/").c_str());
  std::ofstream(dir + "/file-in-the-way") << "x";
  EXPECT_TRUE(app.MakeTempFile("a.txt").IsEmpty());
  platform::SetMessageBoxHandler(previous);
  // rfind at position 0 tests for a prefix. The system error text after "Error: " varies.
  EXPECT_EQ(lastBox.rfind("Orbel|Error creating TEMP folder.\n\nPath: " + dir + "/file-in-the-way/Temp/\n\nError: ", 0),
            0u)
      << lastBox;
  std::remove((dir + "/file-in-the-way").c_str());
  // Removes the Temp folder that the earlier calls created.
  rmdir((dir + "/Temp").c_str());
  rmdir(dir.c_str());
}

namespace {

class CountingApp : public GWinApp {
 public:
  std::atomic<int> seen{0};
  // Counts only kUserMessage + 1. The counter is atomic because the loop thread writes it and the
  // test thread reads it.
  void OnMessage(uint32_t message, uintptr_t, intptr_t) override {
    if (message == platform::kUserMessage + 1) ++seen;
  }
};

}  // namespace

TEST(GWinApp, MainLoopRunsUntilRequestStop) {
  CountingApp app;
  std::atomic<platform::ThreadId> loopThread{0};
  std::thread main([&] {
    app.Init("Orbel", "/x/orbel", "");
    // The queue must exist before the first post and before the id is published.
    platform::CreateThreadQueue();
    // Queued before the loop starts: still delivered, in order, before the quit.
    platform::PostThreadMessage(platform::CurrentThreadId(), platform::kUserMessage + 1, 0, 0);
    // Published only once the queue exists, so the post below cannot find none.
    loopThread = platform::CurrentThreadId();
    app.Start();
  });
  while (loopThread == 0) std::this_thread::yield();
  EXPECT_TRUE(platform::PostThreadMessage(loopThread, platform::kUserMessage + 1, 0, 0));
  // Called from the test thread, and join waits for Start to return.
  app.RequestStop();
  main.join();
  // Both messages arrive before the loop stops, and it ends with exit code 0.
  EXPECT_EQ(app.seen.load(), 2);
  EXPECT_FALSE(app.IsRunning());
  EXPECT_EQ(app.ExitCode(), 0);
}
