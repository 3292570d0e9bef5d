// The entry adders: each writes one entry (local header, name, data) at the
// archive's end and appends its central header to the central directory.
// The local header is written last, once CRC-32 and sizes are known, so no
// data descriptor is needed. The general-purpose flags are the caller's.
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "FileClose.h"
#include "ZipInternal.h"
#include "ZlibCrc32.h"

using namespace zipcore;

namespace {

constexpr unsigned kLevelMask = 0xF;

// The deflate level of a level-and-flags word: negative means the default
// level; -1 when the word has bits beyond the level and `allowedFlags`, or
// a level above 10.
int LevelOf(int levelAndFlags, unsigned allowedFlags) {
  if (levelAndFlags < 0) return MZ_DEFAULT_LEVEL;
  auto v = static_cast<unsigned>(levelAndFlags);
  if (v & ~(kLevelMask | allowedFlags)) return -1;
  int level = static_cast<int>(v & kLevelMask);
  return level > MZ_UBER_COMPRESSION ? -1 : level;
}

// zlib's strongest level stands for level 10.
int ZlibLevel(int level) { return level > Z_BEST_COMPRESSION ? Z_BEST_COMPRESSION : level; }

bool ValidName(const char* name) { return name[0] != '/' && !std::strchr(name, ':') && !std::strchr(name, '\\'); }

// While an adder calls the program's progress delegate the archive must
// not be ended or added to from there.
struct AddingGuard {
  explicit AddingGuard(mz_zip_internal_state* st) : st(st) { st->adding = true; }
  ~AddingGuard() { st->adding = false; }
  mz_zip_internal_state* st;
};

// The checks the two adders share before anything is written; false with
// the last error set.
bool CheckRoom(mz_zip_archive* pZip, size_t nameSize, uint16_t commentSize) {
  mz_zip_internal_state* st = pZip->m_pState;
  if (nameSize > kMax16) return SetError(pZip, MZ_ZIP_INVALID_FILENAME);
  if (st->central_dir.size + kCentralHeaderSize + nameSize + commentSize + kZip64MaxCentralExtraSize >= kMax32) {
    return SetError(pZip, MZ_ZIP_UNSUPPORTED_CDIR_SIZE);
  }
  if (!st->zip64 && pZip->m_archive_size + kLocalHeaderSize + nameSize + kCentralHeaderSize + nameSize + commentSize +
                            st->central_dir.size + kEndSize >
                        kMax32) {
    return SetError(pZip, MZ_ZIP_ARCHIVE_TOO_LARGE);
  }
  return true;
}

// The check of an open source: false with the last error set when it is
// the archive's own file, the same device and inode however it was reached
// (another path, a hard or symbolic link), or when either file's status
// cannot be had. It looks at the open file, which is what would be read.
bool CheckSource(mz_zip_archive* pZip, FILE* src) {
  struct stat own, source;
  if (fstat(pZip->m_pState->fd, &own) != 0 || fstat(fileno(src), &source) != 0) {
    return SetError(pZip, MZ_ZIP_FILE_STAT_FAILED);
  }
  if (own.st_dev == source.st_dev && own.st_ino == source.st_ino) return SetError(pZip, MZ_ZIP_SOURCE_IS_ARCHIVE);
  return true;
}

bool TooManyFiles(mz_zip_archive* pZip) { return pZip->m_total_files == (pZip->m_pState->zip64 ? kMax32 : kMax16); }

// The zero placeholder of the local header, then the name.
bool WritePlaceholder(mz_zip_archive* pZip, uint64_t localHeaderOfs, const char* name, size_t nameSize) {
  static const uint8_t kZeros[kLocalHeaderSize] = {};
  if (WriteAt(pZip, localHeaderOfs, kZeros, sizeof kZeros) != sizeof kZeros ||
      WriteAt(pZip, localHeaderOfs + kLocalHeaderSize, name, nameSize) != nameSize) {
    return SetError(pZip, MZ_ZIP_FILE_WRITE_FAILED);
  }
  return true;
}

// An entry given up after bytes were written: the file is cut back to the
// archive's end, so nothing stray stays behind a later end record.
bool Abandon(mz_zip_archive* pZip) {
  CutAtArchiveSize(pZip);
  return false;
}

struct EntryRecord {
  const char* name;
  uint16_t nameSize;
  const void* comment;
  uint16_t commentSize;
  uint64_t localHeaderOfs;
  uint64_t dataEnd;
  uint64_t uncompSize;
  uint64_t compSize;
  uint32_t crc;
  uint16_t method;
  uint16_t gpFlags;
  uint16_t dosTime;
  uint16_t dosDate;
  uint32_t externalAttr;
};

// The last steps of both adders: the local header (with the local zip64
// field in a zip64 archive), the central header, then the entry counts.
bool FinishEntry(mz_zip_archive* pZip, const EntryRecord& e) {
  mz_zip_internal_state* st = pZip->m_pState;
  if (!st->zip64 && (e.compSize >= kMax32 || e.uncompSize >= kMax32 || e.dataEnd > kMax32)) {
    SetError(pZip, MZ_ZIP_ARCHIVE_TOO_LARGE);
    return Abandon(pZip);
  }
  uint8_t h[kLocalHeaderSize + kZip64LocalExtraSize] = {};
  Write32(h, kLocalHeaderSig);
  Write16(h + 4, e.method ? 20 : 0);
  Write16(h + 6, e.gpFlags);
  Write16(h + 8, e.method);
  Write16(h + 10, e.dosTime);
  Write16(h + 12, e.dosDate);
  Write32(h + 14, e.crc);
  Write32(h + 18, st->zip64 ? kMax32 : e.compSize);
  Write32(h + 22, st->zip64 ? kMax32 : e.uncompSize);
  Write16(h + 26, e.nameSize);
  Write16(h + 28, st->zip64 ? kZip64LocalExtraSize : 0);
  uint8_t* x = h + kLocalHeaderSize;
  Write16(x, kZip64ExtraId);
  Write16(x + 2, 16);
  Write64(x + 4, e.uncompSize);
  Write64(x + 12, e.compSize);
  if (WriteAt(pZip, e.localHeaderOfs, h, kLocalHeaderSize) != kLocalHeaderSize ||
      (st->zip64 && WriteAt(pZip, e.localHeaderOfs + kLocalHeaderSize + e.nameSize, x, kZip64LocalExtraSize) !=
                        kZip64LocalExtraSize)) {
    SetError(pZip, MZ_ZIP_FILE_WRITE_FAILED);
    return Abandon(pZip);
  }
  uint8_t extra[kZip64MaxCentralExtraSize];
  uint32_t extraSize = st->zip64 ? CreateZip64ExtraData(extra, &e.uncompSize, &e.compSize, &e.localHeaderOfs) : 0;
  if (!AddToCentralDir(pZip, e.name, e.nameSize, extra, static_cast<uint16_t>(extraSize), e.comment, e.commentSize,
                       e.uncompSize, e.compSize, e.crc, e.method, e.gpFlags, e.dosTime, e.dosDate, e.localHeaderOfs,
                       e.externalAttr)) {
    return Abandon(pZip);
  }
  ++pZip->m_total_files;
  pZip->m_archive_size = e.dataEnd;
  return true;
}

// Raw deflate output written at a running offset.
struct DeflateOutput {
  mz_zip_archive* zip;
  uint64_t ofs;
  uint64_t compSize;
  uint8_t* buf;
  size_t bufSize;
  bool writeFailed;
};

// Deflates the input with the flush mode, writing every block produced.
int DeflateChunk(z_stream& zs, DeflateOutput& out, const uint8_t* in, size_t n, int flush) {
  zs.next_in = const_cast<Bytef*>(in);
  zs.avail_in = static_cast<uInt>(n);
  int ret;
  do {
    zs.next_out = out.buf;
    zs.avail_out = static_cast<uInt>(out.bufSize);
    ret = deflate(&zs, flush);
    size_t produced = out.bufSize - zs.avail_out;
    if (produced && WriteAt(out.zip, out.ofs, out.buf, produced) != produced) {
      out.writeFailed = true;
      return Z_STREAM_ERROR;
    }
    out.ofs += produced;
    out.compSize += produced;
  } while (zs.avail_out == 0 && ret != Z_STREAM_ERROR);
  return ret;
}

mz_zip_error StartDeflate(z_stream& zs, int level) {
  zs = z_stream{};
  int r = deflateInit2(&zs, ZlibLevel(level), Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  return r == Z_OK ? MZ_ZIP_NO_ERROR : r == Z_MEM_ERROR ? MZ_ZIP_ALLOC_FAILED : MZ_ZIP_INTERNAL_ERROR;
}

// Threads that deflate large entries beside the caller's: the machine's
// processors but one, at most 7.
unsigned DeflateThreads() { return std::min(std::thread::hardware_concurrency(), 8u) - 1; }

}  // namespace

bool mz_zip_writer_add_mem_ex(mz_zip_archive* pZip, const char* pArchive_name, const void* pBuf, size_t buf_size,
                              const void* pComment, uint16_t comment_size, int level_and_flags, uint64_t uncomp_size,
                              uint32_t uncomp_crc32, uint16_t gp_flags) {
  if (!pZip) return false;
  int level = LevelOf(level_and_flags, MZ_ZIP_FLAG_COMPRESSED_DATA);
  bool preDeflated = level_and_flags >= 0 && (level_and_flags & MZ_ZIP_FLAG_COMPRESSED_DATA);
  mz_zip_internal_state* st = pZip->m_pState;
  if (!st || !pArchive_name || pZip->m_zip_mode != MZ_ZIP_MODE_WRITING || (comment_size && !pComment) ||
      (buf_size && !pBuf) || level < 0 || st->adding) {
    return SetError(pZip, MZ_ZIP_INVALID_PARAMETER);
  }
  if (TooManyFiles(pZip)) return SetError(pZip, MZ_ZIP_TOO_MANY_FILES);
  if (!st->zip64 && uncomp_size > kMax32) return SetError(pZip, MZ_ZIP_ARCHIVE_TOO_LARGE);
  if (!preDeflated && uncomp_size) return SetError(pZip, MZ_ZIP_INVALID_PARAMETER);
  if (!ValidName(pArchive_name)) return SetError(pZip, MZ_ZIP_INVALID_FILENAME);
  uint16_t dosTime, dosDate;
  TimeToDos(time(nullptr), &dosTime, &dosDate);
  size_t nameSize = std::strlen(pArchive_name);
  if (!CheckRoom(pZip, nameSize, comment_size)) return false;

  uint32_t externalAttr = 0;
  if (nameSize && pArchive_name[nameSize - 1] == '/') {
    if (buf_size || uncomp_size) return SetError(pZip, MZ_ZIP_INVALID_PARAMETER);
    externalAttr = kDosDirectoryAttribute;
  }
  size_t room = kCentralHeaderSize + nameSize + comment_size + (st->zip64 ? kZip64MaxCentralExtraSize : 0);
  if (!Reserve(st->central_dir, st->central_dir.size + room) ||
      !Reserve(st->central_dir_offsets, st->central_dir_offsets.size + 4)) {
    return SetError(pZip, MZ_ZIP_ALLOC_FAILED);
  }

  bool store = level == 0 || preDeflated || buf_size < 4;
  z_stream zs{};
  if (!store) {
    if (mz_zip_error err = StartDeflate(zs, level)) return SetError(pZip, err);
  }
  uint64_t localHeaderOfs = pZip->m_archive_size;
  uint64_t dataOfs = localHeaderOfs + kLocalHeaderSize + nameSize + (st->zip64 ? kZip64LocalExtraSize : 0);
  if (!WritePlaceholder(pZip, localHeaderOfs, pArchive_name, nameSize)) {
    if (!store) deflateEnd(&zs);
    return Abandon(pZip);
  }

  EntryRecord e{pArchive_name,  static_cast<uint16_t>(nameSize),
                pComment,       comment_size,
                localHeaderOfs, dataOfs,
                uncomp_size,    0,
                uncomp_crc32,   0,
                gp_flags,       dosTime,
                dosDate,        externalAttr};
  if (!preDeflated) {
    e.crc = ZlibCrc32(0, static_cast<const uint8_t*>(pBuf), buf_size);
    e.uncompSize = buf_size;
  }
  if (store) {
    if (WriteAt(pZip, dataOfs, pBuf, buf_size) != buf_size) {
      SetError(pZip, MZ_ZIP_FILE_WRITE_FAILED);
      return Abandon(pZip);
    }
    e.compSize = buf_size;
    e.method = preDeflated ? Z_DEFLATED : 0;
  } else {
    size_t bound = deflateBound(&zs, buf_size);
    auto* out = static_cast<uint8_t*>(std::malloc(bound));
    DeflateOutput o{pZip, dataOfs, 0, out, bound, false};
    int ret = out ? DeflateChunk(zs, o, static_cast<const uint8_t*>(pBuf), buf_size, Z_FINISH) : Z_MEM_ERROR;
    deflateEnd(&zs);
    std::free(out);
    if (ret != Z_STREAM_END) {
      SetError(pZip, out ? MZ_ZIP_COMPRESSION_FAILED : MZ_ZIP_ALLOC_FAILED);
      return Abandon(pZip);
    }
    e.compSize = o.compSize;
    e.method = Z_DEFLATED;
  }
  e.dataEnd = dataOfs + e.compSize;
  return FinishEntry(pZip, e);
}

bool mz_zip_writer_add_cfile(mz_zip_archive* pZip, const char* pArchive_name, FILE* pSrc_file, uint64_t size_to_add,
                             const time_t* pFile_time, const void* pComment, uint16_t comment_size, int level_and_flags,
                             uint16_t gp_flags, REALstring displayName, REALobject delegate,
                             ProgressRoutineProc invoker) {
  if (!pZip) return false;
  int level = LevelOf(level_and_flags, MZ_ZIP_FLAG_COMPRESSED_DATA);
  mz_zip_internal_state* st = pZip->m_pState;
  if (!st || !pArchive_name || !pSrc_file || pZip->m_zip_mode != MZ_ZIP_MODE_WRITING || (comment_size && !pComment) ||
      level < 0 || st->adding) {
    return SetError(pZip, MZ_ZIP_INVALID_PARAMETER);
  }
  // The unfinished archive is never added to itself.
  if (!CheckSource(pZip, pSrc_file)) return false;
  if (!st->zip64 && size_to_add > kMax32) return SetError(pZip, MZ_ZIP_ARCHIVE_TOO_LARGE);
  if (level_and_flags >= 0 && (level_and_flags & MZ_ZIP_FLAG_COMPRESSED_DATA)) {
    return SetError(pZip, MZ_ZIP_INVALID_PARAMETER);
  }
  if (!ValidName(pArchive_name)) return SetError(pZip, MZ_ZIP_INVALID_FILENAME);
  if (TooManyFiles(pZip)) return SetError(pZip, MZ_ZIP_TOO_MANY_FILES);
  size_t nameSize = std::strlen(pArchive_name);
  if (!CheckRoom(pZip, nameSize, comment_size)) return false;
  uint16_t dosTime = 0, dosDate = 0;
  if (pFile_time) TimeToDos(*pFile_time, &dosTime, &dosDate);

  uint64_t localHeaderOfs = pZip->m_archive_size;
  uint64_t dataOfs = localHeaderOfs + kLocalHeaderSize + nameSize + (st->zip64 ? kZip64LocalExtraSize : 0);
  if (!WritePlaceholder(pZip, localHeaderOfs, pArchive_name, nameSize)) return Abandon(pZip);
  EntryRecord e{pArchive_name,
                static_cast<uint16_t>(nameSize),
                pComment,
                comment_size,
                localHeaderOfs,
                dataOfs,
                size_to_add,
                0,
                0,
                0,
                gp_flags,
                dosTime,
                dosDate,
                0};
  if (size_to_add == 0) return FinishEntry(pZip, e);

  // One allocation: the read buffer, then the deflate output buffer.
  auto* buf = static_cast<uint8_t*>(std::malloc(2 * kIoChunk));
  if (!buf) {
    SetError(pZip, MZ_ZIP_ALLOC_FAILED);
    return Abandon(pZip);
  }
  if (size_to_add < 4) level = 0;
  RBBoolean cancel = 0;
  auto report = [&](uint64_t remaining) {
    if (!delegate || !invoker) return false;
    AddingGuard guard(st);
    invoker(delegate, displayName, size_to_add - remaining, size_to_add, &cancel);
    return cancel != 0;
  };
  uint32_t crc = 0;
  uint64_t remaining = size_to_add;
  if (level == 0) {
    while (remaining) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(remaining, kIoChunk));
      if (std::fread(buf, 1, n, pSrc_file) != n || WriteAt(pZip, e.dataEnd, buf, n) != n) {
        std::free(buf);
        SetError(pZip, MZ_ZIP_FILE_READ_FAILED);
        return Abandon(pZip);
      }
      crc = ZlibCrc32(crc, buf, n);
      e.dataEnd += n;
      remaining -= n;
      if (report(remaining)) {
        std::free(buf);
        return Abandon(pZip);
      }
    }
    e.compSize = size_to_add;
  } else {
    // Large entries are deflated in pieces on several threads, the others
    // by one zlib stream here.
    unsigned threads = DeflateThreads();
    ParallelDeflate* pd = size_to_add >= kParallelDeflateMin && threads > 0
                              ? ParallelDeflateStart(pZip, dataOfs, ZlibLevel(level), threads)
                              : nullptr;
    z_stream zs;
    if (mz_zip_error err = pd ? MZ_ZIP_NO_ERROR : StartDeflate(zs, level)) {
      std::free(buf);
      SetError(pZip, err);
      return Abandon(pZip);
    }
    DeflateOutput out{pZip, dataOfs, 0, buf + kIoChunk, kIoChunk, false};
    auto end = [&] {
      if (pd) return ParallelDeflateEnd(pd, &out.compSize, &out.ofs);
      deflateEnd(&zs);
      return true;
    };
    bool readFailed = false, compressed = true;
    while (remaining && compressed) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(remaining, kIoChunk));
      if (std::fread(buf, 1, n, pSrc_file) != n) {
        readFailed = true;
        break;
      }
      crc = ZlibCrc32(crc, buf, n);
      remaining -= n;
      if (pd) {
        compressed = ParallelDeflatePut(pd, buf, n, remaining == 0);
      } else {
        int status = DeflateChunk(zs, out, buf, n, remaining ? Z_NO_FLUSH : Z_FINISH);
        compressed = remaining ? status == Z_OK || status == Z_BUF_ERROR : status == Z_STREAM_END;
      }
      if (report(remaining)) {
        end();
        std::free(buf);
        return Abandon(pZip);
      }
    }
    bool ended = end();
    if (readFailed || !compressed || !ended) {
      std::free(buf);
      SetError(pZip, readFailed ? MZ_ZIP_FILE_READ_FAILED : MZ_ZIP_COMPRESSION_FAILED);
      return Abandon(pZip);
    }
    e.compSize = out.compSize;
    e.dataEnd = out.ofs;
    e.method = Z_DEFLATED;
  }
  std::free(buf);
  e.crc = crc;
  return FinishEntry(pZip, e);
}

