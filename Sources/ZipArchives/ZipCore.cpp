// The zip layer's reader, entry queries, extraction and writer life:
// opening an archive and checking its directory, statistics of entries,
// inflating them to memory or files, creating a writer, turning a reader
// into a writer, and finalising.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>

#include "ZInflate.h"
#include "ZipInternal.h"
#include "ZlibCrc32.h"

using namespace zipcore;

namespace {

// Reads, extracts, creates and finalises zip archives on a file descriptor. Opening loads the
// central directory into memory and checks it; entry queries then parse headers from that copy,
// and extraction follows the local header to the data and copies or inflates it into a file or
// buffer. A writer collects central headers in the same in-memory directory, which finalising
// writes behind the entries. The mz_zip_archive record carries the mode, the counts and the last
// error, and its state owns the descriptor and buffers. The mode decides which calls are accepted:
// initialise, use, finalise if writing, then end.
const char* const kErrorTexts[MZ_ZIP_TOTAL_ERRORS] = {
    "no error",
    "undefined error",
    "too many files",
    "file too large",
    "unsupported method",
    "unsupported encryption",
    "unsupported feature",
    "failed finding central directory",
    "not a ZIP archive",
    "invalid header or archive is corrupted",
    "unsupported multidisk archive",
    "decompression failed or archive is corrupted",
    "compression failed",
    "unexpected decompressed size",
    "CRC-32 check failed",
    "unsupported central directory size",
    "allocation failed",
    "file open failed",
    "file create failed",
    "file write failed",
    "file read failed",
    "file close failed",
    "file seek failed",
    "file stat failed",
    "invalid parameter",
    "invalid filename",
    "buffer too small",
    "internal error",
    "file not found",
    "archive is too large",
    "validation failed",
    "write calledback failed",
    "source is the archive itself",
};

// The end of central directory search covers the record and the longest
// archive comment.
constexpr size_t kEndSearchSize = kEndSize + 0xFFFF;

// The constructor runs in memory from calloc, which is why FreeState calls the destructor by hand
// and then std::free instead of using delete.
mz_zip_internal_state* NewState() {
  void* mem = std::calloc(1, sizeof(mz_zip_internal_state));
  return mem ? new (mem) mz_zip_internal_state() : nullptr;
}

// Accepts null, so EndState can call it for a record that has no state.
void FreeState(mz_zip_internal_state* st) {
  if (!st) return;
  Free(st->central_dir);
  Free(st->central_dir_offsets);
  Free(st->in_buf);
  Free(st->out_buf);
  ParallelDeflateFree(st->deflater);
  st->~mz_zip_internal_state();
  std::free(st);
}

// Ends the archive's state: closes the file (false when that fails) and
// makes the record reusable.
bool EndState(mz_zip_archive* pZip) {
  // Closing comes before freeing because the descriptor lives in the state. State and mode are
  // reset even when close fails, so the record can be initialised again either way.
  mz_zip_internal_state* st = pZip->m_pState;
  bool ok = true;
  if (st && st->fd >= 0 && close(st->fd) != 0) ok = SetError(pZip, MZ_ZIP_FILE_CLOSE_FAILED);
  FreeState(st);
  pZip->m_pState = nullptr;
  pZip->m_zip_mode = MZ_ZIP_MODE_INVALID;
  return ok;
}

// True when the bytes are well-formed UTF-8 (RFC 3629: shortest forms
// only, no surrogates, nothing above U+10FFFF).
bool IsUtf8(const uint8_t* p, size_t n) {
  size_t i = 0;
  while (i < n) {
    uint8_t c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    // The narrowed range rejects what the length alone lets through: E0 80 would be an overlong
    // form, ED A0 a surrogate, F0 80 overlong again, and F4 90 would lie above U+10FFFF.
    uint8_t lo = 0x80, hi = 0xBF;  // the second byte's range
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // The length test stands first, so a character cut off at the end of the text is refused
    // before p[i + 1] is read.
    if (n - i < len || p[i + 1] < lo || p[i + 1] > hi) return false;
    for (size_t k = 2; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

// How many of a name's or comment's n bytes a field of `room` bytes keeps:
// text that is valid UTF-8 is cut before the character that would not fit
// whole (the classes hand it on labelled UTF-8); other bytes at `room`.
size_t BytesKept(const uint8_t* p, size_t n, size_t room) {
  if (n <= room) return n;
  if (!IsUtf8(p, n)) return room;
  // n is larger than room here, so p[room] exists. The loop steps back while the first dropped
  // byte is a continuation byte: for 61 C3 A9 with room 2, p[2] is A9, k falls to 1 where C3
  // starts a character, and one byte is kept.
  size_t k = room;
  while (k > 0 && (p[k] & 0xC0) == 0x80) --k;
  return k;
}

// Offsets are stored as raw 4-byte values in a byte array; memcpy reads them without asking for
// alignment.
uint32_t CentralOffset(const mz_zip_internal_state* st, uint32_t index) {
  uint32_t v;
  std::memcpy(&v, st->central_dir_offsets.p + size_t{index} * 4, 4);
  return v;
}

// The fields of one central header, the 32-bit values replaced by those
// of its zip64 field where they are 0xFFFFFFFF.
struct CentralFields {
  // Read as 32-bit values and widened, so a field equal to kMax32 after parsing either came from
  // the zip64 field or had none to replace it.
  uint64_t compSize, uncompSize, localHeaderOfs;
  uint16_t nameLen, extraLen, commentLen;
  // Header, name, extra field and comment together: the distance to the next header in the
  // directory.
  size_t totalSize;
  bool usesZip64Field;
};

// Checks the header at p (avail bytes left in the directory) and reads its
// sizes and offset; an error number on a malformed header.
mz_zip_error ParseCentral(const uint8_t* p, size_t avail, CentralFields& f) {
  // The fixed part must be there before any length is read from it, and the full record must fit
  // before the extra field is walked.
  if (avail < kCentralHeaderSize || Read32(p) != kCentralHeaderSig) return MZ_ZIP_INVALID_HEADER_OR_CORRUPTED;
  f.nameLen = Read16(p + kCdhNameLen);
  f.extraLen = Read16(p + kCdhExtraLen);
  f.commentLen = Read16(p + kCdhCommentLen);
  f.totalSize = kCentralHeaderSize + f.nameLen + f.extraLen + f.commentLen;
  if (f.totalSize > avail) return MZ_ZIP_INVALID_HEADER_OR_CORRUPTED;
  f.compSize = Read32(p + kCdhCompSize);
  f.uncompSize = Read32(p + kCdhUncompSize);
  f.localHeaderOfs = Read32(p + kCdhLocalOffset);
  f.usesZip64Field = false;
  // Without a masked value the extra field is not looked at, so a zip64 field that is present but
  // not needed does not set usesZip64Field.
  if (f.compSize != kMax32 && f.uncompSize != kMax32 && f.localHeaderOfs != kMax32) return MZ_ZIP_NO_ERROR;
  const uint8_t* x = p + kCentralHeaderSize + f.nameLen;
  size_t left = f.extraLen;
  while (left >= 4) {
    uint16_t id = Read16(x), size = Read16(x + 2);
    // left is at least 4 here, so the subtraction cannot wrap; a block claiming more than what
    // remains of the extra field is malformed.
    if (size > left - 4) return MZ_ZIP_INVALID_HEADER_OR_CORRUPTED;
    if (id == kZip64ExtraId) {
      const uint8_t* v = x + 4;
      size_t vleft = size;
      // The zip64 field holds values just for the masked fields, in this fixed order. When only
      // localHeaderOfs is masked, its value is the first 8 bytes, so unmasked fields must be
      // skipped without moving v.
      for (uint64_t* field : {&f.uncompSize, &f.compSize, &f.localHeaderOfs}) {
        if (*field != kMax32) continue;
        if (vleft < 8) return MZ_ZIP_INVALID_HEADER_OR_CORRUPTED;
        *field = Read64(v);
        v += 8;
        vleft -= 8;
      }
      f.usesZip64Field = true;
      break;
    }
    x += 4 + size;
    left -= 4 + size;
  }
  return MZ_ZIP_NO_ERROR;
}

// Entry queries are allowed while writing too, since a writer keeps its central directory in
// memory. A finalised archive is refused.
bool ValidIndex(mz_zip_archive* pZip, uint32_t index) {
  return pZip && pZip->m_pState &&
         (pZip->m_zip_mode == MZ_ZIP_MODE_READING || pZip->m_zip_mode == MZ_ZIP_MODE_WRITING) &&
         index < pZip->m_total_files;
}

// Reads the end records and the central directory of an opened file.
bool LoadCentralDirectory(mz_zip_archive* pZip) {
  mz_zip_internal_state* st = pZip->m_pState;
  uint64_t size = st->file_size;
  if (size < kEndSize) return SetError(pZip, MZ_ZIP_NOT_AN_ARCHIVE);

  // The last end record signature with room for the record behind it.
  size_t window = static_cast<size_t>(std::min<uint64_t>(size, kEndSearchSize));
  if (!Reserve(st->in_buf, window)) return SetError(pZip, MZ_ZIP_ALLOC_FAILED);
  uint64_t windowStart = size - window;
  if (ReadAt(pZip, windowStart, st->in_buf.p, window) != window) return SetError(pZip, MZ_ZIP_FILE_READ_FAILED);
  const uint8_t* w = st->in_buf.p;
  // One past the last position where a whole end record fits, because the loop decrements before
  // it tests. With a window of just kEndSize bytes, at starts at 1 and position 0 is tested.
  size_t at = window - kEndSize + 1;
  bool found = false;
  while (at-- > 0) {
    if (Read32(w + at) == kEndSig) {
      found = true;
      break;
    }
  }
  if (!found) return SetError(pZip, MZ_ZIP_FAILED_FINDING_CENTRAL_DIR);
  uint64_t endOfs = windowStart + at;
  uint8_t end[kEndSize];
  // Copied out so the fields stay put however in_buf is used later.
  std::memcpy(end, w + at, kEndSize);

  uint32_t numThisDisk = Read16(end + 4), cdirDisk = Read16(end + 6);
  uint64_t entriesOnDisk = Read16(end + 8), totalFiles = Read16(end + 10);
  uint64_t cdirSize = Read32(end + 12), cdirOfs = Read32(end + 16);

  // A zip64 end record and its locator need this much room ahead of the end record; it also keeps
  // the subtractions below from wrapping.
  if (endOfs >= kZip64LocatorSize + kZip64EndSize) {
    uint8_t loc[kZip64LocatorSize];
    if (ReadAt(pZip, endOfs - kZip64LocatorSize, loc, sizeof loc) != sizeof loc) {
      return SetError(pZip, MZ_ZIP_FILE_READ_FAILED);
    }
    if (Read32(loc) == kZip64LocatorSig) {
      uint64_t z64Ofs = Read64(loc + 8);
      // Written as a subtraction from size, because adding to an offset taken from the file could
      // overflow.
      if (z64Ofs > size - kZip64EndSize) return SetError(pZip, MZ_ZIP_NOT_AN_ARCHIVE);
      uint8_t z64[kZip64EndSize];
      if (ReadAt(pZip, z64Ofs, z64, sizeof z64) != sizeof z64) return SetError(pZip, MZ_ZIP_FILE_READ_FAILED);
      if (Read32(z64) == kZip64EndSig) {
        st->zip64 = true;
        // The record states its own size without its first 12 bytes, so a full one gives at least
        // kZip64EndSize - 12.
        if (Read64(z64 + 4) < kZip64EndSize - 12) return SetError(pZip, MZ_ZIP_INVALID_HEADER_OR_CORRUPTED);
        if (Read32(loc + 16) != 1) return SetError(pZip, MZ_ZIP_UNSUPPORTED_MULTIDISK);
        totalFiles = Read64(z64 + 32);
        entriesOnDisk = Read64(z64 + 24);
        // m_total_files is 32 bits wide, so a larger 64-bit count could not be kept.
        if (totalFiles > kMax32 || entriesOnDisk > kMax32) return SetError(pZip, MZ_ZIP_TOO_MANY_FILES);
        cdirSize = Read64(z64 + 40);
        if (cdirSize > kMax32) return SetError(pZip, MZ_ZIP_UNSUPPORTED_CDIR_SIZE);
        numThisDisk = Read32(z64 + 16);
        cdirDisk = Read32(z64 + 20);
        cdirOfs = Read64(z64 + 48);
      }
    }
  }

  if (totalFiles != entriesOnDisk) return SetError(pZip, MZ_ZIP_UNSUPPORTED_MULTIDISK);
  // Both disk numbers must be 0 or both 1; other combinations mean that the archive is split over
  // several disks.
  if ((numThisDisk | cdirDisk) != 0 && (numThisDisk != 1 || cdirDisk != 1)) {
    return SetError(pZip, MZ_ZIP_UNSUPPORTED_MULTIDISK);
  }
  // Each entry takes at least one fixed header. Testing that here ties the count to bytes that
  // must exist in the file, before the offset table is allocated from it: 1000 entries need at
  // least 46000 directory bytes.
  if (cdirSize < totalFiles * kCentralHeaderSize) return SetError(pZip, MZ_ZIP_INVALID_HEADER_OR_CORRUPTED);
  if (cdirOfs > size || cdirSize > size - cdirOfs) return SetError(pZip, MZ_ZIP_INVALID_HEADER_OR_CORRUPTED);

  pZip->m_central_directory_file_ofs = cdirOfs;
  pZip->m_total_files = static_cast<uint32_t>(totalFiles);
  // An empty archive is valid and leaves both directory arrays empty.
  if (totalFiles == 0) return true;

  size_t cdSize = static_cast<size_t>(cdirSize);
  if (!Reserve(st->central_dir, cdSize) || !Reserve(st->central_dir_offsets, static_cast<size_t>(totalFiles) * 4)) {
    return SetError(pZip, MZ_ZIP_ALLOC_FAILED);
  }
  if (ReadAt(pZip, cdirOfs, st->central_dir.p, cdSize) != cdSize) return SetError(pZip, MZ_ZIP_FILE_READ_FAILED);
  st->central_dir.size = cdSize;
  st->central_dir_offsets.size = static_cast<size_t>(totalFiles) * 4;

  size_t ofs = 0;
  for (uint64_t i = 0; i < totalFiles; ++i) {
    const uint8_t* p = st->central_dir.p + ofs;
    CentralFields f;
    // Passing what is left of the directory, not its full size, keeps the last header from
    // reaching past the buffer.
    if (mz_zip_error err = ParseCentral(p, cdSize - ofs, f)) return SetError(pZip, err);
    if (f.usesZip64Field) {
      st->zip64 = true;
      st->zip64_has_extended_info_fields = true;
    }
    uint16_t method = Read16(p + kCdhMethod), flags = Read16(p + kCdhFlags);
    // Stored data is as long as the file it holds (unless encrypted), and
    // data of a non-empty file is never empty.
    if ((method == 0 && !(flags & kFlagEncrypted) && f.uncompSize != f.compSize) || (f.uncompSize && !f.compSize)) {
      return SetError(pZip, MZ_ZIP_INVALID_HEADER_OR_CORRUPTED);
    }
    uint32_t disk = Read16(p + kCdhDiskStart);
    if (disk == kMax16 || (disk != numThisDisk && disk != 1)) return SetError(pZip, MZ_ZIP_UNSUPPORTED_MULTIDISK);
    // The subtractions are ordered so that none can wrap. The compressed data and a local header
    // must both fit between the entry's offset and the end of the file.
    if (f.localHeaderOfs > size || f.compSize > size - f.localHeaderOfs ||
        size - f.localHeaderOfs - f.compSize < kLocalHeaderSize) {
      return SetError(pZip, MZ_ZIP_INVALID_HEADER_OR_CORRUPTED);
    }
    if (flags & kFlagLocalHeaderMasked) return SetError(pZip, MZ_ZIP_UNSUPPORTED_ENCRYPTION);
    // Fits 32 bits, as the directory's size was limited to kMax32 above.
    uint32_t o = static_cast<uint32_t>(ofs);
    std::memcpy(st->central_dir_offsets.p + i * 4, &o, 4);
    ofs += f.totalSize;
  }
  return true;
}

// write may take fewer bytes than asked or be interrupted by a signal, so the loop goes on until
// all are out. A return of 0 counts as failure, since repeating it might never end.
bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Hands inflated bytes to the sink: a file, or the caller's buffer when
// they were inflated elsewhere.
bool Deliver(ExtractSink& sink, uint64_t at, const uint8_t* p, size_t n) {
  if (sink.fd >= 0) return WriteAll(sink.fd, p, n);
  // When the inflater already wrote into the caller's buffer, p is the target itself and there is
  // nothing to copy.
  if (p != sink.mem + at) std::memcpy(sink.mem + at, p, n);
  return true;
}

// Copies in chunks of kIoChunk and computes the CRC on the way. A buffer sink is read into
// directly, while a file sink goes through in_buf.
mz_zip_error CopyStored(mz_zip_archive* pZip, uint64_t dataOfs, const mz_zip_archive_file_stat& st, ExtractSink& sink) {
  mz_zip_internal_state* s = pZip->m_pState;
  if (sink.fd >= 0 && !Reserve(s->in_buf, kIoChunk)) return MZ_ZIP_ALLOC_FAILED;
  uint32_t crc = 0;
  for (uint64_t done = 0; done < st.m_comp_size;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(st.m_comp_size - done, kIoChunk));
    uint8_t* dst = sink.fd >= 0 ? s->in_buf.p : sink.mem + done;
    if (ReadAt(pZip, dataOfs + done, dst, n) != n) return MZ_ZIP_FILE_READ_FAILED;
    crc = ZlibCrc32(crc, dst, n);
    if (!Deliver(sink, done, dst, n)) return MZ_ZIP_WRITE_CALLBACK_FAILED;
    done += n;
  }
  // The CRC is known after the last chunk, so the sink already holds the data when a mismatch is
  // reported.
  return crc == st.m_crc32 ? MZ_ZIP_NO_ERROR : MZ_ZIP_CRC_CHECK_FAILED;
}

mz_zip_error InflateStream(mz_zip_archive* pZip, uint64_t dataOfs, const mz_zip_archive_file_stat& st,
                           ExtractSink& sink);

// The whole entry in one call, with one byte of room past its size where
// the buffer has it, so that a stream yielding more is seen as such.
mz_zip_error InflateWhole(mz_zip_archive* pZip, uint64_t dataOfs, const mz_zip_archive_file_stat& st,
                          ExtractSink& sink) {
  mz_zip_internal_state* s = pZip->m_pState;
  size_t inSize = static_cast<size_t>(st.m_comp_size), outSize = static_cast<size_t>(st.m_uncomp_size);
  if (!Reserve(s->in_buf, inSize)) return MZ_ZIP_ALLOC_FAILED;
  // For an entry of 100 bytes a file sink gets room for 101, so a stream that yields 101 is caught
  // by the got test below. A caller's buffer of exactly 100 has no such byte.
  const size_t room = outSize + (sink.fd >= 0 || sink.memSize > outSize ? 1 : 0);
  uint8_t* out = sink.mem;
  if (sink.fd >= 0) {
    if (!Reserve(s->out_buf, room)) return MZ_ZIP_ALLOC_FAILED;
    out = s->out_buf.p;
  }
  if (ReadAt(pZip, dataOfs, s->in_buf.p, inSize) != inSize) return MZ_ZIP_FILE_READ_FAILED;
  size_t got = 0;
  const int r = ZInflateRaw(s->in_buf.p, inSize, out, room, &got);
  // The faults in the order the stream inflater meets them: bytes past the
  // size before anything else, then bad data or data that ends before its
  // stream (with room left), then a stream that ends short.
  if (got > outSize) return MZ_ZIP_UNEXPECTED_DECOMPRESSED_SIZE;
  if (r == Z_DATA_ERROR || (r == Z_BUF_ERROR && got < room)) return MZ_ZIP_DECOMPRESSION_FAILED;
  // Exactly the size, with no room to see whether more follows: the stream
  // inflater looks one byte further.
  if (r != Z_STREAM_END) return InflateStream(pZip, dataOfs, st, sink);
  if (got != outSize) return MZ_ZIP_UNEXPECTED_DECOMPRESSED_SIZE;
  if (ZlibCrc32(0, out, outSize) != st.m_crc32) return MZ_ZIP_CRC_CHECK_FAILED;
  // Delivery comes last, after size and CRC were checked, so on this path a file never receives
  // bytes that failed them.
  return Deliver(sink, 0, out, outSize) ? MZ_ZIP_NO_ERROR : MZ_ZIP_WRITE_CALLBACK_FAILED;
}

// Inflates with bounded buffers. Each round refills the input when it is used up, offers room for
// output, and counts, checks and delivers what came out. Faults leave through break, so inflateEnd
// runs in each case.
mz_zip_error InflateStream(mz_zip_archive* pZip, uint64_t dataOfs, const mz_zip_archive_file_stat& st,
                           ExtractSink& sink) {
  mz_zip_internal_state* s = pZip->m_pState;
  if (!Reserve(s->in_buf, kIoChunk) || (sink.fd >= 0 && !Reserve(s->out_buf, kIoChunk))) {
    return MZ_ZIP_ALLOC_FAILED;
  }
  z_stream zs{};
  // Negative window bits select raw deflate data, which is what zip entries hold: no zlib header
  // and no checksum trailer.
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return MZ_ZIP_ALLOC_FAILED;
  mz_zip_error err = MZ_ZIP_NO_ERROR;
  uint64_t readPos = 0, produced = 0;
  uint32_t crc = 0;
  uint8_t probe;  // room for one byte past a buffer already full
  for (;;) {
    if (zs.avail_in == 0 && readPos < st.m_comp_size) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(st.m_comp_size - readPos, kIoChunk));
      if (ReadAt(pZip, dataOfs + readPos, s->in_buf.p, n) != n) {
        err = MZ_ZIP_FILE_READ_FAILED;
        break;
      }
      zs.next_in = s->in_buf.p;
      zs.avail_in = static_cast<uInt>(n);
      readPos += n;
    }
    uint8_t* dst;
    size_t room;
    if (sink.fd >= 0) {
      dst = s->out_buf.p;
      room = kIoChunk;
    } else if (produced < st.m_uncomp_size) {
      dst = sink.mem + produced;
      // Capped at 1 GiB because avail_out is a 32-bit uInt; larger entries take several rounds.
      room = static_cast<size_t>(std::min<uint64_t>(st.m_uncomp_size - produced, 1u << 30));
    } else {
      // With the buffer full, the stream must still be allowed to report its end. If a byte lands
      // here instead, the size test below fails before it could be delivered.
      dst = &probe;
      room = 1;
    }
    zs.next_out = dst;
    zs.avail_out = static_cast<uInt>(room);
    int ret = inflate(&zs, Z_NO_FLUSH);
    size_t got = room - zs.avail_out;
    if (got) {
      // produced never passes m_uncomp_size, so the subtraction cannot wrap, and the test comes
      // before delivery so surplus bytes do not reach the sink.
      if (got > st.m_uncomp_size - produced) {
        err = MZ_ZIP_UNEXPECTED_DECOMPRESSED_SIZE;
        break;
      }
      crc = ZlibCrc32(crc, dst, got);
      if (!Deliver(sink, produced, dst, got)) {
        err = MZ_ZIP_WRITE_CALLBACK_FAILED;
        break;
      }
      produced += got;
    }
    if (ret == Z_STREAM_END) break;
    if (ret == Z_MEM_ERROR) {
      err = MZ_ZIP_ALLOC_FAILED;
      break;
    }
    // Bad data, or data that ends before its stream does.
    if ((ret != Z_OK && ret != Z_BUF_ERROR) || (got == 0 && (zs.avail_in > 0 || readPos >= st.m_comp_size))) {
      err = MZ_ZIP_DECOMPRESSION_FAILED;
      break;
    }
  }
  inflateEnd(&zs);
  if (err) return err;
  // A stream may end properly and still be shorter than the directory says.
  if (produced != st.m_uncomp_size) return MZ_ZIP_UNEXPECTED_DECOMPRESSED_SIZE;
  return crc == st.m_crc32 ? MZ_ZIP_NO_ERROR : MZ_ZIP_CRC_CHECK_FAILED;
}

// The checks every extraction shares; false with the last error set.
bool CanExtract(mz_zip_archive* pZip, uint32_t index, unsigned flags, mz_zip_archive_file_stat& st) {
  // Extraction needs reading mode and takes no flags. On success st is filled, so callers need no
  // query of their own.
  if (!pZip || !pZip->m_pState || pZip->m_zip_mode != MZ_ZIP_MODE_READING || flags != 0) {
    return SetError(pZip, MZ_ZIP_INVALID_PARAMETER);
  }
  return mz_zip_file_stat(pZip, index, &st);
}

}  // namespace

