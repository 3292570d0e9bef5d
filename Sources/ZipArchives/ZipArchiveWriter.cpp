// ZipArchiveWriter, the module VantrelZipArchives and the deliverable's
// registration. Entries are added with the general-purpose flag 0x0800:
// names and comments are UTF-8.
#include <algorithm>
#include <iterator>

#include "StringBytes.h"
#include "Version.h"
#include "ZipArchives.h"

namespace {

// Turns the host's calls on a writer object into calls on the zip layer, and registers the classes
// and their module with the host when the plugin loads. Create opens the target file, the four
// AddFile forms gather their arguments in a FileToAdd and meet in AddFileFrom, and AddItem feeds a
// whole folder through those same adders. They share the ZipArchiveData record that ArchiveData
// gives for the object and leave their outcome in its lastError instead of returning it. Create
// has to succeed before a file can be added, and ending the archive is what finalises it.
struct ZipArchiveWriterData {
  uint8_t unused;
};

constexpr int kDirectoryLevel = 9;

// One record type serves readers and writers alike; this mark is what tells them apart.
void ZipArchiveWriter_Constructor(REALobject instance) { ArchiveData(instance)->isWriter = 1; }

// An archive still open is finalised and closed here. The error EndArchive returns is dropped with
// the object, so a caller who needs to know whether finalising worked has to close the archive
// first.
void ZipArchiveWriter_Destructor(REALobject instance) { EndArchive(ArchiveData(instance)); }

void ZipArchiveWriter_WriterConstructor(REALobject) {}

// The nil test comes before the previous archive is ended, so a nil target leaves an open archive
// open and usable. A target whose path cannot be had is noticed later, when the previous archive
// has already ended.
void ZipArchiveWriter_Create2(REALobject instance, REALobject target, RBBoolean zip64) {
  ZipArchiveData* data = ArchiveData(instance);
  data->lastError = 0;
  if (!target) {
    data->lastError = kErrNilArgument;
    return;
  }
  // The previous archive is finalised first; when that fails, Create
  // reports it as Close does and goes no further.
  if (data->isOpen) {
    if (int32_t err = EndArchive(data)) {
      data->lastError = err;
      return;
    }
  }
  std::string path;
  if (!ArchivePathOf(data, target, &path)) return;
  // The target is created, or emptied when it exists. isOpen is set after this succeeds, because
  // AddFileFrom relies on it to know that the archive can take entries.
  if (!mz_zip_writer_init_file(data->archive, path.c_str(), 0, zip64 ? MZ_ZIP_FLAG_WRITE_ZIP64 : 0)) {
    data->lastError = data->archive->m_last_error;
    return;
  }
  data->isOpen = 1;
}

void ZipArchiveWriter_Create(REALobject instance, REALobject target) { ZipArchiveWriter_Create2(instance, target, 0); }

// A comment's UTF-8 bytes for an adder: nil is the empty comment; false
// (with LastError set) when it is not available or longer than the 16-bit
// comment length of the zip records allows.
bool CommentBytes(ZipArchiveData* data, const Utf8Text& comment, REALstring given) {
  // Nil passes before the conversion is looked at, so leaving the comment out is never reported as
  // an encoding error.
  if (!given) return true;
  if (!comment.available()) {
    data->lastError = kErrNoUtf8;
    return false;
  }
  // The adders cast the size to uint16_t afterwards: 65535 bytes still fit, while 65536 would turn
  // into 0.
  if (comment.size() > 0xFFFF) {
    data->lastError = MZ_ZIP_INVALID_PARAMETER;
    return false;
  }
  return true;
}

// What an AddFile or AddFileContent form adds.
struct FileToAdd {
  REALobject source;
  REALstring destinationName;  // AddFileContent forms; nil for AddFile
  REALstring directoryPath;
  REALstring comment;
  // Negative for the default level, otherwise a level from 0 to 10; AddFileFrom checks the upper
  // end.
  RBInteger compressionMethod;
  REALobject progress;
  // Decides who names the entry: destinationName when true, the source's own Name property when
  // false.
  bool content;  // an AddFileContent form
};

// Common path of the four AddFile forms. The arguments are checked first, then the names are built
// and converted, and the zip layer is called last, so a refused argument writes nothing to the
// archive.
void AddFileFrom(REALobject instance, const FileToAdd& f) {
  ZipArchiveData* data = ArchiveData(instance);
  data->lastError = 0;
  if (!data->isOpen) {
    data->lastError = kErrNotOpen;
    return;
  }
  if (!f.source || (f.content && StringBytes(f.destinationName).empty())) {
    data->lastError = kErrNilArgument;
    return;
  }
  bool isFolder = false;
  // Refuses when the property could be read and is true; a source whose property cannot be read
  // goes on to the path test.
  if (FolderItemBoolean(f.source, "Directory", &isFolder) && isFolder) {
    data->lastError = kErrSourceIsFolder;
    return;
  }
  HeldString path;
  if (!FolderItemString(f.source, "NativePath", path)) {
    data->lastError = kErrNilArgument;
    return;
  }
  HeldString leafName;
  if (!f.content && !FolderItemString(f.source, "Name", leafName)) return;
  // leaf, archiveName and displayName are borrowed references. leafName and joined own the strings
  // behind them and must live until the add call has returned.
  REALstring leaf = f.content ? f.destinationName : leafName.get();

  const bool inDirectory = !StringBytes(f.directoryPath).empty();
  // Plain concatenation with no separator added: "docs/" and "a.txt" give "docs/a.txt", but "docs"
  // and "a.txt" give "docsa.txt". The caller supplies the slash.
  HeldString joined(inDirectory ? REALAddStrings(f.directoryPath, leaf) : nullptr);
  REALstring archiveName = inDirectory ? joined.get() : leaf;
  // The name handed on with the progress delegate. For "docs/a.txt" an AddFile form passes
  // "a.txt", an AddFileContent form the whole "docs/a.txt".
  REALstring displayName = f.content ? archiveName : leaf;

  Utf8Text pathText(path.get()), nameText(archiveName);
  if (pathText.empty() || nameText.empty() || !pathText.plain() || !nameText.plain()) {
    data->lastError = kErrNoUtf8;
    return;
  }
  Utf8Text comment(f.comment);
  if (!CommentBytes(data, comment, f.comment)) return;
  // Levels run from 0 to 10; a negative method takes the default level.
  if (f.compressionMethod > MZ_UBER_COMPRESSION) {
    data->lastError = MZ_ZIP_INVALID_PARAMETER;
    return;
  }
  // Narrowed to int after the upper bound was tested on the full RBInteger, so a huge value cannot
  // wrap into a valid level. Any negative value becomes -1.
  int level = f.compressionMethod < 0 ? -1 : static_cast<int>(f.compressionMethod);
  ProgressRoutineProc invoker =
      f.progress ? reinterpret_cast<ProgressRoutineProc>(REALGetDelegateInvoker(f.progress)) : nullptr;
  bool added = mz_zip_writer_add_file(data->archive, nameText.text().c_str(), pathText.text().c_str(), comment.bytes(),
                                      static_cast<uint16_t>(comment.size()), level, MZ_ZIP_GP_FLAG_UTF8, displayName,
                                      f.progress, invoker);
  // The outcome of this entry, whatever the progress delegate did meanwhile.
  mz_zip_error err = data->archive->m_last_error;
  // The zip layer's number for adding the archive to itself is mapped to the classes' own code,
  // which AddItemRecursive looks for; other errors pass through unchanged.
  data->lastError = added ? 0 : err == MZ_ZIP_SOURCE_IS_ARCHIVE ? kErrSourceIsArchive : err;
}

void ZipArchiveWriter_AddFile(REALobject instance, REALobject sourceFile, REALstring comment, RBInteger method,
                              REALobject progress) {
  // With neither a destination name nor a directory path, the entry takes the file's own name at
  // the top level of the archive.
  AddFileFrom(instance, {sourceFile, nullptr, nullptr, comment, method, progress, false});
}

void ZipArchiveWriter_AddFileWithPath(REALobject instance, REALobject sourceFile, REALstring directoryPath,
                                      REALstring comment, RBInteger method, REALobject progress) {
  AddFileFrom(instance, {sourceFile, nullptr, directoryPath, comment, method, progress, false});
}

void ZipArchiveWriter_AddFileContent(REALobject instance, REALobject sourceFile, REALstring destinationName,
                                     REALstring comment, RBInteger method, REALobject progress) {
  // The true flag makes destinationName mandatory: nil or empty gives kErrNilArgument.
  AddFileFrom(instance, {sourceFile, destinationName, nullptr, comment, method, progress, true});
}

void ZipArchiveWriter_AddFileContentWithPath(REALobject instance, REALobject sourceFile, REALstring destinationName,
                                             REALstring directoryPath, REALstring comment, RBInteger method,
                                             REALobject progress) {
  AddFileFrom(instance, {sourceFile, destinationName, directoryPath, comment, method, progress, true});
}

// Adds an entry without data whose name is directoryPath as given. No slash is appended here, so
// the caller ends the path with one, as the folder walk does.
void ZipArchiveWriter_AddEmptyDirectory(REALobject instance, REALstring directoryPath, REALstring comment) {
  ZipArchiveData* data = ArchiveData(instance);
  if (!directoryPath) {
    data->lastError = kErrNilArgument;
    return;
  }
  Utf8Text name(directoryPath);
  // Tested before empty(), which is also true when the conversion failed; the other way round an
  // encoding error would be reported as a nil argument.
  if (!name.available() || !name.plain()) {
    data->lastError = kErrNoUtf8;
    return;
  }
  if (name.empty()) {
    data->lastError = kErrNilArgument;
    return;
  }
  Utf8Text commentText(comment);
  if (!CommentBytes(data, commentText, comment)) return;
  data->lastError = 0;
  // The call below goes through data->archive, so the record has to exist even if an earlier
  // allocation for this object failed.
  if (!EnsureArchive(data)) {
    data->lastError = MZ_ZIP_ALLOC_FAILED;
    return;
  }
  if (!mz_zip_writer_add_mem_ex(data->archive, name.text().c_str(), nullptr, 0, commentText.bytes(),
                                static_cast<uint16_t>(commentText.size()), kDirectoryLevel, 0, 0,
                                MZ_ZIP_GP_FLAG_UTF8)) {
    data->lastError = data->archive->m_last_error;
  }
}

// Adds the contents of folder under prefix, which ends in a slash. A folder with items gets no
// entry of its own; an empty one gets a directory entry. Folder "a" holding "b.txt" and an empty
// folder "c" gives "a/b.txt" and "a/c/". A child that cannot be added does not stop the walk.
void ZipArchiveWriter_AddItemRecursive(REALobject instance, REALobject folder, REALstring prefix, RBInteger method,
                                       REALobject progress) {
  RBInteger count = 0;
  REALGetPropValueInteger(folder, "Count", &count);
  if (count <= 0) {
    ZipArchiveWriter_AddEmptyDirectory(instance, prefix, nullptr);
    return;
  }
  // Looked up on first use and kept for the whole process; PluginEntry clears the caches.
  if (!FolderItem_Item) {
    FolderItem_Item = reinterpret_cast<REALobject (*)(REALobject, RBInteger)>(
        REALLoadObjectMethod(folder, "Item(index as Integer) as FolderItem"));
    if (!FolderItem_Item) {
      ArchiveData(instance)->lastError = MZ_ZIP_INTERNAL_ERROR;
      return;
    }
  }
  // The host's Item method counts from 1, hence the inclusive upper bound.
  for (RBInteger i = 1; i <= count; ++i) {
    HeldObject child(FolderItem_Item(folder, i));
    bool alias = false, isFolder = false;
    if (!child.get()) {
      // The item went away after the folder was counted.
      ArchiveData(instance)->lastError = kErrNilArgument;
      continue;
    }
    // An alias is neither added nor followed, so a link back to a parent folder cannot make the
    // recursion endless.
    if (!FolderItemBoolean(child.get(), "Alias", &alias) || !FolderItemBoolean(child.get(), "Directory", &isFolder) ||
        alias) {
      continue;
    }
    if (!isFolder) {
      // The file of the archive being written is refused by the adder; the
      // walk passes over it without a word, as Info-ZIP does.
      ZipArchiveData* data = ArchiveData(instance);
      // The adder sets lastError to 0 on entry. Saving the value first lets an earlier child's
      // error survive when this child is only the archive itself.
      int32_t before = data->lastError;
      ZipArchiveWriter_AddFileWithPath(instance, child.get(), prefix, nullptr, method, progress);
      if (data->lastError == kErrSourceIsArchive) data->lastError = before;
      // Gives the host's other threads a turn between files, as a large folder can take long.
      REALYieldToRB();
      continue;
    }
    HeldString name, withName, childPrefix;
    HeldString slash(REALBuildStringWithEncoding("/", 1, kREALTextEncodingASCII));
    if (FolderItemString(child.get(), "Name", name)) {
      // With prefix "a/" and name "c" this builds "a/c" and then "a/c/". Both strings stay held
      // until the recursive call has returned.
      withName.reset(REALAddStrings(prefix, name.get()));
      childPrefix.reset(REALAddStrings(withName.get(), slash.get()));
    }
    ZipArchiveWriter_AddItemRecursive(instance, child.get(), childPrefix.get(), method, progress);
  }
}

// Sorts the item by kind: an alias adds nothing, a file becomes one top-level entry, and a folder
// is walked under its own name. Without recursive a folder yields just its directory entry, even
// when it has items.
void ZipArchiveWriter_AddItem2(REALobject instance, REALobject item, RBInteger method, RBBoolean recursive,
                               REALobject progress) {
  bool alias = false, isFolder = false;
  if (!FolderItemBoolean(item, "Alias", &alias) || !FolderItemBoolean(item, "Directory", &isFolder) || alias) return;
  if (!isFolder) {
    ZipArchiveWriter_AddFile(instance, item, nullptr, method, progress);
    return;
  }
  HeldString name, prefix;
  if (FolderItemString(item, "Name", name)) {
    HeldString slash(REALBuildStringWithEncoding("/", 1, kREALTextEncodingASCII));
    prefix.reset(REALAddStrings(name.get(), slash.get()));
  }
  if (recursive) {
    ZipArchiveWriter_AddItemRecursive(instance, item, prefix.get(), method, progress);
  } else {
    ZipArchiveWriter_AddEmptyDirectory(instance, prefix.get(), nullptr);
  }
}

void ZipArchiveWriter_AddItem(REALobject instance, REALobject item, RBInteger method, REALobject progress) {
  // The form without the recursive parameter walks folders in full.
  ZipArchiveWriter_AddItem2(instance, item, method, 1, progress);
}

// The numbers reach AddFileFrom as the level without translation, so they must stay within 0 to
// 10. DEFAULT is the explicit level 6, not the negative value that asks the zip layer for its
// default.
const char* CompressionMethodValues[] = {
    "COMPRESSION_0 = 0",
    "COMPRESSION_1 = 1",
    "COMPRESSION_2 = 2",
    "COMPRESSION_3 = 3",
    "COMPRESSION_4 = 4",
    "COMPRESSION_5 = 5",
    "COMPRESSION_6 = 6",
    "COMPRESSION_7 = 7",
    "COMPRESSION_8 = 8",
    "COMPRESSION_9 = 9",
    "COMPRESSION_LESS_COMPATIBLE_10 = 10",
    "NO_COMPRESSION = 0",
    "BEST_SPEED = 1",
    "BEST_COMPATIBLE_COMPRESSION = 9",
    "BEST_COMPRESSION_BUT_LESSCOMPATIBLE = 10",
    "DEFAULT = 6",
};

PluginEnumRecord ZipArchiveWriterEnums[] = {
    {"CompressionMethodEnum", "Integer", kEnumFlags, CompressionMethodValues, std::size(CompressionMethodValues), {}},
};

// The host tells overloads apart by these declarations. Their parameters must keep the order and
// types of the C++ function named beside them, which takes the instance as an extra first
// argument.
PluginMethodRecord ZipArchiveWriterMethods[] = {
    MethodRecord(ZipArchiveWriter_WriterConstructor, "Constructor()"),
    MethodRecord(ZipArchiveWriter_Create, "Create(target as FolderItem)"),
    MethodRecord(ZipArchiveWriter_Create2, "Create(target as FolderItem,zip64 as Boolean)"),
    MethodRecord(ZipArchiveWriter_AddFile,
                 "AddFile(sourceFile as FolderItem,comment as String, compressionMethod as CompressionMethodEnum, "
                 "progress as ZipArchive.ProgressDelegate = nil)"),
    MethodRecord(ZipArchiveWriter_AddFileWithPath,
                 "AddFile(sourceFile as FolderItem,directoryPath as String,comment as String, compressionMethod as "
                 "CompressionMethodEnum, progress as ZipArchive.ProgressDelegate = nil)"),
    MethodRecord(ZipArchiveWriter_AddFileContent,
                 "AddFileContent(sourceFile as FolderItem, destinationName as String,comment as String, "
                 "compressionMethod as CompressionMethodEnum, progress as ZipArchive.ProgressDelegate = nil)"),
    MethodRecord(ZipArchiveWriter_AddFileContentWithPath,
                 "AddFileContent(sourceFile as FolderItem,destinationName as String,directoryPath as String,comment "
                 "as String, compressionMethod as CompressionMethodEnum, progress as ZipArchive.ProgressDelegate = "
                 "nil)"),
    MethodRecord(ZipArchiveWriter_AddItem,
                 "AddItem(item as FolderItem, compressionMethod as CompressionMethodEnum,  progress as "
                 "ZipArchive.ProgressDelegate = nil)"),
    MethodRecord(ZipArchiveWriter_AddItem2,
                 "AddItem(item as FolderItem, compressionMethod as CompressionMethodEnum, recursive as Boolean, "
                 "progress as ZipArchive.ProgressDelegate = nil)"),
    MethodRecord(ZipArchiveWriter_AddEmptyDirectory, "AddEmptyDirectory(directoryPath as String,comment as String)"),
};

float VantrelZipArchives_PluginVersion() { return GetZenthraVersion(); }

PluginMethodRecord VantrelZipArchivesMethods[] = {
    MethodRecord(VantrelZipArchives_PluginVersion, "PluginVersion() as Single"),
};

}  // namespace

