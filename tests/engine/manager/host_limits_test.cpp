// Remembered server limits: a note holds until its expiry and no longer, in this run and
// through the per-user store, and the stored text skips what does not read.
#include "engine/manager/host_limits.h"

#include <gtest/gtest.h>

#include "support/user_store_sandbox.h"

TEST(HostLimits, ANoteHoldsUntilItExpiresInTheRunAndInTheStore) {
  TUserStoreSandbox store;
  const std::int64_t now = 1700000000;
  THostLimits limits;
  limits.SetExpirySeconds(3600);
  limits.Remember("Files.Example.ORG", 2, now);
  limits.Remember("other.test", 0, now);  // at least one connection works
  EXPECT_EQ(limits.Limit("files.example.org", now + 3599), 2);
  EXPECT_EQ(limits.Limit("files.example.org", now + 3600), 0);  // tried with more again
  EXPECT_EQ(limits.Limit("other.test", now), 1);
  EXPECT_EQ(limits.Limit("unknown.test", now), 0);
  limits.Save(now);

  // Another process's note for another host is kept beside this one's.
  THostLimits other;
  other.Remember("third.test", 3, now);
  other.Save(now);

  THostLimits next;
  next.Load(now + 10);
  EXPECT_EQ(next.Limit("files.example.org", now + 10), 2);
  EXPECT_EQ(next.Limit("third.test", now + 10), 3);
  THostLimits late;
  late.Load(now + 3600);
  EXPECT_EQ(late.Limit("files.example.org", now + 3600), 0);
  EXPECT_EQ(late.Current(now + 3600).count("files.example.org"), 0u);
}

TEST(HostLimits, StoredTextSkipsLinesThatDoNotRead) {
  const auto notes = THostLimits::Parse(
      "a.test 2 1800000000\n"
      "b.test zero 1800000000\n"
      "c.test 0 1800000000\n"
      "d.test 3\n"
      "e.test 4 1800000000 extra\n"
      "F.TEST 5 1800000000\n");
  EXPECT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes.at("a.test"), std::make_pair(2, std::int64_t{1800000000}));
  EXPECT_EQ(notes.at("f.test").first, 5);
  EXPECT_EQ(THostLimits::Parse(THostLimits::Format(notes)), notes);
}
