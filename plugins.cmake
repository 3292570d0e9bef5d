# The deliverables, one block each.

vt_add_plugin(Formary133
  SOURCES Sources/StreamInterfaces.cpp)

vt_add_plugin(VTEncryptionInterfaces
  SOURCES Sources/EncryptionInterfaces.cpp)

vt_add_plugin(VTZComp
  SOURCES compression/ZCompression.cpp
  COMMON HostTable Adler32 ZInflate ZInflateBmi2 CpuFeatures
  ZENTHRA_VERSION 13.37f
  LIBS ZLIB::ZLIB)

vt_add_plugin(VTAES
  SOURCES Sources/AESPlugin.cpp Sources/aes_code/aes.cpp Sources/aes_code/aes_ni.cpp Sources/aes_code/aes_vaes.cpp
  COMMON HostTable MemoryBlocks BlockCarry BlockCarryBlocks CpuFeatures
  DEFINES "VT_OPERATOR_CONVERT_DECL=\"Operator_Convert() as Ptr\"")
vt_use_fallback_key(VTAES)

vt_add_plugin(VTBlowfish
  SOURCES Sources/blowfish.cpp crypt/blowfish.cpp
  COMMON HostTable BlockCarry)

vt_add_plugin(VTChecksums
  SOURCES Sources/ChecksumsMain.cpp Sources/Checksums/CRC64.cpp Sources/Checksums/CRC32.cpp
          Sources/Checksums/CRC16.cpp Sources/Checksums/CrcModel.cpp Sources/Checksums/CrcEngine.cpp
          Sources/Checksums/CrcInput.cpp
  COMMON HostTable MemoryBlocks CpuFeatures)

vt_add_plugin(VTChecksumsUncommon
  SOURCES Sources/ChecksumsUncommonMain.cpp Sources/Checksums/CRC8.cpp Sources/Checksums/CrcModel.cpp
          Sources/Checksums/CrcEngine.cpp Sources/Checksums/CrcInput.cpp
  COMMON HostTable MemoryBlocks CpuFeatures)

vt_add_plugin(VTLegacyChecksums
  SOURCES Sources/LegacyChecksums.cpp Sources/Checksums/CrcInput.cpp Sources/Checksums/CrcEngine.cpp
          Sources/Checksums/ZlibCrc32.cpp
  COMMON HostTable MemoryBlocks Adler32 CpuFeatures)

vt_add_plugin(VTSHA
  SOURCES Sources/SHAHashing.cpp hash/SHA.cpp
  COMMON HostTable MemoryBlocks DigestClass CpuFeatures)
target_include_directories(VTSHA PRIVATE ${CMAKE_CURRENT_LIST_DIR}/hash)

vt_add_plugin(VTMD5
  SOURCES Sources/Hashing.cpp hash/MD5.cpp
  COMMON HostTable MemoryBlocks DigestClass)
target_include_directories(VTMD5 PRIVATE ${CMAKE_CURRENT_LIST_DIR}/hash)

vt_add_plugin(VTRIPEMD
  SOURCES ripemd/RIPEMD.cpp ripemd/RIPEMDCore.cpp
  COMMON HostTable MemoryBlocks DigestClass)
target_include_directories(VTRIPEMD PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ripemd)

vt_add_plugin(VTSha2
  SOURCES sha2/Sha2.cpp sha2/SHA2Core.cpp sha2/SHA3Core.cpp
  COMMON HostTable MemoryBlocks DigestClass CpuFeatures)
target_include_directories(VTSha2 PRIVATE ${CMAKE_CURRENT_LIST_DIR}/sha2)

vt_add_plugin(VTSerpent
  SOURCES Sources/Serpent/Serpent.cpp Sources/Serpent/SerpentCore.cpp
  COMMON BlockCarry Hex HostTable CpuFeatures)
vt_use_fallback_key(VTSerpent)

vt_add_plugin(VTTwof
  SOURCES Sources/TwoFish/Twofish.cpp Sources/TwoFish/TwofishCore.cpp
  COMMON BlockCarry Hex HostTable)
vt_use_fallback_key(VTTwof)

# The bitslice and table rounds of the two cores need the optimiser's full
# loop and vector passes to keep pace with the reference libraries.
set_source_files_properties(Sources/Serpent/SerpentCore.cpp Sources/TwoFish/TwofishCore.cpp
  PROPERTIES COMPILE_OPTIONS -O3)

vt_add_plugin(VTEncrypt
  SOURCES Sources/PasswordEncrypt.cpp
  COMMON HostTable)

# RawBitmap. Its float arithmetic must round exactly as written on every
# path, so no source of it lets the compiler fuse operations.
vt_add_plugin(VTRawBitmap
  SOURCES rawbitmap/RawBitmapPlugin.cpp rawbitmap/RawBitmap.cpp rawbitmap/RawBitmapFormats.cpp
          rawbitmap/RawBitmapDraw.cpp rawbitmap/RawBitmapConvert.cpp rawbitmap/RowCompositors.cpp
          rawbitmap/PixelKernels.cpp rawbitmap/PixelKernelsAvx2.cpp rawbitmap/PixelKernelsAvx512.cpp
          rawbitmap/ColorClasses.cpp
          rawbitmap/RawBitmapMask.cpp
  COMMON HostTable MemoryBlocks RawBitmapAccess CpuFeatures)
target_compile_options(VTRawBitmap PRIVATE -ffp-contract=off)

vt_add_plugin(Formary128
  SOURCES geometry/Geometry.cpp)