namespace zipcore {

// Grows by half at least, so repeated appends do not reallocate each time: from 1000, a request
// for 1001 gives 1500. Contents and size are kept, but the block may move, so pointers into it
// taken earlier are no longer valid.
bool Reserve(ByteArray& a, size_t capacity) {
  if (capacity <= a.capacity) return true;
  size_t grown = std::max(capacity, a.capacity + a.capacity / 2);
  void* p = std::realloc(a.p, grown ? grown : 1);
  if (!p) {
    // The larger block was refused; the old one is still intact after a failed realloc, so the
    // exact amount is tried before giving up.
    p = std::realloc(a.p, capacity ? capacity : 1);
    if (!p) return false;
    grown = capacity;
  }
  a.p = static_cast<uint8_t*>(p);
  a.capacity = grown;
  return true;
}

bool Append(ByteArray& a, const void* bytes, size_t n) {
  // The first test keeps a.size + n from wrapping round to a small capacity that would be granted.
  if (n > SIZE_MAX - a.size || !Reserve(a, a.size + n)) return false;
  // With n of 0 the source may be null, and memcpy must not be given a null pointer.
  if (n) std::memcpy(a.p + a.size, bytes, n);
  a.size += n;
  return true;
}

void Free(ByteArray& a) {
  std::free(a.p);
  // Clearing pointer, size and capacity together lets the array be filled or freed again.
  a = ByteArray{};
}

// n bytes at the offset through pread or pwrite, resumed after a short or
// interrupted call; the bytes done.
template <class Io, class Ptr>
size_t AtOffset(int fd, uint64_t ofs, Ptr p, size_t n, Io io) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = io(fd, p + done, n - done, static_cast<off_t>(ofs + done));
    // An interrupted call is repeated. End of file or a real error stops the loop, and the caller
    // sees it as a count below n.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

size_t WriteAt(mz_zip_archive* pZip, uint64_t ofs, const void* p, size_t n) {
  return AtOffset(pZip->m_pState->fd, ofs, static_cast<const uint8_t*>(p), n, pwrite);
}

size_t ReadAt(mz_zip_archive* pZip, uint64_t ofs, void* p, size_t n) {
  return AtOffset(pZip->m_pState->fd, ofs, static_cast<uint8_t*>(p), n, pread);
}

// Cuts off what lies behind m_archive_size. A reopened archive that ends up shorter would
// otherwise keep its old end record at the back, and the backward search would find that one
// first. Targets other than regular files are left alone.
bool CutAtArchiveSize(mz_zip_archive* pZip) {
  struct stat sb;
  if (fstat(pZip->m_pState->fd, &sb) != 0) return false;
  if (!S_ISREG(sb.st_mode) || static_cast<uint64_t>(sb.st_size) <= pZip->m_archive_size) return true;
  return ftruncate(pZip->m_pState->fd, static_cast<off_t>(pZip->m_archive_size)) == 0;
}

// The pointer leads into central_dir and holds until that array grows, as it may in
// AddToCentralDir. The index must have been checked.
const uint8_t* CentralHeader(mz_zip_archive* pZip, uint32_t index) {
  return pZip->m_pState->central_dir.p + CentralOffset(pZip->m_pState, index);
}

size_t CentralHeaderAvail(mz_zip_archive* pZip, uint32_t index) {
  return pZip->m_pState->central_dir.size - CentralOffset(pZip->m_pState, index);
}

// Packs local time into the two DOS words, with seconds halved. 2024-03-15 13:45:30 gives a time
// of 26624 + 1440 + 15 = 28079 and a date of 22528 + 96 + 15 = 22639.
void TimeToDos(time_t t, uint16_t* dosTime, uint16_t* dosDate) {
  struct tm tm;
  int year;
  if (localtime_r(&t, &tm)) {
    year = tm.tm_year + 1900;
  } else {
    // When the time cannot be converted, its sign picks a year outside the DOS range, so the
    // clamps below give the first or last time the format can hold.
    year = t < 0 ? 0 : 9999;
  }
  // The format counts years from 1980 in 7 bits, which ends at 2107. Times outside become
  // 1980-01-01 00:00:00 or 2107-12-31 23:59:58.
  if (year < 1980) {
    *dosTime = 0;
    *dosDate = (1 << 5) | 1;
  } else if (year > 2107) {
    *dosTime = static_cast<uint16_t>((23 << 11) | (59 << 5) | (58 >> 1));
    *dosDate = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
  } else {
    *dosTime = static_cast<uint16_t>((tm.tm_hour << 11) + (tm.tm_min << 5) + (tm.tm_sec >> 1));
    *dosDate = static_cast<uint16_t>(((year - 1980) << 9) + ((tm.tm_mon + 1) << 5) + tm.tm_mday);
  }
}

time_t DosToTime(uint16_t dosTime, uint16_t dosDate) {
  struct tm tm {};
  // Lets mktime work out whether daylight saving applied, as DOS times do not record it.
  tm.tm_isdst = -1;
  tm.tm_year = ((dosDate >> 9) & 127) + 1980 - 1900;
  tm.tm_mon = ((dosDate >> 5) & 15) - 1;
  tm.tm_mday = dosDate & 31;
  tm.tm_hour = (dosTime >> 11) & 31;
  tm.tm_min = (dosTime >> 5) & 63;
  tm.tm_sec = (dosTime << 1) & 62;
  // mktime normalises fields out of range instead of refusing them: a date word of 0 means month
  // -1 and day 0 of 1980, which becomes 30 November 1979.
  return mktime(&tm);
}

// Builds the zip64 extra field and returns its length, or 0 when no value needs it. Null pointers
// and values below kMax32 are left out, in the order ParseCentral expects. buf needs up to 28
// bytes. An uncompressed size of 5 GiB with a compressed size of 1 GiB gives 12: a 4-byte head and
// one value.
uint32_t CreateZip64ExtraData(uint8_t* buf, const uint64_t* uncompSize, const uint64_t* compSize,
                              const uint64_t* localHeaderOfs) {
  uint8_t* p = buf + 4;
  for (const uint64_t* v : {uncompSize, compSize, localHeaderOfs}) {
    // The limit itself counts as too large, because 0xFFFFFFFF in the header is the mark for a
    // value kept in this field.
    if (v && *v >= kMax32) {
      Write64(p, *v);
      p += 8;
    }
  }
  auto size = static_cast<uint32_t>(p - buf);
  if (size == 4) return 0;
  Write16(buf, kZip64ExtraId);
  Write16(buf + 2, size - 4);
  return size;
}

// Appends one central header to the directory in memory; the file gets it at finalising.
// m_total_files is not changed here, so the caller counts the entry.
bool AddToCentralDir(mz_zip_archive* pZip, const char* name, uint16_t nameSize, const void* extra, uint16_t extraSize,
                     const void* comment, uint16_t commentSize, uint64_t uncompSize, uint64_t compSize, uint32_t crc,
                     uint16_t method, uint16_t bitFlags, uint16_t dosTime, uint16_t dosDate, uint64_t localHeaderOfs,
                     uint32_t externalAttr) {
  mz_zip_internal_state* st = pZip->m_pState;
  if (!st->zip64 && localHeaderOfs > kMax32) return SetError(pZip, MZ_ZIP_FILE_TOO_LARGE);
  size_t recordSize = kCentralHeaderSize + nameSize + extraSize + commentSize;
  // Keeps the directory size, and with it each header's offset, within 32 bits.
  if (st->central_dir.size + recordSize >= kMax32) return SetError(pZip, MZ_ZIP_UNSUPPORTED_CDIR_SIZE);
  uint8_t h[kCentralHeaderSize] = {};
  Write32(h, kCentralHeaderSig);
  Write16(h + kCdhNeeded, method ? 20 : 0);
  Write16(h + kCdhFlags, bitFlags);
  Write16(h + kCdhMethod, method);
  Write16(h + kCdhTime, dosTime);
  Write16(h + kCdhDate, dosDate);
  Write32(h + kCdhCrc, crc);
  // A size or offset beyond 32 bits becomes 0xFFFFFFFF, which tells readers to take it from the
  // zip64 field. The caller passes that field in extra.
  Write32(h + kCdhCompSize, std::min(compSize, kMax32));
  Write32(h + kCdhUncompSize, std::min(uncompSize, kMax32));
  Write16(h + kCdhNameLen, nameSize);
  Write16(h + kCdhExtraLen, extraSize);
  Write16(h + kCdhCommentLen, commentSize);
  Write32(h + kCdhExternalAttr, externalAttr);
  Write32(h + kCdhLocalOffset, std::min(localHeaderOfs, kMax32));
  size_t before = st->central_dir.size;
  auto cdOfs = static_cast<uint32_t>(before);
  // Both arrays get their room before the directory's size changes. A failure leaves no
  // half-written record, and the four appends below have nothing left to allocate.
  if (!Reserve(st->central_dir, before + recordSize) || !Append(st->central_dir_offsets, &cdOfs, 4)) {
    return SetError(pZip, MZ_ZIP_ALLOC_FAILED);
  }
  Append(st->central_dir, h, sizeof h);
  Append(st->central_dir, name, nameSize);
  Append(st->central_dir, extra, extraSize);
  Append(st->central_dir, comment, commentSize);
  return true;
}

bool ExtractEntry(mz_zip_archive* pZip, const mz_zip_archive_file_stat& st, ExtractSink& sink, InflateMode mode) {
  // A directory or an entry without compressed data succeeds without touching the sink.
  if (st.m_is_directory || !st.m_comp_size) return true;
  if (st.m_bit_flag & (kFlagEncrypted | kFlagStrongEncryption | kFlagPatch)) {
    return SetError(pZip, MZ_ZIP_UNSUPPORTED_ENCRYPTION);
  }
  if (st.m_method != 0 && st.m_method != Z_DEFLATED) return SetError(pZip, MZ_ZIP_UNSUPPORTED_METHOD);
  // Tested before any byte is read, since the copy and inflate routines write to sink.mem by the
  // sizes in st.
  if (sink.fd < 0 && sink.memSize < st.m_uncomp_size) return SetError(pZip, MZ_ZIP_BUF_TOO_SMALL);

  // The local header says how far its name and extra field reach; the data
  // must end inside the file.
  uint64_t size = pZip->m_pState->file_size;
  uint8_t local[kLocalHeaderSize];
  if (st.m_local_header_ofs > size || size - st.m_local_header_ofs < kLocalHeaderSize) {
    return SetError(pZip, MZ_ZIP_INVALID_HEADER_OR_CORRUPTED);
  }
  if (ReadAt(pZip, st.m_local_header_ofs, local, sizeof local) != sizeof local) {
    return SetError(pZip, MZ_ZIP_FILE_READ_FAILED);
  }
  if (Read32(local) != kLocalHeaderSig) return SetError(pZip, MZ_ZIP_INVALID_HEADER_OR_CORRUPTED);
  // The lengths come from the local header because its extra field may differ in length from the
  // central one. A header at 1000 with an 8-byte name and 4 extra bytes puts the data at 1000 + 30
  // + 8 + 4 = 1042.
  uint64_t dataOfs = st.m_local_header_ofs + kLocalHeaderSize + Read16(local + 26) + Read16(local + 28);
  if (dataOfs > size || st.m_comp_size > size - dataOfs) return SetError(pZip, MZ_ZIP_INVALID_HEADER_OR_CORRUPTED);

  mz_zip_error err;
  if (st.m_method == 0) {
    err = CopyStored(pZip, dataOfs, st, sink);
  } else {
    // A file sink needs a buffer for the whole output as well, so in Auto mode its uncompressed
    // size is limited too; a memory sink already has its buffer.
    bool whole = mode == InflateMode::Whole || (mode == InflateMode::Auto && st.m_comp_size <= kWholeEntryLimit &&
                                                (sink.fd < 0 || st.m_uncomp_size <= kWholeEntryLimit));
    err = whole ? InflateWhole(pZip, dataOfs, st, sink) : InflateStream(pZip, dataOfs, st, sink);
  }
  return err ? SetError(pZip, err) : true;
}

}  // namespace zipcore

