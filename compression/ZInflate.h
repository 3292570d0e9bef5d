// One-shot decoding of a zlib stream (RFC 1950 around RFC 1951 deflate data)
// into a buffer the caller provides, with zlib's own verdict on every input.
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
// Validity is zlib's, not the looser reading of some decoders: the length
// symbols 286 and 287, the distance symbols 30 and 31, more than 286 length
// or 30 distance codes, unused codes of incomplete Huffman codes and repeats
// past the code lengths are all errors. Any byte of `out` may be written,
// also past *written and on failure.
int ZInflate(const uint8_t* in, size_t inSize, uint8_t* out, size_t capacity, size_t* written);
