// A gzip reader and writer over zlib's raw deflate and inflate: the gzip
// framing (headers, trailers, CRC, concatenated members) over a GzChannel,
// a file or a program's stream object. Its operations follow zlib's classic
// gz functions, with an optional header and trailer (a writer without them
// produces bare raw deflate), sizes and CRC handed back at close, and these
// rules:
//
// - Reading: input that does not begin with 1F 8B is passed through
//   unchanged; concatenated members decode as their concatenation; bytes
//   after a complete member that do not start another member (a lone 1F
//   included) end the stream there and are not delivered; 1F 8B starts a
//   member, and input that ends anywhere after it, inside a header, the
//   deflate data or a trailer, is a data error (-3); a trailer CRC that does not match is a
//   data error; a source that fails (a file read error, a reader object
//   whose LastError() is not 0 when it delivers nothing, or one that
//   returns more than asked) is an I/O error (-1). After -1 or -3 every
//   read returns -1.
// - Writing: a sink that takes fewer bytes than handed to it (a short file
//   write, a writer object whose LastError() is not 0 after Write) is an
//   I/O error; from then on writes, flushes and close report -1.
// - Seeking: reporting the current position moves nothing; a seek that
//   needs the source moved and cannot have it leaves the stream as it was.
//
// The stream's state is its own: callers see it through the functions
// below.
#pragma once

#include <cstdint>

#include "PluginGlue.h"

struct CallbackGzStream;

// Opening. A reading stream reads the first header at once (its error, or
// 1 for an empty source, is then in CallbackGzError). A writing stream
// writes the header at once unless `includeHeader` is false, at the default
// level and strategy. Null when the file cannot be opened (a null path
// included), the object is nil or lacks "Read(Count as Integer) as String"
// or "Write(data as String)", or memory or zlib fail.
CallbackGzStream* CallbackGzReadingFile(const char* path);
CallbackGzStream* CallbackGzReadingObject(REALobject reader);
// A file written anew (created, or emptied), with header and trailer.
CallbackGzStream* CallbackGzWritingFile(const char* path);
CallbackGzStream* CallbackGzWritingObject(REALobject writer, bool includeHeader);

// Bytes delivered (0 at the end), -1 after an I/O or data error, -2 for a
// stream that is not a reading stream.
int CallbackGzRead(CallbackGzStream* s, void* buffer, uint32_t count);

// Bytes consumed; -1 when the output has failed; -2 for a stream that is
// not a writing stream.
int CallbackGzWrite(CallbackGzStream* s, const void* bytes, uint32_t count);

// Flushes with the zlib flush kind (a file's bytes then to the disk); 0 or
// an error code.
int CallbackGzFlush(CallbackGzStream* s, int flush);

// whence 0: from the start, 1: from the current position. The new position
// in uncompressed bytes, or -1.
int64_t CallbackGzSeek(CallbackGzStream* s, int64_t offset, int whence);

// Reading: back to the first compressed byte. 0 or -1.
int CallbackGzRewind(CallbackGzStream* s);

// Reading: nothing more will be delivered (the end, or an error).
bool CallbackGzEof(const CallbackGzStream* s);

// Finishes a writing stream (trailer unless headerless), frees the stream.
// The sizes and CRC are handed back only when the stream finished. 0 or an
// error code; -2 for a null stream.
int CallbackGzClose(CallbackGzStream* s, int64_t* uncompressedSize, int64_t* compressedSize, uint32_t* crc);

// The last code of the stream (zlib's codes): 0, 1 once the input has
// ended (reading), negative after an error.
int CallbackGzError(const CallbackGzStream* s);

// The CRC-32 of the uncompressed bytes of the current member so far
// (writing: of all bytes written).
uint32_t CallbackGzCrc(const CallbackGzStream* s);

// The bytes that went into the stream's deflater or inflater (writing: the
// uncompressed bytes; reading: the compressed ones, and the bytes passed
// through) and the bytes that came out of it (writing: the deflate data,
// without header and trailer; reading: the bytes delivered).
int64_t CallbackGzTotalIn(const CallbackGzStream* s);
int64_t CallbackGzTotalOut(const CallbackGzStream* s);

// Reading: the source position of the next byte the source will deliver
// (bytes delivered by a reader object, or the file's position), and of the
// next byte the stream will use (that, less the input buffered).
int64_t CallbackGzSourcePosition(const CallbackGzStream* s);
int64_t CallbackGzSourceUsed(const CallbackGzStream* s);
