// VTSHA: SHA (SHA-0), SHA1 and HMAC_SHA1. HMAC_SHA1 registers SHA1's two
// Update functions (see DigestClass.h).
#include "DigestClass.h"
#include "HostTable.h"
#include "SHA.h"

namespace {

extern REALclassDefinition SHAClass;
extern REALclassDefinition SHA1Class;
extern REALclassDefinition HMAC_SHAClass;

REALclassDefinition SHAClass = PlainDigestClassRecord<SHA0Core, &SHAClass>("SHA");
REALclassDefinition SHA1Class = PlainDigestClassRecord<SHA1Core, &SHA1Class>("SHA1");
REALclassDefinition HMAC_SHAClass = HmacClassRecord<SHA1Core, &SHA1Class, &HMAC_SHAClass>("HMAC_SHA1");

REALclassDefinition* const kClasses[] = {&SHAClass, &SHA1Class, &HMAC_SHAClass};

}  // namespace

void PluginEntry() { RegisterDigestClasses(kEBuildString | kEUnlockString, true, kClasses); }
