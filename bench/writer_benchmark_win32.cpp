// The Windows DLL's benchmark, run under Wine: loads tgawr.dll with
// LoadLibrary and times, in one process, whole images written through it
// beside appending the same host rows to the same preallocated, pre-touched
// memory stream. Medians of 9 interleaved repetitions, one line a case:
//   dll/CASE/BITS/SIDE NANOSECONDS HOST_BYTES
// Built without a C run-time start-up; starts at benchEntry.
#include <cstdint>
#include <cstring>

#include "bench_stream.h"
#include <ovra/ovra_property_tags.h>
#include "win32_api.h"
#include <ovra/module_library.h>

extern "C" {
__declspec(dllimport) void __cdecl free(void* block);
int _fltused = 0;
}

// Named by the deleting destructors of the polymorphic classes; nothing here
// is deleted through them.
void operator delete(void* block) noexcept { free(block); }

namespace {

constexpr std::uint32_t kMaxSide = 8192;
constexpr std::size_t kMaxPixels = std::size_t{kMaxSide} * kMaxSide;
constexpr int kRepetitions = 9;
constexpr Win32Dword kMemCommitReserve = 0x3000;
constexpr Win32Dword kPageReadWrite = 0x04;
constexpr Win32Dword kStdOutputHandle = static_cast<Win32Dword>(-11);

std::uint8_t* allocate(std::size_t size) {
    auto* block = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, size, kMemCommitReserve, kPageReadWrite));
    if (block == nullptr) ExitProcess(3);
    std::memset(block, 0, size);  // touched before any timing
    return block;
}

void print(const char* text) {
    Win32Dword written = 0;
    WriteFile(GetStdHandle(kStdOutputHandle), text, static_cast<Win32Dword>(std::strlen(text)), &written, nullptr);
}

// 32-bit only: 64-bit division would need the C run-time's helpers.
void printNumber(std::uint32_t value) {
    char digits[12];
    char* first = digits + sizeof digits;
    *--first = '\0';
    do {
        *--first = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    print(first);
}

double now() {
    static std::int64_t frequency = 0;
    if (frequency == 0) QueryPerformanceFrequency(&frequency);
    std::int64_t count = 0;
    QueryPerformanceCounter(&count);
    return static_cast<double>(count) / static_cast<double>(frequency);
}

void setInt(OvraFileWriter& writer, PropertyTag tag, std::int32_t value) { writer.setProperty(tag, &value); }

struct Case {
    const char* name;
    std::uint32_t side;
    int bits;
    bool throughModule;  // else the host rows appended as they are
    double times[kRepetitions];
};

// Runs one repetition of a case; answers false when a row was refused.
bool run(Case& c, OvraFileAnalyzer& analyzer, BenchStream& stream, const std::uint8_t* rows, int repetition) {
    const std::size_t rowBytes = std::size_t{c.side} * (c.bits == 8 ? 1 : 4);
    bool accepted = true;
    const double start = now();
    if (c.throughModule) {
        OvraFileWriter* writer = analyzer.createWriter(&stream);
        accepted = writer->open(1) == 1;
        setInt(*writer, OvraTag::ImageWidth, static_cast<std::int32_t>(c.side));
        setInt(*writer, OvraTag::ImageLength, static_cast<std::int32_t>(c.side));
        setInt(*writer, OvraTag::SamplesPerPixel, c.bits / 8);
        setInt(*writer, OvraTag::BitsPerSample, 8);
        for (std::uint32_t y = 0; y < c.side; ++y) {
            accepted = writer->writeRow(static_cast<std::int32_t>(y), rows + rowBytes * y) == 1 && accepted;
        }
        delete writer;
    } else {
        stream.open(1);
        for (std::uint32_t y = 0; y < c.side; ++y) {
            const auto length = static_cast<std::int32_t>(rowBytes);
            accepted = stream.write(rows + rowBytes * y, length) == length && accepted;
        }
    }
    c.times[repetition] = now() - start;
    return accepted;
}

double median(double (&times)[kRepetitions]) {
    for (int i = 1; i < kRepetitions; ++i) {
        for (int j = i; j > 0 && times[j - 1] > times[j]; --j) {
            const double t = times[j];
            times[j] = times[j - 1];
            times[j - 1] = t;
        }
    }
    return times[kRepetitions / 2];
}

}  // namespace

extern "C" int benchEntry() {
    ovra::ModuleLibrary module;
    if (!module.load("tgawr.dll")) {
        print("cannot load tgawr.dll\r\n");
        ExitProcess(2);
    }
    OvraFileAnalyzer* analyzer = module.newOvraFileAnalyzer();

    // Red, green, blue, alpha for true colour; the first kMaxPixels bytes
    // serve as grey rows.
    std::uint8_t* host = allocate(kMaxPixels * 4);
    for (std::size_t i = 0; i < kMaxPixels * 4; ++i) host[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
    constexpr std::size_t capacity = kMaxPixels * 4 + 4096;
    BenchStream stream(allocate(BenchStream::storageFor(capacity)), capacity);

    Case cases[] = {
        {"dll/append/32/4096", 4096, 32, false, {}}, {"dll/tgawr/32/4096", 4096, 32, true, {}},
        {"dll/tgawr/24/4096", 4096, 24, true, {}},   {"dll/append/8/4096", 4096, 8, false, {}},
        {"dll/tgawr/8/4096", 4096, 8, true, {}},     {"dll/append/32/8192", 8192, 32, false, {}},
        {"dll/tgawr/32/8192", 8192, 32, true, {}},   {"dll/tgawr/24/8192", 8192, 24, true, {}},
        {"dll/append/8/8192", 8192, 8, false, {}},   {"dll/tgawr/8/8192", 8192, 8, true, {}},
    };
    for (int repetition = 0; repetition < kRepetitions; ++repetition) {
        for (Case& c : cases) {
            if (!run(c, *analyzer, stream, host, repetition)) {
                print("a row was refused in ");
                print(c.name);
                print("\r\n");
                ExitProcess(1);
            }
        }
    }
    for (Case& c : cases) {
        print(c.name);
        print(" ");
        printNumber(static_cast<std::uint32_t>(static_cast<std::int32_t>(median(c.times) * 1e9)));
        print(" ");
        printNumber(c.side * c.side * (c.bits == 8 ? 1u : 4u));
        print("\r\n");
    }
    delete analyzer;
    ExitProcess(0);
    return 0;
}
