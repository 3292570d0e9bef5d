// VTMD5: MD5 and HMAC_MD5. HMAC_MD5 registers MD5's two Update functions
// (see DigestClass.h).
#include "DigestClass.h"
#include "HostTable.h"
#include "MD5.h"

namespace {

extern REALclassDefinition MD5Class;
extern REALclassDefinition HMAC_MD5Class;

REALclassDefinition MD5Class = PlainDigestClassRecord<MD5Core, &MD5Class>("MD5");
REALclassDefinition HMAC_MD5Class = HmacClassRecord<MD5Core, &MD5Class, &HMAC_MD5Class>("HMAC_MD5");

REALclassDefinition* const kClasses[] = {&MD5Class, &HMAC_MD5Class};

}  // namespace

void PluginEntry() { RegisterDigestClasses(kEBuildString | kEUnlockString, true, kClasses); }
