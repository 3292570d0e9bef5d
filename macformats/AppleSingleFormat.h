// The AppleSingle and AppleDouble version 2 format as the AppleSingle
// classes write and read it: the header block that precedes the forks, the
// reading rules for the header and the descriptor table, and the Finder
// information and dates of a decoded file.
//
// Written layout: a 26-byte header (magic, version 0x00020000, 16 zero
// bytes, the number of entries), 12-byte descriptors (id, offset, length),
// then the entries, contiguous, in this order: 3 name (at most 63 bytes),
// 9 Finder information (32), 8 dates (16: creation, modification, backup,
// access, AppleSingle epoch), 4 comment (written even when empty),
// 2 resource fork, and for AppleSingle 1 data fork.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "MacFileModel.h"
#include "MacSidecar.h"

constexpr size_t kAppleSingleNameMax = 63;          // name bytes written and taken by the engine
constexpr size_t kAppleDatesSize = 16;              // the dates entry: four 32-bit dates
constexpr size_t kAppleCommentApplied = 255;        // comment bytes a decode applies
constexpr uint16_t kAppleFinderFlagsKept = 0xF800;  // Finder flags a decode restores
constexpr uint32_t kAppleSingleEntries = 6;
constexpr uint32_t kAppleDoubleEntries = 5;
// The largest header block: six descriptors, a 63-byte name, the longest
// comment the file layer keeps.
constexpr size_t kAppleHeaderBlockMax = kAppleHeaderSize + kAppleDescriptorSize * kAppleSingleEntries +
                                        kAppleSingleNameMax + kFinderInfoSize + kAppleDatesSize + kMacCommentMax;

// Everything of an encoded file that precedes the fork data.
struct AppleHeaderBlock {
  uint8_t bytes[kAppleHeaderBlockMax];
  uint32_t length;  // of the whole block
  uint32_t entryCount;
  uint32_t nameLength;
  uint32_t commentLength;
};

// The pieces of the block in order, as [offset, offset + length) slices:
// header, descriptor table, name, Finder information, dates, comment.
enum AppleHeaderPiece {
  kApplePieceHeader,
  kApplePieceTable,
  kApplePieceName,
  kApplePieceFinderInfo,
  kApplePieceDates,
  kApplePieceComment,
  kApplePieceCount
};
void AppleSingle_PieceOf(const AppleHeaderBlock& block, AppleHeaderPiece piece, uint32_t* offset, uint32_t* length);

// Builds the header block of `info` (name, Finder information, creation,
// modification and backup dates, comment) with these fork lengths; the
// access date is `accessDate` (Macintosh epoch). AppleSingle (`single`)
// carries a data fork entry, AppleDouble does not (dataLength is then not
// used). kMacDiskFull when the encoded file would not fit the format's
// 32-bit offsets and lengths.
int AppleSingle_BuildHeaderBlock(const MacFileInfo& info, bool single, uint64_t resourceLength, uint64_t dataLength,
                                 uint32_t accessDate, AppleHeaderBlock* out);

// ---- Reading ----

enum AppleHeaderCheck { kAppleHeaderValid, kAppleHeaderNotApple, kAppleHeaderBadVersion };

struct AppleHeader {
  uint32_t magic;
  uint32_t version;
  int16_t entryCount;  // below 1: no descriptors
  bool isDouble;       // magic 0x00051607
};

// Decodes the 26-byte header: not AppleSingle or AppleDouble, not version 2,
// or valid.
AppleHeaderCheck AppleSingle_ReadHeader(const uint8_t bytes[kAppleHeaderSize], AppleHeader* out);

struct AppleDescriptor {
  uint32_t id;
  uint32_t offset;
  uint32_t length;
};

// The descriptors a reader keeps: of those with id 1, 2, 3, 4, 8 or 9, the
// first six in table order.
constexpr int kAppleKeptMax = 6;
struct AppleKeptEntries {
  AppleDescriptor entries[kAppleKeptMax];
  int count;
};

// Adds the 12-byte descriptor to `kept` when the rules keep it.
void AppleSingle_KeepDescriptor(AppleKeptEntries* kept, const uint8_t bytes[kAppleDescriptorSize]);

// The first kept descriptor with this id, or null.
const AppleDescriptor* AppleSingle_FindEntry(const AppleKeptEntries& kept, uint32_t id);

// Overlays the first `length` bytes (at most 32) of a Finder information
// entry on the info's Finder information, then keeps only Finder flags
// 0xF800. A shorter entry leaves the rest of the block as it was.
void AppleSingle_RestoreFinderInfo(MacFileInfo* info, const uint8_t* entry, size_t length);

// Dates entry bytes (the first `length`, at most 16) into the info's
// creation, modification and backup dates (Macintosh epoch); a date the
// entry does not hold whole stays as it was, and the access date is never
// taken.
void AppleSingle_RestoreDates(MacFileInfo* info, const uint8_t* entry, size_t length);

// True when a decode must not create a file at `path`: a file of that name
// exists, or its sidecar does (a sidecar without its file is data that a
// new file would write over, possibly the AppleDouble file being decoded).
bool AppleSingle_OutputTaken(const std::string& path);