const char* mz_zip_get_error_string(mz_zip_error err) {
  // The texts are indexed by error number, as 16 is "allocation failed", so a new error needs its
  // text at the matching position.
  return err >= 0 && err < MZ_ZIP_TOTAL_ERRORS ? kErrorTexts[err] : "unknown error";
}

// ---- Reading ----

bool mz_zip_reader_init_file(mz_zip_archive* pZip, const char* pFilename, unsigned flags, uint64_t file_start_ofs,
                             uint64_t archive_size) {
  // The record must be unused: no state and the invalid mode, which is how EndState leaves it.
  // File offsets and archive sizes other than 0 are refused.
  if (!pZip || pZip->m_pState || pZip->m_zip_mode != MZ_ZIP_MODE_INVALID || !pFilename || flags || file_start_ofs ||
      archive_size) {
    return SetError(pZip, MZ_ZIP_INVALID_PARAMETER);
  }
  pZip->m_total_files = 0;
  pZip->m_archive_size = 0;
  pZip->m_central_directory_file_ofs = 0;
  pZip->m_last_error = MZ_ZIP_NO_ERROR;
  if (!(pZip->m_pState = NewState())) return SetError(pZip, MZ_ZIP_ALLOC_FAILED);
  pZip->m_zip_mode = MZ_ZIP_MODE_READING;
  mz_zip_internal_state* st = pZip->m_pState;
  st->fd = open(pFilename, O_RDONLY | O_CLOEXEC);
  if (st->fd < 0) {
    SetError(pZip, MZ_ZIP_FILE_OPEN_FAILED);
    EndState(pZip);
    return false;
  }
  // Only a regular file has a size to search from the end of.
  struct stat sb;
  mz_zip_error statErr = fstat(st->fd, &sb) != 0 ? MZ_ZIP_FILE_SEEK_FAILED
                         : !S_ISREG(sb.st_mode)  ? MZ_ZIP_FILE_OPEN_FAILED
                                                 : MZ_ZIP_NO_ERROR;
  if (statErr) {
    SetError(pZip, statErr);
    EndState(pZip);
    return false;
  }
  st->file_size = static_cast<uint64_t>(sb.st_size);
  pZip->m_archive_size = st->file_size;
  if (!LoadCentralDirectory(pZip)) {
    // Saved because EndState can replace it with a close error, and the reason the archive was
    // rejected is the one to report.
    mz_zip_error err = pZip->m_last_error;
    EndState(pZip);
    pZip->m_total_files = 0;
    pZip->m_last_error = err;
    return false;
  }
  return true;
}

