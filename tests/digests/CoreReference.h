// OpenSSL's low-level digests, for the core tests, behind plain signatures:
// OpenSSL's context types share their names with the cores' state records,
// so the two never meet in one source file.
#pragma once

#include <cstdint>
#include <string>

namespace coreref {

// The chaining value after `blocks` compressions of `data` from the initial
// value, as the words' bytes in memory order.
std::string Sha1Blocks(const std::string& data);
std::string Sha256Blocks(const std::string& data);
std::string Sha512Blocks(const std::string& data);  // 128-byte blocks

// Digests of `m` by a context whose bit count starts at high:low.
std::string Sha1From(uint32_t low, uint32_t high, const std::string& m);
std::string Md5From(uint32_t low, uint32_t high, const std::string& m);
std::string Sha256From(uint32_t low, uint32_t high, const std::string& m);
std::string Sha512From(uint64_t low, uint64_t high, const std::string& m);
std::string Ripemd160From(uint32_t low, uint32_t high, const std::string& m);

}  // namespace coreref
