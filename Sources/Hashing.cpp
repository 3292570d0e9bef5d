// VTMD5: MD5 and HMAC_MD5. HMAC_MD5 registers MD5's two Update functions
// (see DigestClass.h).
#include "DigestClass.h"
#include "HostTable.h"
#include "MD5.h"

namespace {

extern REALclassDefinition MD5Class;
extern REALclassDefinition HMAC_MD5Class;

constexpr auto MD5Constructor = DigestHook<MD5Core, &MD5Class>;
constexpr auto Updatefunc = DigestUpdate<MD5Core, &MD5Class>;
constexpr auto UpdatefuncBlock = DigestUpdateBlock<MD5Core, &MD5Class>;
constexpr auto Finalfunc = DigestFinal<MD5Core, &MD5Class>;

constexpr auto HMAC_MD5DefaultConstructor = HmacHook<MD5Core, &HMAC_MD5Class>;
constexpr auto HMAC_MD5Constructor = HmacConstructor<MD5Core, &HMAC_MD5Class>;
constexpr auto HMAC_MD5Finalfunc = HmacFinal<MD5Core, &HMAC_MD5Class>;

PluginMethodRecord MD5Methods[] = {
    {ToProc(Updatefunc), nullptr, "Update(data as String)", kMemberFlags, 0, nullptr},
    {ToProc(UpdatefuncBlock), nullptr, "Update(data as MemoryBlock,start as Integer,length as Integer)", kMemberFlags,
     0, nullptr},
    {ToProc(Finalfunc), nullptr, "Final() as String", kMemberFlags, 0, nullptr},
};

PluginMethodRecord HMACMD5Methods[] = {
    {ToProc(HMAC_MD5Constructor), nullptr, "Constructor(key as String)", kMemberFlags, 0, nullptr},
    {ToProc(Updatefunc), nullptr, "Update(data as String)", kMemberFlags, 0, nullptr},
    {ToProc(UpdatefuncBlock), nullptr, "Update(data as MemoryBlock,start as Integer,length as Integer)", kMemberFlags,
     0, nullptr},
    {ToProc(HMAC_MD5Finalfunc), nullptr, "Final() as String", kMemberFlags, 0, nullptr},
};

REALclassDefinition MD5Class = DigestClassRecord("MD5", sizeof(MD5state_st), MD5Constructor, nullptr, MD5Methods, 3);
REALclassDefinition HMAC_MD5Class =
    DigestClassRecord("HMAC_MD5", sizeof(HmacData<MD5Core>), HMAC_MD5DefaultConstructor, nullptr, HMACMD5Methods, 4);

REALclassDefinition* const kClasses[] = {&MD5Class, &HMAC_MD5Class};

}  // namespace

void PluginEntry() { RegisterDigestClasses(kEBuildString | kEUnlockString, true, kClasses); }
