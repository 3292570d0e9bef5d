// AES and Blowfish through the host (Encrypt/Decrypt of 1 MiB strings)
// against OpenSSL on the same data: EVP for AES, the BF_* functions for
// Blowfish.
#include <openssl/blowfish.h>
#include <openssl/evp.h>

#include <random>
#include <string>

#include "BenchSupport.h"
#include "Host.h"

namespace {

// Measures the host's AES and Blowfish classes and OpenSSL's own functions on the same 1 MiB
// buffer and turns the pairs into time ratios. HostCipher creates one object and calls it through
// the host; EvpCipher and BfCipher are the references. Fixed seeds give both sides equal keys and
// data. Each case is registered under one name for both functions, and main joins them by that
// name after setting gHost, which HostCipher needs.
constexpr size_t kSize = 1 << 20;
vthost::Host* gHost = nullptr;

std::string Bytes(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// One object, one direction, 1 MiB per call (a multiple of every block
// size, so nothing is carried between calls).
void HostCipher(benchmark::State& state, const char* className, size_t keyBytes, bool encrypt) {
  const std::string key = Bytes(keyBytes, 1), iv = Bytes(16, 2);
  // A class name containing CBC selects the constructor with an IV; for other names iv goes
  // unused.
  vthost::Object o =
      std::string(className).find("CBC") != std::string::npos
          ? gHost->create(className, "Constructor(key as String,iv as String)", gHost->str(key), gHost->str(iv))
          : gHost->create(className, "Constructor(key as String)", gHost->str(key));
  vthost::String data = gHost->str(Bytes(kSize, 3));
  const char* decl = encrypt ? "Encrypt(data as String) as String" : "Decrypt(data as String) as String";
  for (auto _ : state) {
    vthost::String out = o.call<vthost::String>(decl, data);
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void EvpCipher(benchmark::State& state, const EVP_CIPHER* cipher, bool encrypt) {
  // One 32-byte key serves both AES sizes. AES-128 reads only its first 16 bytes, and these equal
  // the host side's Bytes(16, 1), since the generator starts from the same seed.
  const std::string key = Bytes(32, 1), iv = Bytes(16, 2), data = Bytes(kSize, 3);
  // EVP_CipherUpdate may write up to one block more than its input, so the output has room to
  // spare.
  std::string out(kSize + 32, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    int n = 0;
    // Starting afresh on each pass resets the IV. The key schedule is thus timed too, a small cost
    // beside 65,536 blocks.
    EVP_CipherInit_ex(ctx, cipher, nullptr, U(key), U(iv), encrypt ? 1 : 0);
    // With padding on, decryption would hold back the last block until a final call. With it off,
    // and the input a whole number of blocks, the update alone writes all the output.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(&out[0]), &n, U(data), static_cast<int>(kSize));
    benchmark::DoNotOptimize(n);
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BfCipher(benchmark::State& state, bool cbc, bool encrypt) {
  const std::string key = Bytes(16, 1), data = Bytes(kSize, 3);
  // Blowfish has 8-byte blocks, so this IV is the first half of the 16 bytes HostCipher passes. It
  // is not const because BF_cbc_encrypt updates it in place, carrying the chain into the next
  // pass.
  std::string out(kSize, '\0'), iv = Bytes(8, 2);
  BF_KEY bf;
  BF_set_key(&bf, 16, U(key));
  auto* o = reinterpret_cast<unsigned char*>(&out[0]);
  for (auto _ : state) {
    if (cbc) {
      BF_cbc_encrypt(U(data), o, static_cast<long>(kSize), &bf, reinterpret_cast<unsigned char*>(&iv[0]),
                     encrypt ? BF_ENCRYPT : BF_DECRYPT);
    } else {
      // BF_ecb_encrypt handles a single 8-byte block, so one pass makes 131,072 calls, and kSize
      // must stay a multiple of 8.
      for (size_t i = 0; i < kSize; i += 8) BF_ecb_encrypt(U(data) + i, o + i, &bf, encrypt ? BF_ENCRYPT : BF_DECRYPT);
    }
    benchmark::DoNotOptimize(o);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

// The second argument becomes the part of the benchmark's name after the slash, so it must be the
// same for both functions and in main's table.
BENCHMARK_CAPTURE(HostCipher, aes128_ecb_enc, "AES_ECB", 16, true);
BENCHMARK_CAPTURE(EvpCipher, aes128_ecb_enc, EVP_aes_128_ecb(), true);
BENCHMARK_CAPTURE(HostCipher, aes128_ecb_dec, "AES_ECB", 16, false);
BENCHMARK_CAPTURE(EvpCipher, aes128_ecb_dec, EVP_aes_128_ecb(), false);
BENCHMARK_CAPTURE(HostCipher, aes128_cbc_enc, "AES_CBC", 16, true);
BENCHMARK_CAPTURE(EvpCipher, aes128_cbc_enc, EVP_aes_128_cbc(), true);
BENCHMARK_CAPTURE(HostCipher, aes128_cbc_dec, "AES_CBC", 16, false);
BENCHMARK_CAPTURE(EvpCipher, aes128_cbc_dec, EVP_aes_128_cbc(), false);
BENCHMARK_CAPTURE(HostCipher, aes256_ecb_enc, "AES_ECB", 32, true);
BENCHMARK_CAPTURE(EvpCipher, aes256_ecb_enc, EVP_aes_256_ecb(), true);
BENCHMARK_CAPTURE(HostCipher, aes256_ecb_dec, "AES_ECB", 32, false);
BENCHMARK_CAPTURE(EvpCipher, aes256_ecb_dec, EVP_aes_256_ecb(), false);
BENCHMARK_CAPTURE(HostCipher, aes256_cbc_enc, "AES_CBC", 32, true);
BENCHMARK_CAPTURE(EvpCipher, aes256_cbc_enc, EVP_aes_256_cbc(), true);
BENCHMARK_CAPTURE(HostCipher, aes256_cbc_dec, "AES_CBC", 32, false);
BENCHMARK_CAPTURE(EvpCipher, aes256_cbc_dec, EVP_aes_256_cbc(), false);
BENCHMARK_CAPTURE(HostCipher, bf_ecb_enc, "BlowfishECB", 16, true);
BENCHMARK_CAPTURE(BfCipher, bf_ecb_enc, false, true);
BENCHMARK_CAPTURE(HostCipher, bf_ecb_dec, "BlowfishECB", 16, false);
BENCHMARK_CAPTURE(BfCipher, bf_ecb_dec, false, false);
BENCHMARK_CAPTURE(HostCipher, bf_cbc_enc, "BlowfishCBC", 16, true);
BENCHMARK_CAPTURE(BfCipher, bf_cbc_enc, true, true);
BENCHMARK_CAPTURE(HostCipher, bf_cbc_dec, "BlowfishCBC", 16, false);
BENCHMARK_CAPTURE(BfCipher, bf_cbc_dec, true, false);

}  // namespace

int main(int argc, char** argv) {
  vthost::Host host;
  vtbench::PrepareHost(host);
  gHost = &host;
  if (!host.load("VTEncryptionInterfaces") || !host.load("VTAES") || !host.load("VTBlowfish")) return 1;
  // Targets are time ratios: throughput 0.5 of OpenSSL's is a ratio of 2.0,
  // 0.8 is 1.25.
  std::vector<vtbench::Ratio> ratios;
  const struct {
    const char* name;
    const char* ref;
    double target;
  } pairs[] = {
      {"aes128_ecb_enc", "EvpCipher", 2.0},  {"aes128_ecb_dec", "EvpCipher", 2.0},
      {"aes128_cbc_enc", "EvpCipher", 1.25}, {"aes128_cbc_dec", "EvpCipher", 2.0},
      {"aes256_ecb_enc", "EvpCipher", 2.0},  {"aes256_ecb_dec", "EvpCipher", 2.0},
      {"aes256_cbc_enc", "EvpCipher", 1.25}, {"aes256_cbc_dec", "EvpCipher", 2.0},
      {"bf_ecb_enc", "BfCipher", 1.25},      {"bf_ecb_dec", "BfCipher", 1.25},
      {"bf_cbc_enc", "BfCipher", 1.25},      {"bf_cbc_dec", "BfCipher", 1.25},
  };
  for (const auto& p : pairs) {
    // For aes128_cbc_enc this compares HostCipher/aes128_cbc_enc with EvpCipher/aes128_cbc_enc; a
    // spelling that differs from the registration finds no result.
    ratios.push_back({std::string(p.name) + ", 1 MiB", std::string("HostCipher/") + p.name,
                      std::string(p.ref) + "/" + p.name, p.target});
  }
  return vtbench::RunAndReport(argc, argv, ratios);
}
