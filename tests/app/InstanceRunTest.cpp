// The orbel application as users run it: one instance per configuration
// folder, found by a second start that hands its arguments over, one-shot jobs
// handed to it or refused while it runs, and a clean stop on SIGTERM or
// SIGINT that saves the configuration.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "InstanceRunHelpers.h"
#include "app/JobLock.h"
#include "app/SingleInstance.h"
#include "config/ConfigProfile.h"
#include "config/ConfigProvider.h"

namespace {

using apptest::BackgroundOrbel;
using apptest::OrbelProgram;
using apptest::Outcome;
using apptest::ReadAll;
using apptest::RunProgram;
using apptest::TempFolder;
using apptest::WriteAll;

template <typename Edit>
void WriteConfiguration(const std::string& folder, Edit edit) {
  ConfigProfile profile(folder.c_str());
  edit(profile);
  GString error;
  ASSERT_TRUE(profile.Save((folder + "Orbel.cfg").c_str(), error)) << error.Buffer();
}

// Loads the folder's configuration as the next run would.
bool LoadsWith(const std::string& folder, std::initializer_list<const char*> providers, const char* absent = nullptr) {
  // Like WriteConfiguration, this needs a folder ending in a slash. It returns false when the file
  // does not load or a named provider is missing.
  ConfigProfile profile(folder.c_str());
  if (!profile.Load((folder + "Orbel.cfg").c_str())) return false;
  for (const char* name : providers) {
    if (profile.FindProvider(name) == nullptr) return false;
  }
  // With no absent name given, only the listed providers are checked. Otherwise that provider must
  // also be missing from the loaded file.
  return absent == nullptr || profile.FindProvider(absent) == nullptr;
}

// Each test gets a fresh configuration folder and one background instance. The BackgroundOrbel
// destructor kills a run that is still alive, so a failed assert does not leave a process behind.
class InstanceRun : public testing::Test {
 protected:
  // Runs a one-shot second start on the same folder. "--cfg folder" goes in front of the caller's
  // words, so an empty list gives a command line of only the folder option.
  Outcome Orbel(std::vector<std::string> args) {
    args.insert(args.begin(), {"--cfg", folder_.path()});
    return RunProgram(OrbelProgram(), args);
  }
  // "--log" makes the instance write Orbel.log, which Log() reads, and "--no-window" keeps it
  // headless. The result is true only once its stdout shows the running line within a minute. The
  // input is fed to its standard input, which the password test needs.
  bool StartInstance(const std::string& input = "") {
    return instance_.Start({"--log", "--no-window", "--cfg", folder_.path()}, input) && instance_.WaitUntilRunning();
  }
  std::string Log() const { return ReadAll(folder_ / "Orbel.log"); }

