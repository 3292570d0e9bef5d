# The deliverables, one block each.

vt_add_plugin(Formary133
  SOURCES Sources/StreamInterfaces.cpp)

vt_add_plugin(VTEncryptionInterfaces
  SOURCES Sources/EncryptionInterfaces.cpp)

vt_add_plugin(VTZComp
  SOURCES compression/ZCompression.cpp
  COMMON HostTable
  ZENTHRA_VERSION 13.37f
  LIBS ZLIB::ZLIB)
