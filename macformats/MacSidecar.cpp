/*
 * Converts between the bytes of an AppleDouble sidecar and SidecarContents without opening a file
 * itself. Parsing pulls bytes through the caller's read function: it clears the result, checks the
 * descriptors against the file's size, then loads the small entries and only locates the resource
 * fork. Building fills one fixed-size block that the fork's bytes follow. After a failed parse the
 * result may be partly filled.
 */
#include "MacSidecar.h"

#include <algorithm>
#include <cstring>

void Sidecar_Clear(SidecarContents* contents) {
  std::memset(contents, 0, sizeof *contents);
  for (int32_t& d : contents->dates) d = kAppleSingleUnknownDate;
}

bool Sidecar_HasSomethingToKeep(const SidecarContents& contents, uint64_t resourceLength) {
  return resourceLength > 0 || !FinderInfoIsZero(contents.finderInfo) || contents.commentLength > 0;
}

int Sidecar_Parse(SidecarReadAt read, void* source, uint64_t size, SidecarContents* out) {
  Sidecar_Clear(out);
  uint8_t header[kAppleHeaderSize];
  if (size < kAppleHeaderSize || !read(source, 0, header, sizeof header)) return kMacIOError;
  if (GetBE32(header) != kAppleDoubleMagic || GetBE32(header + 4) != kAppleVersion2) return kMacIOError;
  uint32_t count = GetBE16(header + 24);
  // With 4 descriptors the table ends at 26 + 4 * 12 = 74; an entry that has bytes must start
  // there or later.
  uint64_t tableEnd = kAppleHeaderSize + uint64_t{kAppleDescriptorSize} * count;
  if (tableEnd > size) return kMacIOError;

  struct Kept {
    bool seen;
    uint32_t offset, length;
  } finder{}, dates{}, comment{}, resource{};
  // Holds 64 descriptors at a time, so that even a count of 65535 needs just 768 bytes of stack.
  uint8_t table[64 * kAppleDescriptorSize];
  for (uint32_t done = 0; done < count;) {
    uint32_t batch = std::min<uint32_t>(count - done, 64);
    if (!read(source, kAppleHeaderSize + uint64_t{kAppleDescriptorSize} * done, table, batch * kAppleDescriptorSize)) {
      return kMacIOError;
    }
    for (uint32_t i = 0; i < batch; ++i) {
      const uint8_t* d = table + i * kAppleDescriptorSize;
      uint32_t id = GetBE32(d), offset = GetBE32(d + 4), length = GetBE32(d + 8);
      // Summed in 64 bits: offset 0xFFFFFFFF with length 1 would wrap to 0 in 32 bits and pass. An
      // empty entry may point into the table, since nothing is read from it.
      if (uint64_t{offset} + length > size || (length > 0 && offset < tableEnd)) return kMacIOError;
      Kept* slot = id == kAppleEntryFinderInfo     ? &finder
                   : id == kAppleEntryFileDates    ? &dates
                   : id == kAppleEntryComment      ? &comment
                   : id == kAppleEntryResourceFork ? &resource
                                                   : nullptr;
      // Entries with other ids have had their bounds checked, but are otherwise ignored and may
      // repeat.
      if (!slot) continue;
      if (slot->seen) return kMacIOError;
      *slot = Kept{true, offset, length};
    }
    done += batch;
  }

  if (finder.seen && finder.length > 0 &&
      !read(source, finder.offset, out->finderInfo, std::min<size_t>(finder.length, kFinderInfoSize))) {
    return kMacIOError;
  }
  if (dates.seen) {
    uint8_t raw[16];
    // Counts whole dates: a length of 10 gives 2, so 8 bytes are read and the last two dates stay
    // unknown.
    size_t whole = std::min<size_t>(dates.length, sizeof raw) / 4;
    if (whole > 0 && !read(source, dates.offset, raw, whole * 4)) return kMacIOError;
    for (size_t i = 0; i < whole; ++i) out->dates[i] = static_cast<int32_t>(GetBE32(raw + 4 * i));
  }
  if (comment.seen && comment.length > 0) {
    // Capped before the cast, which would turn a length of 65537 into 1.
    out->commentLength = static_cast<uint16_t>(std::min<size_t>(comment.length, kMacCommentMax));
    if (!read(source, comment.offset, out->comment, out->commentLength)) return kMacIOError;
  }
  if (resource.seen) {
    out->resourceOffset = resource.offset;
    out->resourceLength = resource.length;
  }
  return kMacNoError;
}

void Sidecar_BuildHeader(const SidecarContents& contents, uint64_t resourceLength,
                         uint8_t out[kSidecarResourceOffset]) {
  std::memset(out, 0, kSidecarResourceOffset);
  PutBE32(out, kAppleDoubleMagic);
  PutBE32(out + 4, kAppleVersion2);
  PutBE16(out + 24, kSidecarEntryCount);
  const uint32_t descriptors[kSidecarEntryCount][3] = {
      {kAppleEntryFinderInfo, kSidecarFinderInfoOffset, kFinderInfoSize},
      {kAppleEntryFileDates, kSidecarDatesOffset, 16},
      {kAppleEntryComment, kSidecarCommentOffset, std::min<uint32_t>(contents.commentLength, kMacCommentMax)},
      {kAppleEntryResourceFork, kSidecarResourceOffset,
       static_cast<uint32_t>(std::min<uint64_t>(resourceLength, kSidecarResourceMax))},
  };
  for (uint32_t i = 0; i < kSidecarEntryCount; ++i) {
    uint8_t* d = out + kAppleHeaderSize + kAppleDescriptorSize * i;
    PutBE32(d, descriptors[i][0]);
    PutBE32(d + 4, descriptors[i][1]);
    PutBE32(d + 8, descriptors[i][2]);
  }
  std::memcpy(out + kSidecarFinderInfoOffset, contents.finderInfo, kFinderInfoSize);
  for (int i = 0; i < 4; ++i) PutBE32(out + kSidecarDatesOffset + 4 * i, static_cast<uint32_t>(contents.dates[i]));
  // Row 2 is the comment's descriptor, so the bytes copied match the length written there; the
  // rest of the comment's room stays zero.
  std::memcpy(out + kSidecarCommentOffset, contents.comment, descriptors[2][2]);
}
