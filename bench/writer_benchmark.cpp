// Writing whole images through the loaded module, as a host does, beside
// appending the same rows to the same stream (the memcpy floor) and beside
// stb_image_write's uncompressed TGA writer on the same pixels.
//
//   tgawr_bench [benchmark options]     the timings
//   tgawr_bench --peak-memory W H       writes a W x H 32-bit image to a
//                                       discarding stream, prints peak RSS
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <stb/stb_image_write.h>

#include "bench_stream.h"
#include <ovra/module_library.h>
#include <ovra/ovra_property_tags.h>
#include "tga_row_conversion.h"

namespace {

// Each timed case pushes one 8192 x 8192 picture, or the tall one-pixel-wide one, into a single
// shared memory stream, by way of the module's writer, a bare append, stb or a row converter. The
// picture, its packed copies, the stream and the loaded module are built on first use, kept until
// exit and shared by the cases, which therefore must run one at a time and start each file at the
// stream's beginning. main registers the cases and lets the benchmark library run them; the
// peak-memory path branches off earlier and touches neither the picture nor the shared stream.
constexpr std::uint32_t kSide = 8192;
constexpr std::size_t kPixels = std::size_t{kSide} * kSide;

// Loads on the first call only. A failed load ends the process, so callers get a usable library
// without checking. It is never deleted, so the module outlives the analyzers and writers that
// came from it.
ovra::ModuleLibrary& module() {
    static ovra::ModuleLibrary* library = [] {
        auto* loaded = new ovra::ModuleLibrary;
        if (!loaded->load(TGAWR_MODULE_PATH)) {
            std::fprintf(stderr, "%s\n", loaded->error());
            std::exit(1);
        }
        return loaded;
    }();
    return *library;
}

// The same picture in every layout a case needs, page aligned.
struct Pixels {
    std::vector<std::uint8_t> storage;
    // Points into storage, so a copied Pixels would still point into the original's buffer; pass
    // it by reference.
    std::uint8_t* data;

