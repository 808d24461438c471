// The block transform against its literal transcription as the oracle,
// against published vectors, and for exact round trips.
#include "morvex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "literal_block_transform.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes from_hex(const std::string &hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(
        static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

Bytes random_bytes(std::mt19937_64 &rng, size_t size) {
  Bytes out(size);
  for (auto &byte : out) {
    byte = static_cast<unsigned char>(rng());
  }
  return out;
}

// ---------------------------------------------------------------------------
// The core functions on a copy, so results compare as values.

Bytes core_rotate_left(Bytes buffer, int32_t count) {
  rotate_left(buffer.data(), buffer.size(), count);
  return buffer;
}

Bytes core_rotate_right(Bytes buffer, int32_t count) {
  rotate_right(buffer.data(), buffer.size(), count);
  return buffer;
}

Bytes core_forward(Bytes buffer, const Bytes &key, int32_t block) {
  byte_manipulations(buffer.data(), buffer.size(), key.data(), key.size(),
                     block);
  return buffer;
}

Bytes core_reverse(Bytes buffer, const Bytes &key, int32_t block) {
  byte_manipulations_reverse(buffer.data(), buffer.size(), key.data(),
                             key.size(), block);
  return buffer;
}

// ---------------------------------------------------------------------------
// Rotations.

struct RotationCase {
  const char *name;
  Bytes input;
  int32_t count;
  Bytes rotated_left;
};

TEST(Rotation, WorkedExamples) {
  const RotationCase cases[] = {
      {"one byte is an 8-bit rotation", {0x81}, 1, {0x03}},
      {"count 9 acts as 1 on one byte", {0x81}, 9, {0x03}},
      {"count -1 acts as 7 on one byte", {0x81}, -1, {0xc0}},
      {"three bytes read big-endian",
       {0x80, 0x00, 0x00},
       1,
       {0x00, 0x00, 0x01}},
      {"eight bytes read big-endian",
       {0x80, 0, 0, 0, 0, 0, 0, 0},
       1,
       {0, 0, 0, 0, 0, 0, 0, 0x01}},
      {"eight bytes lose no bit",
       {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0},
       4,
       {0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01}},
      {"nine bytes read little-endian",
       {0x80, 0, 0, 0, 0, 0, 0, 0, 0},
       1,
       {0x00, 0x01, 0, 0, 0, 0, 0, 0, 0}},
      {"last byte of a long buffer carries into byte 0",
       {0, 0, 0, 0, 0, 0, 0, 0, 0x80},
       1,
       {0x01, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"whole bytes only move bytes",
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
       16,
       {8, 9, 0, 1, 2, 3, 4, 5, 6, 7}},
      {"a multiple of the width changes nothing", {1, 2, 3}, 48, {1, 2, 3}},
      {"count 0 changes nothing", {1, 2, 3}, 0, {1, 2, 3}},
  };
  for (const RotationCase &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core_rotate_left(c.input, c.count), c.rotated_left);
    EXPECT_EQ(literal::rotate_left(c.input, c.count), c.rotated_left);
    EXPECT_EQ(core_rotate_right(c.rotated_left, c.count), c.input);
  }
}

TEST(Rotation, EmptyBufferIsNeverTouched) {
  rotate_left(nullptr, 0, 5);
  rotate_right(nullptr, 0, -5);
}

TEST(Rotation, NegativeCountTurnsTheOtherWay) {
  const Bytes buffer = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x11};
  for (const int32_t count : {1, 7, 8, 13, 71, 72, 1000}) {
    EXPECT_EQ(core_rotate_left(buffer, -count),
              core_rotate_right(buffer, count));
    EXPECT_EQ(core_rotate_right(buffer, -count),
              core_rotate_left(buffer, count));
  }
}