bool mz_zip_reader_end(mz_zip_archive* pZip) {
  if (!pZip || !pZip->m_pState || pZip->m_zip_mode != MZ_ZIP_MODE_READING) {
    return SetError(pZip, MZ_ZIP_INVALID_PARAMETER);
  }
  return EndState(pZip);
}

uint32_t mz_zip_get_num_files(mz_zip_archive* pZip) { return pZip ? pZip->m_total_files : 0; }

// Returns the bytes needed including the final zero, or 0 on a bad index. With a buffer size of 0
// nothing is written, so a caller can ask for the length first. A 5-byte name in a 4-byte buffer
// is cut to 3 bytes and gives 4.
uint32_t mz_zip_get_filename(mz_zip_archive* pZip, uint32_t file_index, char* pFilename, uint32_t filename_buf_size) {
  if (!ValidIndex(pZip, file_index)) {
    if (filename_buf_size) pFilename[0] = '\0';
    SetError(pZip, MZ_ZIP_INVALID_PARAMETER);
    return 0;
  }
  const uint8_t* p = CentralHeader(pZip, file_index);
  uint32_t n = Read16(p + kCdhNameLen);
  if (filename_buf_size) {
    n = std::min(n, filename_buf_size - 1);
    std::memcpy(pFilename, p + kCentralHeaderSize, n);
    pFilename[n] = '\0';
  }
  return n + 1;
}

