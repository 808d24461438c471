#include "hash/derive.h"
#include "hash/reference_hash.h"
#include "morvex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

struct FreeDeleter {
  void operator()(char *p) const { std::free(p); }
};
using Owned = std::unique_ptr<char, FreeDeleter>;

std::string from_hex(const std::string &hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Returns the hash string, or "<null>" when the core refuses.
std::string hash(const std::string &password, int32_t cost, const char *salt) {
  const Owned result(hash_password(password.c_str(), cost, salt));
  return result ? std::string(result.get()) : "<null>";
}

std::string derive(const std::string &password, int32_t cost,
                   const char *salt) {
  const Owned result(morvex::detail::derive_hash(password.c_str(), cost, salt));
  return std::string(result.get());
}

std::string reference(const std::string &password, int32_t cost,
                      const char *salt) {
  const Owned result(
      morvex::detail::reference_derive_hash(password.c_str(), cost, salt));
  return std::string(result.get());
}

std::string salt_of(const std::string &hash_string) {
  char salt[256];
  EXPECT_EQ(extract_salt(hash_string.c_str(), salt, sizeof salt), 0);
  return salt;
}

struct HashCase {
  const char *password;
  int32_t cost;
  const char *salt;
  const char *hash;
};

// Published vectors, all fields hex.
const HashCase kVectors[] = {
    {"70617373776f7264", 0, "6162636465666768696a6b6c6d6e6f70",
     "246162636465666768696a6b6c6d6e6f70242f242954615652637a7c7573546b7044"
     "3732676347794e7b512478525b782a4279284b616c417e784b323771"},
    {"70617373776f7264", 1, "6162636465666768696a6b6c6d6e6f70",
     "246162636465666768696a6b6c6d6e6f70242f242b59283f466f28645f5035674572"
     "5a787668334f595e6e38494d554e2b59503a6f345b6a5c5b5a384a502e7d5b7b5a3b"
     "5d55673540474f514f69555253475f5933665244465873607a48272478525b782a42"
     "79284b616c417e784b3237717b4d545a446366307153775a5b2529"},
    {"70617373776f7264", 2, "6162636465666768696a6b6c6d6e6f70",
     "246162636465666768696a6b6c6d6e6f70242f24466b4b465c6a487039343279744c"
     "5b3b50704a344b663c575370546b373c4659554b6c622b63763b2b583e557e4a3f59"
     "2f3f655537456454256269744a5e5e74626c4c3e4d4525273a772a334e61565f7c53"
     "62524e4e7c275b68354e626a29734c31602d25294932415e302f33526352263f505c"
     "505d65593e404e62354e5c53345e485f6d47383262417735315857595d382f2b563b"
     "502a54485b434d7d504f69346657492d2d792971535e6043566d69513e253a3b6473"
     "584f7b74273b38303d465b623d794827554e685d457556687c2d30505d54363b6d67"
     "485835"},
    {"70617373776f7264", 5, "6162636465666768696a6b6c6d6e6f70",
     "246162636465666768696a6b6c6d6e6f70242f24492c7e365f56547a475d4a2a6c33"
     "4879472d784251287c543f5b63763d647e433e5626643a3e6f7e416659445d702648"
     "2f767151505428344669746776487b6c6459517e67744b606d276a76574a6d49502a"
     "7e574d7a46624e326e657b3629706241517e48594f342d7d7a2b28564f3e587a4e76"
     "313948277c396c71582d5768732c2f543f3f594526596a4979442c64415128335479"
     "522f794b6f2655643d6a434e287b516b3554443e5a383871516e677a467330666863"
     "653c392964425d7c47595a28457570632b7a6d4e59603f3448435f5e756e46295471"
     "26506f5c3a37465b26756d6f494430297241537a4a6536457627417543296a2b4369"
     "47302d465d40255c37575f7b3f41725d6733505e6a364a51364d302b6a496f432c5a"
     "61462a626869374439722d64392e732e2c4e443f4f5d6e64752b2a5b747273556a74"
     "35623f5d52556a2a594128632f433f7560672a475c69707d6b704162433c2b516925"
     "30532c2c46637d475b6f443e503c264767755a6162763675715f7126532a52704547"
     "5d757965253b2c4031516e54283c36464343695d475a625b64506a5f606e6c307346"
     "3f5a2a72795c532a514544764367354a715a5a2c3460472f5b767d6a484a747c4663"
     "2a587e54537a3b38367d42762a472e4e6d5852546e3b4b5f5558666b49567a484765"
     "52356f3f393a367734512e3c6733605969756047532d2b77416c4d4d7e465c3d67"},
    {"", 0, "", "24242f2455246e"},
    {"70617373776f7264", 2, "",
     "24242f245f3c315d4f40406e495c3f3f696637545c48585f5730547c52575f667d4d"
     "60502f6d3c5b5a6f3356592c352b6643796037775430474d484d6d526a"},
    {"70c3a4737377c3b67264", 3, "6162636465666768696a6b6c6d6e6f70",
     "246162636465666768696a6b6c6d6e6f70242f242660483c57702d3b38465e2b4566"
     "6f60516d686e5c6877576977756925342e3b3b486f3a5525343c4a595a2b4e653729"
     "63554b4b75424d724f6661384d537e48606d607a5a7d465f6a576f6458524f79372c"
     "624a693b2e565a5858497e5475386f262a3f3b494d70432c483f47693435656f636d"
     "70674178495e5a3275752e26473469504c4071435b5c5961442c274779786b722776"
     "2838464f655b7c4c5e30454a3c776440375e4559646f416e704147426f4a3f415166"
     "535461462d534d604e603c5e52375e7a5e5a646372443b506b736b4167754b595b26"
     "2f54605a60714f6e687a4a50405f53406b575c50605d4f2e5d3d434859742973365f"
     "4a493178456f535e646c7338335c3b552d6e4125303b5e5140736d44444274566b3d"
     "2b274d693b3c4a3f735a54756a40355b72372b494e6830404e455c6a3f255e505961"
     "536e2c"},
};

TEST(PasswordHash, PublishedVectors) {
  for (const auto &v : kVectors) {
    const std::string salt = from_hex(v.salt);
    const std::string password = from_hex(v.password);
    EXPECT_EQ(hash(password, v.cost, salt.c_str()), from_hex(v.hash))
        << v.password << " cost " << v.cost;
    EXPECT_EQ(reference(password, v.cost, salt.c_str()), from_hex(v.hash))
        << "reference: " << v.password << " cost " << v.cost;
  }
}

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

} // namespace
