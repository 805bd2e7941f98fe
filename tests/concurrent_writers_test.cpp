// Many writers at once, on many threads, from one analyzer and from several:
// the module keeps no shared mutable state, so every file must be what the
// same writer makes alone. Run under ThreadSanitizer in the test script.
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "loaded_module.h"
#include "recording_stream.h"
#include "tga_expectations.h"

namespace {

// One file of a kind picked by `n`: grey, palette, 24 or 32 bits, with or
// without a stamp and gamma.
Bytes writeFile(OvraFileAnalyzer& analyzer, int n) {
    RecordingStream stream;
    {
        std::unique_ptr<OvraFileWriter> writer(analyzer.createWriter(&stream));
        const std::int32_t samples[] = {1, 1, 3, 4};
        const std::int32_t kind = n % 4;
        const std::int32_t width = 17 + n % 23;
        const std::int32_t height = 3 + n % 5;
        writer->open(1);
        describeImage(*writer, width, height, samples[kind]);
        const Bytes table = hostRow(768, static_cast<std::uint8_t>(n));
        if (kind == 1) {
            setInt(*writer, OvraTag::PhotometricInterpretation, 3);
            setPointer(*writer, OvraTag::ColorMap, table.data());
        }
        if (n % 3 == 0) setFloat(*writer, OvraTag::Gamma, 1.0f + static_cast<float>(n % 7));
        const std::size_t hostBytes = static_cast<std::size_t>(width) * (samples[kind] == 1 ? 1 : 4);
        for (std::int32_t y = 0; y < height; ++y) {
            writer->writeRow(y, hostRow(hostBytes, static_cast<std::uint8_t>(n + y)).data());
        }
        if (n % 2 == 0) {
            setInt(*writer, OvraTag::NewSubfileType, 1);
            describeImage(*writer, 5, 2, samples[kind]);
            const std::size_t stampBytes = std::size_t{5} * (samples[kind] == 1 ? 1 : 4);
            for (std::int32_t y = 0; y < 2; ++y) writer->writeRow(y, hostRow(stampBytes, 9).data());
        }
    }
    return stream.bytes;
}

TEST(ConcurrentWriters, MakeTheFilesEachMakesAlone) {
    constexpr int kThreads = 16;
    constexpr int kFilesEach = 40;
    auto shared = newAnalyzer();
    std::vector<Bytes> expected(kThreads * kFilesEach);
    for (int n = 0; n < kThreads * kFilesEach; ++n) expected[static_cast<std::size_t>(n)] = writeFile(*shared, n);

    std::vector<std::vector<Bytes>> written(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Half the threads share one analyzer; the others make their own.
            auto own = t % 2 == 0 ? nullptr : newAnalyzer();
            OvraFileAnalyzer& analyzer = own ? *own : *shared;
            for (int i = 0; i < kFilesEach; ++i) written[static_cast<std::size_t>(t)].push_back(writeFile(analyzer, t * kFilesEach + i));
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kFilesEach; ++i) {
            EXPECT_EQ(written[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)],
                      expected[static_cast<std::size_t>(t * kFilesEach + i)])
                << "file " << t * kFilesEach + i;
        }
    }
}

}  // namespace
