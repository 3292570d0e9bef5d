#include "CallbackGzStream.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "GzChannel.h"
#include "StringBytes.h"
#include "ZlibCrc32.h"

struct CallbackGzStream {
  z_stream zs;
  GzChannel channel;  // where the compressed bytes come from or go to
  int z_err;          // last code of this layer (zlib codes)
  bool z_eof;         // the source has reported its end
  bool writing;       // else reading
  bool transparent;   // the input is not gzip and is passed through
  bool noHeader;      // no gzip header and trailer
  uint8_t* inbuf;     // reading; in writing the zero block of seeks
  uint8_t* outbuf;    // writing; in reading the skip buffer of seeks
  uint32_t crc;       // CRC-32 of the uncompressed bytes so far
  int64_t startpos;   // first byte after the first header (reading)
};

namespace {

constexpr uint32_t kGzBufferSize = 16384;
constexpr int kEnd = -1;  // GetByte's end of input
constexpr uint8_t kMagic[2] = {0x1F, 0x8B};
// gzip header flags.
constexpr int kHeaderCrc = 0x02;
constexpr int kExtraField = 0x04;
constexpr int kOrigName = 0x08;
constexpr int kComment = 0x10;
constexpr int kReserved = 0xE0;
// The fixed part of a header after its magic, method and flags: time,
// extra flags, OS.
constexpr size_t kHeaderRest = 6;
constexpr size_t kHeaderCrcSize = 2;
// The written header: magic, deflate, no flags, time 0, extra flags 0, OS 0x0B.
constexpr uint8_t kWrittenHeader[10] = {0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 0x0B};
// Reads land this far into inbuf, so that the two bytes of a magic number
// that turned out not to be one can always be put back in front of them.
constexpr uint32_t kPutBackRoom = 2;

// ---- The channel ----

int64_t SourceRead(CallbackGzStream* s, uint8_t* dst, uint32_t* count) {
  return s->channel.vectors->read(&s->channel, dst, count);
}

// True when the sink took all `count` bytes.
bool SinkTakes(CallbackGzStream* s, const uint8_t* bytes, uint32_t count) {
  return s->channel.vectors->write(&s->channel, bytes, count) == count;
}

// ---- Input ----

// Refills the empty input buffer from the source. False when the source
// delivered nothing: z_eof is then set, and z_err is -1 when the source
// reported an error.
bool Fill(CallbackGzStream* s) {
  uint32_t n = kGzBufferSize;
  int64_t code = SourceRead(s, s->inbuf + kPutBackRoom, &n);
  s->zs.next_in = s->inbuf + kPutBackRoom;
  s->zs.avail_in = n;
  if (n == 0) {
    s->z_eof = true;
    if (code != 0) s->z_err = Z_ERRNO;
    return false;
  }
  return true;
}

// True when buffered input is there to use, after a refill if need be.
bool HaveInput(CallbackGzStream* s) { return !s->z_eof && (s->zs.avail_in != 0 || Fill(s)); }

// The buffered input not used yet, and marking it used up to `rest`.
ByteView Buffered(const CallbackGzStream* s) { return ByteView(s->zs.next_in, s->zs.avail_in); }

void UseUpTo(CallbackGzStream* s, ByteView rest) {
  s->zs.next_in = const_cast<Bytef*>(rest.data());
  s->zs.avail_in = static_cast<uInt>(rest.size());
}

int GetByte(CallbackGzStream* s) {
  if (!HaveInput(s)) return kEnd;
  s->zs.avail_in--;
  return *s->zs.next_in++;
}

// Skips n bytes of input; false when it ends first.
bool SkipInput(CallbackGzStream* s, size_t n) {
  while (n > 0) {
    if (!HaveInput(s)) return false;
    ByteReader in(Buffered(s));
    size_t take = std::min(n, in.remaining());
    in.skip(take);
    UseUpTo(s, in.rest());
    n -= take;
  }
  return true;
}

// Skips the input up to and including the next zero byte (a header's
// name or comment); false when it ends first.
bool SkipPastZero(CallbackGzStream* s) {
  for (;;) {
    if (!HaveInput(s)) return false;
    ByteReader in(Buffered(s));
    bool found = in.skipPast(0);
    if (!found) in.skip(in.remaining());
    UseUpTo(s, in.rest());
    if (found) return true;
  }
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

// ---- Headers ----

// Ends the stream at bytes after a complete member that do not start
// another one: they are dropped, not delivered (a source error stays one).
void EndAfterMember(CallbackGzStream* s) {
  s->zs.avail_in = 0;
  if (s->z_err == Z_OK) s->z_err = Z_STREAM_END;
}

// Input that does not start with the magic number: what was taken of it is
// put back and the input is passed through; no input at all ends the
// stream.
void StartPassingThrough(CallbackGzStream* s, const uint8_t* taken, uint32_t n) {
  if (n) {
    PutBack(s, taken, n);
    s->transparent = true;
  }
  if (s->z_err == Z_OK) s->z_err = s->zs.avail_in != 0 ? Z_OK : Z_STREAM_END;
}

// The optional fields the flags announce: extra field, name, comment,
// header CRC. Input that ends inside them is seen by the caller in z_eof.
void SkipOptionalFields(CallbackGzStream* s, int flags) {
  if (flags & kExtraField) {
    unsigned len = static_cast<unsigned>(GetByte(s) & 0xFF);
    len |= static_cast<unsigned>(GetByte(s) & 0xFF) << 8;
    SkipInput(s, len);
  }
  if (flags & kOrigName) SkipPastZero(s);
  if (flags & kComment) SkipPastZero(s);
  if (flags & kHeaderCrc) SkipInput(s, kHeaderCrcSize);
}

// Reads a gzip header at the start and after each member. Input that does
// not start with the magic number is put back and passed through at the
// start, and ends the stream after a member. The magic number starts a
// member: input that ends after it is a cut member, a data error, as in
// gzip(1) (or the source's error); the end of input before it leaves z_err 1.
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
      StartPassingThrough(s, taken, n);
      return;
    }
    taken[len] = static_cast<uint8_t>(c);
  }
  int method = GetByte(s);
  int flags = GetByte(s);
  if (s->z_err == Z_ERRNO) return;
  if (method != Z_DEFLATED || flags == kEnd || (flags & kReserved) != 0) {
    s->z_err = Z_DATA_ERROR;
    return;
  }
  SkipInput(s, kHeaderRest);
  SkipOptionalFields(s, flags);
  if (s->z_err != Z_ERRNO) s->z_err = s->z_eof ? Z_DATA_ERROR : Z_OK;
}

