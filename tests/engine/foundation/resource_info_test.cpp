#include "engine/foundation/resource_info.h"

#include <gtest/gtest.h>

TEST(ResourceInfo, StartsEmptyAndDatedNow) {
  const TDateTime before = Now();
  TclResourceInfo info;
  const TDateTime after = Now();
  EXPECT_EQ(info.Size(), 0);
  EXPECT_EQ(info.Name(), "");
  EXPECT_EQ(info.ContentType(), "");
  EXPECT_EQ(info.ContentDisposition(), "");
  EXPECT_EQ(info.StatusCode(), 0);
  EXPECT_FALSE(info.AllowsRandomAccess());
  EXPECT_FALSE(info.Compressed());
  EXPECT_GE(info.Date(), before);
  EXPECT_LE(info.Date(), after);
}

TEST(ResourceInfo, RandomAccessNeedsAKnownSize) {
  struct Case {
    std::int64_t size;
    bool flag, expected;
  };
  const Case cases[] = {
      {0, true, false},  {-1, true, false},           {1, true, true},
      {1, false, false}, {5'000'000'000, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    TclResourceInfo info;
    info.SetSize(c.size);
    info.SetAllowsRandomAccess(c.flag);
    EXPECT_EQ(info.AllowsRandomAccess(), c.expected);
  }
}

TEST(ResourceInfo, AssignCopiesOrResets) {
  TclResourceInfo source;
  source.SetSize(1234);
  source.SetName("/a/f.zip");
  source.SetDate(45000.5);
  source.SetContentType("application/zip");
  source.SetStatusCode(206);
  source.SetAllowsRandomAccess(true);
  source.SetContentDisposition("attachment; filename=f.zip");
  source.SetCompressed(true);

  TclResourceInfo copy;
  copy.Assign(&source);
  EXPECT_EQ(copy.Size(), 1234);
  EXPECT_EQ(copy.Name(), "/a/f.zip");
  EXPECT_EQ(copy.Date(), 45000.5);
  EXPECT_EQ(copy.ContentType(), "application/zip");
  EXPECT_EQ(copy.StatusCode(), 206);
  EXPECT_TRUE(copy.AllowsRandomAccess());
  EXPECT_EQ(copy.ContentDisposition(), "attachment; filename=f.zip");
  EXPECT_TRUE(copy.Compressed());

  // The flag is copied through the computed property: gone for a source of size 0, and it
  // stays gone once the copy gets a size.
  source.SetSize(0);
  copy.Assign(&source);
  copy.SetSize(10);
  EXPECT_FALSE(copy.AllowsRandomAccess());

  copy.Assign(nullptr);
  EXPECT_EQ(copy.Size(), 0);
  EXPECT_EQ(copy.Name(), "");
  EXPECT_EQ(copy.Date(), 0.0);
  EXPECT_EQ(copy.ContentType(), "");
  EXPECT_EQ(copy.StatusCode(), 0);
  EXPECT_EQ(copy.ContentDisposition(), "");
  EXPECT_FALSE(copy.Compressed());
}
