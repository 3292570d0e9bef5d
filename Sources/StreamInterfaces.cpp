// Formary133: the stream, block, progress and bitmap-processor interfaces.
// Declarations are contracts between deliverables: letter case and blanks
// are kept exactly as other deliverables and programs expect them.
#include "PluginFrame.h"

namespace {

// Every method record below passes this value, so a change here reaches all the interfaces at
// once.
constexpr intptr_t kFlags = kMemberFlags;

// Two interface records point to this array, so a method added here appears in both and both
// counts must follow. The entries carry only declarations and flags; their pointers are null
// because no code here implements them.
PluginMethodRecord IStreamWriterMethods[] = {
    {nullptr, nullptr, "Write(data as String)", kFlags, 0, nullptr},
    {nullptr, nullptr, "LastError() as Integer", kFlags, 0, nullptr},
};
// Count is capitalised here and not in the binary reader's Read, so the two declarations are
// different strings and need separate tables.
PluginMethodRecord IStreamReaderMethods[] = {
    {nullptr, nullptr, "Read(Count as Integer) as String", kFlags, 0, nullptr},
    {nullptr, nullptr, "LastError() as Integer", kFlags, 0, nullptr},
};
PluginMethodRecord IBinaryStreamReaderMethods[] = {
    {nullptr, nullptr, "Read(count as Integer) as String", kFlags, 0, nullptr},
    {nullptr, nullptr, "EOF() as Boolean", kFlags, 0, nullptr},
    {nullptr, nullptr, "LastError() as Integer", kFlags, 0, nullptr},
};
PluginMethodRecord IBlockReaderMethods[] = {
    {nullptr, nullptr, "ReadBlock() as Integer", kFlags, 0, nullptr},
    {nullptr, nullptr, "EOF() as Boolean", kFlags, 0, nullptr},
    {nullptr, nullptr, "LastError() as Integer", kFlags, 0, nullptr},
};
PluginMethodRecord IBlockWriterMethods[] = {
    {nullptr, nullptr, "WriteBlock(count as Integer)", kFlags, 0, nullptr},
    {nullptr, nullptr, "LastError() as Integer", kFlags, 0, nullptr},
};
PluginMethodRecord IProgressHandlerMethods[] = {
    {nullptr, nullptr, "OnProgress(value as Integer,total as Integer)", kFlags, 0, nullptr},
};
// Unlike the first progress interface, this one passes 64-bit values and a ByRef cancel argument,
// through which the handler can give an answer back. Both stay registered side by side.
PluginMethodRecord IProgressHandlerV2Methods[] = {
    {nullptr, nullptr, "OnProgress(value as UInt64,total as UInt64,extraInfo as UInt64,ByRef cancel as Boolean)",
     kFlags, 0, nullptr},
};
PluginMethodRecord IRawBitmapProcessorMethods[] = {
    {nullptr, nullptr, "Apply(source as RawBitMap) as RawBitMap", kFlags, 0, nullptr},
};
// Declares no return value, unlike Apply: the caller passes a target object and a method pointer
// for the completion instead.
PluginMethodRecord IRawBitmapProcessorAsyncMethods[] = {
    {nullptr, nullptr, "ApplyAsync(source as RawBitmap, completeTarget as Object,completeMethod as Ptr)", kFlags, 0,
     nullptr},
};

// In these records the number after the table is its entry count, written by hand. It must change
// together with the array: 2 here, 3 for the readers that also declare EOF.
PluginInterfaceRecord IStreamWriter = {kPluginVersion13, "IStreamWriter", IStreamWriterMethods, 2, {}};
PluginInterfaceRecord IStreamReader = {kPluginVersion13, "IStreamReader", IStreamReaderMethods, 2, {}};
PluginInterfaceRecord IBinaryStreamReader = {
    kPluginVersion13, "IBinaryStreamReader", IBinaryStreamReaderMethods, 3, {}};
// Same declarations as IStreamWriter: one table serves both.
PluginInterfaceRecord IBinaryStreamWriter = {kPluginVersion13, "IBinaryStreamWriter", IStreamWriterMethods, 2, {}};
PluginInterfaceRecord IBlockReader = {kPluginVersion13, "IBlockReader", IBlockReaderMethods, 3, {}};
PluginInterfaceRecord IBlockWriter = {kPluginVersion13, "IBlockWriter", IBlockWriterMethods, 2, {}};
PluginInterfaceRecord IProgressHandler = {kPluginVersion13, "IProgressHandler", IProgressHandlerMethods, 1, {}};
PluginInterfaceRecord IProgressHandlerV2 = {kPluginVersion13, "IProgressHandlerV2", IProgressHandlerV2Methods, 1, {}};
PluginInterfaceRecord IRawBitmapProcessor = {
    kPluginVersion13, "IRawBitmapProcessor", IRawBitmapProcessorMethods, 1, {}};
PluginInterfaceRecord IRawBitmapProcessorAsync = {
    kPluginVersion13, "IRawBitmapProcessorAsync", IRawBitmapProcessorAsyncMethods, 1, {}};

}  // namespace

// Registration passes addresses. The records and their tables have static storage, so the pointers
// stay valid after this function returns. A new interface record also needs a call here, since
// nothing else hands it to the host.
void PluginEntry() {
  REALRegisterInterface(&IStreamWriter);
  REALRegisterInterface(&IStreamReader);
  REALRegisterInterface(&IBinaryStreamReader);
  REALRegisterInterface(&IBinaryStreamWriter);
  REALRegisterInterface(&IBlockReader);
  REALRegisterInterface(&IBlockWriter);
  REALRegisterInterface(&IProgressHandler);
  REALRegisterInterface(&IProgressHandlerV2);
  REALRegisterInterface(&IRawBitmapProcessor);
  REALRegisterInterface(&IRawBitmapProcessorAsync);
}
