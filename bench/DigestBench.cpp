// Every digest and HMAC class over 1 MiB through the host against OpenSSL's
// EVP digests and HMAC (libtomcrypt for RIPEMD-128, -256 and -320) on the
// same data in the same run.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <tomcrypt.h>

#include <functional>
#include <random>

#include "BenchSupport.h"
#include "Host.h"

namespace {

// Times each host digest and HMAC class on one shared 1 MiB buffer against a library reference and
// reports the time ratios. Plain, Keyed and Width return factories that HostDigest calls once per
// pass to get a new object. The table in main binds each factory to a reference body and a target,
// and both are registered under a common name with different prefixes. The factories use gHost,
// which main sets before the run.
vthost::Host* gHost = nullptr;
constexpr size_t kSize = 1 << 20;
// These 13 bytes are shorter than the block of every hash used here, so HMAC pads the key with
// zeros and does not hash it first.
const std::string kKey = "benchmark key";

// Built on the first call and kept until the program ends, so pointers into it stay valid and
// later calls cost almost nothing.
const std::string& Data() {
  static const std::string data = [] {
    std::mt19937_64 rng(1);
    std::string s(kSize, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
  }();
  return data;
}

// The host path: a new object, one Update with the whole string, Final.
void HostDigest(benchmark::State& state, std::function<vthost::Object()> make) {
  vthost::String s = gHost->str(Data());
  for (auto _ : state) {
    // The object is made inside the timed loop, so its construction counts, including the key for
    // HMAC. The references likewise start from nothing on each pass. Final has to follow Update on
    // the same object.
    vthost::Object o = make();
    o.call("Update(data as String)", s);
    vthost::String out = o.call<vthost::String>("Final() as String");
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}

void EvpDigest(benchmark::State& state, const EVP_MD* md) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  for (auto _ : state) {
    EVP_Digest(Data().data(), kSize, out, &n, md, nullptr);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}

void EvpHmac(benchmark::State& state, const EVP_MD* md) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  for (auto _ : state) {
    HMAC(md, kKey.data(), static_cast<int>(kKey.size()), reinterpret_cast<const unsigned char*>(Data().data()), kSize,
         out, &n);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}

void Tomcrypt(benchmark::State& state, const ltc_hash_descriptor* d) {
  // Large enough for the longest digest used here, the 40 bytes of RIPEMD-320.
  unsigned char out[64];
  for (auto _ : state) {
    hash_state s;
    d->init(&s);
    d->process(&s, reinterpret_cast<const unsigned char*>(Data().data()), kSize);
    d->done(&s, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}

// The lambda keeps only the pointer to the name, so cls must outlive the benchmark run; the string
// literals passed in main do. No object exists until the factory is called.
std::function<vthost::Object()> Plain(const char* cls) {
  return [cls] { return gHost->newInstance(cls); };
}
std::function<vthost::Object()> Keyed(const char* cls) {
  return [cls] { return gHost->create(cls, "Constructor(key as String)", gHost->str(kKey)); };
}
std::function<vthost::Object()> Width(const char* cls, int64_t bits) {
  return [cls, bits] { return gHost->create(cls, "Constructor(bits as Integer)", bits); };
}

}  // namespace

int main(int argc, char** argv) {
  vthost::Host host;
  vtbench::PrepareHost(host);
  gHost = &host;
  for (const char* d : {"VTSHA", "VTMD5", "VTRIPEMD", "VTSha2"}) {
    if (!host.load(d)) {
      std::fprintf(stderr, "cannot load %s\n", d);
      return 1;
    }
  }
  struct Pair {
    std::string name;
    std::function<void(benchmark::State&)> subject, reference;
    double target;
  };
  // make is captured by copy because the returned function runs long after this call has ended.
  auto hostRun = [](std::function<vthost::Object()> make) {
    return [make](benchmark::State& s) { HostDigest(s, make); };
  };
  auto evp = [](const EVP_MD* md) { return [md](benchmark::State& s) { EvpDigest(s, md); }; };
  auto hmac = [](const EVP_MD* md) { return [md](benchmark::State& s) { EvpHmac(s, md); }; };
  auto tom = [](const ltc_hash_descriptor* d) { return [d](benchmark::State& s) { Tomcrypt(s, d); }; };
  // Targets: the most the host path may cost, as a ratio of times (0.8 of
  // the reference's speed is 1.25; 0.9 is 1.11). SHA-0 has no reference of
  // its own: it is set against SHA-1 without the processor's instructions.
  const std::vector<Pair> pairs = {
      {"SHA1", hostRun(Plain("SHA1")), evp(EVP_sha1()), 1.25},
      {"HMAC_SHA1", hostRun(Keyed("HMAC_SHA1")), hmac(EVP_sha1()), 1.25},
      {"SHA (SHA-0) vs SHA-1", hostRun(Plain("SHA")), evp(EVP_sha1()), 3.0},
      {"MD5", hostRun(Plain("MD5")), evp(EVP_md5()), 1.11},
      {"HMAC_MD5", hostRun(Keyed("HMAC_MD5")), hmac(EVP_md5()), 1.11},
      {"SHA_256", hostRun(Plain("SHA_256")), evp(EVP_sha256()), 1.25},
      {"HMAC_SHA_256", hostRun(Keyed("HMAC_SHA_256")), hmac(EVP_sha256()), 1.25},
      {"SHA_384", hostRun(Plain("SHA_384")), evp(EVP_sha384()), 1.25},
      {"HMAC_SHA_384", hostRun(Keyed("HMAC_SHA_384")), hmac(EVP_sha384()), 1.25},
      {"SHA_512", hostRun(Plain("SHA_512")), evp(EVP_sha512()), 1.25},
      {"HMAC_SHA_512", hostRun(Keyed("HMAC_SHA_512")), hmac(EVP_sha512()), 1.25},
      {"SHA3-224", hostRun(Width("SHA3", 224)), evp(EVP_sha3_224()), 1.25},
      {"SHA3-256", hostRun(Width("SHA3", 256)), evp(EVP_sha3_256()), 1.25},
      {"SHA3-384", hostRun(Width("SHA3", 384)), evp(EVP_sha3_384()), 1.25},
      {"SHA3-512", hostRun(Width("SHA3", 512)), evp(EVP_sha3_512()), 1.25},
      {"RIPEMD-160", hostRun(Width("RIPEMD", 160)), evp(EVP_ripemd160()), 1.25},
      {"RIPEMD-128 vs libtomcrypt", hostRun(Width("RIPEMD", 128)), tom(&rmd128_desc), 1.25},
      {"RIPEMD-256 vs libtomcrypt", hostRun(Width("RIPEMD", 256)), tom(&rmd256_desc), 1.25},
      {"RIPEMD-320 vs libtomcrypt", hostRun(Width("RIPEMD", 320)), tom(&rmd320_desc), 1.25},
  };
  std::vector<vtbench::Ratio> ratios;
  for (const Pair& p : pairs) {
    // The prefixes keep the two names apart: MD5 becomes host/MD5 and reference/MD5, which the
    // ratio below must repeat exactly. The library copies the name, so the temporary string may
    // go.
    benchmark::RegisterBenchmark(("host/" + p.name).c_str(), p.subject)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("reference/" + p.name).c_str(), p.reference)->Unit(benchmark::kMicrosecond);
    ratios.push_back({p.name, "host/" + p.name, "reference/" + p.name, p.target});
  }
  int rc = vtbench::RunAndReport(argc, argv, ratios);
  // The registered benchmarks still hold lambdas that use gHost, and host is destroyed on return,
  // so the pointer is cleared once the run is over.
  gHost = nullptr;
  return rc;
}
