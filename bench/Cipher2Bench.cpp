// Serpent and Twofish through the host against nettle on the same data, and
// the password module's linear-time Encrypt and Decrypt.
#include <nettle/cbc.h>
#include <nettle/serpent.h>
#include <nettle/twofish.h>

#include <algorithm>
#include <random>
#include <string>

#include "BenchSupport.h"
#include "Host.h"

namespace {

// Times the host's Serpent and Twofish classes and nettle's versions of the same ciphers on
// identical pseudo-random buffers, then reports their time ratios. HostRun drives the host side;
// NettleRun and a separate CFB-1 loop are the reference. Small functions fix class, mode and
// direction, and their registered names tie the two sides together. The bodies reach the host
// through gHost, so main sets it before any benchmark runs. The password benchmarks have no
// reference and get no ratio.
vthost::Host* gHost = nullptr;
constexpr size_t kMiB = size_t{1} << 20;
// 64 KiB is 524,288 bits, so one pass makes 524,288 block encryptions, eight times the 65,536 that
// 1 MiB takes in ECB or CBC.
constexpr size_t kCfbBytes = 64 << 10;  // CFB-1 costs one block per bit

// A fixed seed gives the same bytes on each call, so both sides can build their input separately
// and still work on equal data: seed 1 is the key, 2 the IV, 3 the cipher input.
std::string Bytes(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

const std::string kKey = Bytes(16, 1), kIv = Bytes(16, 2);

// Host path: a fresh object per iteration is not needed; the chain simply
// goes on, which costs the same.
void HostRun(benchmark::State& state, const char* cls, const char* ctor, bool serpentMode, int64_t mode, bool decrypt,
             size_t n) {
  vthost::String data = gHost->str(Bytes(n, 3));
  // The arguments have to match the declaration in ctor. Serpent's has four parameters, so even
  // ECB passes an IV. For Twofish, mode never reaches the class and only decides whether an IV is
  // passed: 1 omits it, 2 and 3 include it.
  vthost::Object o = serpentMode ? gHost->create(cls, ctor, gHost->str(kKey), int64_t{2}, mode, gHost->str(kIv))
                     : mode == 1 ? gHost->create(cls, ctor, gHost->str(kKey), int64_t{2})
                                 : gHost->create(cls, ctor, gHost->str(kKey), int64_t{2}, gHost->str(kIv));
  const char* decl = decrypt ? "Decrypt(data as String) as String" : "Encrypt(data as String) as String";
  for (auto _ : state) {
    vthost::String out = o.call<vthost::String>(decl, data);
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

constexpr const char* kSerpentCtor = "Constructor(key as String,keyType as Integer,mode as Integer,iv as String)";
void SerpentEcbEncrypt(benchmark::State& s) { HostRun(s, "Serpent", kSerpentCtor, true, 1, false, kMiB); }
void SerpentEcbDecrypt(benchmark::State& s) { HostRun(s, "Serpent", kSerpentCtor, true, 1, true, kMiB); }
void SerpentCbcEncrypt(benchmark::State& s) { HostRun(s, "Serpent", kSerpentCtor, true, 2, false, kMiB); }
void SerpentCbcDecrypt(benchmark::State& s) { HostRun(s, "Serpent", kSerpentCtor, true, 2, true, kMiB); }
constexpr const char* kTwofishCtor2 = "Constructor(key as String,keyType as Integer)";
constexpr const char* kTwofishCtor3 = "Constructor(key as String,keyType as Integer,iv as String)";
void TwofishEcbEncrypt(benchmark::State& s) { HostRun(s, "TwofishECB", kTwofishCtor2, false, 1, false, kMiB); }
void TwofishEcbDecrypt(benchmark::State& s) { HostRun(s, "TwofishECB", kTwofishCtor2, false, 1, true, kMiB); }
void TwofishCbcEncrypt(benchmark::State& s) { HostRun(s, "TwofishCBC", kTwofishCtor3, false, 2, false, kMiB); }
void TwofishCbcDecrypt(benchmark::State& s) { HostRun(s, "TwofishCBC", kTwofishCtor3, false, 2, true, kMiB); }
void TwofishCfb1Encrypt(benchmark::State& s) { HostRun(s, "TwofishCFB1", kTwofishCtor3, false, 3, false, kCfbBytes); }

// The references: nettle on the same sizes. Serpent takes the key bytes in
// reverse order, as the class's byte convention asks.
template <class Ctx, class SetKey>
void NettleRun(benchmark::State& state, SetKey setKey, nettle_cipher_func* fn, bool cbc, bool decrypt, size_t n) {
  Ctx ctx;
  setKey(&ctx);
  std::string in = Bytes(n, 3), out(n, '\0');
  // A private copy, because nettle's CBC functions write the last ciphertext block back into the
  // IV buffer. The next pass carries the chain on from there, and kIv stays unchanged.
  std::string iv = kIv;
  auto* o = reinterpret_cast<uint8_t*>(&out[0]);
  const auto* i = reinterpret_cast<const uint8_t*>(in.data());
  auto* v = reinterpret_cast<uint8_t*>(&iv[0]);
  for (auto _ : state) {
    if (!cbc) {
      fn(&ctx, n, o, i);
    } else if (decrypt) {
      // The flag picks the chaining and fn the block operation, so the two must agree: cbc_decrypt
      // needs the cipher's decrypt function, cbc_encrypt its encrypt function. In ECB fn alone
      // sets the direction.
      cbc_decrypt(&ctx, fn, 16, v, n, o, i);
    } else {
      cbc_encrypt(&ctx, fn, 16, v, n, o, i);
    }
    benchmark::DoNotOptimize(o);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void SerpentKey(serpent_ctx* c) {
  std::string k(kKey.rbegin(), kKey.rend());
  serpent_set_key(c, k.size(), reinterpret_cast<const uint8_t*>(k.data()));
}
void TwofishKey(twofish_ctx* c) { twofish_set_key(c, kKey.size(), reinterpret_cast<const uint8_t*>(kKey.data())); }
// nettle declares these functions with each cipher's own context type; the casts bring them to the
// one pointer type that NettleRun accepts.
auto* const kSerpentEnc = reinterpret_cast<nettle_cipher_func*>(serpent_encrypt);
auto* const kSerpentDec = reinterpret_cast<nettle_cipher_func*>(serpent_decrypt);
auto* const kTwofishEnc = reinterpret_cast<nettle_cipher_func*>(twofish_encrypt);
auto* const kTwofishDec = reinterpret_cast<nettle_cipher_func*>(twofish_decrypt);

void NettleSerpentEcbEncrypt(benchmark::State& s) {
  NettleRun<serpent_ctx>(s, SerpentKey, kSerpentEnc, false, false, kMiB);
}
void NettleSerpentEcbDecrypt(benchmark::State& s) {
  NettleRun<serpent_ctx>(s, SerpentKey, kSerpentDec, false, true, kMiB);
}
void NettleSerpentCbcEncrypt(benchmark::State& s) {
  NettleRun<serpent_ctx>(s, SerpentKey, kSerpentEnc, true, false, kMiB);
}
void NettleSerpentCbcDecrypt(benchmark::State& s) {
  NettleRun<serpent_ctx>(s, SerpentKey, kSerpentDec, true, true, kMiB);
}
void NettleTwofishEcbEncrypt(benchmark::State& s) {
  NettleRun<twofish_ctx>(s, TwofishKey, kTwofishEnc, false, false, kMiB);
}
void NettleTwofishEcbDecrypt(benchmark::State& s) {
  NettleRun<twofish_ctx>(s, TwofishKey, kTwofishDec, false, true, kMiB);
}
void NettleTwofishCbcEncrypt(benchmark::State& s) {
  NettleRun<twofish_ctx>(s, TwofishKey, kTwofishEnc, true, false, kMiB);
}
void NettleTwofishCbcDecrypt(benchmark::State& s) {
  NettleRun<twofish_ctx>(s, TwofishKey, kTwofishDec, true, true, kMiB);
}

// CFB-1 over nettle's block function: one block encryption per bit.
void NettleTwofishCfb1Encrypt(benchmark::State& state) {
  twofish_ctx ctx;
  TwofishKey(&ctx);
  const std::string in = Bytes(kCfbBytes, 3);
  std::string out(kCfbBytes, '\0');
  uint8_t reg[16];
  // The shift register starts at the IV and is set only once, so it runs on from pass to pass.
  std::copy(kIv.begin(), kIv.end(), reg);
  for (auto _ : state) {
    for (size_t bit = 0; bit < 8 * kCfbBytes; ++bit) {
      uint8_t e[16];
      twofish_encrypt(&ctx, 16, e, reg);
      // Bits go from the most significant down: bit 10 lies in byte 1 at shift 7 - 2 = 5.
      const int shift = 7 - static_cast<int>(bit % 8);
      // The mask drops the higher data bits that the shift leaves behind. For a first byte of 0xA0
      // at bit 2, 0xA0 >> 5 is 5; with a keystream bit of 1, 5 ^ 1 is 4 and c is 0.
      const int c = ((static_cast<uint8_t>(in[bit / 8]) >> shift) ^ (e[0] >> 7)) & 1;
      auto& o = reinterpret_cast<uint8_t&>(out[bit / 8]);
      // The bit is cleared before it is set because out still holds the previous pass's result.
      o = static_cast<uint8_t>((o & ~(1 << shift)) | (c << shift));
      // Moves the 16-byte register left by one bit. Going upwards, each byte takes the top bit of
      // its neighbour before that neighbour is itself shifted.
      for (int i = 0; i < 15; ++i) reg[i] = static_cast<uint8_t>((reg[i] << 1) | (reg[i + 1] >> 7));
      // CFB feeds back the ciphertext bit, not the plaintext bit, at the low end.
      reg[15] = static_cast<uint8_t>((reg[15] << 1) | c);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCfbBytes));
}

// The password module with 1 MiB of data and a 1 MiB password.
void PasswordRun(benchmark::State& state, const char* decl) {
  // The password is as long as the data, so work that grew with the product of both lengths would
  // come to about 2^40 steps and stand out at once.
  vthost::String data = gHost->str(Bytes(kMiB, 4)), password = gHost->str(Bytes(kMiB, 5));
  for (auto _ : state) {
    vthost::String out = gHost->callModule<vthost::String>("VantrelEncrypt", decl, data, password, int64_t{7});
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}
void PasswordEncrypt(benchmark::State& s) {
  PasswordRun(s, "Encrypt(Data as String,Password as String,Offset as Integer) as String");
}
void PasswordDecrypt(benchmark::State& s) {
  PasswordRun(s, "Decrypt(Data as String,Password as String,Offset as Integer) as String");
}

BENCHMARK(SerpentEcbEncrypt);
BENCHMARK(NettleSerpentEcbEncrypt);
BENCHMARK(SerpentEcbDecrypt);
BENCHMARK(NettleSerpentEcbDecrypt);
BENCHMARK(SerpentCbcEncrypt);
BENCHMARK(NettleSerpentCbcEncrypt);
BENCHMARK(SerpentCbcDecrypt);
BENCHMARK(NettleSerpentCbcDecrypt);
BENCHMARK(TwofishEcbEncrypt);
BENCHMARK(NettleTwofishEcbEncrypt);
BENCHMARK(TwofishEcbDecrypt);
BENCHMARK(NettleTwofishEcbDecrypt);
BENCHMARK(TwofishCbcEncrypt);
BENCHMARK(NettleTwofishCbcEncrypt);
BENCHMARK(TwofishCbcDecrypt);
BENCHMARK(NettleTwofishCbcDecrypt);
BENCHMARK(TwofishCfb1Encrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(NettleTwofishCfb1Encrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(PasswordEncrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(PasswordDecrypt)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  vthost::Host host;
  vtbench::PrepareHost(host);
  gHost = &host;
  if (!host.load("VTSerpent") || !host.load("VTTwof") || !host.load("VTEncrypt")) return 1;
  // Time ratios: at least 0.8 of nettle's speed is at most 1.25 of its time.
  std::vector<vtbench::Ratio> ratios;
  for (const char* name :
       {"SerpentEcbEncrypt", "SerpentEcbDecrypt", "SerpentCbcEncrypt", "SerpentCbcDecrypt", "TwofishEcbEncrypt",
        "TwofishEcbDecrypt", "TwofishCbcEncrypt", "TwofishCbcDecrypt", "TwofishCfb1Encrypt"}) {
    // SerpentEcbEncrypt is set against NettleSerpentEcbEncrypt, so a function renamed on either
    // side loses its pair unless this list follows.
    ratios.push_back({std::string(name) + " / nettle", name, std::string("Nettle") + name, 1.25});
  }
  return vtbench::RunAndReport(argc, argv, ratios);
}
