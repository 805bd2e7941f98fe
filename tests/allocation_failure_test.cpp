// Each allocation the module makes, failed in turn. This program links the
// module's core and replaces the allocation operators: the nothrow ones, the
// only ones the module uses, count and can fail on request, and every
// release is tracked to see that the module's allocations all come back.
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include <ovra/ovra_module_exports.h>
#include <ovra/ovra_property_tags.h>
#include "recording_stream.h"

namespace {

int allocationsSeen = 0;
int failingAllocation = -1;
constexpr int kMaxLive = 16;
void* live[kMaxLive] = {};

void* allocate(std::size_t size) {
    if (allocationsSeen++ == failingAllocation) return nullptr;
    void* block = std::malloc(size == 0 ? 1 : size);
    for (void*& slot : live) {
        if (slot == nullptr) {
            slot = block;
            break;
        }
    }
    return block;
}

void release(void* block) {
    for (void*& slot : live) {
        if (slot == block && block != nullptr) slot = nullptr;
    }
    std::free(block);
}

int liveAllocations() {
    int count = 0;
    for (void* slot : live) count += slot != nullptr;
    return count;
}

}  // namespace

// The test's own allocations, through the throwing forms, are neither
// counted nor failed.
void* operator new(std::size_t size) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }

namespace {

using Bytes = std::vector<std::uint8_t>;

std::int32_t set(OvraFileWriter& writer, PropertyTag tag, std::int32_t value) {
    return writer.setProperty(tag, &value);
}

// What one host session produced: the answers that failed and the file.
struct Outcome {
    bool analyzer = false;
    bool writer = false;
    std::int32_t colorMap = -1;
    int refusedRows = 0;
    int refusedRowsTouchingTheStream = 0;
    Bytes file;
};

// A host that retries each refused row once, and checks that a refused row
// made no stream call.
void writeRow(OvraFileWriter& writer, RecordingStream& stream, std::int32_t index, const Bytes& row,
              Outcome& outcome) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::size_t before = stream.calls.size();
        if (writer.writeRow(index, row.data()) == 1) return;
        ++outcome.refusedRows;
        if (stream.calls.size() != before) ++outcome.refusedRowsTouchingTheStream;
    }
}

// A colour-mapped image, or a 24-bit image with a stamp wider than itself.
Outcome runSession(bool palette, int failAt) {
    allocationsSeen = 0;
    failingAllocation = failAt;
    Outcome outcome;
    RecordingStream stream;
    std::unique_ptr<OvraFileAnalyzer> analyzer(newOvraFileAnalyzer());
    outcome.analyzer = analyzer != nullptr;
    if (!analyzer) return outcome;
    std::unique_ptr<OvraFileWriter> writer(analyzer->createWriter(&stream));
    outcome.writer = writer != nullptr;
    if (!writer) return outcome;
    writer->open(1);
    set(*writer, OvraTag::ImageWidth, 2);
    set(*writer, OvraTag::ImageLength, 2);
    set(*writer, OvraTag::BitsPerSample, 8);
    if (palette) {
        set(*writer, OvraTag::SamplesPerPixel, 1);
        set(*writer, OvraTag::PhotometricInterpretation, 3);
        const Bytes table(768, 0x3C);
        const void* colours = table.data();
        outcome.colorMap = writer->setProperty(OvraTag::ColorMap, &colours);
        writeRow(*writer, stream, 0, {1, 2}, outcome);
        writeRow(*writer, stream, 1, {3, 4}, outcome);
    } else {
        set(*writer, OvraTag::SamplesPerPixel, 3);
        const Bytes row(16, 0x42);
        writeRow(*writer, stream, 0, row, outcome);
        writeRow(*writer, stream, 1, row, outcome);
        set(*writer, OvraTag::NewSubfileType, 1);
        set(*writer, OvraTag::ImageWidth, 4);
        set(*writer, OvraTag::ImageLength, 1);
        writeRow(*writer, stream, 0, row, outcome);
    }
    writer.reset();
    analyzer.reset();
    outcome.file = stream.bytes;
    failingAllocation = -1;
    return outcome;
}

TEST(AllocationFailure, EachAllocationGivesItsDocumentedAnswer) {
    for (bool palette : {true, false}) {
        SCOPED_TRACE(palette ? "colour-mapped" : "true colour with a wider stamp");
        const Outcome clean = runSession(palette, -1);
        const int allocations = allocationsSeen;
        ASSERT_EQ(allocations, palette ? 3 : 4);  // analyzer, writer, table or buffer, wider buffer
        ASSERT_EQ(clean.refusedRows, 0);
        ASSERT_EQ(liveAllocations(), 0);

        for (int failAt = 0; failAt < allocations; ++failAt) {
            SCOPED_TRACE(failAt);
            const Outcome failed = runSession(palette, failAt);
            EXPECT_EQ(liveAllocations(), 0);
            EXPECT_EQ(failed.analyzer, failAt != 0);
            EXPECT_EQ(failed.writer, failAt > 1);
            if (failAt < 2) {
                EXPECT_TRUE(failed.file.empty());
            } else if (palette) {
                // Without a table the image is written as grey, which the header says.
                EXPECT_EQ(failed.colorMap, 0);
                ASSERT_EQ(failed.file.size(), 18u + 4u + 26u);
                EXPECT_EQ(failed.file[1], 0);
                EXPECT_EQ(failed.file[2], 3);
            } else {
                // The refused row made no stream call, and its retry completed the file.
                EXPECT_EQ(failed.refusedRows, 1);
                EXPECT_EQ(failed.refusedRowsTouchingTheStream, 0);
                EXPECT_EQ(failed.file, clean.file);
            }
        }
    }
}

}  // namespace
