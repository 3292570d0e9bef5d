// The zip container layer of VTZipArchives: a small reader and writer of
// zip archives (PKWARE APPNOTE) over zlib, with the suite's one-shot
// inflater (ZInflate.h) for inflating a whole entry in one call. Its operations, records and error numbers keep
// the names and numbers of the miniz library that earlier builds of these
// classes used, so that programs see the same LastError values.
//
// An archive record starts zero-filled (mode invalid) and is never copied:
// the state it points to belongs to it. Every offset and size read from an
// archive is checked against the file before it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "PluginSDK.h"

enum mz_zip_mode {
  MZ_ZIP_MODE_INVALID = 0,
  MZ_ZIP_MODE_READING = 1,
  MZ_ZIP_MODE_WRITING = 2,
  MZ_ZIP_MODE_WRITING_HAS_BEEN_FINALIZED = 3,
};

enum mz_zip_error {
  MZ_ZIP_NO_ERROR = 0,
  MZ_ZIP_UNDEFINED_ERROR,
  MZ_ZIP_TOO_MANY_FILES,
  MZ_ZIP_FILE_TOO_LARGE,
  MZ_ZIP_UNSUPPORTED_METHOD,
  MZ_ZIP_UNSUPPORTED_ENCRYPTION,
  MZ_ZIP_UNSUPPORTED_FEATURE,
  MZ_ZIP_FAILED_FINDING_CENTRAL_DIR,
  MZ_ZIP_NOT_AN_ARCHIVE,
  MZ_ZIP_INVALID_HEADER_OR_CORRUPTED,
  MZ_ZIP_UNSUPPORTED_MULTIDISK,
  MZ_ZIP_DECOMPRESSION_FAILED,
  MZ_ZIP_COMPRESSION_FAILED,
  MZ_ZIP_UNEXPECTED_DECOMPRESSED_SIZE,
  MZ_ZIP_CRC_CHECK_FAILED,
  MZ_ZIP_UNSUPPORTED_CDIR_SIZE,
  MZ_ZIP_ALLOC_FAILED,
  MZ_ZIP_FILE_OPEN_FAILED,
  MZ_ZIP_FILE_CREATE_FAILED,
  MZ_ZIP_FILE_WRITE_FAILED,
  MZ_ZIP_FILE_READ_FAILED,
  MZ_ZIP_FILE_CLOSE_FAILED,
  MZ_ZIP_FILE_SEEK_FAILED,
  MZ_ZIP_FILE_STAT_FAILED,
  MZ_ZIP_INVALID_PARAMETER,
  MZ_ZIP_INVALID_FILENAME,
  MZ_ZIP_BUF_TOO_SMALL,
  MZ_ZIP_INTERNAL_ERROR,
  MZ_ZIP_FILE_NOT_FOUND,
  MZ_ZIP_ARCHIVE_TOO_LARGE,
  MZ_ZIP_VALIDATION_FAILED,
  MZ_ZIP_WRITE_CALLBACK_FAILED,
  // This layer's own, beyond miniz's: the source of an entry is the file of
  // the archive being written.
  MZ_ZIP_SOURCE_IS_ARCHIVE,
  MZ_ZIP_TOTAL_ERRORS
};

// The text of an error number ("unknown error" outside 0-32).
const char* mz_zip_get_error_string(mz_zip_error err);

// Flags and levels.
constexpr unsigned MZ_ZIP_FLAG_WRITE_ZIP64 = 0x4000;
constexpr unsigned MZ_ZIP_FLAG_COMPRESSED_DATA = 0x0400;
constexpr int MZ_DEFAULT_LEVEL = 6;
constexpr int MZ_UBER_COMPRESSION = 10;
constexpr uint16_t MZ_ZIP_GP_FLAG_UTF8 = 0x0800;

struct mz_zip_internal_state;

struct mz_zip_archive {
  uint64_t m_archive_size;                // offset at which the next entry begins
  uint64_t m_central_directory_file_ofs;  // reading: where the directory starts
  uint32_t m_total_files;
  mz_zip_mode m_zip_mode;
  mz_zip_error m_last_error;
  uint64_t m_file_offset_alignment;  // never set here: no padding
  mz_zip_internal_state* m_pState;
};

// The statistics of one entry (ZipEntry's instance record).
struct mz_zip_archive_file_stat {
  uint32_t m_file_index;
  uint64_t m_central_dir_ofs;
  uint16_t m_version_made_by;
  uint16_t m_version_needed;
  uint16_t m_bit_flag;
  uint16_t m_method;
  time_t m_time;
  uint32_t m_crc32;
  uint64_t m_comp_size;
  uint64_t m_uncomp_size;
  uint16_t m_internal_attr;
  uint32_t m_external_attr;
  uint64_t m_local_header_ofs;
  uint32_t m_comment_size;
  int m_is_directory;
  int m_is_encrypted;
  int m_is_supported;
  // At most 511 bytes of the name and of the comment, each followed by a
  // zero; valid UTF-8 is cut before a character that would not fit whole.
  char m_filename[512];
  char m_comment[512];
};

