// `orbel register` and `orbel unregister`: the desktop entry that makes Orbel
// the handler of mailto:, news:, nntp: and snews: links, and xdg-mime's
// default choice, run with an argument vector. The tests point
// XDG_DATA_HOME and PATH at their own folders, with a fake xdg-mime that
// records its arguments.
#include "app/Registration.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "OrbelRunHelpers.h"

namespace {

using apptest::OrbelProgram;
using apptest::Outcome;
using apptest::ReadAll;
using apptest::RunProgram;
using apptest::TempFolder;
using apptest::WriteAll;

TEST(DesktopEntry, ExecArgumentsAreQuotedForTheEntry) {
  const struct {
    const char* text;
    const char* quoted;
  } cases[] = {
      {"/usr/bin/orbel", "\"/usr/bin/orbel\""},
      {"/home/me/My Mail/", "\"/home/me/My Mail/\""},
      {"/a\"b", "\"/a\\\\\"b\""},        // \" then the entry's escape of the backslash
      {"/a$HOME`x`", "\"/a\\\\$HOME\\\\`x\\\\`\""},
      {"/a\\b", "\"/a\\\\\\\\b\""},    // a literal backslash takes four
      {"/100%", "\"/100%%\""},
  };
  for (const auto& c : cases) {
    std::string quoted;
    ASSERT_TRUE(registration::QuoteExecArgument(c.text, quoted)) << c.text;
    EXPECT_EQ(quoted, c.quoted) << c.text;
  }
  std::string quoted;
  EXPECT_FALSE(registration::QuoteExecArgument("/a\nExec=rm", quoted));
  EXPECT_FALSE(registration::QuoteExecArgument("/a\tb", quoted));

  std::string line;
  ASSERT_TRUE(registration::RegisteredCommandLine("/opt/orbel", "", line));
  EXPECT_EQ(line, "\"/opt/orbel\" %u");
  ASSERT_TRUE(registration::RegisteredCommandLine("/opt/orbel", "/data/mail/", line));
  EXPECT_EQ(line, "\"/opt/orbel\" --cfg \"/data/mail/\" %u");
  EXPECT_FALSE(registration::RegisteredCommandLine("/opt/orbel", "/data\r/", line));
}

// XDG_DATA_HOME and PATH of this test, for the runs of orbel.
class Registration : public testing::Test {
 protected:
  void SetUp() override {
    SaveAndSet("XDG_DATA_HOME", data_.path().c_str(), savedData_);
    SaveAndSet("PATH", bin_.path().c_str(), savedPath_);
  }
  void TearDown() override {
    Restore("XDG_DATA_HOME", savedData_);
    Restore("PATH", savedPath_);
  }

  // A fake xdg-mime that records each call's arguments, one a line, and
  // exits with status.
  void FakeXdgMime(int status) {
    const std::string script = bin_ / "xdg-mime";
    WriteAll(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + calls_ + "'; done\necho -- >> '" +
                         calls_ + "'\nexit " + std::to_string(status) + "\n");
    ::chmod(script.c_str(), 0700);
  }
  std::string Entry() const { return data_ / "applications/orbel.desktop"; }

  TempFolder data_, bin_, config_, io_;
  std::string calls_ = io_ / "calls";

 private:
  static void SaveAndSet(const char* name, const char* value, std::string*& saved) {
    const char* old = ::getenv(name);
    saved = old != nullptr ? new std::string(old) : nullptr;
    ::setenv(name, value, 1);
  }
  static void Restore(const char* name, std::string*& saved) {
    if (saved != nullptr) {
      ::setenv(name, saved->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
    delete saved;
    saved = nullptr;
  }
  std::string* savedData_ = nullptr;
  std::string* savedPath_ = nullptr;
};

TEST_F(Registration, RegisterWritesTheEntryAndMakesItTheDefault) {
  FakeXdgMime(0);
  Outcome r = RunProgram(OrbelProgram(), {"--cfg", config_.path(), "register"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string entry = ReadAll(Entry());
  EXPECT_NE(entry.find("\nExec=\"" + OrbelProgram() + "\" --cfg \"" + config_.path() + "\" %u\n"), std::string::npos)
      << entry;
  EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/mailto;x-scheme-handler/news;x-scheme-handler/nntp;"
                       "x-scheme-handler/snews;\n"),
            std::string::npos)
      << entry;
  EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_EQ(ReadAll(calls_),
            "default\norbel.desktop\nx-scheme-handler/mailto\n--\n"
            "default\norbel.desktop\nx-scheme-handler/news\nx-scheme-handler/nntp\nx-scheme-handler/snews\n--\n");
  // Registering runs beside a running instance: no configuration file is touched.
  EXPECT_FALSE(std::filesystem::exists(config_ / "Orbel.cfg"));

  r = RunProgram(OrbelProgram(), {"unregister"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(Entry()));
  r = RunProgram(OrbelProgram(), {"unregister"});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Registration, FailuresOfXdgMimeAreToldAndTheEntryStays) {
  FakeXdgMime(3);
  Outcome r = RunProgram(OrbelProgram(), {"register"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Cannot register Orbel as the default mail client.\n\nCheck that you have administrator "
                       "privileges."),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Cannot register Orbel as the default newsgroup client."), std::string::npos)
      << r.err;
  // Without --cfg the entry names no folder.
  EXPECT_NE(ReadAll(Entry()).find("\nExec=\"" + OrbelProgram() + "\" %u\n"), std::string::npos) << ReadAll(Entry());

  std::filesystem::remove(bin_ / "xdg-mime");
  std::filesystem::remove(Entry());
  r = RunProgram(OrbelProgram(), {"register"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("xdg-mime was not found"), std::string::npos) << r.err;
  EXPECT_TRUE(std::filesystem::exists(Entry()));
}

TEST_F(Registration, AnEntryThatCannotBeWrittenIsTold) {
  FakeXdgMime(0);
  // A file where the applications folder should be.
  WriteAll(data_ / "applications", "in the way");
  const Outcome r = RunProgram(OrbelProgram(), {"register"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Cannot register Orbel as mail client."), std::string::npos) << r.err;
  EXPECT_EQ(ReadAll(calls_), "");
}

}  // namespace
