// The module's exports and its Targa analyzer, driven through the loaded module.
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "loaded_module.h"
#include "recording_stream.h"

namespace {

// Preset in a slot before a query, so that a slot the module left alone can be told from one it
// wrote.
constexpr std::uintptr_t kSlotMarker = 0xA5A5A5A5u;

TEST(ModuleIdentify, AnswersTheTwoIdentityStringsAndNullOtherwise) {
    auto identify = loadedModule().moduleIdentify;
    const char* service = identify(0);
    const char* kind = identify(1);
    ASSERT_NE(service, nullptr);
    ASSERT_NE(kind, nullptr);
    EXPECT_STREQ(service, "OVRA Image File Service");
    EXPECT_STREQ(kind, "OVRA Image File Writer");
    // Compares addresses, not text: repeated calls must hand out the same string.
    EXPECT_EQ(identify(0), service);
    EXPECT_EQ(identify(1), kind);
    // The values just outside the valid 0 and 1, then both ends of the 32-bit range, to catch an
    // index used without a bounds check.
    for (std::int32_t index : {2, 3, -1, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(identify(index), nullptr) << index;
    }
}

TEST(NewOvraFileAnalyzer, MakesDistinctAnalyzersThatOutliveEachOther) {
    auto first = newAnalyzer();
    auto second = newAnalyzer();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first.get(), second.get());
    // Two analyzers share one name string, so the pointer does not belong to either object.
    // Destroying the first must leave the second's name readable.
    EXPECT_EQ(first->formatName(), second->formatName());
    first.reset();
    EXPECT_STREQ(second->formatName(), "TGA");
    EXPECT_EQ(second->matchFormat(0, "TGA"), 2);
}

TEST(TgaFileAnalyzer, DescribesTheFormat) {
    auto analyzer = newAnalyzer();
    EXPECT_STREQ(analyzer->formatName(), "TGA");
    EXPECT_EQ(analyzer->formatName(), analyzer->formatName());
    EXPECT_STREQ(analyzer->description(), "TrueVision Targa Writer");
    const char* notice = analyzer->copyright();
    ASSERT_NE(notice, nullptr);
    // rfind limited to position 0 only matches at the start, so this tests for a prefix.
    EXPECT_EQ(std::string(notice).rfind("Copyright", 0), 0u);
    EXPECT_EQ(std::strchr(notice, '\n'), nullptr);

    const char* const* extensions = analyzer->extensions();
    ASSERT_NE(extensions, nullptr);
    EXPECT_STREQ(extensions[0], "tga");
    // The list ends with a null pointer, which is how a host finds its length.
    EXPECT_EQ(extensions[1], nullptr);
    EXPECT_EQ(analyzer->createReader(0), nullptr);
    EXPECT_EQ(analyzer->createReader(12345), nullptr);
}

TEST(TgaFileAnalyzer, MatchesOnlyTheExactFormatName) {
    auto analyzer = newAnalyzer();
    EXPECT_EQ(analyzer->matchFormat(0, "TGA"), 2);
    EXPECT_EQ(analyzer->matchFormat(~std::uintptr_t{0}, "TGA"), 2);
    EXPECT_EQ(analyzer->matchFormat(7, analyzer->formatName()), 2);
    // Covers case variants, shorter prefixes, the empty string, and added characters before or
    // after. Comparing only the first three characters would wrongly accept "TGAX".
    for (const char* name : {"tga", "Tga", "tGA", "TGa", "TG", "T", "", "TGA ", "TGAX", " TGA", "TGA\t"}) {
        EXPECT_EQ(analyzer->matchFormat(0, name), 0) << '"' << name << '"';
    }
    EXPECT_EQ(analyzer->matchFormat(0, nullptr), 0);
    EXPECT_EQ(analyzer->matchFormat(99, nullptr), 0);
}

TEST(TgaFileAnalyzer, AnswersItsFourCapabilities) {
    auto analyzer = newAnalyzer();

    // A pointer-wide integer serves as the slot because this capability stores a pointer; it is
    // turned back into a string list below.
    std::uintptr_t slot = kSlotMarker;
    ASSERT_EQ(analyzer->queryCapability(OvraTag::Compression, &slot), 1);
    const auto* names = reinterpret_cast<const char* const*>(slot);
    EXPECT_STREQ(names[0], "UNCOMPRESSED");
    EXPECT_EQ(names[1], nullptr);

    struct IntegerCase {
        PropertyTag tag;
        std::int32_t stored;
    };
    for (const IntegerCase& c : {IntegerCase{OvraTag::PrivateTag16650, 2},
                                 IntegerCase{OvraTag::PrivateTag16894, 255}}) {
        // Differs from both expected answers, so a query that returned 1 without storing anything
        // would fail.
        std::int32_t value = -7;
        EXPECT_EQ(analyzer->queryCapability(c.tag, &value), 1) << c.tag;
        EXPECT_EQ(value, c.stored) << c.tag;
    }

    // This tag is answered with 1 but nothing is stored, which is why a null slot is accepted here
    // while the storing tags refuse one.
    slot = kSlotMarker;
    EXPECT_EQ(analyzer->queryCapability(OvraTag::PrivateTag16893, &slot), 1);
    EXPECT_EQ(slot, kSlotMarker);
    EXPECT_EQ(analyzer->queryCapability(OvraTag::PrivateTag16893, nullptr), 1);
}

TEST(TgaFileAnalyzer, RefusesOtherCapabilitiesAndNullSlotsWithoutTouchingAnything) {
    auto analyzer = newAnalyzer();
    // Includes 16651 and 16895, each one above a supported tag, and 259 + 0x10000 = 65795, whose
    // low 16 bits are 259, so a comparison cut to 16 bits would show.
    for (PropertyTag tag : {PropertyTag{0}, OvraTag::CompressionList, OvraTag::ImageWidth,
                            OvraTag::BitsPerSample, OvraTag::Gamma, PropertyTag{16651},
                            PropertyTag{16895}, PropertyTag{259 + 0x10000}, ~PropertyTag{0}}) {
        std::uintptr_t slot = kSlotMarker;
        EXPECT_EQ(analyzer->queryCapability(tag, &slot), 0) << tag;
        EXPECT_EQ(slot, kSlotMarker) << tag;
    }
    // For these tags a null slot must give 0 rather than a write through null.
    for (PropertyTag tag : {OvraTag::Compression, OvraTag::PrivateTag16650, OvraTag::PrivateTag16894}) {
        EXPECT_EQ(analyzer->queryCapability(tag, nullptr), 0) << tag;
    }
}

TEST(TgaFileAnalyzer, CreatesIndependentWritersAndNoneWithoutAStream) {
    auto analyzer = newAnalyzer();
    RecordingStream stream;
    std::unique_ptr<OvraFileWriter> first(analyzer->createWriter(&stream));
    std::unique_ptr<OvraFileWriter> second(analyzer->createWriter(&stream));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(analyzer->createWriter(nullptr), nullptr);
    // Creating a writer must not touch the stream; the first call comes from the writer's own
    // open.
    EXPECT_TRUE(stream.calls.empty());
}

// The writer must not keep using the analyzer that made it, since a host may destroy that one
// first.
TEST(TgaFileWriter, CompletesItsFileAfterTheAnalyzerIsGone) {
    RecordingStream stream;
    auto analyzer = newAnalyzer();
    std::unique_ptr<OvraFileWriter> writer(analyzer->createWriter(&stream));
    analyzer.reset();
    ASSERT_EQ(writer->open(1), 1);
    describeImage(*writer, 1, 1, 1);
    const std::uint8_t grey = 9;
    ASSERT_EQ(writer->writeRow(0, &grey), 1);
    // Destroying the writer is what completes the file and closes the stream, so the bytes are
    // only counted afterwards: 18 of header, 1 of pixel and 26 of footer, 45 in all.
    writer.reset();
    ASSERT_EQ(stream.bytes.size(), 18u + 1u + 26u);
    EXPECT_EQ(stream.calls.back(), "close");
}

}  // namespace
