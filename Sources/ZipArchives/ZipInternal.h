// What the reader, the writer and the entry adders of the zip layer share:
// the archive state, the record layouts, little-endian access and the
// positioned file I/O.
#pragma once

#include <cstring>

#include "ZipCore.h"

namespace zipcore {

// Record signatures and sizes (APPNOTE 4.3).
constexpr uint32_t kLocalHeaderSig = 0x04034b50;
constexpr uint32_t kCentralHeaderSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kZip64EndSig = 0x06064b50;
constexpr uint32_t kZip64LocatorSig = 0x07064b50;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kEndSize = 22;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kZip64LocatorSize = 20;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr size_t kZip64LocalExtraSize = 20;
constexpr size_t kZip64MaxCentralExtraSize = 28;
constexpr uint32_t kDosDirectoryAttribute = 0x10;
constexpr uint64_t kMax32 = 0xFFFFFFFFu;
constexpr uint32_t kMax16 = 0xFFFFu;
constexpr size_t kIoChunk = 65536;

// General-purpose bits.
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagPatch = 0x0020;
constexpr uint16_t kFlagStrongEncryption = 0x0040;
constexpr uint16_t kFlagLocalHeaderMasked = 0x2000;

// Central directory header field offsets.
enum : size_t {
  kCdhMadeBy = 4,
  kCdhNeeded = 6,
  kCdhFlags = 8,
  kCdhMethod = 10,
  kCdhTime = 12,
  kCdhDate = 14,
  kCdhCrc = 16,
  kCdhCompSize = 20,
  kCdhUncompSize = 24,
  kCdhNameLen = 28,
  kCdhExtraLen = 30,
  kCdhCommentLen = 32,
  kCdhDiskStart = 34,
  kCdhInternalAttr = 36,
  kCdhExternalAttr = 38,
  kCdhLocalOffset = 42,
};

inline uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t Read64(const uint8_t* p) { return Read32(p) | (static_cast<uint64_t>(Read32(p + 4)) << 32); }
inline void Write16(uint8_t* p, uint64_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Write32(uint8_t* p, uint64_t v) {
  Write16(p, v);
  Write16(p + 2, v >> 16);
}
inline void Write64(uint8_t* p, uint64_t v) {
  Write32(p, v);
  Write32(p + 4, v >> 32);
}

struct ParallelDeflate;

// A growable byte array on malloc and realloc: failures are reported, not
// thrown.
struct ByteArray {
  uint8_t* p = nullptr;
  size_t size = 0;
  size_t capacity = 0;
};
bool Reserve(ByteArray& a, size_t capacity);
bool Append(ByteArray& a, const void* bytes, size_t n);
void Free(ByteArray& a);

}  // namespace zipcore

struct mz_zip_internal_state {
  int fd = -1;
  uint64_t file_size = 0;  // reading: the archive file's size
  zipcore::ByteArray central_dir;
  zipcore::ByteArray central_dir_offsets;  // uint32_t per entry: its header's offset in central_dir
  bool zip64 = false;
  bool zip64_has_extended_info_fields = false;
  // An adder is running: its progress calls reach program code, which must
  // not end the archive under it.
  bool adding = false;
  // Reused by extraction: the compressed bytes and the inflated bytes of a
  // whole entry.
  zipcore::ByteArray in_buf;
  zipcore::ByteArray out_buf;
  // The threads that deflate large entries, made for the first one.
  zipcore::ParallelDeflate* deflater = nullptr;
};

namespace zipcore {

inline bool SetError(mz_zip_archive* pZip, mz_zip_error err) {
  if (pZip) pZip->m_last_error = err;
  return false;
}

// Writes or reads n bytes at the offset; returns the bytes done (short on
// failure).
size_t WriteAt(mz_zip_archive* pZip, uint64_t ofs, const void* p, size_t n);
size_t ReadAt(mz_zip_archive* pZip, uint64_t ofs, void* p, size_t n);

// Cuts the archive file at the archive size when it is longer (after a
// cancelled or failed entry, and at finalisation). False when that fails.
bool CutAtArchiveSize(mz_zip_archive* pZip);

// The central header of entry i (its bytes run to the end of the
// directory buffer; the reader checked them at open, the writer made them).
const uint8_t* CentralHeader(mz_zip_archive* pZip, uint32_t index);
size_t CentralHeaderAvail(mz_zip_archive* pZip, uint32_t index);

// DOS time and date of a moment, in local time; moments before 1980 are
// 1980-01-01 00:00:00, moments after 2107 are 2107-12-31 23:59:58.
void TimeToDos(time_t t, uint16_t* dosTime, uint16_t* dosDate);
time_t DosToTime(uint16_t dosTime, uint16_t dosDate);

// The entry adders' shared last steps: the central header with its name,
// zip64 field and comment appended to the central directory.
bool AddToCentralDir(mz_zip_archive* pZip, const char* name, uint16_t nameSize, const void* extra, uint16_t extraSize,
                     const void* comment, uint16_t commentSize, uint64_t uncompSize, uint64_t compSize, uint32_t crc,
                     uint16_t method, uint16_t bitFlags, uint16_t dosTime, uint16_t dosDate, uint64_t localHeaderOfs,
                     uint32_t externalAttr);
// The central zip64 field of the values that are 0xFFFFFFFF or more (null
// pointers are left out); returns its size, 0 when none is needed.
uint32_t CreateZip64ExtraData(uint8_t* buf, const uint64_t* uncompSize, const uint64_t* compSize,
                              const uint64_t* localHeaderOfs);

// Where an extraction goes: the caller's buffer, or an open file.
struct ExtractSink {
  uint8_t* mem = nullptr;
  size_t memSize = 0;
  int fd = -1;
};

// How a deflated entry is inflated: in one call with the suite's inflater
// (the whole entry in memory), or as a stream with zlib in 64 KiB chunks.
// Auto takes the one call for entries of up to kWholeEntryLimit bytes. Both
// give the same results and error numbers, with zlib's verdict on the data:
// 11 for bad or truncated data, 13 when it yields fewer bytes than the
// entry's size or more (also when bad data follows the bytes past the
// size), 14 for a CRC mismatch.
enum class InflateMode { Auto, Whole, Stream };
constexpr uint64_t kWholeEntryLimit = uint64_t{32} << 20;

// Extracts entry `index` (statistics `st`, already checked to be a file
// whose data can be read) to the sink.
bool ExtractEntry(mz_zip_archive* pZip, const mz_zip_archive_file_stat& st, ExtractSink& sink, InflateMode mode);

// Deflating one entry on several threads (entries of at least
// kParallelDeflateMin bytes): Start readies the archive's threads (made
// with the first entry, `threads` of them) for an entry whose data begins
// at dataOfs; Put hands over the data in order, the last part with `last`;
// End waits for the rest, writes it and gives the compressed size and the
// end of the data. Put and End give false once anything failed (End also
// for an entry given up before its last part). Free ends the threads.
constexpr size_t kPieceSize = 128 * 1024;
constexpr uint64_t kParallelDeflateMin = 2 * kPieceSize;
ParallelDeflate* ParallelDeflateStart(mz_zip_archive* pZip, uint64_t dataOfs, int level, unsigned threads);
bool ParallelDeflatePut(ParallelDeflate* pd, const uint8_t* data, size_t n, bool last);
bool ParallelDeflateEnd(ParallelDeflate* pd, uint64_t* compSize, uint64_t* dataEnd);
void ParallelDeflateFree(ParallelDeflate* pd);

}  // namespace zipcore
