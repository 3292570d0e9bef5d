// What every digest and HMAC class shares: where the bytes of the two
// Update forms come from, how Final hands its result back, the HMAC
// construction of RFC 2104 and the registration steps of the digest
// deliverables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "PluginFrame.h"
#include "StringBytes.h"

// The bytes of "Update(data as String)" are the string's StringBytes: raw,
// no encoding applied; nil and empty append nothing.

// The bytes of "Update(data as MemoryBlock,start as Integer,length as
// Integer)": false, and the caller appends nothing, for a nil block, a
// length of 0, a negative start or length, or, when the block's Size is
// known, a range that passes the block's end. A block of unknown Size is
// read as the caller says.
bool DigestBlockRange(REALobject block, RBInteger start, RBInteger length, const uint8_t** bytes, size_t* count);

// Final's result: a new host string holding the raw digest bytes.
REALstring DigestResult(const uint8_t* digest, size_t length);

// FinalAsHex's result: the digest as lowercase hexadecimal text, high
// nibble first.
REALstring DigestHexResult(const uint8_t* digest, size_t length);

// PluginEntry of a digest deliverable: fills the host table entries it
// asks for, clears the MemoryBlock cache, applies the version gate when
// `gated`, and registers the classes, console-safe, in order.
void RegisterDigestClasses(unsigned entries, bool gated, REALclassDefinition* const* defs, size_t count);

template <size_t N>
void RegisterDigestClasses(unsigned entries, bool gated, REALclassDefinition* const (&defs)[N]) {
  RegisterDigestClasses(entries, gated, defs, N);
}

// A digest class record: version 13, root class, "IHashAlgorithm", flags 0
// until registration; no properties, events, shared methods, delegates or
// enums.
constexpr REALclassDefinition DigestClassRecord(const char* name, size_t dataSize, void (*hook)(REALobject),
                                                void (*destructor)(REALobject), PluginMethodRecord* methods,
                                                size_t methodCount, PluginConstantRecord* constants = nullptr,
                                                size_t constantCount = 0) {
  return REALclassDefinition{
      .version = kPluginVersion13,
      .name = name,
      .dataSize = static_cast<intptr_t>(dataSize),
      .constructor = hook,
      .destructor = destructor,
      .methods = methods,
      .methodCount = static_cast<intptr_t>(methodCount),
      .interfaces = "IHashAlgorithm",
      .constants = constants,
      .constantCount = static_cast<intptr_t>(constantCount),
  };
}

// HMAC (RFC 2104) over a digest core that provides
//   Core::State, Core::kBlockBytes (B), Core::kDigestBytes (L),
//   Core::Init(State*), Core::Update(State*, const uint8_t*, size_t),
//   Core::Final(State*, uint8_t* out)   (writes L bytes).
//
// Keying: a key longer than B bytes is replaced by its digest, the key is
// zero-padded to B bytes (K), K ^ 0x5C is kept as the outer pad, and the
// state starts a new message with K ^ 0x36. A nil key is the empty key.
template <class Core>
void HmacStart(typename Core::State* state, uint8_t* outerPad, REALstring key) {
  constexpr size_t B = Core::kBlockBytes;
  uint8_t block[B] = {};
  const ByteView keyBytes = StringBytes(key);
  if (keyBytes.size() > B) {
    Core::Init(state);
    Core::Update(state, keyBytes.data(), keyBytes.size());
    Core::Final(state, block);
  } else if (!keyBytes.empty()) {
    std::memcpy(block, keyBytes.data(), keyBytes.size());
  }
  for (size_t i = 0; i < B; ++i) {
    outerPad[i] = static_cast<uint8_t>(block[i] ^ 0x5C);
    block[i] ^= 0x36;
  }
  Core::Init(state);
  Core::Update(state, block, B);
}

// Finishes the inner hash into `out` (L bytes), then hashes the outer pad
// and that inner digest with a new start of the same state; the HMAC ends
// up in `out`, and the state is left as the finished outer hash.
template <class Core>
void HmacFinish(typename Core::State* state, const uint8_t* outerPad, uint8_t* out) {
  Core::Final(state, out);
  Core::Init(state);
  Core::Update(state, outerPad, Core::kBlockBytes);
  Core::Update(state, out, Core::kDigestBytes);
  Core::Final(state, out);
}

// ---------------------------------------------------------------------------
// The member functions, once for every class: `Def` is the class record
// through which the instance record is fetched. An HMAC class registers the
// Update functions of its plain class (Def = the plain class's record): its
// record begins with the same state, and both are root classes, so the host
// places both records at the same offset in their objects.

template <class Core, REALclassDefinition* Def>
typename Core::State* DigestState(REALobject instance) {
  return static_cast<typename Core::State*>(REALGetClassData(instance, Def));
}

