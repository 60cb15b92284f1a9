/*
 * Checks that a JobLock on a folder excludes a second holder in the same process and in a forked
 * child, and can be taken again after Release.
 */
#include "app/JobLock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

TEST(JobLock, SecondHolderIsRefusedUntilTheFirstReleases) {
  char pattern[] = "/tmp/orbel-joblock-XXXXXX";
  std::string folder = std::string(mkdtemp(pattern)) + "/";
  JobLock first, second;
  ASSERT_TRUE(first.Acquire(folder.c_str()));
  EXPECT_FALSE(second.Acquire(folder.c_str()));

  // Another process is refused too.
  pid_t child = fork();
  if (child == 0) {
    JobLock other;
    // The child exits 0 when it was refused, which the parent expects.
    _exit(other.Acquire(folder.c_str()) ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  first.Release();
  EXPECT_TRUE(second.Acquire(folder.c_str()));
  second.Release();
  // The lock file named by JobLock::kFileName is removed so that rmdir can delete the folder.
  std::remove((folder + JobLock::kFileName).c_str());
  rmdir(folder.c_str());
}
