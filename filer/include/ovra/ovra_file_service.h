// The interfaces through which a host and a file-service module meet.
//
// A host reaches every operation by its position in the virtual table, so the
// declaration order below is the contract: nothing is added, moved or left out,
// and operations that a module does not use are still declared. Each default
// reads none of its arguments and answers a constant.
#ifndef OVRA_FILE_SERVICE_H
#define OVRA_FILE_SERVICE_H

// A Windows module and host meet through Microsoft's C++ ABI: its virtual
// table layout and the way its member functions return structures. A
// compiler of another ABI (MinGW's g++) builds a host that calls the wrong
// operations, without a warning, so it is stopped here.
#if defined(_WIN32) && !defined(_MSC_VER)
#error "ovra modules on Windows use the Microsoft C++ ABI: build this host with MSVC or clang-cl (clang --target=*-windows-msvc), not MinGW g++ or a *-windows-gnu target"
#endif

#include <cstdint>

class HostStream;
class OvraFileWriter;

// Names an image property or a capability; compared as a whole.
using PropertyTag = std::uint32_t;

// One argument or result wide enough for a 32-bit integer or a pointer.
using OvraWord = std::uintptr_t;

// The result of the writer's last operation, returned by value.
struct OvraPair {
    std::int32_t first;
    std::int32_t second;
};

// Describes one file format and makes the objects that handle its files.
class OvraFileAnalyzer {
public:
    virtual ~OvraFileAnalyzer() = default;
    // Answers non-zero when `name` denotes this format.
    virtual std::int32_t matchFormat(OvraWord context, const char* name) = 0;
    virtual void* createReader(OvraWord) { return nullptr; }
    // Answers a new writer over the host's stream, owned by the caller.
    virtual OvraFileWriter* createWriter(HostStream*) { return nullptr; }
    virtual const char* formatName() = 0;
    virtual OvraWord reserved6() { return 0; }
    virtual const char* description() { return nullptr; }
    // A null-terminated list of file-name extensions, without dots.
    virtual const char* const* extensions() { return nullptr; }
    virtual const char* copyright() { return nullptr; }
    // Answers 1 and may store one value into `*out` for a capability it has.
    virtual std::int32_t queryCapability(PropertyTag, void*) { return 0; }
    virtual OvraWord reserved11(OvraWord, OvraWord) { return 0; }
    virtual OvraWord reserved12(OvraWord, OvraWord) { return 0; }
    virtual OvraWord reserved13(OvraWord) { return 0; }
    virtual OvraWord reserved14(OvraWord) { return 0; }
};

// Writes one image file to a stream that the host owns. Destroying the writer
// completes the file.
class OvraFileWriter {
public:
    virtual ~OvraFileWriter() = default;
    virtual std::int32_t open(std::int32_t mode) = 0;
    virtual void close() = 0;
    virtual OvraWord reserved4() { return 1; }
    virtual void reserved5() {}
    virtual OvraWord reserved6() { return 0; }
    virtual OvraWord reserved7() { return 0; }
    virtual OvraWord reserved8(OvraWord) { return 0; }
    virtual OvraWord reserved9(OvraWord, OvraWord) { return 0; }
    virtual OvraWord reserved10(OvraWord, OvraWord) { return 0; }
    // Answers 1 and stores one value into `*out` for a property it reports.
    virtual std::int32_t getProperty(PropertyTag, void*) { return 0; }
    // Appends one row; answers 1 when the row reached the stream in full.
    virtual std::int32_t writeRow(std::int32_t, const void*) { return 0; }
    virtual OvraWord reserved13(OvraWord, OvraWord, OvraWord) { return 0; }
    // Reads the property's value through `value`; answers 1 when accepted.
    virtual std::int32_t setProperty(PropertyTag, const void*) { return 0; }
    virtual OvraWord reserved15(OvraWord) { return 0; }
    virtual OvraPair reserved16() { return OvraPair{0, 0}; }
};

#endif