// ---- Reading ----

// Opens the file read-only and loads its central directory. Flags, start
// offset and size must be 0. False with the last error set (the archive
// is then ended).
bool mz_zip_reader_init_file(mz_zip_archive* pZip, const char* pFilename, unsigned flags, uint64_t file_start_ofs,
                             uint64_t archive_size);
bool mz_zip_reader_end(mz_zip_archive* pZip);

// Entry queries work in reading and in writing mode.
uint32_t mz_zip_get_num_files(mz_zip_archive* pZip);
// Copies the name, zero-terminated, into the buffer (cut to fit); returns
// the bytes the whole name needs with its zero (0 for a bad index). A
// buffer size of 0 only asks for that size.
uint32_t mz_zip_get_filename(mz_zip_archive* pZip, uint32_t file_index, char* pFilename, uint32_t filename_buf_size);
bool mz_zip_file_stat(mz_zip_archive* pZip, uint32_t file_index, mz_zip_archive_file_stat* pStat);
bool mz_zip_is_file_a_directory(mz_zip_archive* pZip, uint32_t file_index);
bool mz_zip_is_zip64(mz_zip_archive* pZip);

// Creates or replaces the file, checks the CRC-32 and gives the file the
// entry's modification time. Flags must be 0.
bool mz_zip_extract_to_file(mz_zip_archive* pZip, uint32_t file_index, const char* pDst_filename, unsigned flags);
// Decompresses into the buffer, never past buf_size, and checks the size
// and CRC-32. A directory or an entry without data gives true and writes
// nothing. Flags must be 0.
bool mz_zip_extract_to_mem(mz_zip_archive* pZip, uint32_t file_index, void* pBuf, size_t buf_size, unsigned flags);

// ---- Writing ----

// Creates or truncates the file; zip64 from the start when the flags hold
// MZ_ZIP_FLAG_WRITE_ZIP64. The reserved size must be 0.
bool mz_zip_writer_init_file(mz_zip_archive* pZip, const char* pFilename, uint64_t size_to_reserve_at_beginning,
                             unsigned flags);
// Turns an open reader into a writer on the same file (reopened for
// writing): new entries start where the old central directory began, and
// the old entries' central headers are kept as they are. When the reopen
// fails the reader is ended.
bool mz_zip_writer_init_from_reader(mz_zip_archive* pZip, const char* pFilename, unsigned flags);
// Writes the central directory and the end records (the zip64 end record
// and locator too in a zip64 archive), then cuts the file at its end.
bool mz_zip_writer_finalize_archive(mz_zip_archive* pZip);
bool mz_zip_writer_end(mz_zip_archive* pZip);

// Ends the archive in whatever mode it is (without finalising a writer).
bool mz_zip_end(mz_zip_archive* pZip);

// True while an adder of this archive is calling its progress delegate:
// the archive cannot be finalised, ended or added to until it returns.
bool mz_zip_writer_is_adding(mz_zip_archive* pZip);

// ---- The entry adders ----

// Called after each chunk of source bytes with the delegate, the display
// name (handed through untouched), the bytes processed, the total and the
// cancel flag, which the delegate may set.
using ProgressRoutineProc = void (*)(REALobject delegate, REALstring displayName, uint64_t currentValue, uint64_t total,
                                     RBBoolean* cancel);

// An entry from memory. The low 4 bits of level_and_flags are the deflate
// level 0-10 (negative: 6); MZ_ZIP_FLAG_COMPRESSED_DATA marks data that is
// already raw deflate, whose uncompressed size and CRC-32 are given.
bool mz_zip_writer_add_mem_ex(mz_zip_archive* pZip, const char* pArchive_name, const void* pBuf, size_t buf_size,
                              const void* pComment, uint16_t comment_size, int level_and_flags, uint64_t uncomp_size,
                              uint32_t uncomp_crc32, uint16_t gp_flags);

// An entry from an open stream positioned at its first byte, read, checked
// and compressed in chunks of 65536 bytes with a progress call after each.
// A cancel returns false without touching the last error. A stream on the
// archive's own file (the same device and inode, however it was opened) is
// refused with MZ_ZIP_SOURCE_IS_ARCHIVE before anything is written.
bool mz_zip_writer_add_cfile(mz_zip_archive* pZip, const char* pArchive_name, FILE* pSrc_file, uint64_t size_to_add,
                             const time_t* pFile_time, const void* pComment, uint16_t comment_size, int level_and_flags,
                             uint16_t gp_flags, REALstring displayName, REALobject delegate,
                             ProgressRoutineProc invoker);

// An entry from a file path: its size and modification time come from the
// file.
bool mz_zip_writer_add_file(mz_zip_archive* pZip, const char* pArchive_name, const char* pSrc_filename,
                            const void* pComment, uint16_t comment_size, int level_and_flags, uint16_t gp_flags,
                            REALstring displayName, REALobject delegate, ProgressRoutineProc invoker);