TEST(Rotation, MatchesLiteralTranscription) {
  std::mt19937_64 rng(20240601);
  std::vector<size_t> sizes;
  for (size_t size = 1; size <= 40; ++size) {
    sizes.push_back(size);
  }
  for (const size_t size : {127u, 128u, 1023u, 1024u, 1025u, 3000u}) {
    sizes.push_back(size);
  }
  const int32_t extremes[] = {std::numeric_limits<int32_t>::min(),
                              std::numeric_limits<int32_t>::max()};
  for (const size_t size : sizes) {
    const Bytes buffer = random_bytes(rng, size);
    std::vector<int32_t> counts(std::begin(extremes), std::end(extremes));
    // Around the width as well as anywhere in the range.
    const uint64_t width = 8 * size;
    for (int i = 0; i < 6; ++i) {
      counts.push_back(static_cast<int32_t>(rng()));
      counts.push_back(static_cast<int32_t>(rng() % (3 * width)) -
                       static_cast<int32_t>(width));
    }
    for (const int32_t count : counts) {
      SCOPED_TRACE("size " + std::to_string(size) + ", count " +
                   std::to_string(count));
      const Bytes left = core_rotate_left(buffer, count);
      EXPECT_EQ(left, literal::rotate_left(buffer, count));
      EXPECT_EQ(core_rotate_right(buffer, count),
                literal::rotate_right(buffer, count));
      EXPECT_EQ(core_rotate_right(left, count), buffer);
    }
  }
}

// ---------------------------------------------------------------------------
// XOR with a repeating key.

TEST(XorBytes, KeyRestartsAtEveryBuffer) {
  const Bytes key = {1, 2, 3};
  Bytes buffer(7, 0);
  xor_bytes(buffer.data(), buffer.size(), key.data(), key.size());
  EXPECT_EQ(buffer, (Bytes{1, 2, 3, 1, 2, 3, 1}));

  Bytes shorter_than_key = {0xff, 0xff};
  xor_bytes(shorter_than_key.data(), shorter_than_key.size(), key.data(),
            key.size());
  EXPECT_EQ(shorter_than_key, (Bytes{0xfe, 0xfd}));
}

TEST(XorBytes, EmptyKeyLeavesBufferAlone) {
  Bytes buffer = {1, 2, 3};
  xor_bytes(buffer.data(), buffer.size(), nullptr, 0);
  EXPECT_EQ(buffer, (Bytes{1, 2, 3}));
}

// ---------------------------------------------------------------------------
// Block transform.

struct PublishedBlock {
  int32_t block;
  const char *input;
  const char *forward;
};

const char *const kVectorKey =
    "246162636465666768696a6b6c6d6e6f70242f24466b4b465c6a487039343279"
    "744c5b3b50704a344b663c575370546b373c4659554b6c622b63763b2b583e55"
    "7e4a3f592f3f655537456454256269744a5e5e74626c4c3e4d4525273a772a33"
    "4e61565f7c5362524e4e7c275b68354e626a29734c31602d25294932415e302f"
    "33526352263f505c505d65593e404e62354e5c53345e485f6d47383262417735"
    "315857595d382f2b563b502a54485b434d7d504f69346657492d2d792971535e"
    "6043566d69513e253a3b6473584f7b74273b38303d465b623d794827554e685d"
    "457556687c2d30505d54363b6d67485835";

