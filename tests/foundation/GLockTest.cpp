#include "foundation/GLock.h"

#include <gtest/gtest.h>

TEST(GLock, ExclusiveIsReentrantForItsOwner) {
  GLock lock;
  ASSERT_TRUE(lock.Lock(0));
  ASSERT_TRUE(lock.Lock(0));
  ASSERT_TRUE(lock.LockShared(0));
  EXPECT_EQ(lock.ExclusiveCount(), 2);
  EXPECT_EQ(lock.SharedCount(), 1);
  lock.UnlockShared();
  lock.Unlock();
  lock.Unlock();
  EXPECT_EQ(lock.ExclusiveCount(), 0);
  EXPECT_EQ(lock.Owner(), 0u);
}