# The Macintosh file layer shared by the Macintosh-format deliverables:
# vt_use_mac_file_layer(TARGET) compiles it in.
include(${CMAKE_CURRENT_LIST_DIR}/macformats/MacFileLayer.cmake)

vt_add_plugin(VTZStream
  SOURCES compression/ZStream.cpp compression/CallbackGzStream.cpp compression/GzChannel.cpp Sources/Checksums/ZlibCrc32.cpp
          Sources/Checksums/CrcEngine.cpp
  COMMON HostTable MemoryBlocks CpuFeatures BlockStream HostStreams
  ZENTHRA_VERSION 13.37f
  LIBS ZLIB::ZLIB)
target_include_directories(VTZStream PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Sources/Checksums)
vt_add_plugin(VTZipArchives
  SOURCES Sources/ZipArchives/ZipArchive.cpp Sources/ZipArchives/ZipArchiveReader.cpp
          Sources/ZipArchives/ZipArchiveWriter.cpp Sources/ZipArchives/ZipCore.cpp Sources/ZipArchives/ZipAdders.cpp
          Sources/ZipArchives/ZipDeflate.cpp Sources/Checksums/ZlibCrc32.cpp Sources/Checksums/CrcEngine.cpp
  COMMON Adler32 ZInflate ZInflateBmi2 CpuFeatures
  ZENTHRA_VERSION 13.5f
  LIBS ZLIB::ZLIB)
target_include_directories(VTZipArchives PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Sources/Checksums)
vt_add_plugin(VTBase64
  SOURCES Sources/Base64/Base64.cpp Sources/Base64/Base64Codec.cpp Sources/Base64Stream/Base64Stream.cpp
  COMMON HostTable CpuFeatures)
target_include_directories(VTBase64 PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Sources/Base64
  ${CMAKE_CURRENT_LIST_DIR}/Sources/Base64Stream)

vt_add_plugin(VTYEncEncoder
  SOURCES Sources/Encoders/YEncEncoder.cpp Sources/Encoders/YEncCodec.cpp Sources/Checksums/ZlibCrc32.cpp
          Sources/Checksums/CrcEngine.cpp
  COMMON HostTable Framework HostStreams FolderItemFiles CpuFeatures)
target_include_directories(VTYEncEncoder PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Sources/Checksums)

vt_add_plugin(VTYEncDecoder
  SOURCES Sources/Encoders/YEncDecoder.cpp Sources/Encoders/YEncCodec.cpp Sources/Checksums/ZlibCrc32.cpp
          Sources/Checksums/CrcEngine.cpp
  COMMON HostTable Framework FolderItemFiles CpuFeatures)
target_include_directories(VTYEncDecoder PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Sources/Checksums)

vt_add_plugin(VTUUCoderStream
  SOURCES Sources/UUCoderStream/UUCoderStream.cpp
  COMMON HostTable HostStreams FolderItemFiles)

# AppleSingle and AppleDouble: the engine and the two stream classes, on the
# Macintosh file layer, sharing the format code.
vt_add_plugin(VTAppleSingle VERSION 11
  SOURCES macformats/AppleSingle.cpp macformats/AppleSingleFormat.cpp
  COMMON HostTable PropHelpers)
vt_use_mac_file_layer(VTAppleSingle)
vt_add_plugin(VTAppleSingleDec VERSION 11
  SOURCES macformats/AppleSingleDecoderStream.cpp macformats/AppleSingleFormat.cpp
  COMMON HostTable PropHelpers BlockStream HostStreams)
vt_use_mac_file_layer(VTAppleSingleDec)
vt_add_plugin(VTAppleSingleEnc VERSION 11
  SOURCES macformats/AppleSingleEncoderStream.cpp macformats/AppleSingleFormat.cpp
  COMMON HostTable PropHelpers BlockStream HostStreams)
vt_use_mac_file_layer(VTAppleSingleEnc)
# The picture converters (desktop: cairo pictures; console: libgd pictures,
# whose image record is read without linking the library).
set(VT_PICTURE_CONVERTER_COMMON PictureConversion HostPictures RawBitmapSupport RawBitmapAccess MemoryBlocks)
vt_add_plugin(VTRawBitmapConverter
  SOURCES pictures/RawBitmapConverter.cpp
  COMMON ${VT_PICTURE_CONVERTER_COMMON}
  LIBS PkgConfig::CAIRO)
vt_add_plugin(VTRBConverterCons
  SOURCES pictures/RawBitmapConverterConsole.cpp
  COMMON ${VT_PICTURE_CONVERTER_COMMON})
target_include_directories(VTRBConverterCons PRIVATE ${GD_INCLUDE_DIRS})
# BinHex 4.0 (the engine and the pull encoder share the codec) and MacBinary.
vt_add_plugin(VTBinHex VERSION 11
  SOURCES macformats/BinHex.cpp macformats/BinHexCodec.cpp
  COMMON HostTable PropHelpers HostStreams)
vt_use_mac_file_layer(VTBinHex)

vt_add_plugin(VTBinHexEnc VERSION 11
  SOURCES macformats/BinHexEncoderStream.cpp macformats/BinHexCodec.cpp
  COMMON HostTable PropHelpers BlockStream HostStreams)
vt_use_mac_file_layer(VTBinHexEnc)

vt_add_plugin(VTAMacBinaryStream
  SOURCES macformats/MacBinaryStream.cpp
  COMMON HostTable PropHelpers BlockStream HostStreams MemoryBlocks)
vt_use_mac_file_layer(VTAMacBinaryStream)

vt_add_plugin(VTMacBinary VERSION 11
  SOURCES macformats/MacBinary.cpp
  COMMON HostTable)