// ---- Reading ----

// The bytes of a source that is not gzip, straight into the output room:
// those buffered, then one read of the source. The bytes delivered, 0 at
// the end, -1 when the source failed before delivering any.
int PassThrough(CallbackGzStream* s, uint32_t count) {
  Bytef* from = s->zs.next_out;
  uint32_t n = std::min(s->zs.avail_in, s->zs.avail_out);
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
    code = SourceRead(s, s->zs.next_out, &got);
    s->zs.next_out += got;
    s->zs.avail_out -= got;
    if (got != 0) code = 0;
  }
  auto copied = static_cast<uLong>(s->zs.next_out - from);
  s->zs.total_in += copied;
  s->zs.total_out += copied;
  uint32_t delivered = count - s->zs.avail_out;
  // A source that fails ends the stream with an error, not as if it had
  // come to its end; what was delivered before stays delivered.
  if (code != 0) s->z_err = Z_ERRNO;
  if (delivered == 0) {
    s->z_eof = true;
    return code != 0 ? -1 : 0;
  }
  return static_cast<int>(delivered);
}

// The inflater back to the start of a member; the totals go on.
void StartNextMember(CallbackGzStream* s) {
  uLong totalIn = s->zs.total_in;
  uLong totalOut = s->zs.total_out;
  inflateReset(&s->zs);
  s->zs.total_in = totalIn;
  s->zs.total_out = totalOut;
  s->crc = 0;
}