const PublishedBlock kPublishedBlocks[] = {
    {0, "56875cf066b673ec", "b779e8d849912b2b"},
    {5, "7f107dfbccae7a030f", "974c39721a498e862f"},
    {6,
     "4049c8e0e0a4662e212ee36be2e9a8e27a618787d9ca6a83599e7641a99869e9"
     "4b8507e84d2a3de69345c7f653094fb471ca0fb04db6b168be6f804fbe545b83"
     "e5879593cdf016a1a11c679ef9cf27dc8e8537efadb61849a3e263fb266cae43"
     "2a5eb2fd47257a6f0bdb33652564fa31d4da0233ec78286a028805b253423e64"
     "094799469683f271965e00344316fa6b7d24630d6751e1bef576f1e050e4d183"
     "180a8c13db9512fb3f2bd04325cefb9439d4560403e4263724b624fe4b425e4a"
     "3b392422165c04ac56de902e3711af85e936525725c19508a516e264d836cdb7"
     "270d0f147950023d6e99ed92e4ec523382822ba51dd7da3756de633115239a8a"
     "628581ef44be04dd72e3e771aa14c5e2cf2af837e64eafe1c484d97cd9b4b3dd"
     "3af22696716ba836246a79c8fd322aab5b3108c2f11f18dea48b9cf242b70c13"
     "4b682dc57b52d5022d4fba9e80bcd383aec967bcd28fb3cace0086205b65a717"
     "a43a7751101547f1f4911997a84b7f4d7a56c2ec8c49241d9a63704b53f67008"
     "02367a47ca9279c9981173bcba8c631df34b224ac3eeba71dadb736dbebf0f6d"
     "8286cc89ad01ebe78788db9b2c9a5d4fd91b244e64bdbf356ced4195a9c24626"
     "51a445084d7724a9dfbcb9e57ce277e0efd445f30b18c4f1689193e57c95be12"
     "765123637d5b22157b72541cf7f369211ef167f26d5d05eefe0bfa604b52c0a0"
     "56731503ea6cc31f1e15882d39165816e36aad4e1539b5e978b994cb23cc198a"
     "9cdc5b9e6473068988208e0e71e3f8195531a311904879055d115e78b316ad0c"
     "0944eb4521500b6e01011a97a1b961be346e53acf609053d5834d5cb4d2822ff"
     "5099c94ba54a524eeb97063d5d15cc5ddba6f66f8d97fc6eb33790b524d64e64"
     "e439d14058af3bc7eb9c7d415c6f8f1b1e0369a7564a867280260d9a157c6c91"
     "6d954414c98de5d43fa87fa288ee2c6bd7d78bd9f8c5857d66d2dee0132f40f4"
     "1cfa6d45e879b231d7c6d1ec6bb770a46ab2225742473057f93f667c6723b75e"
     "f3ebd8d8025fb879860cb404272ef1d208fbdd69c160b8f5a7e459353a2d13f5"
     "2d9e0adba1060ca091b47951b13f8e0f8177a476e26dee506450b26f19d0dd0b"
     "837400300e8a6eada9d12be14de073032ac4feb0119c69d979cbad272edb62c8"
     "b35e33518b97646ae1c7a27fcc4ba2db38befa05e28a4ea27bbface088e03ab3"
     "abf8cce38deb8612f9651d05ca01febc6bd9cbebaf08cc93c41b168030ff3467"
     "bb786f2c7f4f8885995d16f7d6f3083a9a1b5511aa710c6eb8a19da56bb67fce"
     "2ad681f4c849bd2bc3d1386d006d2b6013970fffdde3dd27e195f32bab8bc142"
     "058002c18d7791d8dc35cd255a7da551b878f68a7c21b5a3d92bb2767babb064"
     "6765956a0edd632c",
     "2486f0e2beb51bb4d7d789271cd06cc2a2176ba27f39430ae18bb7ef240a71e3"
     "d704c714afcd3f257cde894ed3a0d1834727f753624219c4166ac117c7f6f5fb"
     "a0cb847265d70b70b24bdbcb261391f4eccd709925afc0337acf2f3caead9a76"
     "65d582b658b188a50c1dcb6fc78891a6c09db68b3e0b1b4c2a2f995a8fd356af"
     "d225f589c4f0cb59fe9db2a43fcbdcffa658a05d8b8b0c61eff803bb6348d871"
     "de39ceb1b56ffa4ed85a37e07f7034006ecac8356cf1618a5709582e867126a7"
     "5d3bcdd83e5bdaa8c5831a211555c35bbc10049de9f4688cf89212b4b22a8032"
     "2084698af11f6557eea951dc9f7b31858f76b497b7361eabec8c280478080e13"
     "5116489b3e77d97c323b7b2e1c49b61f3d167ea8c30d84673af01dc96f6468d4"
     "64a9ec4efdc6a139bf70da48d0e6e540fe32e7276d59e1fe9327d3eff154929b"
     "94c97aa3a9e80af999462ad0a4a8b4a1209a4b64d9134af02bcf16794aab60d3"
     "71449266fb45ae60a7fe6767153934320b7623b34658379c38636f454dc4b161"
     "3474010dc4f7519e7626893eb1e941a1304d2f399086b3eec4e92efa2b27780d"
     "560175ae85c9344e4c20a3986db65d4d7cf24f399ffa7f922f5f52f05919a52d"
     "3c7d71f9c8cb81bb106e14468d7d5f46d9210227dafac9594511ee4939e3ae8e"
     "870d0d2883e7e76a83fe3a79f94b1b87f1cea7f14910927d84ae5bbd80e601e8"
     "d99c1840ddda206ba844477fea831b5cd71978df3554c9752e6550483f40b542"
     "ff12482b2d85944064368eb3a95541f31a70a992f02c79d4cbd693e6da50bffb"
     "2550112ea06eb1f07863683618bd59d39535e4aa273dcddcba519761e34b1304"
     "a3bf4043a9269fcffb5af19ec3d7b9f238a7f190430fc378eef3541ee534372a"
     "01016bb4c9d13801485ced758fb481e9a41a4d41a24095d4b596d75af98bef35"
     "2cecd1db042cf2ac85e33e6826c31b14c944bae082837760b03752b63a5b0edc"
     "1e4fdc96cffa858c7785977223846a855e18ee7f9185f91676de76f423e4700a"
     "823bd09220c464efb7ab1217849f7cfd4726cdc1e8d9b08b4037f465cae72d25"
     "0f381c3d9ede1ad6edf39e14053a5e86324e0ccfbbe847ae1e6f69cc14fc6ef7"
     "97e235015d4c4a31182f5115efef7b1c354a9d45b70b27021e6e3607b8ec386b"
     "b8da9b3adc4dbe974b7a18cfbaf8bcb4a1493ec121579764d788b0fa9fbfda6c"
     "7c41ca1e5bdcf24b226b4b0d9a1e918260e45e623e3592b7bd8667396d65b43d"
     "8bdbc6a55798e88c8fa4e051aa39f1d8b9127fe846d1aeefdc10cc508804587c"
     "99bff6f544fad3f7b5ef737e2891b4a32632f7c3970703e7315363951b06303a"
     "08a00956e2dd2dc3facea8fbc1d9c6c3f612b25633993d0668a3429aed82f7d7"
     "52b7396ea68db42b"},
    {-1,
     "d199f7e6949012d0ba1f2b7637c9428320d825147cadec6a96e4d20e25aa21f3"
     "877e36f60d717202e6f35f5de6b5ece85e3cd2bb4adcc2300ff89060b6018b17"
     "5a331c93ff469a6fd917be9efe876a4a6f89e2230789038d2ad62aa45765a500"
     "6982b553a8767e2e90abd7f3639feb2779ec393ab47ee0eacda1755d1f1cb5b7"
     "dfbbb5ea338b1acef5e9fdcdee820dc85d7a54b3bce2dad26b9f2a4d0d73a5e9"
     "bf8a97d2c2ef81c26d68ccde8c7d590d5b2b80069017db4f155291c764acdbe8"
     "ce55f78d6e145e6b77197bd99e4acd4ff3b998cd41204b13cbb26e9466426564"
     "7134c1cd082083907947095cc0765fadf1a95ed5b03c7c224ce4c55f3608515c"
     "81a67879f98a73ce100a095e0401393715f977fd7739f2e0201fd8ecb8163c95"
     "5f6a2b65c22ac01ae428e8983f5056f5c0dd828187bca797c3c1d417ab97c4aa"
     "5bd0c8ac4486910519eebf33ec30181685d22ecd7f85818631c774429f653586"
     "f339c2b20eb2f0eaf05b811df4b0f48f2ca8724ca791a8160be9a478828e04dd"
     "0714a7f8eedb55c37f8cf0f1f70dcc37e24806a296aca847b58e19b37d41d652"
     "67350ef26aa190bdc4539b64e14bd3dce27508d5fe060e4cdf9306fecc3bcece"
     "cafcc13a365d1ff66373ecbc53335cb21078f974deb90cf14b0d8cce52b0dd5f"
     "198750d496ac98f2177f891e06ea4595e53113276b3fed250066bcf7103815f8"
     "e74198a483d66261c89918945f01064f42118fb629521dbbd7a0524a5410eda0"
     "55195d9ec4606188d4e5e018ceccfba995adf6337aaa15fe1ccb68083e0473f9"
     "7cbb9ab34909ec72dd51b5db316a271700182cf159347c1e81bf799e1c785e05"
     "bd4b606d5288b8843d674563fc2bd7c0ad644d6c4a829773181e38565e8e3954"
     "cbad51a97f5b445b9b6084e5d3a25b848eb4a5bc440d3a445d984b859a789996"
     "b259ba43c6edc0a457beb470e9d6a44d30f1eb19ebcfcd0b2bf6e3a05dc8f792"
     "1e0c311ce67cc5b5604827746e90cc9c23d90c5707b9f853df0a3793a1d82ddc"
     "a5f71bc166212701af405593ee0148f641bd835c5b5af2de30168ad348740a02"
     "8deff1182ac43085d1a0319215faae25fbaf8570a552cc5a598a720cba297ad6"
     "ea359ed82554299189d561e8ed2d023df547328b8dfc054ec96f9b408eb0ce5e"
     "bf35646d6f079b630fe06bbe0719ae9df35b68a0e91ee0559fff547ee9370b7e"
     "7f6c5f11be57329b0164c9edf7746c4a1b0542a7b15a50dfa7ea9a0a8e9329be"
     "f8b1b87a635082daf75c3703b86c80d15fc683df9e73fa5e841bb88095a7e187"
     "7c04f2fd3be24d48cb0be1791819e7d45f45f92537ce70aa339564fb6a468c92"
     "7e4c6dad2ee62f46bda2b6c6d1aaa3ebcf017a948f9ed5031b93e96ed2d3ccee"
     "b1da64db6ad66901a56165d17a6c61432d631cb5f4c4a7bf138a346b103fc287",
     "9342446574b34e607efd83da85c84241e9e21c8694bdc4ab0a2d0cf888e10995"
     "b67e46da760ddf767fcb9e2753318a2de338cb3fbcfdb795976dece1f14f1635"
     "14f37dfc1a82904e1d676441854c8421a75e7ea94d699d0472c0a925572511f2"
     "c71157cc65f401867199b8ba6104e937a49c0cedffa05983088cd2f8db2a147b"
     "980a1800f65c754a57fdfff7c994e0d9d1aed785fa99d31fa09acb1e24917d33"
     "159c9aeb1af90b9123c2299e6c77a7c8a0e5acdbc6bec556c9235720bdf200a1"
     "6c219cedc5b2ad1626c18037d7e0bcc3acac779800ea9bee9a075620c4e78d8c"
     "9a20fecf0c01128117f77625eff9d507c2b826af6a4f0f2d7155a9f5c2cbe72f"
     "7b49fd508995fe94057c5663e9b52f7fd3b3ec0fd105b25b933f51df6ec2cd1f"
     "f491c00f83e7673c4eab5de28d1b5c1eb13b005643f141480097c69447d3c065"
     "f53dea5f49c5b6bda3c180a5261dc7a5fe63a2e915a7a957bae70fc346eeaf06"
     "7d929fd9db9580cec6128f95fdd66104cf4c5d6c9d3be791b6712cee71ab1a46"
     "1bf69e946d1d3dbdc90e291092f262ca5e481cc5229f82cd8b01750a7dd7861f"
     "77710379def309d76f7fbb1493f851e4dbffb623ee406f83871ff58d3e8d1233"
     "0126feb519c2eda73fe789c97efcbba265790a71a4b685f45b9eaf609c824330"
     "64c50073af30f473e8505bfb32585251c257a7dbb2d54d24bb0c9f65488e8e74"
     "00f4ad666fb9af02322ceffc96fa1eceb92dcd48b6e84095726863c65feb3961"
     "4f57ac5e2d939d01c6a26428036640d083190e5ce956be25c0c83649122a7404"
     "7ef897039920b80d19f85cbb3a6bde16d1c4e8bec818600a57b30fe86248f1f0"
     "8bcf0aaa140408039e39e63878649dcc25d922b2f6d5ac91d890380f837fc238"
     "1989740689dc380e1a6567817393bd8361c71e0e50309a418eb4ccf67ee3d65d"
     "eb24b35f01599d88260e169658b33d01880aab31f4e65fe64bd79bc14390b6f3"
     "0495346816f238218612cf11bc5483564c34a4be5391d031f00147f11ea45676"
     "dc9db84497aadc58cd9b2993130d2e17e38cfc15973394cee0cd40fd22be1597"
     "ab57b8c84a57beb0debc1e528aea5071816000f3ba00ee5397dbe9b2b56bc90b"
     "a6526ad5cac886a732cb5f778ba94e21c48cf194241fbd7c0586a25a6a67323b"
     "ec7b843a821c02de2a181cd867ea781b1347cde1cb6ff71963dc1f52ce758504"
     "d1e0bcb2662935b1bf319e6009bac129d2499c85bfae3b4f7596f7e2cc8dabc0"
     "445467db7cee2f1caee13e8b06a76381f9f55fcffb6563703ac8d41dd948953e"
     "9bfaad30a0ec7c5eeddad35a832300bdbe5837a3f9f05f42ab930649267f2e95"
     "384320aa91a2a60ae14c710caee99a880e7d1885a79e781a1feae753811e93fa"
     "8a43129ac634fef8e27b0bd9049f16ac3affc5326c5da0c792a84baf1541c71a"},
};

