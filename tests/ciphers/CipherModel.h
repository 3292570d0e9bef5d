// A reference model of the cipher classes' carry-over contract, built on an
// independent block cipher (OpenSSL), and a driver that runs the same
// operations on a plug-in object and on the model and compares every result,
// nil and length-0 strings told apart.
#pragma once

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "TestHost.h"

namespace vttest {

using MaybeBytes = std::optional<std::string>;  // nullopt is nil

struct CipherModel {
  size_t B = 16;
  bool cbc = false;
  // One block, from in to out.
  std::function<void(const unsigned char*, unsigned char*)> encryptBlock, decryptBlock;
  std::string iv;        // shared by both directions
  std::string carry[2];  // 0 encrypt, 1 decrypt

  MaybeBytes Transform(int dir, const MaybeBytes& data) {
    if (!data) return std::nullopt;
    std::string& c = carry[dir];
    if (!c.empty() && c.size() + data->size() < B) {
      c += *data;
      return std::nullopt;
    }
    std::string all = c + *data;
    size_t whole = all.size() / B * B;
    std::string out(whole, '\0');
    auto* o = reinterpret_cast<unsigned char*>(&out[0]);
    for (size_t i = 0; i < whole; i += B) {
      std::string block = all.substr(i, B);
      auto* b = reinterpret_cast<unsigned char*>(&block[0]);
      if (dir == 0) {
        if (cbc)
          for (size_t j = 0; j < B; ++j) b[j] ^= static_cast<unsigned char>(iv[j]);
        encryptBlock(b, o + i);
        if (cbc) iv.assign(reinterpret_cast<char*>(o + i), B);
      } else {
        decryptBlock(b, o + i);
        if (cbc) {
          for (size_t j = 0; j < B; ++j) o[i + j] ^= static_cast<unsigned char>(iv[j]);
          iv = block;
        }
      }
    }
    c = all.substr(whole);
    return out;
  }

  MaybeBytes Finish(int dir) const {
    if (carry[dir].empty()) return std::nullopt;
    return carry[dir];
  }
};

inline String ToHost(Host& host, const MaybeBytes& b) { return b ? host.str(*b) : String(); }

inline MaybeBytes FromHost(const String& s) {
  if (s.isNil()) return std::nullopt;
  return s.bytes();
}

inline std::string Show(const MaybeBytes& b) { return b ? "\"" + ToHex(*b) + "\"" : "nil"; }

// One operation of a carry table: Encrypt or Decrypt of data (nil, or bytes
// of the given length), or a Finish.
enum class Op { Encrypt, Decrypt, FinishEncrypt, FinishDecrypt };

struct Step {
  Op op;
  int length;  // -1: nil data
  // What the call must give: "nil", "empty" or the byte count produced.
  std::string expect;
};

// Runs one step on the object and the model and checks both the expectation
// written in the table and the model's exact bytes.
inline void RunStep(Host& host, const Object& obj, CipherModel& model, Op op, const MaybeBytes& data,
                    const std::string& expect = "") {
  MaybeBytes got, want;
  switch (op) {
    case Op::Encrypt:
      got = FromHost(obj.call<String>("Encrypt(data as String) as String", ToHost(host, data)));
      want = model.Transform(0, data);
      break;
    case Op::Decrypt:
      got = FromHost(obj.call<String>("Decrypt(data as String) as String", ToHost(host, data)));
      want = model.Transform(1, data);
      break;
    case Op::FinishEncrypt:
      got = FromHost(obj.call<String>("FinishEncrypt() as String"));
      want = model.Finish(0);
      break;
    case Op::FinishDecrypt:
      got = FromHost(obj.call<String>("FinishDecrypt() as String"));
      want = model.Finish(1);
      break;
  }
  ASSERT_EQ(Show(got), Show(want));
  if (expect == "nil") {
    EXPECT_FALSE(got.has_value());
  } else if (expect == "empty") {
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(got->empty());
  } else if (!expect.empty()) {
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->size(), std::stoul(expect));
  }
}

// The table, then a run of random operations (random lengths, nil and empty
// data, both directions, Finish calls) on the same object and model.
inline void RunCarryContract(Host& host, const Object& obj, CipherModel model, const std::vector<Step>& table,
                             uint64_t seed) {
  std::mt19937_64 rng(seed);
  for (size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE("table row " + std::to_string(i));
    const Step& s = table[i];
    MaybeBytes data;
    if (s.length >= 0) data = RandomBytes(rng, static_cast<size_t>(s.length));
    RunStep(host, obj, model, s.op, data, s.expect);
    if (::testing::Test::HasFatalFailure()) return;
  }
  for (int i = 0; i < 400; ++i) {
    SCOPED_TRACE("random op " + std::to_string(i));
    Op op = static_cast<Op>(rng() % 4);
    MaybeBytes data;
    unsigned pick = rng() % 10;
    if (pick == 0) {
      data = std::nullopt;
    } else if (pick == 1) {
      data = std::string();
    } else {
      data = RandomBytes(rng, rng() % (pick < 8 ? 3 * model.B : 40 * model.B));
    }
    RunStep(host, obj, model, op, data);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// The rows every class shares (B the block size): Part of the contract the
// README states for users.
inline std::vector<Step> CarryTable(int B) {
  return {
      {Op::FinishEncrypt, 0, "nil"},        // fresh: nothing carried
      {Op::Encrypt, -1, "nil"},             // nil data
      {Op::Encrypt, 0, "empty"},            // empty carry, empty data: length 0
      {Op::Encrypt, 5, "empty"},            // empty carry, short data: length 0
      {Op::FinishEncrypt, 0, "5"},          // the carried bytes, as they are
      {Op::FinishEncrypt, 0, "5"},          // ... and again: Finish does not drain
      {Op::FinishDecrypt, 0, "nil"},        // the other direction's carry is its own
      {Op::Encrypt, 0, "nil"},              // carry not empty, empty data
      {Op::Encrypt, -1, "nil"},             // nil data leaves the carry alone
      {Op::Encrypt, B - 6, "nil"},          // still short of a block: joins the carry
      {Op::Encrypt, 1, std::to_string(B)},  // completes one block
      {Op::FinishEncrypt, 0, "nil"},        // nothing left
      {Op::Encrypt, 3, "empty"},            // 3 + (B - 3) in two calls ...
      {Op::Encrypt, B - 3, std::to_string(B)},
      {Op::Decrypt, 3 * B + 2, std::to_string(3 * B)},
      {Op::FinishDecrypt, 0, "2"},
      {Op::FinishEncrypt, 0, "nil"},
      {Op::Decrypt, B - 2, std::to_string(B)},
      {Op::Encrypt, 2 * B, std::to_string(2 * B)},
  };
}

}  // namespace vttest