// The working state sits in the record of the superclass, ZipArchive; dataSize covers just this
// class's own small struct.
REALclassDefinition ZipArchiveWriterClass = {
    .version = kPluginVersion13,
    .name = "ZipArchiveWriter",
    .superName = "ZipArchive",
    .dataSize = sizeof(ZipArchiveWriterData),
    .constructor = ZipArchiveWriter_Constructor,
    .destructor = ZipArchiveWriter_Destructor,
    .methods = ZipArchiveWriterMethods,
    .methodCount = std::size(ZipArchiveWriterMethods),
    .interfaces = "",
    .enums = ZipArchiveWriterEnums,
    .enumCount = std::size(ZipArchiveWriterEnums),
};

namespace {

// ZipArchive stands ahead of ZipArchiveWriter, which names it as its superclass.
REALclassDefinition* VantrelZipArchivesClasses[] = {&ZipEntryClass, &ZipArchiveClass, &ZipArchiveWriterClass,
                                                    &ZipArchiveReaderClass};

PluginModuleRecord VantrelZipArchivesModule = {
    .version = kPluginVersion13,
    .name = "VantrelZipArchives",
    .methods = VantrelZipArchivesMethods,
    .methodCount = std::size(VantrelZipArchivesMethods),
    .classes = VantrelZipArchivesClasses,
    .classCount = std::size(VantrelZipArchivesClasses),
};

}  // namespace

// The caches are emptied first and the host version stored after that, because the version is one
// of the process-wide values and the registration below depends on it. Classes are marked console
// safe before they are handed to the host.
void PluginEntry() {
  ResetZipCaches();
  gXojoVersion = REALGetRBVersion();
  for (REALclassDefinition* def : VantrelZipArchivesClasses) SetClassConsoleSafe(def);
  RegisterModuleOrClasses(&VantrelZipArchivesModule, HostTakesModuleClasses(gXojoVersion, true));
}