// Class constructor of a plain digest class: the initial state.
template <class Core, REALclassDefinition* Def>
void DigestHook(REALobject instance) {
  Core::Init(DigestState<Core, Def>(instance));
}

template <class Core, REALclassDefinition* Def>
void DigestUpdate(REALobject instance, REALstring data) {
  const ByteView bytes = StringBytes(data);
  if (!bytes.empty()) Core::Update(DigestState<Core, Def>(instance), bytes.data(), bytes.size());
}

template <class Core, REALclassDefinition* Def>
void DigestUpdateBlock(REALobject instance, REALobject data, RBInteger start, RBInteger length) {
  const uint8_t* bytes;
  size_t n;
  if (DigestBlockRange(data, start, length, &bytes, &n)) Core::Update(DigestState<Core, Def>(instance), bytes, n);
}

template <class Core, REALclassDefinition* Def>
REALstring DigestFinal(REALobject instance) {
  uint8_t digest[Core::kDigestBytes];
  Core::Final(DigestState<Core, Def>(instance), digest);
  return DigestResult(digest, sizeof digest);
}

// Instance record of an HMAC class: the running hash first, then the outer
// pad, then the area where Final puts the inner digest and the result.
template <class Core>
struct HmacData {
  typename Core::State state;
  uint8_t outerPad[Core::kBlockBytes];
  uint8_t result[Core::kDigestBytes];
};

template <class Core, REALclassDefinition* Def>
HmacData<Core>* HmacRecord(REALobject instance) {
  return static_cast<HmacData<Core>*>(REALGetClassData(instance, Def));
}

// "Constructor(key as String)".
template <class Core, REALclassDefinition* Def>
void HmacConstructor(REALobject instance, REALstring key) {
  HmacData<Core>* data = HmacRecord<Core, Def>(instance);
  HmacStart<Core>(&data->state, data->outerPad, key);
}

// Class constructor of an HMAC class: keyed with the empty key, so that an
// object whose declared constructor never ran holds a sound state.
template <class Core, REALclassDefinition* Def>
void HmacHook(REALobject instance) {
  HmacConstructor<Core, Def>(instance, nullptr);
}

template <class Core, REALclassDefinition* Def>
REALstring HmacFinal(REALobject instance) {
  HmacData<Core>* data = HmacRecord<Core, Def>(instance);
  HmacFinish<Core>(&data->state, data->outerPad, data->result);
  return DigestResult(data->result, sizeof data->result);
}

// ---------------------------------------------------------------------------
// The records of the classes built from the functions above.

constexpr const char* kDigestUpdateString = "Update(data as String)";
constexpr const char* kDigestUpdateBlock = "Update(data as MemoryBlock,start as Integer,length as Integer)";
constexpr const char* kDigestFinal = "Final() as String";
constexpr const char* kHmacKeyConstructor = "Constructor(key as String)";

// The methods of a plain digest class over Core.
template <class Core, REALclassDefinition* Def>
inline PluginMethodRecord DigestMethods[3] = {
    MethodRecord(DigestUpdate<Core, Def>, kDigestUpdateString),
    MethodRecord(DigestUpdateBlock<Core, Def>, kDigestUpdateBlock),
    MethodRecord(DigestFinal<Core, Def>, kDigestFinal),
};

// The methods of an HMAC class: its key constructor and Final, and the
// Update functions of its plain class `Plain`.
template <class Core, REALclassDefinition* Plain, REALclassDefinition* Def>
inline PluginMethodRecord HmacMethods[4] = {
    MethodRecord(HmacConstructor<Core, Def>, kHmacKeyConstructor),
    MethodRecord(DigestUpdate<Core, Plain>, kDigestUpdateString),
    MethodRecord(DigestUpdateBlock<Core, Plain>, kDigestUpdateBlock),
    MethodRecord(HmacFinal<Core, Def>, kDigestFinal),
};

// The record of a plain digest class; `Def` is the record itself.
template <class Core, REALclassDefinition* Def>
REALclassDefinition PlainDigestClassRecord(const char* name) {
  return DigestClassRecord(name, sizeof(typename Core::State), DigestHook<Core, Def>, nullptr, DigestMethods<Core, Def>,
                           std::size(DigestMethods<Core, Def>));
}

// The record of the HMAC class over the plain class `Plain`.
template <class Core, REALclassDefinition* Plain, REALclassDefinition* Def>
REALclassDefinition HmacClassRecord(const char* name) {
  return DigestClassRecord(name, sizeof(HmacData<Core>), HmacHook<Core, Def>, nullptr, HmacMethods<Core, Plain, Def>,
                           std::size(HmacMethods<Core, Plain, Def>));
}