    explicit Pixels(std::size_t size) : storage(size + 4096) {
        const auto address = reinterpret_cast<std::uintptr_t>(storage.data());
        // At most 4095 bytes are skipped, which the 4096 extra ones cover. An address 16 past a
        // page moves on by 4080; for one already aligned the outer remainder turns 4096 into 0.
        data = storage.data() + (4096 - address % 4096) % 4096;
    }
};

const Pixels& hostPixels() {  // red, green, blue, alpha
    static const Pixels* pixels = [] {
        auto* p = new Pixels(kPixels * 4);
        // Keeps bits 24 to 31 of the product, so the bytes vary but are the same every run: the
        // first pixel is 0, 158, 60, 218.
        for (std::size_t i = 0; i < kPixels * 4; ++i) p->data[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
        return p;
    }();
    return *pixels;
}

const Pixels& packedPixels(int channels) {  // what stb takes: grey, or packed red, green, blue
    static const Pixels* grey = nullptr;
    static const Pixels* rgb = nullptr;
    // A reference to the cache slot, so the assignment below fills it for later calls. There are
    // only two slots, one for 1 channel and one for anything else, so callers must pass 1 or 3.
    const Pixels*& pixels = channels == 1 ? grey : rgb;
    if (pixels == nullptr) {
        auto* p = new Pixels(kPixels * static_cast<std::size_t>(channels));
        const std::uint8_t* host = hostPixels().data;
        for (std::size_t i = 0; i < kPixels; ++i) {
            // Grey is simply the red byte of each pixel; with three channels the alpha is dropped.
            for (int c = 0; c < channels; ++c) p->data[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = host[i * 4 + static_cast<std::size_t>(c)];
        }
        pixels = p;
    }
    return *pixels;
}

BenchStream& stream() {
    // One page more than the 268,435,456 bytes of 32-bit pixels, for what a writer adds around the
    // rows. A write that would pass this limit returns 0.
    constexpr std::size_t capacity = kPixels * 4 + 4096;
    static BenchStream* shared = new BenchStream(new std::uint8_t[BenchStream::storageFor(capacity)], capacity);
    return *shared;
}

// The pointer is to this call's own parameter and is valid only until setProperty returns.
void setInt(OvraFileWriter& writer, PropertyTag tag, std::int32_t value) { writer.setProperty(tag, &value); }

// One whole file through a writer of the module; answers whether every row
// was accepted, so that no case times refusals.
bool writeFile(OvraFileAnalyzer& analyzer, HostStream& out, const std::uint8_t* rows, std::uint32_t width,
               std::uint32_t height, std::int32_t samples, std::size_t hostRowBytes) {
    // The writer is destroyed on return, so its destruction falls within the measured time, but
    // after the answer has been settled.
    std::unique_ptr<OvraFileWriter> writer(analyzer.createWriter(&out));
    bool accepted = writer->open(1) == 1;
    setInt(*writer, OvraTag::ImageWidth, static_cast<std::int32_t>(width));
    setInt(*writer, OvraTag::ImageLength, static_cast<std::int32_t>(height));
    setInt(*writer, OvraTag::SamplesPerPixel, samples);
    setInt(*writer, OvraTag::BitsPerSample, 8);
    for (std::uint32_t y = 0; y < height; ++y) {
        // The call stands left of the && so that every row is still offered after a refusal; the
        // other way round, the rest would be skipped.
        accepted = writer->writeRow(static_cast<std::int32_t>(y), rows + hostRowBytes * y) == 1 && accepted;
    }
    return accepted;
}

// Appends `height` host rows to the stream; answers whether it took them all.
bool appendImage(BenchStream& out, const std::uint8_t* rows, std::uint32_t height, std::size_t rowBytes) {
    // Rewinds the stream, so each iteration overwrites the last file instead of running into the
    // limit.
    out.open(1);
    bool taken = true;
    for (std::uint32_t y = 0; y < height; ++y) {
        const auto length = static_cast<std::int32_t>(rowBytes);
        taken = out.write(rows + rowBytes * y, length) == length && taken;
    }
    return taken;
}

// 24-bit cases also read four bytes a pixel, because the host's rows carry alpha whatever depth is
// written.
std::size_t hostBytesPerPixel(int bits) { return bits == 8 ? 1 : 4; }

// Throughput counts the host's bytes, not those written, so at one depth the writers' rates
// compare directly: a 24-bit image counts as 268,435,456 bytes, though its pixels take 201,326,592
// in the file.
void reportBytes(benchmark::State& state, int bits) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(kPixels * hostBytesPerPixel(bits)));
}

void tgawrImage(benchmark::State& state, int bits) {
    // The analyzer and the source rows are made before the loop, which keeps loading the module
    // and filling the picture out of the timings.
    std::unique_ptr<OvraFileAnalyzer> analyzer(module().newOvraFileAnalyzer());
    const std::uint8_t* rows = bits == 8 ? packedPixels(1).data : hostPixels().data;
    state.SetLabel(bits == 8 ? "rows from the host" : tgawr::rowKernelName(tgawr::fastestRowKernel()));
    for (auto _ : state) {
        if (!writeFile(*analyzer, stream(), rows, kSide, kSide, bits / 8, kSide * hostBytesPerPixel(bits))) {
            state.SkipWithError("the writer refused a row");
            return;
        }
        benchmark::DoNotOptimize(stream().data());
    }
    reportBytes(state, bits);
}

// The floor: the host's own rows appended as they are.
void appendRows(benchmark::State& state, int bits) {
    const std::uint8_t* rows = bits == 8 ? packedPixels(1).data : hostPixels().data;
    const std::size_t rowBytes = kSide * hostBytesPerPixel(bits);
    BenchStream& out = stream();
    for (auto _ : state) {
        if (!appendImage(out, rows, kSide, rowBytes)) {
            state.SkipWithError("the stream refused a row");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    reportBytes(state, bits);
}

// stb's callback returns nothing, so the stream's answer goes no further; the capacity set in
// stream() has to hold the whole file.
void appendToStream(void* context, void* data, int size) {
    static_cast<BenchStream*>(context)->write(data, size);
}

void stbImage(benchmark::State& state, int bits) {
    const int channels = bits / 8;
    const std::uint8_t* pixels = channels == 4 ? hostPixels().data : packedPixels(channels).data;
    stbi_write_tga_with_rle = 0;
    BenchStream& out = stream();
    for (auto _ : state) {
        out.open(1);
        if (stbi_write_tga_to_func(appendToStream, &out, kSide, kSide, channels, pixels) == 0) {
            state.SkipWithError("stb_image_write failed");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    reportBytes(state, bits);
}

// One kernel's conversion plus the append, without the module around it.
void kernelRows(benchmark::State& state, tgawr::RowKernel kernel, int bits) {
    const bool withAlpha = bits == 32;
    // Null when the kernel cannot run here; the case is then reported as skipped.
    const tgawr::RowConverter convert = tgawr::rowConverter(kernel, withAlpha);
    if (convert == nullptr) {
        state.SkipWithError("this processor lacks the kernel");
        return;
    }
    const std::size_t outBytes = kSide * (withAlpha ? 4u : 3u);
    std::vector<std::uint8_t> row(outBytes);
    const std::uint8_t* rows = hostPixels().data;
    BenchStream& out = stream();
    for (auto _ : state) {
        out.open(1);
        for (std::uint32_t y = 0; y < kSide; ++y) {
            convert(rows + std::size_t{kSide} * 4 * y, row.data(), kSide);
            out.write(row.data(), static_cast<std::int32_t>(outBytes));
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(tgawr::rowKernelName(kernel));
    // 32 for both depths, as the converter reads four-byte pixels either way.
    reportBytes(state, 32);
}

// The tallest image the format holds, one pixel wide: the cost of a row
// beyond its bytes, every row accepted.
constexpr std::uint32_t kTallRows = 65535;

void countRows(benchmark::State& state) {
    // Rate and invert together give elapsed time divided by rows, in seconds: 6,553,500 rows in
    // 0.065535 s come to 1e-8, which the console prints as 10n.
    state.counters["ns_per_row"] = benchmark::Counter(
        static_cast<double>(kTallRows) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void tgawrTallImage(benchmark::State& state) {
    std::unique_ptr<OvraFileAnalyzer> analyzer(module().newOvraFileAnalyzer());
    const std::uint8_t* rows = hostPixels().data;
    for (auto _ : state) {
        if (!writeFile(*analyzer, stream(), rows, 1, kTallRows, 4, 4)) {
            state.SkipWithError("the writer refused a row");
            return;
        }
    }
    countRows(state);
}

void appendTallRows(benchmark::State& state) {
    const std::uint8_t* rows = hostPixels().data;
    for (auto _ : state) {
        // Four-byte writes stay below the page size at which the stream would move its file, so no
        // such move enters this floor.
        if (!appendImage(stream(), rows, kTallRows, 4)) {
            state.SkipWithError("the stream refused a row");
            return;
        }
    }
    countRows(state);
}

int peakMemory(std::uint32_t width, std::uint32_t height) {
    std::unique_ptr<OvraFileAnalyzer> analyzer(module().newOvraFileAnalyzer());
    // Without room the stream only counts, so the image itself adds nothing to the peak.
    BenchStream discard(nullptr, 0);
    const std::vector<std::uint8_t> row(std::size_t{width} * 4, 0x5A);
    if (!writeFile(*analyzer, discard, row.data(), width, height, 4, 0)) {  // the one row, again and again
        std::fprintf(stderr, "the writer refused a row\n");
        return 1;
    }
    rusage usage{};
    // The high-water mark of the whole process so far, module loading included; Linux gives it in
    // KiB.
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%u x %u 32-bit, %zu bytes written: peak RSS %ld KiB\n", width, height, discard.bytesWritten(),
                usage.ru_maxrss);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--peak-memory") == 0) {
        return peakMemory(static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)),
                          static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)));
    }
    benchmark::AddCustomContext("row kernel", tgawr::rowKernelName(tgawr::fastestRowKernel()));
    for (int bits : {32, 24, 8}) {
        const std::string depth = std::to_string(bits);
        // No 24-bit append: it would send the same four-byte rows as the 32-bit one.
        if (bits != 24) benchmark::RegisterBenchmark(("append/" + depth).c_str(), appendRows, bits)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("tgawr/" + depth).c_str(), tgawrImage, bits)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("stb/" + depth).c_str(), stbImage, bits)->Unit(benchmark::kMillisecond);
    }
    // All kernels are registered whatever the processor; kernelRows finds out at run time whether
    // one is available.
    for (auto kernel : {tgawr::RowKernel::Portable, tgawr::RowKernel::Ssse3, tgawr::RowKernel::Avx2}) {
        for (int bits : {24, 32}) {
            const std::string name = std::string("kernel/") + tgawr::rowKernelName(kernel) + "/" + std::to_string(bits);
            benchmark::RegisterBenchmark(name.c_str(), kernelRows, kernel, bits)->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RegisterBenchmark("append/32/1x65535", appendTallRows)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("tgawr/32/1x65535", tgawrTallImage)->Unit(benchmark::kMillisecond);
    // Takes the benchmark library's own options out of argv, and must come before the run for them
    // to apply.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
