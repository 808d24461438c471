#include "hash/derive.h"
#include "morvex.h"
#include "published_vectors.h"
#include "reference_hash.h"
#include "support/cancellation.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using support::from_hex;
using support::MallocPtr;
using support::text_of;

// Returns the hash string, or "<null>" when the core refuses.
std::string hash(const std::string &password, int32_t cost, const char *salt) {
  const MallocPtr<char> result(hash_password(password.c_str(), cost, salt));
  return result ? std::string(result.get()) : "<null>";
}

std::string derive(const std::string &password, int32_t cost,
                   const char *salt) {
  const MallocPtr<char> result(
      morvex::detail::derive_hash(password.c_str(), cost, salt));
  return std::string(result.get());
}

std::string oracle(const std::string &password, int32_t cost,
                   const std::string &salt) {
  return reference::derive_hash(password, cost, salt);
}

std::string salt_of(const std::string &hash_string) {
  char salt[256];
  EXPECT_EQ(extract_salt(hash_string.c_str(), salt, sizeof salt), 0);
  return salt;
}

TEST(PasswordHash, PublishedVectors) {
  for (const published::HashVector &v : published::kHashVectors) {
    const std::string salt = text_of(from_hex(v.salt));
    const std::string password = text_of(from_hex(v.password));
    const std::string expected = text_of(from_hex(v.hash));
    EXPECT_EQ(hash(password, v.cost, salt.c_str()), expected)
        << v.password << " cost " << v.cost;
    EXPECT_EQ(oracle(password, v.cost, salt), expected)
        << "reference: " << v.password << " cost " << v.cost;
  }
}

struct HashCase {
  const char *password;
  int32_t cost;
  const char *salt;
  const char *hash;
};

// Inputs from the reference implementation that hit rare paths: tiny salts
// whose first round leaves the tail digest empty, so that a later round picks
// an empty history entry; salt and password bytes of 0x80 and up, already
// UTF-8; a salt holding "$".
const HashCase kReferenceCases[] = {
    {"", 2, "Ct", "$Ct$/$_Fdf&AN]e`7hy^zz?ffRR1iGXn{wkMV&w=R/1?Y?V_%UZ6)0"},
    {"", 3, "C\x13",
     "$C\x13"
     "$/$dKe32ERD+NiGN\\oO{a0fSE@vv{FY&2lx(T{}kSmdV^gZXS^x9P&U@YgiRT~{?YRZB-"
     "l}B"},
    {"j", 5, "CH",
     "$CH$/$Q;=1\\Q_OB]&7I?Zs9b?OE+85b.Y@3U?qLc2=[L,C*hDh<0WB?Y~JN(Tb~9jGl;<"
     "JYgF^@/tEJRxNr{,Ge`Pks(kTC+kTl=\\Yf=esm{ysAVzV]'+rRAG@Ii0TnC<0XY&"},
    {"p\xc3\xa4ss", 1, "\xe9t\xc3\xa9",
     "$\xe9t\xc3\xa9$/$AqtYEbZ]a}tEZ~\\EUzXy/=K\\@mYE[(t(3R__Pd9(S9$"
     "oV5IDoi^d.khM|VhiVnd"},
    {"pw", 0, "a$b", "$a$b$/$[cRH=;$KCFy|"},
};

TEST(PasswordHash, ReferenceCases) {
  for (const auto &c : kReferenceCases) {
    EXPECT_EQ(hash(c.password, c.cost, c.salt), c.hash)
        << c.salt << " cost " << c.cost;
    EXPECT_EQ(oracle(c.password, c.cost, c.salt), c.hash)
        << "reference: " << c.salt << " cost " << c.cost;
  }
}

TEST(PasswordHash, FewRoundsGiveTheLongForm) {
  // "$" salt "$/$" digest, then "$" tail digest for 1 or 2 rounds only.
  const std::pair<int32_t, long> cases[] = {{0, 4}, {1, 4}, {2, 3}, {3, 3}};
  for (const auto &[cost, marks] : cases) {
    const std::string result = hash("password", cost, "saltsalt");
    EXPECT_EQ(result.rfind("$saltsalt$/$", 0), 0u) << cost;
    EXPECT_EQ(std::count(result.begin(), result.end(), '$'), marks) << cost;
  }
}

TEST(PasswordHash, OnlyTheLowFiveBitsOfTheCostCount) {
  const std::pair<int32_t, int32_t> cases[] = {
      {32, 0}, {33, 1}, {34, 2}, {-32, 0}, {-30, 2}, {INT32_MIN, 0}};
  for (const auto &[cost, same_as] : cases) {
    EXPECT_EQ(hash("password", cost, "salt"), hash("password", same_as, "salt"))
        << cost;
  }
}

