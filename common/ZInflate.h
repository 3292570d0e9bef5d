// One-shot decoding of deflate data (RFC 1951), bare or in a zlib stream
// (RFC 1950), into a buffer the caller provides, with zlib's own verdict on
// every input. A deliverable that uses it lists ZInflate, ZInflateBmi2,
// Adler32 and CpuFeatures among its common helpers.
//
// Validity is zlib's, not the looser reading of some decoders: the length
// symbols 286 and 287, the distance symbols 30 and 31, more than 286 length
// or 30 distance codes, unused codes of incomplete Huffman codes, a distance
// code with no codes that a match then uses, and repeats past the code
// lengths are all errors. Any byte of `out` may be written, also past
// *written and on failure.
#pragma once

#include <cstddef>
#include <cstdint>

// Decodes the zlib stream at `in` into `out`, which holds `capacity` bytes,
// and returns what zlib's `uncompress` returns for the same input and
// capacity (when the capacity is not 0):
//   Z_OK (0): the stream is complete and its Adler-32 matches; *written is
//     the decoded length. Bytes after the stream are ignored.
//   Z_DATA_ERROR (-3): the data is not a valid stream, asks for a preset
//     dictionary, or ends before the stream does while the output is not
//     full.
//   Z_BUF_ERROR (-5): the stream needs more room than `capacity`, or ends
//     exactly when the output is full.
// *written is 0 on failure.
int ZInflate(const uint8_t* in, size_t inSize, uint8_t* out, size_t capacity, size_t* written);

// Decodes the raw deflate data at `in` (no header, no trailer) into `out`,
// which holds `capacity` bytes, and returns what zlib's inflate returns when
// it is given all of it and `capacity` bytes of room in one call with
// Z_FINISH after inflateInit2 with window bits -15:
//   Z_STREAM_END (1): the final block is complete. Bytes after it are
//     ignored.
//   Z_DATA_ERROR (-3): the data is invalid.
//   Z_BUF_ERROR (-5): the data is valid so far but the stream is not
//     complete: the output is full (*written == capacity), or the input
//     ended first (*written < capacity).
// In every case *written is the count of bytes zlib would have delivered by
// then: everything decoded before the fault, and of a match or stored block
// that does not fit, as much as fits.
int ZInflateRaw(const uint8_t* in, size_t inSize, uint8_t* out, size_t capacity, size_t* written);
