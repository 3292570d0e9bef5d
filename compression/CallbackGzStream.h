// A gzip reader and writer over zlib's raw deflate and inflate that reads and
// writes either a file or host stream objects, through three exchangeable
// vectors (read, write, seek). Its operations follow zlib's classic gz
// functions, with an optional header and trailer (a writer without them
// produces bare raw deflate), sizes and CRC handed back at close, and these
// rules:
//
// - Reading: input that does not begin with 1F 8B is passed through
//   unchanged; concatenated members decode as their concatenation; input
//   that ends inside a header, the deflate data or a trailer is a data
//   error (-3); a trailer CRC that does not match is a data error; a source
//   that fails (a file read error, a reader object whose LastError() is not
//   0 when it delivers nothing, or one that returns more than asked) is an
//   I/O error (-1). After -1 or -3 every read returns -1.
// - Writing: a sink that takes fewer bytes than handed to it (a short file
//   write, a writer object whose LastError() is not 0 after Write) is an
//   I/O error; from then on writes, flushes and close report -1.
// - Seeking: reporting the current position moves nothing; a seek that
//   needs the source moved and cannot have it leaves the stream as it was.
#pragma once

#include <zlib.h>

#include <cstdint>

#include "HostStreams.h"

struct CallbackGzStream;

// The read vector: up to *count bytes into dst; *count becomes the bytes
// delivered; returns 0 or the source's error code.
using GzReadProc = int64_t (*)(CallbackGzStream* s, uint8_t* dst, uint32_t* count);
// The write vector: returns the bytes the sink took.
using GzWriteProc = uint32_t (*)(CallbackGzStream* s, const uint8_t* bytes, uint32_t count);
// The seek vector: moves the source to an absolute offset; 0 or -1.
using GzSeekProc = int (*)(CallbackGzStream* s, int64_t offset);

constexpr uint32_t kGzBufferSize = 16384;
// The read vector's code for a reader object that returned more than asked.
constexpr int64_t kGzOversizeRead = -21090;

struct CallbackGzStream {
  z_stream zs;
  int z_err;         // last code of this layer (zlib codes)
  bool z_eof;        // the source has reported its end
  int fd;            // -1 when host objects are used
  uint8_t* inbuf;    // read mode; in write mode the zero block of seeks
  uint8_t* outbuf;   // write mode; in read mode the skip buffer of seeks
  uint32_t crc;      // CRC-32 of the uncompressed bytes so far
  char* path;        // copy of the name given to open
  bool transparent;  // the input is not gzip and is passed through
  char mode;         // 'r' or 'w'
  int64_t startpos;  // first byte after the first header (read mode)
  REALobject writer;
  REALobject reader;
  GzWriteProc writeProc;
  GzSeekProc seekProc;
  GzReadProc readProc;
  StreamWriteProc writeFn;
  StreamReadProc readFn;
  StreamLastErrorProc lastErrorFn;        // the reader's LastError()
  StreamLastErrorProc writerLastErrorFn;  // the writer's LastError(), or null
  bool writerErrorProperty;               // else its LastErrorCode property
  int64_t bytesReceived;                  // delivered by the reader object
  bool noHeader;                          // no gzip header and trailer
};

// Opens a stream. `name` is the file's path (UTF-8) for a file, else a
// label; `mode` as zlib's ("rb", "wb", a digit for the level, 'f' filtered,
// 'h' Huffman only). With a writer object the stream writes to it through
// writeFn; with a reader object it reads from it; otherwise it opens the
// file at `name` (truncated when written). Null on failure.
CallbackGzStream* CallbackGzOpen(const char* name, const char* mode, REALobject writer, REALobject reader,
                                 StreamWriteProc writeFn, bool includeHeader);

// Bytes delivered (0 at the end), -1 after an I/O or data error, -2 for a
// stream that is not a read stream.
int CallbackGzRead(CallbackGzStream* s, void* buffer, uint32_t count);

// Bytes consumed; -1 when the output has failed; -2 for a stream that is
// not a write stream.
int CallbackGzWrite(CallbackGzStream* s, const void* bytes, uint32_t count);

// Flushes with the zlib flush kind; 0 or an error code.
int CallbackGzFlush(CallbackGzStream* s, int flush);

// whence 0: from the start, 1: from the current position. The new position
// in uncompressed bytes, or -1.
int64_t CallbackGzSeek(CallbackGzStream* s, int64_t offset, int whence);

// Read mode: back to the first compressed byte. 0 or -1.
int CallbackGzRewind(CallbackGzStream* s);

// Read mode: nothing more will be delivered (the end, or an error).
bool CallbackGzEof(const CallbackGzStream* s);

// Finishes a write stream (trailer unless headerless), frees the stream.
// The sizes and CRC are handed back only when the stream finished. 0 or an
// error code; -2 for a null stream.
int CallbackGzClose(CallbackGzStream* s, int64_t* uncompressedSize, int64_t* compressedSize, uint32_t* crc);

// The source position of a read stream's next unread byte: bytes delivered
// by the reader object, or the file's position. Buffered input included.
int64_t CallbackGzSourcePosition(const CallbackGzStream* s);