// At the end of a member's deflate data (its bytes already in the CRC):
// checks the trailer's CRC (the length is not compared) and goes on to the
// next member when one follows.
void EndMember(CallbackGzStream* s) {
  if (GetLong(s) != s->crc) {
    if (s->z_err == Z_STREAM_END) s->z_err = Z_DATA_ERROR;
    return;
  }
  GetLong(s);
  if (s->z_err != Z_STREAM_END) return;
  s->z_err = Z_OK;
  // Concatenated members go on from the input already buffered.
  CheckHeader(s, true);
  if (s->z_err == Z_OK) StartNextMember(s);
}

// Inflates into the output room until it is full, the input ends or an
// error stops it; the CRC follows the bytes delivered.
void InflateMembers(CallbackGzStream* s) {
  Bytef* start = s->zs.next_out;
  while (s->zs.avail_out != 0) {
    if (s->zs.avail_in == 0 && !s->z_eof && !Fill(s) && s->z_err == Z_ERRNO) break;
    s->z_err = inflate(&s->zs, Z_NO_FLUSH);
    if (s->z_err == Z_STREAM_END) {
      s->crc = ZlibCrc32(s->crc, start, static_cast<size_t>(s->zs.next_out - start));
      start = s->zs.next_out;
      EndMember(s);
    }
    // Input that ends inside the deflate data.
    if (s->z_err == Z_BUF_ERROR && s->z_eof) s->z_err = Z_DATA_ERROR;
    if (s->z_err != Z_OK || s->z_eof) break;
  }
  s->crc = ZlibCrc32(s->crc, start, static_cast<size_t>(s->zs.next_out - start));
}

// ---- Writing ----

