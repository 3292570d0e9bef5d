#include "CallbackGzStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "HostTable.h"
#include "ZlibCrc32.h"

namespace {

constexpr int kEnd = -1;  // GetByte's end of input
constexpr uint8_t kMagic[2] = {0x1F, 0x8B};
// gzip header flags.
constexpr int kHeaderCrc = 0x02;
constexpr int kExtraField = 0x04;
constexpr int kOrigName = 0x08;
constexpr int kComment = 0x10;
constexpr int kReserved = 0xE0;
// The written header: magic, deflate, no flags, time 0, extra flags 0, OS 0x0B.
constexpr uint8_t kWrittenHeader[10] = {0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 0x0B};
// Reads land this far into inbuf, so that the two bytes of a magic number
// that turned out not to be one can always be put back in front of them.
constexpr uint32_t kPutBackRoom = 2;

// ---- Vectors ----

int64_t FileRead(CallbackGzStream* s, uint8_t* dst, uint32_t* count) {
  ssize_t n;
  do {
    n = read(s->fd, dst, *count);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    *count = 0;
    return errno ? errno : -1;
  }
  *count = static_cast<uint32_t>(n);
  return 0;
}

int64_t ObjectRead(CallbackGzStream* s, uint8_t* dst, uint32_t* count) {
  REALstring str = s->readFn(s->reader, static_cast<RBInteger>(*count));
  int64_t code = s->lastErrorFn ? s->lastErrorFn(s->reader) : 0;
  if (!str) {
    *count = 0;
    return code;
  }
  size_t n = 0;
  const void* bytes = REALGetStringContents(str, &n);
  if (n > *count) {
    *count = 0;
    EUnlockString(str);
    return kGzOversizeRead;
  }
  if (n) std::memcpy(dst, bytes, n);
  EUnlockString(str);
  *count = static_cast<uint32_t>(n);
  s->bytesReceived += static_cast<int64_t>(n);
  return code;
}

uint32_t FileWrite(CallbackGzStream* s, const uint8_t* bytes, uint32_t count) {
  uint32_t done = 0;
  while (done < count) {
    ssize_t n = write(s->fd, bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<uint32_t>(n);
  }
  return done;
}

// The writer object takes everything it is given, unless its LastError()
// (or, for a host BinaryStream, its LastErrorCode) says the Write failed.
uint32_t ObjectWrite(CallbackGzStream* s, const uint8_t* bytes, uint32_t count) {
  if (!WriteToStream(s->writer, s->writeFn, bytes, count)) return 0;
  RBInteger error = 0;
  if (s->writerLastErrorFn) {
    error = s->writerLastErrorFn(s->writer);
  } else if (s->writerErrorProperty && !REALGetPropValueInteger(s->writer, "LastErrorCode", &error)) {
    error = 0;
  }
  return error ? 0 : count;
}

int FileSeek(CallbackGzStream* s, int64_t offset) { return lseek(s->fd, offset, SEEK_SET) < 0 ? -1 : 0; }

int ObjectSeek(CallbackGzStream*, int64_t) { return -1; }

// ---- Input ----

// Refills the empty input buffer through the read vector. False when the
// source delivered nothing: z_eof is then set, and z_err is -1 when the
// source reported an error.
bool Fill(CallbackGzStream* s) {
  uint32_t n = kGzBufferSize;
  int64_t code = s->readProc(s, s->inbuf + kPutBackRoom, &n);
  s->zs.next_in = s->inbuf + kPutBackRoom;
  s->zs.avail_in = n;
  if (n == 0) {
    s->z_eof = true;
    if (code != 0) s->z_err = Z_ERRNO;
    return false;
  }
  return true;
}

int GetByte(CallbackGzStream* s) {
  if (s->z_eof) return kEnd;
  if (s->zs.avail_in == 0 && !Fill(s)) return kEnd;
  s->zs.avail_in--;
  return *s->zs.next_in++;
}

// Puts bytes just taken back in front of the buffered input.
void PutBack(CallbackGzStream* s, const uint8_t* bytes, uint32_t n) {
  s->zs.next_in -= n;
  std::memmove(s->zs.next_in, bytes, n);
  s->zs.avail_in += n;
}

// A little-endian 32-bit value of a trailer. Input that ends inside it is a
// data error (a source error stays an I/O error).
uLong GetLong(CallbackGzStream* s) {
  uLong x = 0;
  for (int i = 0; i < 4; ++i) {
    int c = GetByte(s);
    if (c == kEnd) {
      if (s->z_err != Z_ERRNO) s->z_err = Z_DATA_ERROR;
      return x;
    }
    x |= static_cast<uLong>(c) << (8 * i);
  }
  return x;
}

// Ends the stream at bytes after a complete member that do not start
// another one: they are dropped, not delivered (a source error stays one).
void EndAfterMember(CallbackGzStream* s) {
  s->zs.avail_in = 0;
  if (s->z_err == Z_OK) s->z_err = Z_STREAM_END;
}

// Reads a gzip header at the start and after each member. Input that does
// not start with the magic number is put back and passed through at the
// start, and ends the stream after a member, as does the magic number with
// nothing behind it; the end of input here leaves z_err 1 (or the source's
// error).
void CheckHeader(CallbackGzStream* s, bool afterMember) {
  uint8_t taken[2];
  for (uint32_t len = 0; len < 2; ++len) {
    int c = GetByte(s);
    if (c != kMagic[len]) {
      if (afterMember) {
        EndAfterMember(s);
        return;
      }
      uint32_t n = len;
      if (c != kEnd) taken[n++] = static_cast<uint8_t>(c);
      if (n) {
        PutBack(s, taken, n);
        s->transparent = true;
      }
      if (s->z_err == Z_OK) s->z_err = s->zs.avail_in != 0 ? Z_OK : Z_STREAM_END;
      return;
    }
    taken[len] = static_cast<uint8_t>(c);
  }
  int method = GetByte(s);
  if (method == kEnd && afterMember) {
    EndAfterMember(s);
    return;
  }
  int flags = GetByte(s);
  if (s->z_err == Z_ERRNO) return;
  if (method != Z_DEFLATED || flags == kEnd || (flags & kReserved) != 0) {
    s->z_err = Z_DATA_ERROR;
    return;
  }
  for (int i = 0; i < 6; ++i) GetByte(s);  // time, extra flags, OS
  if (flags & kExtraField) {
    unsigned len = static_cast<unsigned>(GetByte(s) & 0xFF);
    len |= static_cast<unsigned>(GetByte(s) & 0xFF) << 8;
    while (len-- != 0 && GetByte(s) != kEnd) {
    }
  }
  int c;
  if (flags & kOrigName) {
    while ((c = GetByte(s)) != 0 && c != kEnd) {
    }
  }
  if (flags & kComment) {
    while ((c = GetByte(s)) != 0 && c != kEnd) {
    }
  }
  if (flags & kHeaderCrc) {
    GetByte(s);
    GetByte(s);
  }
  if (s->z_err != Z_ERRNO) s->z_err = s->z_eof ? Z_DATA_ERROR : Z_OK;
}

// ---- Output ----

// Hands the pending output to the write vector and deflates with `flush`
// until it is through. 0 or an error code.
int DoFlush(CallbackGzStream* s, int flush) {
  if (!s || s->mode != 'w') return Z_STREAM_ERROR;
  if (s->z_err == Z_ERRNO) return Z_ERRNO;
  s->zs.avail_in = 0;
  bool done = false;
  for (;;) {
    uint32_t len = kGzBufferSize - s->zs.avail_out;
    if (len != 0) {
      if (s->writeProc(s, s->outbuf, len) != len) {
        s->z_err = Z_ERRNO;
        return Z_ERRNO;
      }
      s->zs.next_out = s->outbuf;
      s->zs.avail_out = kGzBufferSize;
    }
    if (done) break;
    s->z_err = deflate(&s->zs, flush);
    // Nothing pending and nothing to do is not an error.
    if (len == 0 && s->z_err == Z_BUF_ERROR) s->z_err = Z_OK;
    done = s->zs.avail_out != 0 || s->z_err == Z_STREAM_END;
    if (s->z_err != Z_OK && s->z_err != Z_STREAM_END) break;
  }
  return s->z_err == Z_STREAM_END ? Z_OK : s->z_err;
}

// Frees everything; the result of ending zlib and closing the file.
int Destroy(CallbackGzStream* s) {
  int err = Z_OK;
  if (s->zs.state) err = s->mode == 'w' ? deflateEnd(&s->zs) : inflateEnd(&s->zs);
  if (s->fd >= 0 && close(s->fd) != 0) err = Z_ERRNO;
  std::free(s->inbuf);
  std::free(s->outbuf);
  std::free(s->path);
  if (s->z_err < 0) err = s->z_err;
  std::free(s);
  return err;
}

}  // namespace

CallbackGzStream* CallbackGzOpen(const char* name, const char* mode, REALobject writer, REALobject reader,
                                 StreamWriteProc writeFn, bool includeHeader) {
  if (!name || !mode) return nullptr;
  auto* s = static_cast<CallbackGzStream*>(std::calloc(1, sizeof(CallbackGzStream)));
  if (!s) return nullptr;
  s->fd = -1;
  s->crc = 0;
  s->noHeader = !includeHeader;
  s->path = strdup(name);
  if (!s->path) {
    Destroy(s);
    return nullptr;
  }
  int level = Z_DEFAULT_COMPRESSION;
  int strategy = Z_DEFAULT_STRATEGY;
  bool append = false;
  for (const char* p = mode; *p; ++p) {
    if (*p == 'r') s->mode = 'r';
    if (*p == 'w' || *p == 'a') s->mode = 'w';
    if (*p == 'a') append = true;
    if (*p >= '0' && *p <= '9') level = *p - '0';
    if (*p == 'f') strategy = Z_FILTERED;
    if (*p == 'h') strategy = Z_HUFFMAN_ONLY;
  }
  if (s->mode != 'r' && s->mode != 'w') {
    Destroy(s);
    return nullptr;
  }

  bool ready;
  if (s->mode == 'w') {
    s->outbuf = static_cast<uint8_t*>(std::malloc(kGzBufferSize));
    ready = s->outbuf && deflateInit2(&s->zs, level, Z_DEFLATED, -MAX_WBITS, 8, strategy) == Z_OK;
    s->zs.next_out = s->outbuf;
  } else {
    s->inbuf = static_cast<uint8_t*>(std::malloc(kGzBufferSize + kPutBackRoom));
    ready = s->inbuf && inflateInit2(&s->zs, -MAX_WBITS) == Z_OK;
    s->zs.next_in = s->inbuf + kPutBackRoom;
  }
  s->zs.avail_out = kGzBufferSize;
  if (!ready) {
    Destroy(s);
    return nullptr;
  }

  if (s->mode == 'w' && writer) {
    if (!writeFn) {
      Destroy(s);
      return nullptr;
    }
    s->writeProc = ObjectWrite;
    s->seekProc = ObjectSeek;
    s->writer = writer;
    s->writeFn = writeFn;
    s->writerLastErrorFn = LookUpStreamLastError(writer);
    RBInteger probe = 0;
    s->writerErrorProperty = !s->writerLastErrorFn && REALGetPropValueInteger(writer, "LastErrorCode", &probe);
  } else if (s->mode == 'r' && reader) {
    s->readProc = ObjectRead;
    s->seekProc = ObjectSeek;
    s->reader = reader;
    s->readFn = LookUpStreamRead(reader);
    s->lastErrorFn = LookUpStreamLastError(reader);
    if (!s->readFn) {
      Destroy(s);
      return nullptr;
    }
  } else {
    int flags = s->mode == 'w' ? O_RDWR | O_CREAT | (append ? O_APPEND : O_TRUNC) : O_RDONLY;
    s->fd = open(name, flags | O_CLOEXEC, 0666);
    struct stat st;
    if (s->fd < 0 || fstat(s->fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      Destroy(s);
      return nullptr;
    }
    s->readProc = FileRead;
    s->writeProc = FileWrite;
    s->seekProc = FileSeek;
  }

  if (s->mode == 'r') {
    CheckHeader(s, false);
    s->startpos = CallbackGzSourcePosition(s) - static_cast<int64_t>(s->zs.avail_in);
  } else if (!s->noHeader) {
    if (s->writeProc(s, kWrittenHeader, sizeof kWrittenHeader) != sizeof kWrittenHeader) s->z_err = Z_ERRNO;
    s->startpos = sizeof kWrittenHeader;
  }
  return s;
}

int CallbackGzRead(CallbackGzStream* s, void* buffer, uint32_t count) {
  if (!s || s->mode != 'r') return Z_STREAM_ERROR;
  if (s->z_err < 0) return -1;
  if (s->z_err == Z_STREAM_END || count == 0) return 0;

  auto* start = static_cast<Bytef*>(buffer);
  s->zs.next_out = start;
  s->zs.avail_out = count;

  while (s->zs.avail_out != 0) {
    if (s->transparent) {
      Bytef* from = s->zs.next_out;
      uint32_t n = s->zs.avail_in < s->zs.avail_out ? s->zs.avail_in : s->zs.avail_out;
      if (n > 0) {
        std::memcpy(s->zs.next_out, s->zs.next_in, n);
        s->zs.next_out += n;
        s->zs.next_in += n;
        s->zs.avail_out -= n;
        s->zs.avail_in -= n;
      }
      int64_t code = 0;
      if (s->zs.avail_out > 0) {
        uint32_t got = s->zs.avail_out;
        code = s->readProc(s, s->zs.next_out, &got);
        s->zs.next_out += got;
        s->zs.avail_out -= got;
        if (got != 0) code = 0;
      }
      // Inflated bytes of this call were counted by inflate already.
      auto copied = static_cast<uLong>(s->zs.next_out - from);
      s->zs.total_in += copied;
      s->zs.total_out += copied;
      uint32_t delivered = count - s->zs.avail_out;
      // A source that fails ends the stream with an error, not as if it
      // had come to its end; what was delivered before stays delivered.
      if (code != 0) s->z_err = Z_ERRNO;
      if (delivered == 0) {
        s->z_eof = true;
        return code != 0 ? -1 : 0;
      }
      return static_cast<int>(delivered);
    }
    if (s->zs.avail_in == 0 && !s->z_eof && !Fill(s) && s->z_err == Z_ERRNO) break;
    s->z_err = inflate(&s->zs, Z_NO_FLUSH);
    if (s->z_err == Z_STREAM_END) {
      s->crc = ZlibCrc32(s->crc, start, static_cast<size_t>(s->zs.next_out - start));
      start = s->zs.next_out;
      if (GetLong(s) != s->crc) {
        if (s->z_err == Z_STREAM_END) s->z_err = Z_DATA_ERROR;
      } else {
        GetLong(s);  // the length, not compared
        if (s->z_err == Z_STREAM_END) {
          s->z_err = Z_OK;
          // Concatenated members go on from the input already buffered.
          CheckHeader(s, true);
          if (s->z_err == Z_OK) {
            uLong totalIn = s->zs.total_in;
            uLong totalOut = s->zs.total_out;
            inflateReset(&s->zs);
            s->zs.total_in = totalIn;
            s->zs.total_out = totalOut;
            s->crc = 0;
          }
        }
      }
    }
    // Input that ends inside the deflate data.
    if (s->z_err == Z_BUF_ERROR && s->z_eof) s->z_err = Z_DATA_ERROR;
    if (s->z_err != Z_OK || s->z_eof) break;
  }
  s->crc = ZlibCrc32(s->crc, start, static_cast<size_t>(s->zs.next_out - start));
  return static_cast<int>(count - s->zs.avail_out);
}

int CallbackGzWrite(CallbackGzStream* s, const void* bytes, uint32_t count) {
  if (!s || s->mode != 'w') return Z_STREAM_ERROR;
  if (s->z_err < 0) return -1;
  s->zs.next_in = static_cast<Bytef*>(const_cast<void*>(bytes));
  s->zs.avail_in = count;
  while (s->zs.avail_in != 0) {
    if (s->zs.avail_out == 0) {
      s->zs.next_out = s->outbuf;
      if (s->writeProc(s, s->outbuf, kGzBufferSize) != kGzBufferSize) {
        s->z_err = Z_ERRNO;
        break;
      }
      s->zs.avail_out = kGzBufferSize;
    }
    s->z_err = deflate(&s->zs, Z_NO_FLUSH);
    if (s->z_err != Z_OK) break;
  }
  uint32_t consumed = count - s->zs.avail_in;
  s->crc = ZlibCrc32(s->crc, static_cast<const uint8_t*>(bytes), consumed);
  s->zs.avail_in = 0;
  if (s->z_err == Z_ERRNO) return -1;
  return static_cast<int>(consumed);
}

int CallbackGzFlush(CallbackGzStream* s, int flush) {
  int err = DoFlush(s, flush);
  if (err != Z_OK || s->fd < 0) return err;
  // Pipes and special files cannot be synced; that is no failure.
  if (fsync(s->fd) != 0 && errno != EINVAL && errno != EROFS) {
    s->z_err = Z_ERRNO;
    return Z_ERRNO;
  }
  return Z_OK;
}

int CallbackGzRewind(CallbackGzStream* s) {
  if (!s || s->mode != 'r') return -1;
  // Only a source that moved back is read again from its start.
  if (s->seekProc(s, 0) != 0) return -1;
  s->z_err = Z_OK;
  s->z_eof = false;
  s->transparent = false;
  s->zs.avail_in = 0;
  s->zs.next_in = s->inbuf + kPutBackRoom;
  s->crc = 0;
  inflateReset(&s->zs);
  CheckHeader(s, false);
  return 0;
}

int64_t CallbackGzSeek(CallbackGzStream* s, int64_t offset, int whence) {
  if (!s || (whence != 0 && whence != 1) || s->z_err < 0) return -1;
  const auto totalIn = static_cast<int64_t>(s->zs.total_in);
  const auto totalOut = static_cast<int64_t>(s->zs.total_out);

  if (s->mode == 'w') {
    if (whence == 0) offset -= totalIn;
    if (offset < 0) return -1;
    if (offset > 0 && !s->inbuf) {
      s->inbuf = static_cast<uint8_t*>(std::calloc(kGzBufferSize, 1));
      if (!s->inbuf) return -1;
    }
    while (offset > 0) {
      uint32_t size = offset < kGzBufferSize ? static_cast<uint32_t>(offset) : kGzBufferSize;
      int written = CallbackGzWrite(s, s->inbuf, size);
      if (written <= 0) return -1;
      offset -= written;
    }
    return static_cast<int64_t>(s->zs.total_in);
  }

  if (whence == 1) {
    if (offset > INT64_MAX - totalOut) return -1;
    offset += totalOut;
  }
  if (offset < 0) return -1;
  if (offset == totalOut) return offset;  // the position: nothing moves

  // Input that was never gzip: the source position is the position. A
  // source that cannot seek is skipped forward by reading.
  if (s->transparent && s->startpos == 0 && s->seekProc(s, offset) == 0) {
    s->zs.avail_in = 0;
    s->zs.next_in = s->inbuf + kPutBackRoom;
    s->zs.total_in = s->zs.total_out = static_cast<uLong>(offset);
    s->z_eof = false;
    return offset;
  }

  if (offset < totalOut) {
    if (CallbackGzRewind(s) != 0) return -1;
  } else {
    offset -= totalOut;
  }
  if (offset > 0 && !s->outbuf) {
    s->outbuf = static_cast<uint8_t*>(std::malloc(kGzBufferSize));
    if (!s->outbuf) return -1;
  }
  while (offset > 0) {
    uint32_t size = offset < kGzBufferSize ? static_cast<uint32_t>(offset) : kGzBufferSize;
    int got = CallbackGzRead(s, s->outbuf, size);
    if (got <= 0) return -1;
    offset -= got;
  }
  return static_cast<int64_t>(s->zs.total_out);
}

bool CallbackGzEof(const CallbackGzStream* s) { return s && s->mode == 'r' && (s->z_eof || s->z_err != Z_OK); }

int CallbackGzClose(CallbackGzStream* s, int64_t* uncompressedSize, int64_t* compressedSize, uint32_t* crc) {
  if (!s) return Z_STREAM_ERROR;
  if (s->mode == 'w' && DoFlush(s, Z_FINISH) == Z_OK) {
    bool finished = true;
    if (!s->noHeader) {
      uint8_t trailer[8];
      for (int i = 0; i < 4; ++i) {
        trailer[i] = static_cast<uint8_t>(s->crc >> (8 * i));
        trailer[4 + i] = static_cast<uint8_t>(s->zs.total_in >> (8 * i));
      }
      if (s->writeProc(s, trailer, sizeof trailer) != sizeof trailer) {
        s->z_err = Z_ERRNO;
        finished = false;
      }
    }
    if (finished) {
      if (uncompressedSize) *uncompressedSize = static_cast<int64_t>(s->zs.total_in);
      if (compressedSize) *compressedSize = static_cast<int64_t>(s->zs.total_out);
      if (crc) *crc = static_cast<uint32_t>(s->crc);
    }
  }
  return Destroy(s);
}

int64_t CallbackGzSourcePosition(const CallbackGzStream* s) {
  if (!s) return 0;
  if (s->fd < 0) return s->bytesReceived;
  off_t pos = lseek(s->fd, 0, SEEK_CUR);
  return pos < 0 ? 0 : static_cast<int64_t>(pos);
}