TEST(PasswordHash, CostsWithAllLowBitsSetRunNoRound) {
  for (const int32_t cost : {31, 63, -1, INT32_MAX}) {
    EXPECT_EQ(hash("password", cost, "salt"), "<null>") << cost;
    EXPECT_EQ(hash("password", cost, nullptr), "<null>") << cost;
    EXPECT_EQ(derive("password", cost, "salt"), "password") << cost;
  }
}

TEST(PasswordHash, DeriveHashMatchesHashPasswordForOtherCosts) {
  for (const int32_t cost : {0, 1, 2, 35}) {
    EXPECT_EQ(derive("password", cost, "salt"), hash("password", cost, "salt"));
  }
}

TEST(PasswordHash, EmptySaltIsUsedAsGiven) {
  EXPECT_EQ(hash("password", 2, "").rfind("$$/$", 0), 0u);
}

TEST(PasswordHash, GeneratedSaltRoundTripsThroughExtractSalt) {
  const std::string first = hash("password", 2, nullptr);
  const std::string second = hash("password", 2, nullptr);
  EXPECT_NE(first, second);
  const std::string salt = salt_of(first);
  EXPECT_EQ(salt.size(), 16u);
  EXPECT_EQ(hash("password", 2, salt.c_str()), first);
}

TEST(PasswordHash, AnotherPasswordGivesAnotherHash) {
  // Mixing loses information, so short related passwords of one length can
  // hash alike; the wrong password here differs in length.
  const std::string stored = hash("correct horse", 2, "salt");
  EXPECT_NE(hash("correct horses", 2, "salt"), stored);
  EXPECT_NE(hash("", 2, "salt"), stored);
}

TEST(PasswordHash, NullPasswordThrowsLogicError) {
  EXPECT_THROW(hash_password(nullptr, 0, "salt"), std::logic_error);
}

// Runs test on a thread of its own, whose hash workspace starts empty.
template <typename Test> void on_a_new_thread(Test test) {
  std::thread thread(test);
  thread.join();
}

TEST(HashWorkspace, EachHashOfAThreadMatchesTheOracle) {
  // The workspace one hash leaves is the next one's: salts of other lengths,
  // a cost that reads the settled entries, and a hash cancelled midway must
  // leave nothing that changes a later hash.
  struct Case {
    std::string password;
    int32_t cost;
    std::string salt;
  };
  const Case cases[] = {
      {"password", 10, "abcdefghijklmnop"}, {"pw", 6, std::string(300, 'S')},
      {"password", 10, "ponmlkjihgfedcba"}, {"another", 5, "C\x13"},
      {"password", 10, "abcdefghijklmnop"},
  };
  std::vector<std::string> expected;
  for (const Case &c : cases) {
    expected.push_back(oracle(c.password, c.cost, c.salt));
  }
  on_a_new_thread([&] {
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      EXPECT_EQ(derive(cases[i].password, cases[i].cost, cases[i].salt.c_str()),
                expected[i])
          << i;
      // Cancelled some rounds in: cost 24 runs for a minute otherwise.
      std::atomic<bool> cancelled{false};
      std::thread canceller([&cancelled] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        cancelled = true;
      });
      {
        const morvex::detail::CancellationScope scope(cancelled);
        EXPECT_THROW(derive("cut short", 24, "zyxwvutsrqponmlk"),
                     morvex::detail::Cancelled);
      }
      canceller.join();
    }
  });
}

TEST(HashWorkspace, IsKeptUpToItsBound) {
  using morvex::detail::kept_workspace_bytes;
  using morvex::detail::kKeptWorkspaceBytes;
  on_a_new_thread([] {
    EXPECT_EQ(kept_workspace_bytes(), 0u);
    derive("password", 10, "abcdefghijklmnop");
    const std::size_t kept = kept_workspace_bytes();
    EXPECT_GT(kept, 0u);
    EXPECT_LE(kept, kKeptWorkspaceBytes);
    derive("password", 10, "abcdefghijklmnop");
    EXPECT_EQ(kept_workspace_bytes(), kept) << "the same hash again grew it";
    // A 200-character salt keeps some 12 MiB of history: released after the
    // hash.
    derive("password", 9, std::string(200, 's').c_str());
    EXPECT_EQ(kept_workspace_bytes(), 0u);
  });
}

} // namespace
