// Official vectors: FIPS 180 (SHA-0), FIPS 180-4 (SHA-1, SHA-2), FIPS 202
// (SHA-3), RFC 1321 (MD5), the RIPEMD designers' list, RFC 2202 and RFC
// 4231 (HMACs), and a model of HMAC_SHA3's construction.
#include "DigestSupport.h"

namespace vttest {
namespace {

// Checks the digest classes against fixed published values and the keyed ones against OpenSSL or a
// model. The plain and the HMAC vectors sit in tables, and each row becomes one new object, one
// Update with the whole message and one Final compared as hex. The later tests compute their
// expected values at run time instead, and vary the key length around the point where a key stops
// being padded and is hashed. This message is 56 bytes: with the 0x80 byte and an 8-byte length it
// needs 65, so the padding spills into a second 64-byte block.
const std::string k448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// The same edge for the 128-byte block of SHA-384 and SHA-512: 112 bytes, the 0x80 byte and a
// 16-byte length make 129, one more than a block holds.
const std::string k896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
// 1,000,000 is 15625 * 64, so with a 64-byte block the data ends exactly on a boundary and the
// padding fills a block of its own.
const std::string kMillionA(1000000, 'a');
// 62 bytes fit in one block, but with 9 bytes of padding and length they make 71, so a second
// block is needed.
const std::string kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Gives 80 bytes, one full 64-byte block and 16 bytes of a second.
std::string Digits80() {
  std::string s;
  for (int i = 0; i < 8; ++i) s += "1234567890";
  return s;
}

// One message and its expected digest. The message is a std::string so that a row can hold the
// long constants above. The digest is compared as text with the output of ToHex, so new rows need
// lower-case digits without separators.
struct Vector {
  const char* cls;
  int64_t bits;  // width for RIPEMD and SHA3, 0 for the others
  std::string message;
  const char* hex;
};

// Hands each message over in a single call; the splitting of messages is left to the tests that
// use Feed.
TEST_F(DigestTest, OfficialVectors) {
  // A digest too long for one line is written as adjacent literals, which the language joins into
  // one string. The commas therefore decide where a value ends, and a row may have as many pieces
  // as it needs, such as the three of SHA3 at width 512 over "abc".
  const Vector vectors[] = {
      {"SHA", 0, "", "f96cea198ad1dd5617ac084a3d92c6107708c0ef"},
      {"SHA", 0, "abc", "0164b8a914cd2a5e74c4f7ff082c4d97f1edf880"},
      {"SHA", 0, k448, "d2516ee1acfa5baf33dfc1c471e438449ef134c8"},
      {"SHA", 0, kMillionA, "3232affa48628a26653b5aaa44541fd90d690603"},
      {"SHA1", 0, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"SHA1", 0, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"SHA1", 0, k448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"SHA1", 0, kMillionA, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {"MD5", 0, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {"MD5", 0, "a", "0cc175b9c0f1b6a831c399e269772661"},
      {"MD5", 0, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"MD5", 0, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"MD5", 0, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"MD5", 0, kAlnum, "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"MD5", 0, Digits80(), "57edf4a22be3c955ac49da2e2107b67a"},
      {"RIPEMD", 128, "", "cdf26213a150dc3ecb610f18f6b38b46"},
      {"RIPEMD", 128, "abc", "c14a12199c66e4ba84636b0f69144c77"},
      {"RIPEMD", 128, "message digest", "9e327b3d6e523062afc1132d7df9d1b8"},
      {"RIPEMD", 160, "", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
      {"RIPEMD", 160, "abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
      {"RIPEMD", 160, "message digest", "5d0689ef49d2fae572b881b123a85ffa21595f36"},
      {"RIPEMD", 160, kMillionA, "52783243c1697bdbe16d37f97f68f08325dc1528"},
      {"RIPEMD", 256, "", "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d"},
      {"RIPEMD", 256, "abc", "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65"},
      {"RIPEMD", 320, "", "22d65d5661536cdc75c1fdf5c6de7b41b9f27325ebc61e8557177d705a0ec880151c3a32a00899b8"},
      {"RIPEMD", 320, "abc", "de4c01b3054f8930a79d09ae738e92301e5a17085beffdc1b8d116713e74f82fa942d64cdbc4682d"},
      {"SHA_256", 0, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"SHA_256", 0, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"SHA_256", 0, k448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"SHA_384", 0, "",
       "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
      {"SHA_384", 0, "abc",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {"SHA_384", 0, k896,
       "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
      {"SHA_512", 0, "",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a"
       "81a538327af927da3e"},
      {"SHA_512", 0, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce8"
       "0e2a9ac94fa54ca49f"},
      {"SHA_512", 0, k896,
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26"
       "545e96e55b874be909"},
      {"SHA3", 224, "", "6b4e03423667dbb73b6e15454f0eb1abd4597f9a1b078e3f5b5a6bc7"},
      {"SHA3", 256, "", "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a"},
      {"SHA3", 384, "",
       "0c63a75b845e4f7d01107d852e4c2485c51a50aaaa94fc61995e71bbee983a2ac3713831264adb47fb6bd1e058d5f004"},
      {"SHA3", 512, "",
       "a69f73cca23a9ac5c8b567dc185a756e97c982164fe25859e0d1dcc1475c80a615b2123af1f5f94c11e3e9402c3ac558f500199d95b6d3"
       "e301758586281dcd26"},
      {"SHA3", 224, "abc", "e642824c3f8cf24ad09234ee7d3c766fc9a3a5168d0c94ad73b46fdf"},
      {"SHA3", 256, "abc", "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
      {"SHA3", 384, "abc",
       "ec01498288516fc926459f58e2c6ad8df9b473cb0fc08c2596da7cf0e49be4b298d88cea927ac7f539f1edf228376d25"},
      {"SHA3", 512, "abc",
       "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e10e116e9192af3c91a7ec57647e3934057340b4cf408d5a"
       "5"
       "6592f8274eec53f0"},
  };
  for (const Vector& v : vectors) {
    // The trace gives the message's length and not its text, since one of the messages is a
    // million bytes long. For the plain classes it shows a width of 0.
    SCOPED_TRACE(std::string(v.cls) + " " + std::to_string(v.bits) + " of " + std::to_string(v.message.size()));
    // A width of 0 selects the constructor without arguments, so a RIPEMD or SHA3 row must state
    // its width to be built through Width.
    Object o = v.bits ? Width(v.cls, v.bits) : Plain(v.cls);
    o.call(kUpdateString, Str(v.message));
    // The expectation does not stop the test, so one wrong row still lets the rest of the table
    // run.
    EXPECT_EQ(HexFinal(o), v.hex);
  }
}

// A keyed vector with its key, data and expected digest in hex. Keys and data hold bytes that are
// not text, so they are decoded with FromHex before use, while the expected digest stays as hex
// and is compared as text. There is no width field, because the rows name classes whose
// constructor takes a key alone.
struct HmacCase {
  const char* cls;
  const char* keyHex;
  const char* dataHex;
  const char* hex;
};

// RFC 2202: HMAC-SHA-1 and HMAC-MD5, cases 1 to 7 (key, data, expected; hex).
const HmacCase kRfc2202[] = {
    {"HMAC_SHA1", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265",
     "b617318655057264e28bc0b6fb378c8ef146be00"},
    {"HMAC_MD5", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265", "9294727a3638bb1c13f48ef8158bfc9d"},
    {"HMAC_SHA1", "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f",
     "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
    {"HMAC_MD5", "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f",
     "750c783e6ab0b503eaa86e310a5db738"},
    {"HMAC_SHA1", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd",
     "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
    {"HMAC_MD5", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd",
     "56be34521d144c88dbb8c733f0e8b3f6"},
    {"HMAC_SHA1", "0102030405060708090a0b0c0d0e0f10111213141516171819",
     "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd",
     "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
    {"HMAC_MD5", "0102030405060708090a0b0c0d0e0f10111213141516171819",
     "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd",
     "697eaf0aca3a3aea3a75164746ffaa79"},
    {"HMAC_SHA1", "0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c", "546573742057697468205472756e636174696f6e",
     "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
    {"HMAC_MD5", "0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c", "546573742057697468205472756e636174696f6e",
     "56461ef2342edc00f9bab995690efd4c"},
    {"HMAC_SHA1",
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b6579204669727374",
     "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    {"HMAC_MD5",
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b6579204669727374",
     "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
    {"HMAC_SHA1",
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b657920616e64204c6172676572205468616e204f6e6"
     "520426c6f636b2d53697a652044617461",
     "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    {"HMAC_MD5",
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b657920616e64204c6172676572205468616e204f6e6"
     "520426c6f636b2d53697a652044617461",
     "6f630fad67cda0ee1fb1f562db3aa53e"},
};
// RFC 4231: cases 1 to 4, 6 and 7 (case 5 is a truncated output).
const HmacCase kRfc4231[] = {
    {"HMAC_SHA_256", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265",
     "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {"HMAC_SHA_384", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265",
     "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6"},
    {"HMAC_SHA_512", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265",
     "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702"
     "e696c203a126854"},
    {"HMAC_SHA_256", "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f",
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    {"HMAC_SHA_384", "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f",
     "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649"},
    {"HMAC_SHA_512", "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f",
     "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b6"
     "36e070a38bce737"},
    {"HMAC_SHA_256", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd",
     "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
    {"HMAC_SHA_384", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd",
     "88062608d3e6ad8a0aa2ace014c8a86f0aa635d947ac9febe83ef4e55966144b2a5ab39dc13814b94e3ab6e101a34f27"},
    {"HMAC_SHA_512", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd",
     "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807b946a337bee894267"
     "4278859e13292fb"},
    {"HMAC_SHA_256", "0102030405060708090a0b0c0d0e0f10111213141516171819",
     "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd",
     "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
    {"HMAC_SHA_384", "0102030405060708090a0b0c0d0e0f10111213141516171819",
     "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd",
     "3e8a69b7783c25851933ab6290af6ca77a9981480850009cc5577c6e1f573b4e6801dd23c4a7d679ccf8a386c674cffb"},
    {"HMAC_SHA_512", "0102030405060708090a0b0c0d0e0f10111213141516171819",
     "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd",
     "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2de"
     "2adebeb10a298dd"},
    {"HMAC_SHA_256",
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b6579204669727374",
     "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    {"HMAC_SHA_384",
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b6579204669727374",
     "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f44952"},
    {"HMAC_SHA_512",
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b6579204669727374",
     "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8"
     "b915a985d786598"},
    {"HMAC_SHA_256",
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "5468697320697320612074657374207573696e672061206c6172676572207468616e20626c6f636b2d73697a65206b657920616e642061206"
     "c6172676572207468616e20626c6f636b2d73697a6520646174612e20546865206b6579206e6565647320746f206265206861736865642062"
     "65666f7265206265696e6720757365642062792074686520484d414320616c676f726974686d2e",
     "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    {"HMAC_SHA_384",
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "5468697320697320612074657374207573696e672061206c6172676572207468616e20626c6f636b2d73697a65206b657920616e642061206"
     "c6172676572207468616e20626c6f636b2d73697a6520646174612e20546865206b6579206e6565647320746f206265206861736865642062"
     "65666f7265206265696e6720757365642062792074686520484d414320616c676f726974686d2e",
     "6617178e941f020d351e2f254e8fd32c602420feb0b8fb9adccebb82461e99c5a678cc31e799176d3860e6110c46523e"},
    {"HMAC_SHA_512",
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "5468697320697320612074657374207573696e672061206c6172676572207468616e20626c6f636b2d73697a65206b657920616e642061206"
     "c6172676572207468616e20626c6f636b2d73697a6520646174612e20546865206b6579206e6565647320746f206265206861736865642062"
     "65666f7265206265696e6720757365642062792074686520484d414320616c676f726974686d2e",
     "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15134676fb6de044606"
     "5c97440fa8c6a58"},
};

// Runs both tables through the same steps. Their longest keys, 80 bytes in the first and 131 in
// the second, exceed the block of the classes they are used with (64 bytes, and 64 or 128), so
// these rows also cover the hashing of a long key.
TEST_F(DigestTest, HmacRfcVectors) {
  auto run = [&](const HmacCase& c) {
    // The trace lives inside the lambda, so it covers one case and is gone before the next. The
    // last two cases of a table share their key, and there only the digests printed with a failure
    // tell them apart.
    SCOPED_TRACE(std::string(c.cls) + " key " + c.keyHex);
    Object o = Keyed(c.cls, FromHex(c.keyHex));
    o.call(kUpdateString, Str(FromHex(c.dataHex)));
    EXPECT_EQ(HexFinal(o), c.hex);
  };
  for (const HmacCase& c : kRfc2202) run(c);
  for (const HmacCase& c : kRfc4231) run(c);
}

// A key of exactly B bytes is used as it is; one of B + 1 bytes is hashed
// first, so it acts as its digest; nil and empty keys agree.
TEST_F(DigestTest, HmacKeyLengths) {
  // B is the block of the hash, to which HMAC pads the key. It does not follow from the digest
  // length: SHA-384 gives 48 bytes but has a 128-byte block. The class, the OpenSSL digest and B
  // must describe the same algorithm, or the lengths chosen below miss the edge.
  struct Row {
    const char* cls;
    const EVP_MD* md;
    size_t B;
  };
  // One message serves all rows, so only the class and the key change from one comparison to the
  // next.
  std::mt19937_64 rng(5);
  const std::string message = RandomBytes(rng, 100);
  // The elements are spelled Row{...} because the loop deduces its list type from them; bare inner
  // braces would give it nothing to deduce from.
  for (const Row& r :
       {Row{"HMAC_SHA1", EVP_sha1(), 64}, Row{"HMAC_MD5", EVP_md5(), 64}, Row{"HMAC_SHA_256", EVP_sha256(), 64},
        Row{"HMAC_SHA_384", EVP_sha384(), 128}, Row{"HMAC_SHA_512", EVP_sha512(), 128}}) {
    SCOPED_TRACE(r.cls);
    // For a 64-byte block the lengths are 0, 63, 64, 65 and 192: an empty key, one short of the
    // block by a single byte, an exact fit, the first length that is hashed, and one of several
    // blocks.
    for (size_t keyLength : {size_t{0}, r.B - 1, r.B, r.B + 1, 3 * r.B}) {
      std::string key = RandomBytes(rng, keyLength);
      Object o = Keyed(r.cls, key);
      o.call(kUpdateString, Str(message));
      EXPECT_EQ(Final(o), Hmac(r.md, key, message)) << keyLength;
      // Holds only above B. A 65-byte key for HMAC_SHA1 becomes its 20-byte digest, padded with 44
      // zero bytes, and giving that digest as the key leads to the same padded block. A key of up
      // to B bytes is padded as it stands, so its digest would be a different key.
      if (keyLength > r.B) {
        Object hashedKey = Keyed(r.cls, Evp(r.md, key));
        hashedKey.call(kUpdateString, Str(message));
        EXPECT_EQ(Final(hashedKey), Hmac(r.md, key, message));
      }
    }
    // Keyed passes its argument through Str, so the nil String is handed to create directly.
    Object nilKey = host->create(r.cls, "Constructor(key as String)", String());
    Object emptyKey = Keyed(r.cls, "");
    // Neither object gets an Update, so both give the HMAC of an empty message. The values are
    // compared with each other only; the pass with key length 0 above ties the empty key to
    // OpenSSL.
    EXPECT_EQ(Final(nilKey), Final(emptyKey));
  }
}

// HMAC_SHA3's key block is the digest length, so its values are not those
// of RFC 2104 over SHA-3.
TEST_F(DigestTest, HmacSha3AgainstItsModel) {
  // Pins the model to a fixed value before it is used as a reference. The 3-byte key is padded
  // with 29 zero bytes to the 32-byte key block of width 256.
  EXPECT_EQ(ToHex(KeyedSha3Model(256, "key", "The quick brown fox jumps over the lazy dog")),
            "f5873a6df3483cc731de049d10a669fd799634ab5556a3e82aa0e26f7600c1ab");
  std::mt19937_64 rng(11);
  for (int64_t bits : {224, 256, 384, 512}) {
    // The key block in bytes: 28, 32, 48 and 64 for the four widths.
    const size_t L = static_cast<size_t>(bits / 8);
    // L + 1 is the telling length. At width 256 a 33-byte key is hashed here, while HMAC with
    // SHA3-256's 136-byte block would only pad it. 200 bytes is longer than the largest of those
    // blocks, 144 at width 224.
    for (size_t keyLength : {size_t{0}, size_t{3}, L, L + 1, size_t{200}}) {
      SCOPED_TRACE(std::to_string(bits) + " key " + std::to_string(keyLength));
      // The key is drawn before the message, whose length is 0 to 399. Feed draws from the same
      // generator afterwards, so a change to how it splits a message also changes the keys and
      // messages of later passes.
      std::string key = RandomBytes(rng, keyLength), message = RandomBytes(rng, rng() % 400);
      Object o = KeyedSHA3(bits, key);
      // This object gets the message in random pieces and the ones below in a single call. All are
      // held to the same expected value, so the result must not depend on the split.
      Feed(o, message, rng);
      std::string expected = KeyedSha3Model(static_cast<int>(bits), key, message);
      EXPECT_EQ(Final(o), expected);
      // The digest of the key is exactly L bytes, so it fills the key block without padding or a
      // second hashing, and both objects work with the same block.
      if (keyLength == L + 1) {
        Object hashedKey = KeyedSHA3(bits, Evp(Sha3Md(static_cast<int>(bits)), key));
        hashedKey.call(kUpdateString, Str(message));
        EXPECT_EQ(Final(hashedKey), expected);
      }
      // A new object is built for the hex form because o has already been finished, and the test
      // relies on nothing about an object after Final.
      Object hex = KeyedSHA3(bits, key);
      hex.call(kUpdateString, Str(message));
      // Holds FinalAsHex to the digits of ToHex exactly, with the same letter case and no
      // separators.
      EXPECT_EQ(hex.call<String>(kFinalAsHex).bytes(), ToHex(expected));
    }
  }
  // The two constructions pad "key" to different lengths, 136 bytes for OpenSSL and 32 for the
  // model, so their inner and outer hashes start from different input. This guards the difference:
  // a model changed to follow OpenSSL's HMAC would fail here.
  EXPECT_NE(Hmac(EVP_sha3_256(), "key", "The quick brown fox jumps over the lazy dog"),
            KeyedSha3Model(256, "key", "The quick brown fox jumps over the lazy dog"));
  // 160 is not one of the four SHA-3 widths, and the class is expected to act as it does for 256.
  // The model is called with 256 outright, because for 160 it would take a 20-byte key block and
  // Sha3Md would fall through to SHA3-512. No Update is made, hence the empty message.
  Object odd = KeyedSHA3(160, "k");
  EXPECT_EQ(Final(odd), KeyedSha3Model(256, "k", ""));
}

}  // namespace
}  // namespace vttest
