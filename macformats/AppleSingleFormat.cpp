/*
 * Builds the block that precedes the forks in an encoded file, and takes headers, descriptors,
 * Finder information and dates back out of such bytes. Building first fixes the entry count and
 * the clamped name and comment lengths, from which every slice offset is then computed. For
 * reading, the header check yields the entry count, descriptors are fed one at a time into a small
 * kept list, and the restore functions overlay entry bytes on an existing file info. Apart from
 * the final existence check, everything works on memory the caller owns.
 */
#include "AppleSingleFormat.h"

#include <algorithm>
#include <cstring>

#include "MacFileAccess.h"

void AppleSingle_PieceOf(const AppleHeaderBlock& block, AppleHeaderPiece piece, uint32_t* offset, uint32_t* length) {
  const uint32_t lengths[kApplePieceCount] = {
      kAppleHeaderSize, static_cast<uint32_t>(kAppleDescriptorSize * block.entryCount),
      block.nameLength, kFinderInfoSize,
      kAppleDatesSize,  block.commentLength};
  uint32_t at = 0;
  // With 6 entries and a 9-byte name, the name starts at 26 + 72 = 98, the Finder information at
  // 107, the dates at 139 and the comment at 155.
  for (int i = 0; i < piece; ++i) at += lengths[i];
  *offset = at;
  *length = lengths[piece];
}

int AppleSingle_BuildHeaderBlock(const MacFileInfo& info, bool single, uint64_t resourceLength, uint64_t dataLength,
                                 uint32_t accessDate, AppleHeaderBlock* out) {
  // The filler bytes 8 to 23 of the header are not written later, so they rely on this clearing.
  std::memset(out, 0, sizeof *out);
  out->entryCount = single ? kAppleSingleEntries : kAppleDoubleEntries;
  out->nameLength = std::min<uint32_t>(info.nameLength, kAppleSingleNameMax);
  out->commentLength = std::min<uint32_t>(info.commentLength, kMacCommentMax);
  uint32_t offset = 0, length = 0;
  AppleSingle_PieceOf(*out, kApplePieceComment, &offset, &length);
  out->length = offset + length;
  if (!single) dataLength = 0;
  // The first test must come first: it guarantees that the subtraction in the second cannot wrap.
  if (resourceLength > 0xFFFFFFFFu - out->length || dataLength > 0xFFFFFFFFu - out->length - resourceLength) {
    return kMacDiskFull;
  }

  uint8_t* p = out->bytes;
  PutBE32(p, single ? kAppleSingleMagic : kAppleDoubleMagic);
  PutBE32(p + 4, kAppleVersion2);
  PutBE16(p + 24, static_cast<uint16_t>(out->entryCount));

  // The entries follow each other in the order of the table.
  const uint32_t entries[kAppleSingleEntries][2] = {
      {kAppleEntryRealName, out->nameLength},
      {kAppleEntryFinderInfo, kFinderInfoSize},
      {kAppleEntryFileDates, kAppleDatesSize},
      {kAppleEntryComment, out->commentLength},
      {kAppleEntryResourceFork, static_cast<uint32_t>(resourceLength)},
      {kAppleEntryDataFork, static_cast<uint32_t>(dataLength)},
  };
  uint32_t at = kAppleHeaderSize + kAppleDescriptorSize * out->entryCount;
  // The data fork is the last row, so stopping after five entries is what leaves it out of an
  // AppleDouble table.
  for (uint32_t i = 0; i < out->entryCount; ++i) {
    uint8_t* d = p + kAppleHeaderSize + kAppleDescriptorSize * i;
    PutBE32(d, entries[i][0]);
    PutBE32(d + 4, at);
    PutBE32(d + 8, entries[i][1]);
    at += entries[i][1];
  }

  AppleSingle_PieceOf(*out, kApplePieceName, &offset, &length);
  std::memcpy(p + offset, info.name, length);
  AppleSingle_PieceOf(*out, kApplePieceFinderInfo, &offset, &length);
  MacFileInfo_GetFinderInfo(info, p + offset);
  AppleSingle_PieceOf(*out, kApplePieceDates, &offset, &length);
  const uint32_t dates[4] = {info.createDate, info.modifyDate, info.backupDate, accessDate};
  for (int i = 0; i < 4; ++i) PutBE32(p + offset + 4 * i, static_cast<uint32_t>(AppleSingleDateFromMac(dates[i])));
  AppleSingle_PieceOf(*out, kApplePieceComment, &offset, &length);
  std::memcpy(p + offset, info.comment, length);
  return kMacNoError;
}

AppleHeaderCheck AppleSingle_ReadHeader(const uint8_t bytes[kAppleHeaderSize], AppleHeader* out) {
  out->magic = GetBE32(bytes);
  out->version = GetBE32(bytes + 4);
  // The count is signed: 0xFFFF reads as -1, not 65535.
  out->entryCount = static_cast<int16_t>(GetBE16(bytes + 24));
  out->isDouble = out->magic == kAppleDoubleMagic;
  if (out->magic != kAppleSingleMagic && out->magic != kAppleDoubleMagic) return kAppleHeaderNotApple;
  return out->version == kAppleVersion2 ? kAppleHeaderValid : kAppleHeaderBadVersion;
}

void AppleSingle_KeepDescriptor(AppleKeptEntries* kept, const uint8_t bytes[kAppleDescriptorSize]) {
  AppleDescriptor d{GetBE32(bytes), GetBE32(bytes + 4), GetBE32(bytes + 8)};
  switch (d.id) {
    case kAppleEntryDataFork:
    case kAppleEntryResourceFork:
    case kAppleEntryRealName:
    case kAppleEntryComment:
    case kAppleEntryFileDates:
    case kAppleEntryFinderInfo:
      // Duplicates take up slots too, and a seventh match is dropped. The count must be set before
      // the first call.
      if (kept->count < kAppleKeptMax) kept->entries[kept->count++] = d;
      break;
    default:
      break;
  }
}

const AppleDescriptor* AppleSingle_FindEntry(const AppleKeptEntries& kept, uint32_t id) {
  for (int i = 0; i < kept.count; ++i) {
    // The pointer leads into the list itself, so it lives no longer than that list.
    if (kept.entries[i].id == id) return &kept.entries[i];
  }
  return nullptr;
}

void AppleSingle_RestoreFinderInfo(MacFileInfo* info, const uint8_t* entry, size_t length) {
  uint8_t block[kFinderInfoSize];
  MacFileInfo_GetFinderInfo(*info, block);
  std::memcpy(block, entry, std::min(length, kFinderInfoSize));
  MacFileInfo_SetFinderInfo(info, block);
  // The mask also strips flags the info already had, even for an empty entry: 0x8500 becomes
  // 0x8000.
  info->finderFlags &= kAppleFinderFlagsKept;
}

void AppleSingle_RestoreDates(MacFileInfo* info, const uint8_t* entry, size_t length) {
  uint32_t* dates[3] = {&info->createDate, &info->modifyDate, &info->backupDate};
  // A 10-byte entry sets two dates, since the third needs 12 bytes.
  for (size_t i = 0; i < 3 && 4 * (i + 1) <= length; ++i) {
    *dates[i] = MacDateFromAppleSingle(static_cast<int32_t>(GetBE32(entry + 4 * i)));
  }
}

bool AppleSingle_OutputTaken(const std::string& path) {
  std::string sidecar;
  return MacFileAccess_FileExists(path) ||
         (MacFileAccess_SidecarPath(path, &sidecar) && MacFileAccess_FileExists(sidecar));
}
