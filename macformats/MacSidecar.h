// The AppleDouble version 2 file that keeps, beside a Linux file "<name>",
// what Linux files lack: its resource fork, Finder information, Finder
// comment and dates. The file is "._<name>" in the same folder, the
// convention of macOS on file systems without forks, of Samba and of
// netatalk.
//
// Reading takes any AppleDouble version 2 file (entries found by their
// descriptors, every offset and length checked against the file's size).
// Writing uses one fixed layout, so that a resource fork can be streamed
// into place before its length is known:
//
//   0    header: magic 0x00051607, version 0x00020000, 16 zero bytes, 4 entries
//   26   descriptors: 9 Finder information, 8 dates, 4 comment, 2 resource fork
//   74   Finder information, 32 bytes
//   106  dates: creation, modification, backup, access (AppleSingle epoch)
//   122  comment, 0 to 256 bytes (room for 256 is kept)
//   378  resource fork, up to the end of the file
#pragma once

#include <cstddef>
#include <cstdint>

#include "MacFileModel.h"

constexpr uint32_t kAppleSingleMagic = 0x00051600;
constexpr uint32_t kAppleDoubleMagic = 0x00051607;
constexpr uint32_t kAppleVersion2 = 0x00020000;
constexpr size_t kAppleHeaderSize = 26;
constexpr size_t kAppleDescriptorSize = 12;

// Entry ids of AppleSingle and AppleDouble.
enum AppleEntryId : uint32_t {
  kAppleEntryDataFork = 1,
  kAppleEntryResourceFork = 2,
  kAppleEntryRealName = 3,
  kAppleEntryComment = 4,
  kAppleEntryFileDates = 8,
  kAppleEntryFinderInfo = 9,
};

constexpr uint32_t kSidecarEntryCount = 4;
constexpr uint32_t kSidecarFinderInfoOffset = kAppleHeaderSize + kAppleDescriptorSize * kSidecarEntryCount;  // 74
constexpr uint32_t kSidecarDatesOffset = kSidecarFinderInfoOffset + kFinderInfoSize;                         // 106
constexpr uint32_t kSidecarCommentOffset = kSidecarDatesOffset + 16;                                         // 122
constexpr uint32_t kSidecarResourceOffset = kSidecarCommentOffset + kMacCommentMax;                          // 378
// AppleDouble offsets and lengths are 32-bit: the largest resource fork the
// layout holds.
constexpr uint64_t kSidecarResourceMax = uint64_t{0xFFFFFFFF} - kSidecarResourceOffset;

// The dates entry, in its order.
enum SidecarDate { kSidecarCreateDate, kSidecarModifyDate, kSidecarBackupDate, kSidecarAccessDate };

// What a sidecar holds for the layer.
struct SidecarContents {
  uint8_t finderInfo[kFinderInfoSize];  // zeros when absent; a short entry is zero-filled
  int32_t dates[4];                     // AppleSingle epoch; kAppleSingleUnknownDate where absent
  uint16_t commentLength;               // the first kMacCommentMax bytes of a longer comment
  uint8_t comment[kMacCommentMax];
  uint64_t resourceOffset;  // where the resource fork's bytes start in the file
  uint64_t resourceLength;  // 0 when there is no resource fork entry
};

// No Finder information, dates unknown, no comment, no resource fork.
void Sidecar_Clear(SidecarContents* contents);

// A sidecar is kept only for a resource fork, Finder information or a
// comment; dates alone are not worth one.
bool Sidecar_HasSomethingToKeep(const SidecarContents& contents, uint64_t resourceLength);

// Reads `count` bytes at `offset` of the source; false when they cannot all
// be read.
using SidecarReadAt = bool (*)(void* source, uint64_t offset, void* into, size_t count);

// Parses an AppleDouble version 2 file of `size` bytes. kMacIOError when it
// is not one: a short header, another magic or version, a descriptor table
// or an entry that reaches past the end or into the header, an entry the
// layer uses given twice, or a read that fails.
int Sidecar_Parse(SidecarReadAt read, void* source, uint64_t size, SidecarContents* out);

// The kSidecarResourceOffset bytes that precede a resource fork of
// `resourceLength` bytes (at most kSidecarResourceMax) in the written layout.
void Sidecar_BuildHeader(const SidecarContents& contents, uint64_t resourceLength, uint8_t out[kSidecarResourceOffset]);