TEST(BlockTransform, PublishedVectors) {
  const Bytes key = from_hex(kVectorKey);
  for (const PublishedBlock &v : kPublishedBlocks) {
    SCOPED_TRACE("block " + std::to_string(v.block));
    const Bytes input = from_hex(v.input);
    const Bytes forward = from_hex(v.forward);
    EXPECT_EQ(core_forward(input, key, v.block), forward);
    EXPECT_EQ(core_reverse(forward, key, v.block), input);
    EXPECT_EQ(literal::byte_manipulations(input, key, v.block), forward);
  }
}

const int32_t kBlockNumbers[] = {0,
                                 1,
                                 5,
                                 6,
                                 11,
                                 -1,
                                 -5,
                                 -6,
                                 -7,
                                 std::numeric_limits<int32_t>::max(),
                                 std::numeric_limits<int32_t>::min()};

// Every block size the container produces, with random keys and every kind
// of block number.
TEST(BlockTransform, EverySizeRoundTrips) {
  std::mt19937_64 rng(7);
  for (size_t size = 1; size <= 1024; ++size) {
    const Bytes key = random_bytes(rng, 6 + rng() % 300);
    const Bytes buffer = random_bytes(rng, size);
    std::vector<int32_t> blocks(std::begin(kBlockNumbers),
                                std::end(kBlockNumbers));
    blocks.push_back(static_cast<int32_t>(rng()));
    for (const int32_t block : blocks) {
      EXPECT_EQ(core_reverse(core_forward(buffer, key, block), key, block),
                buffer)
          << "size " << size << ", block " << block;
    }
  }
}