  TempFolder folder_;
  BackgroundOrbel instance_;
};

TEST_F(InstanceRun, ASecondStartHandsItsArgumentsOverAndEnds) {
  // On failure, print what the instance wrote so far to stdout and stderr.
  ASSERT_TRUE(StartInstance()) << instance_.out << instance_.err;
  Outcome r = Orbel({"mailto:x@example.org?subject=Hello%20there"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Handled before the second start was told so.
  EXPECT_NE(Log().find(" - Command: new message to x@example.org, subject=Hello there (no window in this run)\r\n"),
            std::string::npos)
      << Log();
  // Both words go over in one start. The unsupported URL is only logged, and the start still ends
  // with status 0.
  r = Orbel({"news:comp.lang.c", "ftp://example.org/x"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(Log().find(" - Command: open newsgroup or article news:comp.lang.c"), std::string::npos) << Log();
  EXPECT_NE(Log().find(" - URL not supported: ftp://example.org/x\r\n"), std::string::npos) << Log();
  // Nothing to hand over: the instance is asked to show itself.
  r = Orbel({});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(Log().find(" - Command: show the main window"), std::string::npos) << Log();

  // A clean stop must exit with status 0. Wait gives -1 when the run did not exit normally within
  // a minute.
  instance_.Signal(SIGTERM);
  EXPECT_EQ(instance_.Wait(), 0) << instance_.err;
}

TEST_F(InstanceRun, OneShotJobsAreHandedOverOrRefusedAndNeverRunBesideIt) {
  // The provider "Kept" is saved before the start, so the check after the stop can tell that the
  // instance's own save kept it.
  WriteConfiguration(folder_.path(), [](ConfigProfile& p) {
    auto* provider = new ConfigProvider();
    provider->name = "Kept";
    // AddProvider answers with an error text, and an empty one means it was accepted.
    ASSERT_EQ(std::string(p.AddProvider(provider).Buffer()), "");
  });
  ASSERT_TRUE(StartInstance()) << instance_.out << instance_.err;
  // The refusal must name the folder and the pid of the run that holds it, built here from the
  // live instance.
  const std::string refused = "Orbel is running on the configuration folder " + folder_.path() + " (pid " +
                              std::to_string(instance_.Pid()) + ")";
  // Reading contacts, adding a provider and a check with "--json" are all refused with status 1. A
  // plain "check" below is handed over instead.
  for (const std::vector<std::string>& job :
       {std::vector<std::string>{"contact", "list"}, {"provider", "add", "New", "--pop3-host", "127.0.0.1"},
        {"--json", "check"}}) {
    const Outcome r = Orbel(job);
    EXPECT_EQ(r.status, 1) << job[0] << "\n" << r.err;
    EXPECT_NE(r.err.find(refused), std::string::npos) << job[0] << "\n" << r.err;
  }
  // A check is the instance's to run: the job waits for its outcome.
  Outcome r = Orbel({"check"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(Log().find(" - Command: check\r\n"), std::string::npos) << Log();
  // An unknown option ends with status 2, which keeps it apart from the status 1 of a refusal.
  r = Orbel({"check", "--bogus"});
  EXPECT_EQ(r.status, 2) << r.err;

  instance_.Signal(SIGTERM);
  // This is an ASSERT because the loads below only mean something after the instance has saved and
  // ended.
  ASSERT_EQ(instance_.Wait(), 0) << instance_.err;
  // The instance's save kept what was there and nothing was added beside it.
  EXPECT_TRUE(LoadsWith(folder_.path(), {"Kept"}, "New"));
  // With the instance gone the job runs, and its change stays.
  r = Orbel({"provider", "add", "New", "--pop3-host", "127.0.0.1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(LoadsWith(folder_.path(), {"Kept", "New"}));
}

// Each signal gets its own fresh parent folder and its own BackgroundOrbel, so the two runs share
// nothing.
TEST_F(InstanceRun, StopSignalsEndTheRunCleanlyWithTheConfigurationSaved) {
  for (int signal : {SIGTERM, SIGINT}) {
    TempFolder parent;
    const std::string folder = parent / "config/";  // not there yet: orbel makes it
    BackgroundOrbel run;
    ASSERT_TRUE(run.Start({"--no-window", "--cfg", folder}) && run.WaitUntilRunning()) << run.out << run.err;
    // While the instance runs, the file is not there yet: only the stop writes it.
    EXPECT_FALSE(std::filesystem::exists(folder + "Orbel.cfg"));
    run.Signal(signal);
    EXPECT_EQ(run.Wait(), 0) << signal << "\n" << run.err;
    // A first run: the configuration exists now because the stop saved it.
    EXPECT_TRUE(std::filesystem::is_regular_file(folder + "Orbel.cfg")) << signal;
    EXPECT_TRUE(LoadsWith(folder, {})) << signal;
    // No backup file and no socket file may remain after a clean stop.
    EXPECT_FALSE(std::filesystem::exists(folder + "Orbel.cfg.backup")) << signal;
    EXPECT_FALSE(std::filesystem::exists(folder + instance::kSocketName)) << signal;
    struct stat st;
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // Orbel must create the folder with permissions for its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The job lock can be taken after the stop, so the instance let it go.
    JobLock lock;
    EXPECT_TRUE(lock.Acquire(folder.c_str())) << signal;
  }
}

TEST_F(InstanceRun, ALeftOverSocketDoesNotStopANewStart) {
  const std::string path = folder_ / instance::kSocketName;
  // Binding creates the socket file, and closing without listen leaves a file that nobody answers
  // on.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  // The copy stops one byte short and the address was zero-filled, so sun_path always keeps a
  // terminating zero.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);  // the file stays, nobody listens: as a killed run leaves it

  ASSERT_TRUE(StartInstance()) << instance_.out << instance_.err;
  // The hand-over reaching the new instance shows it took the socket over despite the stale file.
  const Outcome r = Orbel({"mailto:y@example.org"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(Log().find("Command: new message to y@example.org"), std::string::npos) << Log();
  instance_.Signal(SIGTERM);
  EXPECT_EQ(instance_.Wait(), 0) << instance_.err;
}

TEST_F(InstanceRun, AnotherFolderRunsItsOwnInstance) {
  ASSERT_TRUE(StartInstance()) << instance_.out << instance_.err;
  // A separate folder means a separate instance, so both run at the same time with different pids.
  TempFolder other;
  BackgroundOrbel second;
  ASSERT_TRUE(second.Start({"--no-window", "--cfg", other.path()}) && second.WaitUntilRunning()) << second.err;
  EXPECT_NE(second.Pid(), instance_.Pid());
  second.Signal(SIGTERM);
  EXPECT_EQ(second.Wait(), 0) << second.err;
  instance_.Signal(SIGTERM);
  EXPECT_EQ(instance_.Wait(), 0) << instance_.err;
}

TEST_F(InstanceRun, AStartWhileAnotherIsStartingIsRefused) {
  StartupLock starting;
  // Holding the startup lock on the folder makes the next start see another one still starting.
  ASSERT_TRUE(starting.Acquire(folder_.path().c_str(), 0));
  const Outcome r = Orbel({"--no-window", "mailto:x@example.org"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Orbel: The program is already starting.\n");
  // A start refused this way writes no configuration.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "Orbel.cfg"));
}

TEST_F(InstanceRun, AnInstanceThatDoesNotAnswerFailsTheHandOver) {
  // Something listens on the socket but answers as no instance does.
  const std::string path = folder_ / instance::kSocketName;
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The listener allows a backlog of 4 pending connections.
  ASSERT_EQ(::listen(listener, 4), 0);
  // The thread accepts one connection and sends one frame. It then blocks in recv until the start
  // closes its side, so join only returns after the start has given up.
  std::thread impostor([listener] {
    const int fd = ::accept(listener, nullptr, nullptr);
    // The explicit length 8 keeps the zero bytes of the payload inside the std::string.
    const std::string wrong = instance::EncodeFrame('I', std::string("\x01\x02\x03\x05\x00\x00\x00\x01", 8));
    ::send(fd, wrong.data(), wrong.size(), MSG_NOSIGNAL);
    char byte;
    ::recv(fd, &byte, 1, 0);  // until the caller gives up
    ::close(fd);
  });
  // This must come before join, since the thread ends only when this start closes the connection.
  const Outcome r = Orbel({"mailto:x@example.org"});
  impostor.join();
  ::close(listener);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Orbel: Error sending command to the other running instance of the program.\n");
}

TEST_F(InstanceRun, ADamagedConfigurationEndsTheRun) {
  WriteAll(folder_ / "Orbel.cfg", "damaged");
  const Outcome r = Orbel({"--no-window"});
  EXPECT_EQ(r.status, 1);
  // Both lines are expected, in this order, as the whole stderr.
  EXPECT_EQ(r.err,
            "Orbel: Configuration: phase 1. Error: Unknown error\n"
            "Orbel: Configuration file is not valid. Delete it and open the program again.\n");
  // A damaged file is left as it was, not overwritten or replaced.
  EXPECT_EQ(ReadAll(folder_ / "Orbel.cfg"), "damaged");
  EXPECT_FALSE(std::filesystem::exists(folder_ / instance::kSocketName));
}

TEST_F(InstanceRun, TheStartupPasswordIsAskedUntilRightAndNeverShown) {
  WriteConfiguration(folder_.path(), [](ConfigProfile& p) {
    p.options.askPasswordAtStart = true;
    p.options.startPassword = "sesame";
  });
  {
    // Input ends after a wrong password: the run ends.
    const Outcome r = RunProgram(OrbelProgram(), {"--log", "--no-window", "--cfg", folder_.path()}, "guess\n");
    // A wrong password and then end of input end the run with status 1, with nothing on stdout.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Orbel: Wrong password.\n");
    EXPECT_EQ(r.out, "");
  }
  // Two wrong lines come before the right one, so the instance runs only after the third line.
  ASSERT_TRUE(StartInstance("guess\nsesam\nsesame\n")) << instance_.out << instance_.err;
  instance_.Signal(SIGTERM);
  EXPECT_EQ(instance_.Wait(), 0) << instance_.err;
  // There is one message per wrong guess, so two.
  EXPECT_EQ(instance_.err, "Orbel: Wrong password.\nOrbel: Wrong password.\n");
  // Searching for "sesam" also matches "sesame", so this checks that neither the wrong nor the
  // right password shows in stdout or the log.
  for (const std::string& text : {instance_.out, Log()}) {
    EXPECT_EQ(text.find("sesam"), std::string::npos) << text;
    EXPECT_EQ(text.find("guess"), std::string::npos) << text;
  }
  // Asked again at the next start; the saved configuration kept it.
  const Outcome r = RunProgram(OrbelProgram(), {"--no-window", "--cfg", folder_.path()}, "");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
