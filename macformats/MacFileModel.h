// The Macintosh file model shared by the Macintosh-format deliverables: the
// metadata record that the formats carry, the 32-byte Finder-information
// block in its on-disk order, the two date epochs, big-endian field access
// and the Macintosh error codes that the format code compares with.
//
// Pure functions: no host calls, no file system.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Big-endian fields, as every Macintosh format stores them ----

inline uint16_t GetBE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t GetBE32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
inline void PutBE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// ---- Error codes ----
// The layer reports failures as these Macintosh codes (negative), and the
// format code passes them on unchanged.
enum MacError : int {
  kMacNoError = 0,
  kMacDiskFull = -34,       // no room left (ENOSPC, EDQUOT, EFBIG, a fork past a format limit)
  kMacIOError = -36,        // any other failure, and a sidecar that is not AppleDouble version 2
  kMacBadName = -37,        // a name refused by MacFileAccess_CheckName
  kMacEndOfFile = -39,      // a read at the end of a fork, or a file that ends early
  kMacFileNotFound = -43,   // ENOENT, ENOTDIR; a nil FolderItem; not a regular file
  kMacDuplicateName = -48,  // EEXIST: the file exists already
  kMacBadForkHandle = -51,  // an operation on handle 0 or on a closed fork
  kMacPermission = -54,     // EACCES, EPERM, EROFS; reading a write-only fork or the reverse
};

// The Macintosh code of a POSIX errno value.
int MacErrorFromErrno(int err);

// ---- The metadata record ----

constexpr size_t kMacNameMax = 255;     // name bytes a MacFileInfo holds
constexpr size_t kMacCommentMax = 256;  // comment bytes the layer keeps (MacBinary carries 256)
constexpr size_t kFinderInfoSize = 32;

struct MacFileInfo {
  uint8_t nameLength;  // the file's name as the platform gives it: UTF-8 bytes
  uint8_t name[kMacNameMax];
  uint8_t fileType[4];     // four characters in order ("TEXT")
  uint8_t fileCreator[4];  // four characters in order
  uint16_t finderFlags;
  int16_t locationV;  // icon position: vertical, then horizontal
  int16_t locationH;
  int16_t window;
  int16_t iconID;  // extended Finder information from here on
  int16_t reserved[3];
  uint8_t script;
  uint8_t extendedFlags;
  int16_t commentID;
  int32_t putAwayFolder;
  uint32_t createDate;  // seconds since 1904-01-01 00:00:00 UTC
  uint32_t modifyDate;
  uint32_t backupDate;  // 0: never backed up
  uint32_t accessDate;
  uint16_t commentLength;  // 0..kMacCommentMax
  uint8_t comment[kMacCommentMax];
  uint64_t dataForkLength;  // 64-bit: the formats check that a length fits their fields
  uint64_t resourceForkLength;
};

// All fields zero.
void MacFileInfo_Clear(MacFileInfo* info);

// How many of a UTF-8 name's first `max` bytes a format that carries at
// most `max` bytes keeps: the cut falls before a character that would not
// fit whole.
size_t MacNameCut(const uint8_t* name, size_t length, size_t max);

// The 32-byte Finder-information block in its on-disk order, every field
// big-endian: type 4, creator 4, flags 2, locationV 2, locationH 2, window 2,
// iconID 2, reserved 6, script 1, extendedFlags 1, commentID 2,
// putAwayFolder 4 (AppleSingle entry 9, the sidecar's Finder information).
void MacFileInfo_GetFinderInfo(const MacFileInfo& info, uint8_t out[kFinderInfoSize]);
void MacFileInfo_SetFinderInfo(MacFileInfo* info, const uint8_t in[kFinderInfoSize]);
bool FinderInfoIsZero(const uint8_t block[kFinderInfoSize]);

// ---- Dates ----
// Macintosh epoch: unsigned 32-bit seconds since 1904-01-01 00:00:00 UTC.
// AppleSingle epoch: signed 32-bit seconds since 2000-01-01 00:00:00 UTC.

constexpr int64_t kMacEpochBeforeUnix = 2082844800;     // 1904-01-01 to 1970-01-01
constexpr uint32_t kMacToAppleSingleDate = 0x4B6D0C00;  // added modulo 2^32 (= minus 3029529600)
constexpr uint32_t kAppleSingleToMacDate = 0xB492F400;  // added modulo 2^32 (= plus 3029529600)
constexpr int32_t kAppleSingleUnknownDate = INT32_MIN;  // 0x80000000, "unknown" in AppleSingle files

// POSIX seconds to the Macintosh epoch, clamped to 0 (1904) and 0xFFFFFFFF
// (2040-02-06 06:28:15).
uint32_t MacDateFromUnix(int64_t unixSeconds);
int64_t UnixFromMacDate(uint32_t macDate);
// The conversions of the AppleSingle format, modulo 2^32 both ways: a
// Macintosh 0 becomes -3029529600 mod 2^32 (0x4B6D0C00) and an AppleSingle 0
// restores as 2000-01-01 00:00:00.
int32_t AppleSingleDateFromMac(uint32_t macDate);
uint32_t MacDateFromAppleSingle(int32_t appleSingleDate);
// The current time in the Macintosh epoch.
uint32_t MacDateNow();