// The literal oracle is slow, so it sees every short size, a spread of the
// others and the sizes next to the block size.
TEST(BlockTransform, MatchesLiteralTranscription) {
  std::mt19937_64 rng(11);
  std::vector<size_t> sizes;
  for (size_t size = 1; size <= 64; ++size) {
    sizes.push_back(size);
  }
  for (size_t size = 65; size < 1016; size += 31) {
    sizes.push_back(size);
  }
  for (size_t size = 1016; size <= 1024; ++size) {
    sizes.push_back(size);
  }
  for (const size_t size : sizes) {
    const Bytes key = random_bytes(rng, 6 + rng() % 300);
    const Bytes buffer = random_bytes(rng, size);
    const int32_t block = (size % 2 == 0)
                              ? static_cast<int32_t>(rng())
                              : kBlockNumbers[size % std::size(kBlockNumbers)];
    SCOPED_TRACE("size " + std::to_string(size) + ", block " +
                 std::to_string(block));
    EXPECT_EQ(core_forward(buffer, key, block),
              literal::byte_manipulations(buffer, key, block));
    EXPECT_EQ(core_reverse(buffer, key, block),
              literal::byte_manipulations_reverse(buffer, key, block));
  }
}

TEST(BlockTransform, BuffersLongerThanABlock) {
  std::mt19937_64 rng(13);
  const Bytes key = random_bytes(rng, 241);
  for (const size_t size : {1025u, 4096u}) {
    const Bytes buffer = random_bytes(rng, size);
    const Bytes forward = core_forward(buffer, key, 3);
    EXPECT_EQ(forward, literal::byte_manipulations(buffer, key, 3));
    EXPECT_EQ(core_reverse(forward, key, 3), buffer);
  }
}