// Hands the pending output to the sink and deflates with `flush` until it
// is through. 0 or an error code.
int DoFlush(CallbackGzStream* s, int flush) {
  if (!s || !s->writing) return Z_STREAM_ERROR;
  if (s->z_err == Z_ERRNO) return Z_ERRNO;
  s->zs.avail_in = 0;
  bool done = false;
  for (;;) {
    uint32_t len = kGzBufferSize - s->zs.avail_out;
    if (len != 0) {
      if (!SinkTakes(s, s->outbuf, len)) {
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

// The trailer of a finished member: CRC and length, little-endian. False
// when the sink does not take it.
bool WriteTrailer(CallbackGzStream* s) {
  uint8_t trailer[8];
  for (int i = 0; i < 4; ++i) {
    trailer[i] = static_cast<uint8_t>(s->crc >> (8 * i));
    trailer[4 + i] = static_cast<uint8_t>(s->zs.total_in >> (8 * i));
  }
  if (SinkTakes(s, trailer, sizeof trailer)) return true;
  s->z_err = Z_ERRNO;
  return false;
}

// ---- Opening and freeing ----

// Frees everything; the result of ending zlib and closing the channel.
int Destroy(CallbackGzStream* s) {
  int err = Z_OK;
  if (s->zs.state) err = s->writing ? deflateEnd(&s->zs) : inflateEnd(&s->zs);
  if (!GzChannel_Close(&s->channel)) err = Z_ERRNO;
  std::free(s->inbuf);
  std::free(s->outbuf);
  if (s->z_err < 0) err = s->z_err;
  std::free(s);
  return err;
}

bool StartDeflater(CallbackGzStream* s) {
  s->outbuf = static_cast<uint8_t*>(std::malloc(kGzBufferSize));
  bool ready =
      s->outbuf && deflateInit2(&s->zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  s->zs.next_out = s->outbuf;
  s->zs.avail_out = kGzBufferSize;
  return ready;
}

bool StartInflater(CallbackGzStream* s) {
  s->inbuf = static_cast<uint8_t*>(std::malloc(kGzBufferSize + kPutBackRoom));
  bool ready = s->inbuf && inflateInit2(&s->zs, -MAX_WBITS) == Z_OK;
  s->zs.next_in = s->inbuf + kPutBackRoom;
  return ready;
}

// A stream with its buffers and deflater or inflater, its channel not yet
// open; null when memory or zlib fail.
CallbackGzStream* NewStream(bool writing, bool includeHeader) {
  auto* s = static_cast<CallbackGzStream*>(std::calloc(1, sizeof(CallbackGzStream)));
  if (!s) return nullptr;
  s->channel = GzChannel{};
  s->writing = writing;
  s->noHeader = !includeHeader;
  if (!(writing ? StartDeflater(s) : StartInflater(s))) {
    Destroy(s);
    return nullptr;
  }
  return s;
}

// Begins a stream whose channel has just been opened (`opened`), or frees
// it when that failed: a reading stream reads its first header, a writing
// one writes its header.
CallbackGzStream* Begin(CallbackGzStream* s, bool opened) {
  if (!opened) {
    Destroy(s);
    return nullptr;
  }
  if (!s->writing) {
    CheckHeader(s, false);
    s->startpos = CallbackGzSourceUsed(s);
  } else if (!s->noHeader) {
    if (!SinkTakes(s, kWrittenHeader, sizeof kWrittenHeader)) s->z_err = Z_ERRNO;
    s->startpos = sizeof kWrittenHeader;
  }
  return s;
}

// ---- Seeking ----

// One piece of a move forward: its bytes written, or read into `piece`.
// The bytes moved; 0 or less when nothing moved.
using MoveStep = int (*)(CallbackGzStream* s, uint8_t* piece, uint32_t size);

int WritePiece(CallbackGzStream* s, uint8_t* piece, uint32_t size) { return CallbackGzWrite(s, piece, size); }

int ReadPiece(CallbackGzStream* s, uint8_t* piece, uint32_t size) { return CallbackGzRead(s, piece, size); }

// Moves `offset` bytes forward in pieces of at most a buffer through
// `step`, over the zeroed buffer *piece (made on first need). False when a
// piece moves nothing.
bool MoveForward(CallbackGzStream* s, int64_t offset, uint8_t** piece, MoveStep step) {
  if (offset > 0 && !*piece) {
    *piece = static_cast<uint8_t*>(std::calloc(kGzBufferSize, 1));
    if (!*piece) return false;
  }
  while (offset > 0) {
    uint32_t size = offset < kGzBufferSize ? static_cast<uint32_t>(offset) : kGzBufferSize;
    int moved = step(s, *piece, size);
    if (moved <= 0) return false;
    offset -= moved;
  }
  return true;
}

// Writing moves only forward, by compressing zeros (from inbuf).
int64_t SeekWriting(CallbackGzStream* s, int64_t offset, int whence) {
  if (whence == 0) offset -= static_cast<int64_t>(s->zs.total_in);
  if (offset < 0 || !MoveForward(s, offset, &s->inbuf, WritePiece)) return -1;
  return static_cast<int64_t>(s->zs.total_in);
}

// Input that was never gzip: the source position is the position. False
// when the source cannot be moved there.
bool SeekPassedThrough(CallbackGzStream* s, int64_t offset) {
  if (!s->transparent || s->startpos != 0 || s->channel.vectors->seek(&s->channel, offset) != 0) return false;
  s->zs.avail_in = 0;
  s->zs.next_in = s->inbuf + kPutBackRoom;
  s->zs.total_in = s->zs.total_out = static_cast<uLong>(offset);
  s->z_eof = false;
  return true;
}

// Reading moves back by starting over, and forward by reading (a source
// that cannot seek included).
int64_t SeekReading(CallbackGzStream* s, int64_t offset, int whence) {
  const auto totalOut = static_cast<int64_t>(s->zs.total_out);
  if (whence == 1) {
    if (offset > INT64_MAX - totalOut) return -1;
    offset += totalOut;
  }
  if (offset < 0) return -1;
  if (offset == totalOut) return offset;  // the position: nothing moves
  if (SeekPassedThrough(s, offset)) return offset;

  if (offset < totalOut) {
    if (CallbackGzRewind(s) != 0) return -1;
  } else {
    offset -= totalOut;
  }
  // The bytes skipped are read into outbuf.
  if (!MoveForward(s, offset, &s->outbuf, ReadPiece)) return -1;
  return static_cast<int64_t>(s->zs.total_out);
}

}  // namespace

CallbackGzStream* CallbackGzReadingFile(const char* path) {
  CallbackGzStream* s = NewStream(false, true);
  return s ? Begin(s, GzChannel_OpenFileForReading(&s->channel, path)) : nullptr;
}

CallbackGzStream* CallbackGzReadingObject(REALobject reader) {
  CallbackGzStream* s = NewStream(false, true);
  return s ? Begin(s, GzChannel_OpenReader(&s->channel, reader)) : nullptr;
}

CallbackGzStream* CallbackGzWritingFile(const char* path) {
  CallbackGzStream* s = NewStream(true, true);
  return s ? Begin(s, GzChannel_OpenFileForWriting(&s->channel, path)) : nullptr;
}

CallbackGzStream* CallbackGzWritingObject(REALobject writer, bool includeHeader) {
  CallbackGzStream* s = NewStream(true, includeHeader);
  return s ? Begin(s, GzChannel_OpenWriter(&s->channel, writer)) : nullptr;
}

int CallbackGzRead(CallbackGzStream* s, void* buffer, uint32_t count) {
  if (!s || s->writing) return Z_STREAM_ERROR;
  if (s->z_err < 0) return -1;
  if (s->z_err == Z_STREAM_END || count == 0) return 0;
  s->zs.next_out = static_cast<Bytef*>(buffer);
  s->zs.avail_out = count;
  if (s->transparent) return PassThrough(s, count);
  InflateMembers(s);
  return static_cast<int>(count - s->zs.avail_out);
}

int CallbackGzWrite(CallbackGzStream* s, const void* bytes, uint32_t count) {
  if (!s || !s->writing) return Z_STREAM_ERROR;
  if (s->z_err < 0) return -1;
  s->zs.next_in = static_cast<Bytef*>(const_cast<void*>(bytes));
  s->zs.avail_in = count;
  while (s->zs.avail_in != 0) {
    if (s->zs.avail_out == 0) {
      s->zs.next_out = s->outbuf;
      if (!SinkTakes(s, s->outbuf, kGzBufferSize)) {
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
  if (err != Z_OK) return err;
  if (!s->channel.vectors->flush(&s->channel)) {
    s->z_err = Z_ERRNO;
    return Z_ERRNO;
  }
  return Z_OK;
}

int CallbackGzRewind(CallbackGzStream* s) {
  if (!s || s->writing) return -1;
  // Only a source that moved back is read again from its start.
  if (s->channel.vectors->seek(&s->channel, 0) != 0) return -1;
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
  return s->writing ? SeekWriting(s, offset, whence) : SeekReading(s, offset, whence);
}

bool CallbackGzEof(const CallbackGzStream* s) { return s && !s->writing && (s->z_eof || s->z_err != Z_OK); }

int CallbackGzClose(CallbackGzStream* s, int64_t* uncompressedSize, int64_t* compressedSize, uint32_t* crc) {
  if (!s) return Z_STREAM_ERROR;
  if (s->writing && DoFlush(s, Z_FINISH) == Z_OK && (s->noHeader || WriteTrailer(s))) {
    if (uncompressedSize) *uncompressedSize = static_cast<int64_t>(s->zs.total_in);
    if (compressedSize) *compressedSize = static_cast<int64_t>(s->zs.total_out);
    if (crc) *crc = s->crc;
  }
  return Destroy(s);
}

int CallbackGzError(const CallbackGzStream* s) { return s->z_err; }

uint32_t CallbackGzCrc(const CallbackGzStream* s) { return s->crc; }

int64_t CallbackGzTotalIn(const CallbackGzStream* s) { return static_cast<int64_t>(s->zs.total_in); }

int64_t CallbackGzTotalOut(const CallbackGzStream* s) { return static_cast<int64_t>(s->zs.total_out); }

int64_t CallbackGzSourcePosition(const CallbackGzStream* s) {
  return s ? s->channel.vectors->position(&s->channel) : 0;
}

int64_t CallbackGzSourceUsed(const CallbackGzStream* s) {
  return s ? CallbackGzSourcePosition(s) - static_cast<int64_t>(s->zs.avail_in) : 0;
}
