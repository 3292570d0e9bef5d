// The BinHex 4.0 codec shared by the BinHex engine and BinHexEncoderStream,
// so that both write the same text for a file however their reads and
// deliveries are sized.
//
// Text: the banner, a line feed and ":", then the header, data-fork and
// resource-fork sections (each followed by its CRC-16/XMODEM), run-length
// coded with the marker 0x90 as one stream, packed six bits per character,
// with a line feed after every 64th character (the ":" is the first), then
// the left-over bits, ":" and a line feed.
//
// Pure functions over memory: no host calls, no files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "MacFileModel.h"

constexpr char kBinHexBanner[] = "(This file must be converted with BinHex 4.0)";
constexpr size_t kBinHexBannerLength = sizeof kBinHexBanner - 1;

// The longest name a header written here carries (read: up to 255).
constexpr size_t kBinHexNameMax = 63;
// Name length, name, version, type, creator, flags, two fork lengths.
constexpr size_t kBinHexHeaderMax = 1 + 255 + 1 + 10 + 8;

// CRC-16/XMODEM (polynomial 0x1021, initial 0, no reflection, no final
// XOR), continued from `crc`.
uint16_t Crc16Xmodem(uint16_t crc, const uint8_t* bytes, size_t count);

// The header section of a file (without its CRC): the name cut to
// kBinHexNameMax bytes (at a UTF-8 character boundary), version 0, type,
// creator, Finder flags and the fork lengths. kMacDiskFull when a fork does
// not fit the format's 32-bit lengths. Its length in *length.
int BinHex_BuildHeader(const MacFileInfo& info, uint8_t out[kBinHexHeaderMax], size_t* length);

// ---- Writing ----

struct HqxWriter {
  uint16_t crc;        // of the current section
  uint8_t runByte;     // the pending run
  uint32_t runLength;  // 0..255
  uint32_t bitBuffer;  // bits not yet turned into characters
  uint32_t bitCount;   // 0..5 between bytes
  uint64_t charCount;  // characters so far, the ":" being the first
};

// Starts the text: the banner, a line feed, ":" and the header section
// (BinHex_BuildHeader) with its CRC.
void HqxWriter_Begin(HqxWriter* w, const uint8_t* header, size_t headerLength, std::string* out);
// Bytes of the current section: into its CRC and the run-length coder.
void HqxWriter_Write(HqxWriter* w, const uint8_t* bytes, size_t count, std::string* out);
// Ends the current section with its CRC and starts the next at CRC 0.
void HqxWriter_EndSection(HqxWriter* w, std::string* out);
// Ends the text: the pending run, the left-over bits, ":" and a line feed.
void HqxWriter_Finish(HqxWriter* w, std::string* out);

// ---- Reading ----

// Hands the reader its next piece of text (replacing *text); returns 0, or
// the code that stops decoding. An empty piece is the end of the input.
using HqxFill = int64_t (*)(void* user, std::string* text);

struct HqxReader {
  HqxFill fill;
  void* user;
  std::string text;  // the piece being read
  size_t position;
  std::string bytes;  // the 8-bit stream unpacked from text, not yet read
  size_t bytePosition;
  bool insideData;  // toggled by each ":"
  uint32_t bitBuffer;
  uint32_t bitCount;
  uint32_t repeatCount;  // copies of lastByte still to deliver
  uint8_t lastByte;
  uint16_t crc;
};

void HqxReader_Init(HqxReader* r, HqxFill fill, void* user);
// Skips the input up to and including the banner (found after any text);
// kMacEndOfFile when the input ends first.
int64_t HqxReader_FindBanner(HqxReader* r);
// Decodes `count` bytes of the current section into `out` (adding them to
// its CRC); kMacEndOfFile when the input ends first.
int64_t HqxReader_Read(HqxReader* r, uint8_t* out, size_t count);
// Reads the section's stored CRC and compares (-50 when it differs); the
// next section starts at CRC 0.
int64_t HqxReader_CheckCrc(HqxReader* r);

constexpr int64_t kBinHexBadCrc = -50;