TEST(BlockTransform, KeysShorterThanSixBytesChangeNothing) {
  const Bytes buffer = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
  const Bytes key = {1, 2, 3, 4, 5, 6};
  for (size_t length = 0; length < 6; ++length) {
    Bytes forward = buffer;
    byte_manipulations(forward.data(), forward.size(), key.data(), length, 0);
    EXPECT_EQ(forward, buffer) << length;
    Bytes reverse = buffer;
    byte_manipulations_reverse(reverse.data(), reverse.size(), key.data(),
                               length, 0);
    EXPECT_EQ(reverse, buffer) << length;
  }
  EXPECT_NE(core_forward(buffer, key, 0), buffer);
}

// The block number enters only through the round count, 10 + (B rem 6).
TEST(BlockTransform, BlockNumberSelectsRoundCount) {
  std::mt19937_64 rng(17);
  const Bytes key = random_bytes(rng, 64);
  for (const size_t size : {5u, 1024u}) {
    const Bytes buffer = random_bytes(rng, size);
    EXPECT_EQ(core_forward(buffer, key, 0), core_forward(buffer, key, 6));
    EXPECT_EQ(core_forward(buffer, key, 5), core_forward(buffer, key, 11));
    EXPECT_EQ(core_forward(buffer, key, 1), core_forward(buffer, key, 600001));
    EXPECT_NE(core_forward(buffer, key, 0), core_forward(buffer, key, 1));
    // Remainders keep the sign of the block number: -1 runs 9 rounds, -6
    // runs 10 like block 0.
    EXPECT_EQ(core_forward(buffer, key, -6), core_forward(buffer, key, 0));
    EXPECT_EQ(core_forward(buffer, key, -1), core_forward(buffer, key, -7));
    EXPECT_NE(core_forward(buffer, key, -1), core_forward(buffer, key, 5));
  }
}

} // namespace