bool mz_zip_writer_add_file(mz_zip_archive* pZip, const char* pArchive_name, const char* pSrc_filename,
                            const void* pComment, uint16_t comment_size, int level_and_flags, uint16_t gp_flags,
                            REALstring displayName, REALobject delegate, ProgressRoutineProc invoker) {
  struct stat sb;
  if (!pSrc_filename || stat(pSrc_filename, &sb) != 0) return SetError(pZip, MZ_ZIP_FILE_STAT_FAILED);
  time_t fileTime = sb.st_mtime;
  FILE* src = std::fopen(pSrc_filename, "rbe");
  if (!src) return SetError(pZip, MZ_ZIP_FILE_OPEN_FAILED);
  off_t size = -1;
  if (fseeko(src, 0, SEEK_END) == 0) size = ftello(src);
  // The source was only read: its close says nothing about the entry, whose
  // bytes were all read and checked before it was complete.
  if (size < 0 || fseeko(src, 0, SEEK_SET) != 0) {
    (void)CloseFile(src);
    return SetError(pZip, MZ_ZIP_FILE_SEEK_FAILED);
  }
  bool ok = mz_zip_writer_add_cfile(pZip, pArchive_name, src, static_cast<uint64_t>(size), &fileTime, pComment,
                                    comment_size, level_and_flags, gp_flags, displayName, delegate, invoker);
  (void)CloseFile(src);
  return ok;
}
