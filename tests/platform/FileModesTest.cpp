// Everything the program creates is its owner's only from the first system
// call: files 0600, folders 0700. The umask is set to 0 while each case runs,
// so that a permissive mode asked of the system shows instead of being
// narrowed by the umask.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "config/ConfigProfile.h"
#include "foundation/GFile.h"
#include "foundation/GReplacingFile.h"
#include "foundation/GWinApp.h"
#include "platform/File.h"

namespace {

class PermissiveUmask {
 public:
  PermissiveUmask() : previous_(::umask(0)) {}
  ~PermissiveUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

class FileModesTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = "/tmp/orbel-modes-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern + "/";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The permission bits of path; -1 when it is not there.
  static int Mode(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
  }

  // A world-readable file made by someone else, as a source to copy or move.
  std::string ReadableFile(const std::string& name) const {
    const std::string path = dir_ + name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
    return path;
  }

  std::string dir_;
};

TEST_F(FileModesTest, PlatformCallsCreateOwnerOnly) {
  struct Case {
    const char* what;
    std::function<bool(const std::string&)> create;  // creates the path given
    int mode;
  };
  const Case cases[] = {
      {"open or create (mode 2)",
       [](const std::string& p) {
         int fd = platform::OpenFile(p.c_str(), 2);
         platform::CloseFile(fd);
         return fd != platform::kInvalidFile;
       },
       0600},
      {"create or truncate (mode 3)",
       [](const std::string& p) {
         GFile f;
         return f.Create(p.c_str());
       },
       0600},
      {"create new only (mode 4)",
       [](const std::string& p) {
         GFile f;
         return f.Open(p.c_str(), 4);
       },
       0600},
      {"folder", [](const std::string& p) { return platform::CreateDirectory(p.c_str()); }, 0700},
      {"copy of a 0644 file",
       [this](const std::string& p) { return platform::CopyFile(ReadableFile("copy-source").c_str(), p.c_str(), false); },
       0600},
  };
  for (const Case& c : cases) {
    const std::string path = dir_ + "made";
    {
      PermissiveUmask umask0;
      ASSERT_TRUE(c.create(path)) << c.what;
    }
    EXPECT_EQ(Mode(path), c.mode) << c.what << ": " << std::oct << Mode(path);
    std::filesystem::remove_all(path);
  }
}

TEST_F(FileModesTest, WritersAboveThePlatformCreateOwnerOnly) {
  PermissiveUmask umask0;

  // The replacing writer: its temporary file, and so the file it becomes.
  const std::string list = dir_ + "Orbel.Acme.ngl";
  GReplacingFile writer(list.c_str());
  ASSERT_TRUE(writer.Begin());
  EXPECT_EQ(Mode(list + ".tmp"), 0600);
  ASSERT_TRUE(writer.File().WriteString("x"));
  ASSERT_TRUE(writer.Commit());
  EXPECT_EQ(Mode(list), 0600);

  // The configuration, written through its backup.
  ConfigProfile profile(dir_.c_str());
  profile.options.startPassword = "secret";
  GString error;
  ASSERT_TRUE(profile.Save((dir_ + "Orbel.cfg").c_str(), error)) << error.Buffer();
  EXPECT_EQ(Mode(dir_ + "Orbel.cfg"), 0600);

  // The log file and the temporary folder with its files.
  GWinApp app;
  app.Init("Orbel", (dir_ + "orbel").c_str(), "/log");
  GWinApp::SetLogPath((dir_ + "Orbel.log").c_str());
  GWinApp::Log("a line");
  GWinApp::SetLogEnabled(false);
  EXPECT_EQ(Mode(dir_ + "Orbel.log"), 0600);
  app.SetTempFolder((dir_ + "Orbel.Temp/").c_str());
  const GString temp = app.MakeTempFile("attachment.pdf");
  ASSERT_FALSE(temp.IsEmpty());
  EXPECT_EQ(Mode(dir_ + "Orbel.Temp"), 0700);
  EXPECT_EQ(Mode(temp.Buffer()), 0600);

  // A move across file systems copies: the copy is private too.
  struct stat here, shm;
  if (::stat(dir_.c_str(), &here) == 0 && ::stat("/dev/shm", &shm) == 0 && here.st_dev != shm.st_dev &&
      ::access("/dev/shm", W_OK) == 0) {
    const std::string target = "/dev/shm/orbel-modes-moved-" + std::to_string(::getpid());
    ASSERT_TRUE(platform::MoveFile(ReadableFile("move-source").c_str(), target.c_str(), true));
    EXPECT_EQ(Mode(target), 0600);
    std::remove(target.c_str());
  }
}

}  // namespace