// Parses the header again on each call, with zip64 values put in place. Name and comment are cut
// to the fixed fields by BytesKept, so a long name may be incomplete here; mz_zip_get_filename
// gives it in full.
bool mz_zip_file_stat(mz_zip_archive* pZip, uint32_t file_index, mz_zip_archive_file_stat* pStat) {
  if (!ValidIndex(pZip, file_index) || !pStat) return SetError(pZip, MZ_ZIP_INVALID_PARAMETER);
  const uint8_t* p = CentralHeader(pZip, file_index);
  CentralFields f;
  if (mz_zip_error err = ParseCentral(p, CentralHeaderAvail(pZip, file_index), f)) return SetError(pZip, err);
  mz_zip_archive_file_stat& s = *pStat;
  s.m_file_index = file_index;
  s.m_central_dir_ofs = CentralOffset(pZip->m_pState, file_index);
  s.m_version_made_by = Read16(p + kCdhMadeBy);
  s.m_version_needed = Read16(p + kCdhNeeded);
  s.m_bit_flag = Read16(p + kCdhFlags);
  s.m_method = Read16(p + kCdhMethod);
  s.m_time = DosToTime(Read16(p + kCdhTime), Read16(p + kCdhDate));
  s.m_crc32 = Read32(p + kCdhCrc);
  s.m_comp_size = f.compSize;
  s.m_uncomp_size = f.uncompSize;
  s.m_internal_attr = Read16(p + kCdhInternalAttr);
  s.m_external_attr = Read32(p + kCdhExternalAttr);
  s.m_local_header_ofs = f.localHeaderOfs;
  const uint8_t* name = p + kCentralHeaderSize;
  size_t nameKept = BytesKept(name, f.nameLen, sizeof s.m_filename - 1);
  std::memcpy(s.m_filename, name, nameKept);
  s.m_filename[nameKept] = '\0';
  // The comment follows the name and the extra field, at their full lengths and not the shortened
  // ones.
  const uint8_t* comment = name + f.nameLen + f.extraLen;
  size_t commentKept = BytesKept(comment, f.commentLen, sizeof s.m_comment - 1);
  std::memcpy(s.m_comment, comment, commentKept);
  s.m_comment[commentKept] = '\0';
  s.m_comment_size = static_cast<uint32_t>(commentKept);
  s.m_is_directory = mz_zip_is_file_a_directory(pZip, file_index);
  s.m_is_encrypted = (s.m_bit_flag & (kFlagEncrypted | kFlagStrongEncryption)) != 0;
  s.m_is_supported = (s.m_method == 0 || s.m_method == Z_DEFLATED) && !s.m_is_encrypted && !(s.m_bit_flag & kFlagPatch);
  return true;
}

