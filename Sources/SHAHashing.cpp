// VTSHA: SHA (SHA-0), SHA1 and HMAC_SHA1. HMAC_SHA1 registers SHA1's two
// Update functions (see DigestClass.h).
#include "DigestClass.h"
#include "HostTable.h"
#include "SHA.h"

namespace {

extern REALclassDefinition SHAClass;
extern REALclassDefinition SHA1Class;
extern REALclassDefinition HMAC_SHAClass;

constexpr auto SHAConstructor = DigestHook<SHA0Core, &SHAClass>;
constexpr auto SHAUpdatefunc = DigestUpdate<SHA0Core, &SHAClass>;
constexpr auto SHAUpdateBlock = DigestUpdateBlock<SHA0Core, &SHAClass>;
constexpr auto SHAFinalfunc = DigestFinal<SHA0Core, &SHAClass>;

constexpr auto SHA1Constructor = DigestHook<SHA1Core, &SHA1Class>;
constexpr auto SHA1Updatefunc = DigestUpdate<SHA1Core, &SHA1Class>;
constexpr auto SHA1UpdateBlock = DigestUpdateBlock<SHA1Core, &SHA1Class>;
constexpr auto SHA1Finalfunc = DigestFinal<SHA1Core, &SHA1Class>;

constexpr auto HMAC_SHADefaultConstructor = HmacHook<SHA1Core, &HMAC_SHAClass>;
constexpr auto HMAC_SHAConstructor = HmacConstructor<SHA1Core, &HMAC_SHAClass>;
constexpr auto HMAC_SHAFinalfunc = HmacFinal<SHA1Core, &HMAC_SHAClass>;

PluginMethodRecord SHAMethods[] = {
    {ToProc(SHAUpdatefunc), nullptr, "Update(data as String)", kMemberFlags, 0, nullptr},
    {ToProc(SHAUpdateBlock), nullptr, "Update(data as MemoryBlock,start as Integer,length as Integer)", kMemberFlags, 0,
     nullptr},
    {ToProc(SHAFinalfunc), nullptr, "Final() as String", kMemberFlags, 0, nullptr},
};

PluginMethodRecord SHA1Methods[] = {
    {ToProc(SHA1Updatefunc), nullptr, "Update(data as String)", kMemberFlags, 0, nullptr},
    {ToProc(SHA1UpdateBlock), nullptr, "Update(data as MemoryBlock,start as Integer,length as Integer)", kMemberFlags,
     0, nullptr},
    {ToProc(SHA1Finalfunc), nullptr, "Final() as String", kMemberFlags, 0, nullptr},
};

PluginMethodRecord HMACSHAMethods[] = {
    {ToProc(HMAC_SHAConstructor), nullptr, "Constructor(key as String)", kMemberFlags, 0, nullptr},
    {ToProc(SHA1Updatefunc), nullptr, "Update(data as String)", kMemberFlags, 0, nullptr},
    {ToProc(SHA1UpdateBlock), nullptr, "Update(data as MemoryBlock,start as Integer,length as Integer)", kMemberFlags,
     0, nullptr},
    {ToProc(HMAC_SHAFinalfunc), nullptr, "Final() as String", kMemberFlags, 0, nullptr},
};

REALclassDefinition SHAClass = DigestClassRecord("SHA", sizeof(SHAstate_st), SHAConstructor, nullptr, SHAMethods, 3);
REALclassDefinition SHA1Class =
    DigestClassRecord("SHA1", sizeof(SHAstate_st), SHA1Constructor, nullptr, SHA1Methods, 3);
REALclassDefinition HMAC_SHAClass =
    DigestClassRecord("HMAC_SHA1", sizeof(HmacData<SHA1Core>), HMAC_SHADefaultConstructor, nullptr, HMACSHAMethods, 4);

REALclassDefinition* const kClasses[] = {&SHAClass, &SHA1Class, &HMAC_SHAClass};

}  // namespace

void PluginEntry() { RegisterDigestClasses(kEBuildString | kEUnlockString, true, kClasses); }
