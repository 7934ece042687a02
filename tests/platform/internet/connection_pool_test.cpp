// The pool of idle connections: how many multis it keeps per key and in all, which go first,
// how long one may stay idle, and what it never hands out. The pool's clock is the test's.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/internet/internal/connection_pool.h"

namespace {

// A clock that moves only when the test moves it.
struct TTestClock {
  TConnectionPool::TClock::time_point Now;
  void Advance(long long AMs) { Now += std::chrono::milliseconds(AMs); }
};

class ConnectionPoolTest : public ::testing::Test {
 protected:
  TTestClock Clock;
  TConnectionPool Pool{[this] { return Clock.Now; }};

  // Borrows n fresh multis under AKey and returns them in order (the last is the newest).
  std::vector<CURLM*> Fill(const std::string& AKey, std::size_t n) {
    std::vector<CURLM*> made;
    for (std::size_t i = 0; i < n; ++i) made.push_back(Pool.Borrow(AKey));
    for (CURLM* multi : made) Pool.Return(AKey, multi);
    return made;
  }
};

TEST(ConnectionPool, KeepsTheNewestSixPerKeyAndTwentyFourInAll) {
  struct TCase {
    const char* Name;
    std::vector<std::pair<std::string, std::size_t>> Returns;  // key and how many, in order
    std::size_t Total;
    std::vector<std::pair<std::string, std::size_t>> PerKey;
  };
  const TCase cases[] = {
      {"below the limits", {{"a", 2}, {"b", 3}}, 5, {{"a", 2}, {"b", 3}}},
      {"one key beyond its limit", {{"a", 9}}, 6, {{"a", 6}}},
      {"a full key leaves the others alone",
       {{"a", 1}, {"b", 6}, {"b", 2}},
       7,
       {{"a", 1}, {"b", 6}}},
      {"beyond the total the oldest go, whatever their key",
       {{"a", 2}, {"b", 6}, {"c", 6}, {"d", 6}, {"e", 6}},
       24,
       {{"a", 0}, {"b", 6}, {"e", 6}}},
  };
  for (const TCase& c : cases) {
    TConnectionPool pool;
    for (const auto& [key, n] : c.Returns) {
      std::vector<CURLM*> made;
      for (std::size_t i = 0; i < n; ++i) made.push_back(pool.Borrow(key));
      for (CURLM* multi : made) pool.Return(key, multi);
    }
    EXPECT_EQ(pool.IdleCount(), c.Total) << c.Name;
    for (const auto& [key, n] : c.PerKey) EXPECT_EQ(pool.IdleCount(key), n) << c.Name << " " << key;
  }
}

TEST_F(ConnectionPoolTest, LendsTheNewestOfItsOwnKeyOnly) {
  const std::vector<CURLM*> made = Fill("a", TConnectionPool::MaxIdlePerKey + 1);
  // The first returned went when the key was full; the rest come back newest first.
  for (std::size_t i = made.size() - 1; i >= 1; --i) EXPECT_EQ(Pool.Borrow("a"), made[i]);
  Pool.Return("a", made.back());
  CURLM* other = Pool.Borrow("b");
  EXPECT_NE(other, made.back());
  EXPECT_EQ(Pool.IdleCount("a"), 1u);
  Pool.Return("b", other);
  for (std::size_t i = 1; i + 1 < made.size(); ++i) Pool.Return("a", made[i]);
}

TEST_F(ConnectionPoolTest, ClosesWhatIdledSixtySecondsAtTheNextBorrowOrReturn) {
  CURLM* first = Fill("a", 1)[0];
  Clock.Advance(30000);
  Fill("b", 1);

  // Just inside the limit a multi is still lent, and idles anew once returned.
  Clock.Advance(29999);
  EXPECT_EQ(Pool.Borrow("a"), first);
  Pool.Return("a", first);

  // At the limit the next borrow closes it, whatever key it asks for ...
  Clock.Advance(30001);
  EXPECT_EQ(Pool.IdleCount("b"), 1u);
  CURLM* c = Pool.Borrow("c");
  EXPECT_EQ(Pool.IdleCount("b"), 0u);
  EXPECT_EQ(Pool.IdleCount("a"), 1u);

  // ... and so does the next return.
  Clock.Advance(30000);
  Pool.Return("c", c);
  EXPECT_EQ(Pool.IdleCount("a"), 0u);
  EXPECT_EQ(Pool.IdleCount(), 1u);
}

TEST_F(ConnectionPoolTest, KeepsNoNullMulti) {
  Pool.Return("a", nullptr);
  EXPECT_EQ(Pool.IdleCount(), 0u);
  CURLM* multi = Pool.Borrow("a");
  EXPECT_NE(multi, nullptr);
  Pool.Return("a", multi);
}

}  // namespace
