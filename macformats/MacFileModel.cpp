/*
 * Converts the Macintosh file record and its values to and from their stored forms: the 32-byte
 * Finder block, dates in three epochs, errno values and names that must fit a limit. The functions
 * share no state and depend on their arguments alone, except MacDateNow, which reads the clock.
 * The two Finder block functions mirror each other, so a changed offset in one needs the same
 * change in the other.
 */
#include "MacFileModel.h"

#include <cerrno>
#include <cstring>
#include <ctime>

int MacErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return kMacNoError;
    case ENOENT:
    case ENOTDIR:
      return kMacFileNotFound;
    case EEXIST:
    case ENOTEMPTY:
      return kMacDuplicateName;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
      return kMacPermission;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kMacDiskFull;
    case ENAMETOOLONG:
      return kMacBadName;
    case EBADF:
      return kMacBadForkHandle;
    default:
      return kMacIOError;
  }
}

void MacFileInfo_Clear(MacFileInfo* info) { std::memset(info, 0, sizeof *info); }

// Looks at the first byte left out, name[max], which exists because length is greater than max,
// and steps back to the start of its character. With the bytes 61 C3 A9 and max 2, name[2] is A9,
// a continuation, and name[1] is C3, so 1 is returned.
size_t MacNameCut(const uint8_t* name, size_t length, size_t max) {
  if (length <= max) return length;
  size_t n = max;
  while (n > 0 && (name[n] & 0xC0) == 0x80) --n;  // name[n] continues a character
  return n;
}

void MacFileInfo_GetFinderInfo(const MacFileInfo& info, uint8_t out[kFinderInfoSize]) {
  std::memcpy(out, info.fileType, 4);
  std::memcpy(out + 4, info.fileCreator, 4);
  PutBE16(out + 8, info.finderFlags);
  PutBE16(out + 10, static_cast<uint16_t>(info.locationV));
  PutBE16(out + 12, static_cast<uint16_t>(info.locationH));
  PutBE16(out + 14, static_cast<uint16_t>(info.window));
  PutBE16(out + 16, static_cast<uint16_t>(info.iconID));
  for (int i = 0; i < 3; ++i) PutBE16(out + 18 + 2 * i, static_cast<uint16_t>(info.reserved[i]));
  out[24] = info.script;
  out[25] = info.extendedFlags;
  PutBE16(out + 26, static_cast<uint16_t>(info.commentID));
  PutBE32(out + 28, static_cast<uint32_t>(info.putAwayFolder));
}

void MacFileInfo_SetFinderInfo(MacFileInfo* info, const uint8_t in[kFinderInfoSize]) {
  std::memcpy(info->fileType, in, 4);
  std::memcpy(info->fileCreator, in + 4, 4);
  info->finderFlags = GetBE16(in + 8);
  info->locationV = static_cast<int16_t>(GetBE16(in + 10));
  info->locationH = static_cast<int16_t>(GetBE16(in + 12));
  info->window = static_cast<int16_t>(GetBE16(in + 14));
  info->iconID = static_cast<int16_t>(GetBE16(in + 16));
  for (int i = 0; i < 3; ++i) info->reserved[i] = static_cast<int16_t>(GetBE16(in + 18 + 2 * i));
  info->script = in[24];
  info->extendedFlags = in[25];
  info->commentID = static_cast<int16_t>(GetBE16(in + 26));
  info->putAwayFolder = static_cast<int32_t>(GetBE32(in + 28));
}

bool FinderInfoIsZero(const uint8_t block[kFinderInfoSize]) {
  for (size_t i = 0; i < kFinderInfoSize; ++i) {
    if (block[i]) return false;
  }
  return true;
}

uint32_t MacDateFromUnix(int64_t unixSeconds) {
  // Both limits are tested in 64 bits before the sum is narrowed, so it cannot wrap: 2212122495
  // and later give 0xFFFFFFFF.
  if (unixSeconds <= -kMacEpochBeforeUnix) return 0;
  if (unixSeconds >= int64_t{0xFFFFFFFF} - kMacEpochBeforeUnix) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(unixSeconds + kMacEpochBeforeUnix);
}

int64_t UnixFromMacDate(uint32_t macDate) { return int64_t{macDate} - kMacEpochBeforeUnix; }

int32_t AppleSingleDateFromMac(uint32_t macDate) { return static_cast<int32_t>(macDate + kMacToAppleSingleDate); }

// The two constants add up to 2^32, so this undoes AppleSingleDateFromMac for every value.
// kAppleSingleUnknownDate is not singled out: it becomes 0x3492F400, like an ordinary date.
uint32_t MacDateFromAppleSingle(int32_t appleSingleDate) {
  return static_cast<uint32_t>(appleSingleDate) + kAppleSingleToMacDate;
}

uint32_t MacDateNow() { return MacDateFromUnix(static_cast<int64_t>(std::time(nullptr))); }