// A trailing slash in the name is enough; otherwise the DOS directory attribute decides.
bool mz_zip_is_file_a_directory(mz_zip_archive* pZip, uint32_t file_index) {
  if (!ValidIndex(pZip, file_index)) return SetError(pZip, MZ_ZIP_INVALID_PARAMETER);
  const uint8_t* p = CentralHeader(pZip, file_index);
  uint16_t nameLen = Read16(p + kCdhNameLen);
  if (nameLen && p[kCentralHeaderSize + nameLen - 1] == '/') return true;
  return (Read32(p + kCdhExternalAttr) & kDosDirectoryAttribute) != 0;
}

bool mz_zip_is_zip64(mz_zip_archive* pZip) { return pZip && pZip->m_pState && pZip->m_pState->zip64; }

bool mz_zip_extract_to_file(mz_zip_archive* pZip, uint32_t file_index, const char* pDst_filename, unsigned flags) {
  mz_zip_archive_file_stat st;
  if (!CanExtract(pZip, file_index, flags, st)) return false;
  if (!pDst_filename) return SetError(pZip, MZ_ZIP_INVALID_PARAMETER);
  // Refused before the destination is opened, because opening it empties an existing file.
  if (st.m_is_directory || !st.m_is_supported) return SetError(pZip, MZ_ZIP_UNSUPPORTED_FEATURE);
  ExtractSink sink;
  sink.fd = open(pDst_filename, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (sink.fd < 0) return SetError(pZip, MZ_ZIP_FILE_OPEN_FAILED);
  bool ok = ExtractEntry(pZip, st, sink, InflateMode::Auto);
  if (ok) {
    // The entry's time is set after the last write, since writing would change it again. A failure
    // here does not fail the extraction.
    struct timespec times[2] = {{st.m_time, 0}, {st.m_time, 0}};
    futimens(sink.fd, times);
  }
  // close can report a write error that was delayed, so it counts as failure, but it does not
  // replace an earlier error.
  if (close(sink.fd) != 0 && ok) ok = SetError(pZip, MZ_ZIP_FILE_CLOSE_FAILED);
  return ok;
}

bool mz_zip_extract_to_mem(mz_zip_archive* pZip, uint32_t file_index, void* pBuf, size_t buf_size, unsigned flags) {
  mz_zip_archive_file_stat st;
  if (!CanExtract(pZip, file_index, flags, st)) return false;
  // A null buffer is accepted with a size of 0.
  if (!pBuf && buf_size) return SetError(pZip, MZ_ZIP_INVALID_PARAMETER);
  ExtractSink sink;
  sink.mem = static_cast<uint8_t*>(pBuf);
  sink.memSize = buf_size;
  return ExtractEntry(pZip, st, sink, InflateMode::Auto);
}

// ---- Writing ----

bool mz_zip_writer_init_file(mz_zip_archive* pZip, const char* pFilename, uint64_t size_to_reserve_at_beginning,
                             unsigned flags) {
  if (!pZip || pZip->m_pState || pZip->m_zip_mode != MZ_ZIP_MODE_INVALID || !pFilename ||
      size_to_reserve_at_beginning || (flags & ~MZ_ZIP_FLAG_WRITE_ZIP64)) {
    return SetError(pZip, MZ_ZIP_INVALID_PARAMETER);
  }
  if (!(pZip->m_pState = NewState())) return SetError(pZip, MZ_ZIP_ALLOC_FAILED);
  pZip->m_archive_size = 0;
  pZip->m_central_directory_file_ofs = 0;
  pZip->m_total_files = 0;
  pZip->m_last_error = MZ_ZIP_NO_ERROR;
  pZip->m_zip_mode = MZ_ZIP_MODE_WRITING;
  mz_zip_internal_state* st = pZip->m_pState;
  // With the flag the archive is zip64 from the start, and finalising writes the zip64 end records
  // whatever the sizes turn out to be.
  st->zip64 = st->zip64_has_extended_info_fields = (flags & MZ_ZIP_FLAG_WRITE_ZIP64) != 0;
  st->fd = open(pFilename, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (st->fd < 0) {
    SetError(pZip, MZ_ZIP_FILE_OPEN_FAILED);
    EndState(pZip);
    return false;
  }
  return true;
}

// Turns an open reader into a writer on the same directory, so entries can be added behind the
// existing ones. pFilename has to name the archive that was read, as the offsets in memory
// describe that file.
bool mz_zip_writer_init_from_reader(mz_zip_archive* pZip, const char* pFilename, unsigned flags) {
  if (!pZip || !pZip->m_pState || pZip->m_zip_mode != MZ_ZIP_MODE_READING || !pFilename ||
      (flags & ~MZ_ZIP_FLAG_WRITE_ZIP64)) {
    return SetError(pZip, MZ_ZIP_INVALID_PARAMETER);
  }
  mz_zip_internal_state* st = pZip->m_pState;
  // An archive that is not zip64 already cannot be switched to it here.
  if ((flags & MZ_ZIP_FLAG_WRITE_ZIP64) && !st->zip64) return SetError(pZip, MZ_ZIP_INVALID_PARAMETER);
  if (st->zip64) {
    if (pZip->m_total_files == kMax32) return SetError(pZip, MZ_ZIP_TOO_MANY_FILES);
  } else {
    // Without zip64 the end record counts entries in 16 bits, so an archive at that limit has no
    // room for another.
    if (pZip->m_total_files == kMax16) return SetError(pZip, MZ_ZIP_TOO_MANY_FILES);
    if (pZip->m_archive_size + kCentralHeaderSize + kLocalHeaderSize > kMax32) {
      return SetError(pZip, MZ_ZIP_FILE_TOO_LARGE);
    }
  }
  int fd = open(pFilename, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    // Ending comes first so that a close error cannot hide the open error, which is set last.
    EndState(pZip);
    return SetError(pZip, MZ_ZIP_FILE_OPEN_FAILED);
  }
  close(st->fd);
  st->fd = fd;
  // Writing goes on where the old directory began. If it lay at 5000, the size becomes 5000 and
  // what is written next replaces it; the directory itself is kept in memory and written again at
  // finalising.
  pZip->m_archive_size = pZip->m_central_directory_file_ofs;
  pZip->m_central_directory_file_ofs = 0;
  pZip->m_zip_mode = MZ_ZIP_MODE_WRITING;
  Free(st->in_buf);
  Free(st->out_buf);
  return true;
}

// Writes the central directory, then the zip64 records if used, then the end record, moving
// m_archive_size past each part because the next one is placed there. Refused while an entry is
// being added, for instance from a progress delegate.
bool mz_zip_writer_finalize_archive(mz_zip_archive* pZip) {
  if (!pZip || !pZip->m_pState || pZip->m_zip_mode != MZ_ZIP_MODE_WRITING || pZip->m_pState->adding) {
    return SetError(pZip, MZ_ZIP_INVALID_PARAMETER);
  }
  mz_zip_internal_state* st = pZip->m_pState;
  uint64_t cdSize = st->central_dir.size;
  if (st->zip64) {
    if (cdSize >= kMax32) return SetError(pZip, MZ_ZIP_TOO_MANY_FILES);
  } else if (pZip->m_total_files > kMax16 || pZip->m_archive_size + cdSize + kEndSize > kMax32) {
    return SetError(pZip, MZ_ZIP_TOO_MANY_FILES);
  }
  uint64_t cdOfs = 0;
  if (pZip->m_total_files) {
    cdOfs = pZip->m_archive_size;
    if (WriteAt(pZip, cdOfs, st->central_dir.p, cdSize) != cdSize) return SetError(pZip, MZ_ZIP_FILE_WRITE_FAILED);
    pZip->m_archive_size += cdSize;
  } else {
    cdSize = 0;
  }
  uint64_t n = pZip->m_total_files;
  if (st->zip64) {
    uint8_t rec[kZip64EndSize + kZip64LocatorSize] = {};
    Write32(rec, kZip64EndSig);
    Write64(rec + 4, kZip64EndSize - 12);
    Write16(rec + 12, 0x031E);
    Write16(rec + 14, 0x002D);
    Write64(rec + 24, n);
    Write64(rec + 32, n);
    Write64(rec + 40, cdSize);
    Write64(rec + 48, cdOfs);
    uint8_t* loc = rec + kZip64EndSize;
    Write32(loc, kZip64LocatorSig);
    // The locator points at the zip64 end record, which is about to be written at the current
    // archive size.
    Write64(loc + 8, pZip->m_archive_size);
    Write32(loc + 16, 1);
    if (WriteAt(pZip, pZip->m_archive_size, rec, sizeof rec) != sizeof rec) {
      return SetError(pZip, MZ_ZIP_FILE_WRITE_FAILED);
    }
    pZip->m_archive_size += sizeof rec;
  }
  uint8_t end[kEndSize] = {};
  Write32(end, kEndSig);
  // Clamped values tell readers to use the zip64 record: 70000 entries are stored as 65535 here
  // and as 70000 there.
  Write16(end + 8, std::min<uint64_t>(n, kMax16));
  Write16(end + 10, std::min<uint64_t>(n, kMax16));
  Write32(end + 12, std::min(cdSize, kMax32));
  Write32(end + 16, std::min(cdOfs, kMax32));
  if (WriteAt(pZip, pZip->m_archive_size, end, sizeof end) != sizeof end) {
    return SetError(pZip, MZ_ZIP_FILE_WRITE_FAILED);
  }
  pZip->m_archive_size += sizeof end;
  if (!CutAtArchiveSize(pZip)) return SetError(pZip, MZ_ZIP_FILE_WRITE_FAILED);
  // From here on a second finalise or an entry query is refused, and mz_zip_writer_end still
  // closes the file.
  pZip->m_zip_mode = MZ_ZIP_MODE_WRITING_HAS_BEEN_FINALIZED;
  return true;
}

// Closes without finalising. Called straight from writing mode it leaves a file without the
// central directory, so finalise comes first when the archive is to be kept.
bool mz_zip_writer_end(mz_zip_archive* pZip) {
  if (!pZip || !pZip->m_pState || pZip->m_pState->adding ||
      (pZip->m_zip_mode != MZ_ZIP_MODE_WRITING && pZip->m_zip_mode != MZ_ZIP_MODE_WRITING_HAS_BEEN_FINALIZED)) {
    return SetError(pZip, MZ_ZIP_INVALID_PARAMETER);
  }
  return EndState(pZip);
}

// Picks the matching end call by mode. Without a state it returns false and leaves the last error
// as it was.
bool mz_zip_end(mz_zip_archive* pZip) {
  if (!pZip || !pZip->m_pState) return false;
  return pZip->m_zip_mode == MZ_ZIP_MODE_READING ? mz_zip_reader_end(pZip) : mz_zip_writer_end(pZip);
}

// Lets callers find out beforehand that finalising and ending would be refused.
bool mz_zip_writer_is_adding(mz_zip_archive* pZip) { return pZip && pZip->m_pState && pZip->m_pState->adding; }
