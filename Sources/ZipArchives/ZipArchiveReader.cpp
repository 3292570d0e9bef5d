// ZipArchiveReader: opens a zip file, extracts entries to files, folders
// and strings, and turns itself into a writer that appends to the file.
//
// Entry names are mapped onto folders under a destination one component at
// a time: empty components and ".." are skipped, so nothing lands outside
// the destination, and a name whose first component is "__MACOSX" is
// passed over. Existing items are never replaced by the walk. The
// extractor writes plain files and folders only, so an archive cannot plant
// a symbolic link for a later entry to be written through.
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "StringBytes.h"
#include "ZipArchives.h"

namespace {

struct ZipArchiveReaderData {
  REALobject source;  // the open archive's FolderItem, held with one reference
};

ZipArchiveReaderData* ReaderData(REALobject instance) {
  return static_cast<ZipArchiveReaderData*>(REALGetClassData(instance, &ZipArchiveReaderClass));
}

constexpr const char* kMacMetadataFolder = "__MACOSX";

void ZipArchiveReader_Constructor(REALobject instance) {
  ArchiveData(instance)->isWriter = 0;
  ReaderData(instance)->source = nullptr;
}

void ZipArchiveReader_Destructor(REALobject instance) {
  ZipArchiveReaderData* reader = ReaderData(instance);
  REALUnlockObject(reader->source);
  reader->source = nullptr;
  EndArchive(ArchiveData(instance));
}

void ZipArchiveReader_ReaderConstructor(REALobject) {}

void ZipArchiveReader_Open(REALobject instance, REALobject source) {
  ZipArchiveData* data = ArchiveData(instance);
  data->lastError = 0;
  if (!source) {
    data->lastError = kErrNilArgument;
    return;
  }
  if (data->isOpen) EndArchive(data);
  std::string path;
  if (!ArchivePathOf(data, source, &path)) return;
  if (!mz_zip_reader_init_file(data->archive, path.c_str(), 0, 0, 0)) {
    data->lastError = data->archive->m_last_error;
    return;
  }
  data->isOpen = 1;
  ZipArchiveReaderData* reader = ReaderData(instance);
  REALLockObject(source);
  REALUnlockObject(reader->source);
  reader->source = source;
}

// Extraction of entry `index` to a path (a host string).
void ZipArchiveReader_ExtractToFile(REALobject instance, uint32_t index, REALstring path) {
  ZipArchiveData* data = ArchiveData(instance);
  data->lastError = 0;
  if (!path) {
    data->lastError = kErrNilArgument;
    return;
  }
  if (!data->isOpen) {
    data->lastError = kErrNotOpen;
    return;
  }
  if (index >= mz_zip_get_num_files(data->archive)) {
    data->lastError = kErrIndexOutOfRange;
    return;
  }
  if (mz_zip_is_file_a_directory(data->archive, index)) {
    data->lastError = kErrEntryIsDirectory;
    return;
  }
  Utf8Text utf8(path);
  if (utf8.empty() || !utf8.plain()) {
    data->lastError = kErrNoUtf8;
    return;
  }
  if (!mz_zip_extract_to_file(data->archive, index, utf8.text().c_str(), 0)) {
    data->lastError = data->archive->m_last_error;
  }
}

void ZipArchiveReader_ExtractToFile2(REALobject instance, uint32_t index, REALobject destination) {
  HeldString path;
  if (!destination || !FolderItemString(destination, "NativePath", path)) return;
  ZipArchiveReader_ExtractToFile(instance, index, path.get());
}

REALstring ZipArchiveReader_ExtractToString(REALobject instance, uint32_t index) {
  ZipArchiveData* data = ArchiveData(instance);
  data->lastError = 0;
  if (!data->isOpen) {
    data->lastError = kErrNotOpen;
    return nullptr;
  }
  if (index >= mz_zip_get_num_files(data->archive)) {
    data->lastError = kErrIndexOutOfRange;
    return nullptr;
  }
  if (mz_zip_is_file_a_directory(data->archive, index)) {
    data->lastError = kErrEntryIsDirectory;
    return nullptr;
  }
  mz_zip_archive_file_stat st;
  if (!mz_zip_file_stat(data->archive, index, &st)) {
    data->lastError = data->archive->m_last_error;
    return nullptr;
  }
  // The size comes from the archive: one that no host string can hold is
  // refused before anything is allocated.
  if (st.m_uncomp_size > kMaxHostStringBytes) {
    data->lastError = MZ_ZIP_INTERNAL_ERROR;
    return nullptr;
  }
  // The entry is inflated straight into a new, zero-filled host string.
  HeldString result(REALBuildString(nullptr, static_cast<RBInteger>(st.m_uncomp_size)));
  if (!result.get()) {
    data->lastError = MZ_ZIP_ALLOC_FAILED;
    return nullptr;
  }
  size_t length = 0;
  uint8_t* bytes = StringBytesToFill(result.get(), &length);
  if (length != st.m_uncomp_size || (length && !bytes)) {
    data->lastError = MZ_ZIP_ALLOC_FAILED;
    return nullptr;
  }
  if (!mz_zip_extract_to_mem(data->archive, index, bytes, length, 0)) {
    data->lastError = data->archive->m_last_error;
    return nullptr;
  }
  return result.release();
}

// Looks up, once, the host functions the walk calls; false when the host
// lacks one of them.
bool WalkFunctions(REALobject folder) {
  if (!String_CountFields || !String_NthField) {
    String_CountFields = reinterpret_cast<RBInteger (*)(REALstring, REALstring)>(
        REALLoadFrameworkMethod("CountFields(aString as String, separator as String) as Integer"));
    String_NthField = reinterpret_cast<REALstring (*)(REALstring, REALstring, RBInteger)>(
        REALLoadFrameworkMethod("NthField(aString as String, separator as String, index as Integer) as String"));
  }
  if (gXojoVersion >= 2019.02) {
    if (!FolderItem_Child2) {
      FolderItem_Child2 = reinterpret_cast<REALobject (*)(REALobject, REALstring, RBBoolean)>(
          REALLoadObjectMethod(folder, "Child(Name as String,followAlias as Boolean) as FolderItem"));
    }
  } else if (!FolderItem_Child) {
    FolderItem_Child = reinterpret_cast<REALobject (*)(REALobject, REALstring)>(
        REALLoadObjectMethod(folder, "Child(Name as String) as FolderItem"));
  }
  if (!FolderItem_CreateAsFolder) {
    FolderItem_CreateAsFolder =
        reinterpret_cast<void (*)(REALobject)>(REALLoadObjectMethod(folder, "CreateAsFolder()"));
  }
  return String_CountFields && String_NthField &&
         (gXojoVersion >= 2019.02 ? !!FolderItem_Child2 : !!FolderItem_Child) && FolderItem_CreateAsFolder;
}

bool IsEmptyOrParent(REALstring component) {
  const std::string_view text = StringBytes(component).chars();
  return text.empty() || text == "..";
}

// Maps the entry's name onto folders under `destination`, creating missing
// folders; in file mode the last component is extracted there when nothing
// of that name exists yet.
void WalkEntry(REALobject instance, uint32_t index, REALobject destination, bool fileMode) {
  HeldString name(ZipArchive_EntryName(instance, index));
  ZipArchiveData* data = ArchiveData(instance);
  data->lastError = 0;
  if (!name.get()) return;
  if (!WalkFunctions(destination)) {
    data->lastError = MZ_ZIP_INTERNAL_ERROR;
    return;
  }
  REALLockObject(destination);
  HeldObject current(destination);
  HeldString separator(REALBuildStringWithEncoding("/", 1, kREALTextEncodingASCII));
  HeldString marker(REALBuildStringWithEncoding(kMacMetadataFolder, 8, kREALTextEncodingASCII));
  RBInteger n = String_CountFields(name.get(), separator.get());
  for (RBInteger i = 1; i <= n; ++i) {
    HeldString component(String_NthField(name.get(), separator.get(), i));
    if (!component.get()) break;
    if (i == 1 && REALCompareStrings(component.get(), marker.get()) == 0) break;
    if (IsEmptyOrParent(component.get())) continue;
    REALobject child = gXojoVersion >= 2019.02 ? FolderItem_Child2(current.get(), component.get(), 0)
                                               : FolderItem_Child(current.get(), component.get());
    if (!child) {
      // The host cannot name an item so: the walk stops here.
      data->lastError = MZ_ZIP_INVALID_FILENAME;
      break;
    }
    current.reset(child);
    bool exists = false;
    if (FolderItemBoolean(child, "Exists", &exists) && exists) continue;
    if (fileMode && i == n) {
      HeldString path;
      if (FolderItemString(child, "NativePath", path)) ZipArchiveReader_ExtractToFile(instance, index, path.get());
      break;
    }
    FolderItem_CreateAsFolder(child);
    bool isFolder = false;
    if (!FolderItemBoolean(child, "Directory", &isFolder) || !isFolder) {
      data->lastError = MZ_ZIP_FILE_CREATE_FAILED;
      break;
    }
  }
}

void ExtractByKind(REALobject instance, uint32_t index, REALobject destination, bool fileMode) {
  ZipArchiveData* data = ArchiveData(instance);
  if (!destination || !data->isOpen || index >= mz_zip_get_num_files(data->archive)) return;
  WalkEntry(instance, index, destination, fileMode);
}

void ZipArchiveReader_ExtractDirectoryFromEntryIndex(REALobject instance, uint32_t index, REALobject destination) {
  ExtractByKind(instance, index, destination, false);
}

void ZipArchiveReader_ExtractFileFromEntryIndex(REALobject instance, uint32_t index, REALobject destination) {
  ExtractByKind(instance, index, destination, true);
}

void ZipArchiveReader_ExtractFromEntryIndex(REALobject instance, uint32_t index, REALobject destination) {
  ZipArchiveData* data = ArchiveData(instance);
  if (!data->isOpen || index >= mz_zip_get_num_files(data->archive)) return;
  ExtractByKind(instance, index, destination, !mz_zip_is_file_a_directory(data->archive, index));
}

void ZipArchiveReader_ExtractAll(REALobject instance, REALobject destination) {
  ZipArchiveData* data = ArchiveData(instance);
  if (!data->isOpen) {
    data->lastError = kErrNotOpen;
    return;
  }
  data->lastError = 0;
  for (uint32_t index = 0;; ++index) {
    // The program may have closed the archive while the host ran.
    data = ArchiveData(instance);
    if (!data->isOpen || index >= mz_zip_get_num_files(data->archive)) break;
    ExtractByKind(instance, index, destination, !mz_zip_is_file_a_directory(data->archive, index));
    if (ArchiveData(instance)->lastError != 0) break;
    REALYieldToRB();
  }
}

REALobject ZipArchiveReader_GetArchiveWriter(REALobject instance) {
  ZipArchiveData* data = ArchiveData(instance);
  if (!data->isOpen) {
    data->lastError = kErrNotOpen;
    return nullptr;
  }
  HeldString path;
  if (!FolderItemString(ReaderData(instance)->source, "NativePath", path)) return nullptr;
  Utf8Text utf8(path.get());
  if (utf8.empty() || !utf8.plain()) {
    data->lastError = kErrNoUtf8;
    return nullptr;
  }
  REALclassRef writerRef = REALGetClassRef("VantrelZipArchives.ZipArchiveWriter");
  if (!writerRef) return nullptr;
  // The writer is made first, so that a failure leaves nothing half done.
  HeldObject writer(REALnewInstanceWithClass(writerRef));
  ZipArchiveData* writerData = writer.get() ? ArchiveData(writer.get()) : nullptr;
  if (!writerData) {
    data->lastError = MZ_ZIP_ALLOC_FAILED;
    return nullptr;
  }
  mz_zip_archive* zip = data->archive;
  unsigned flags = mz_zip_is_zip64(zip) ? MZ_ZIP_FLAG_WRITE_ZIP64 : 0;
  if (!mz_zip_writer_init_from_reader(zip, utf8.text().c_str(), flags)) {
    data->lastError = zip->m_last_error;
    if (zip->m_zip_mode == MZ_ZIP_MODE_INVALID) {
      // The file could not be reopened for writing: the reader is closed.
      std::memset(zip, 0, sizeof *zip);
      data->isOpen = 0;
    }
    return nullptr;
  }
  std::free(writerData->archive);
  writerData->archive = zip;
  writerData->isOpen = 1;
  writerData->isWriter = 1;
  data->archive = static_cast<mz_zip_archive*>(std::calloc(1, sizeof(mz_zip_archive)));
  data->isOpen = 0;
  return writer.release();
}

PluginMethodRecord ZipArchiveReaderMethods[] = {
    MethodRecord(ZipArchiveReader_ReaderConstructor, "Constructor()"),
    MethodRecord(ZipArchiveReader_Open, "Open(source as FolderItem)"),
    MethodRecord(ZipArchiveReader_ExtractToFile2, "ExtractToFile(index as UInt32,destination as FolderItem)"),
    MethodRecord(ZipArchiveReader_ExtractDirectoryFromEntryIndex,
                 "ExtractDirectoryFromEntryIndex(index as UInt32,destination as FolderItem)"),
    MethodRecord(ZipArchiveReader_ExtractToString, "ExtractFileToStringFromEntryIndex(index as UInt32) as String"),
    MethodRecord(ZipArchiveReader_ExtractFileFromEntryIndex,
                 "ExtractFileFromEntryIndex(index as UInt32,destination as FolderItem)"),
    MethodRecord(ZipArchiveReader_ExtractFromEntryIndex,
                 "ExtractFromEntryIndex(index as UInt32,destination as FolderItem)"),
    MethodRecord(ZipArchiveReader_ExtractAll, "ExtractAll(destination as FolderItem)"),
    MethodRecord(ZipArchiveReader_GetArchiveWriter, "GetArchiveWriter() as ZipArchiveWriter"),
};

}  // namespace

REALclassDefinition ZipArchiveReaderClass = {
    .version = kPluginVersion13,
    .name = "ZipArchiveReader",
    .superName = "ZipArchive",
    .dataSize = sizeof(ZipArchiveReaderData),
    .constructor = ZipArchiveReader_Constructor,
    .destructor = ZipArchiveReader_Destructor,
    .methods = ZipArchiveReaderMethods,
    .methodCount = std::size(ZipArchiveReaderMethods),
    .interfaces = "",
};
