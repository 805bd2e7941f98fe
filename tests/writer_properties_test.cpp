// What the writer accepts, stores and reports by property tag, seen through
// its answers and through the file it then writes.
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "loaded_module.h"
#include "recording_stream.h"
#include "tga_expectations.h"
#include "writer_session.h"

namespace {

// Each test works on a fresh session: it sets properties by tag, checks the 1 or 0 that comes
// back, and in the tests that need a file opens the stream, writes rows and reads the bytes that
// finish() returns. The answer and the stored state are checked apart, because a refused value may
// still be kept and shape later calls. Order matters throughout: a stamp request, a depth or a
// colour table acts on what was set before it, and a later call can override it.
constexpr std::uintptr_t kSlotMarker = 0x5A5A5A5Au;

using Session = WriterSession;

TEST(WriterProperties, AnswersEachTagAndValue) {
    struct Case {
        PropertyTag tag;
        std::int32_t value;
        std::int32_t answer;
    };
    const Case cases[] = {
        {OvraTag::BitsPerSample, 8, 1},   {OvraTag::BitsPerSample, 16, 1},
        {OvraTag::BitsPerSample, 32, 1},  {OvraTag::BitsPerSample, 7, 0},
        {OvraTag::BitsPerSample, 0, 0},   {OvraTag::BitsPerSample, -1, 0},
        {OvraTag::SamplesPerPixel, 1, 1}, {OvraTag::SamplesPerPixel, 3, 1},
        {OvraTag::SamplesPerPixel, 4, 1}, {OvraTag::SamplesPerPixel, 0, 0},
        {OvraTag::SamplesPerPixel, 2, 0}, {OvraTag::SamplesPerPixel, 5, 0},
        {OvraTag::ImageWidth, 300, 1},    {OvraTag::ImageWidth, -1, 1},
        {OvraTag::ImageLength, 65536, 1}, {OvraTag::Compression, 0, 1},
        {OvraTag::Compression, 1, 0},     {OvraTag::Orientation, 0, 1},
        {OvraTag::Orientation, 1, 0},     {OvraTag::PhotometricInterpretation, 7, 1},
        {OvraTag::ExtraSamples, 0, 1},    {OvraTag::ExtraSamples, 2, 1},
        {OvraTag::ExtraSamples, 3, 0},    {OvraTag::ExtraSamples, -1, 0},
        {OvraTag::PrivateTag16891, 0, 1}, {OvraTag::PrivateTag16892, 9, 1},
        {OvraTag::NewSubfileType, 1, 0},  {OvraTag::NewSubfileType, 0, 0},
        {OvraTag::NewSubfileType, 2, 0},
        {0, 0, 0}, {253, 1, 0}, {255, 1, 0}, {260, 1, 0}, {261, 1, 0}, {263, 1, 0},
        {275, 0, 0}, {OvraTag::CompressionList, 0, 0}, {~PropertyTag{0}, 0, 0},
    };
    for (const Case& c : cases) {
        // A new session per case keeps one value from changing the next answer. The state counts:
        // width 300 answers 1 here but 0 once a stamp is requested, and NewSubfileType 1 answers 0
        // here because no image row has been written.
        Session s;
        EXPECT_EQ(setInt(*s, c.tag, c.value), c.answer) << c.tag << " = " << c.value;
    }
}

TEST(WriterProperties, ReportsCompressionAndExtraSamples) {
    Session s;
    // The slot is wide enough for an integer or a pointer, and its marker shows that a getProperty
    // answering 0 writes nothing through the address it was given.
    std::uintptr_t slot = kSlotMarker;
    EXPECT_EQ(s->getProperty(OvraTag::ExtraSamples, &slot), 0);
    EXPECT_EQ(slot, kSlotMarker);
    for (PropertyTag tag : {PropertyTag{0}, OvraTag::ImageWidth, OvraTag::Gamma, PropertyTag{16650}}) {
        EXPECT_EQ(s->getProperty(tag, &slot), 0) << tag;
        EXPECT_EQ(slot, kSlotMarker) << tag;
    }

    const char* name = nullptr;
    ASSERT_EQ(s->getProperty(OvraTag::Compression, &name), 1);
    const char* const* list = nullptr;
    ASSERT_EQ(s->getProperty(OvraTag::CompressionList, &list), 1);
    EXPECT_STREQ(name, "UNCOMPRESSED");
    // This compares pointers, not text: the name reported alone is the very entry in the list,
    // which ends with a null after that one entry.
    EXPECT_EQ(list[0], name);
    EXPECT_EQ(list[1], nullptr);

    // The analyzer hands out the same list.
    const char* const* analyzerList = nullptr;
    newAnalyzer()->queryCapability(OvraTag::Compression, &analyzerList);
    EXPECT_EQ(analyzerList, list);

    EXPECT_EQ(setInt(*s, OvraTag::ExtraSamples, 2), 1);
    // Unlike widths and depths, a refused ExtraSamples value is dropped, so the 2 set before is
    // what is read back. Until that first set the tag answers 0.
    EXPECT_EQ(setInt(*s, OvraTag::ExtraSamples, 3), 0);
    std::int32_t extra = -1;
    EXPECT_EQ(s->getProperty(OvraTag::ExtraSamples, &extra), 1);
    EXPECT_EQ(extra, 2);
}

TEST(WriterProperties, StoresRefusedSizesAndDepths) {
    // Samples 2 and bits 4 are refused one by one, yet together they describe
    // 8-bit rows, and the header says so.
    Session s;
    s->open(1);
    EXPECT_EQ(setInt(*s, OvraTag::SamplesPerPixel, 2), 0);
    EXPECT_EQ(setInt(*s, OvraTag::BitsPerSample, 4), 0);
    setInt(*s, OvraTag::ImageWidth, 3);
    setInt(*s, OvraTag::ImageLength, 1);
    // 2 samples of 4 bits make 8 bits a pixel, so a row of width 3 takes 3 bytes.
    ASSERT_EQ(s->writeRow(0, hostRow(3).data()), 1);
    ASSERT_EQ(setInt(*s, OvraTag::NewSubfileType, 1), 1);

    // While a stamp is requested, sides above 255 are refused but kept: the
    // stamp cannot start until a side that fits replaces them.
    EXPECT_EQ(setInt(*s, OvraTag::ImageWidth, 255), 1);
    EXPECT_EQ(setInt(*s, OvraTag::ImageWidth, 300), 0);
    EXPECT_EQ(setInt(*s, OvraTag::ImageWidth, -1), 0);
    EXPECT_EQ(setInt(*s, OvraTag::ImageLength, 256), 0);
    EXPECT_EQ(setInt(*s, OvraTag::ImageLength, 1), 1);
    // The width stored last is the refused -1, so the row answers 0 although the length is valid
    // again.
    EXPECT_EQ(s->writeRow(0, hostRow(4096).data()), 0);
    EXPECT_EQ(setInt(*s, OvraTag::ImageWidth, 2), 1);
    EXPECT_EQ(s->writeRow(0, hostRow(2).data()), 1);
    // The stamp follows the 18-byte header and the 3-byte image row, so its width byte lands at
    // offset 21.
    const std::uint32_t stampOffset = 18 + 3;

    // A second request after the stamp began sets it back to requested: the
    // extension area then names no stamp.
    EXPECT_EQ(setInt(*s, OvraTag::NewSubfileType, 1), 1);
    EXPECT_EQ(setInt(*s, OvraTag::ImageWidth, 256), 0);

    const Bytes file = s.finish();
    EXPECT_EQ(file[16], 8);
    // Width 2, height 1, then the two row bytes 0 and 1: the stamp's bytes stay in the file even
    // though the extension area no longer points to them.
    EXPECT_EQ(Bytes(file.begin() + stampOffset, file.begin() + stampOffset + 4), (Bytes{2, 1, 0, 1}));
    EXPECT_EQ(extensionOf(file).stampOffset, 0u);
}

TEST(WriterProperties, RequestTheExtensionAreaOnlyWhenTheyCarrySomething) {
    struct Case {
        const char* name;
        PropertyTag tag;
        float floatValue;  // Gamma only
        std::int32_t intValue;
        bool extension;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"gamma 2.2", OvraTag::Gamma, 2.2f, 0, true},
        {"gamma 0", OvraTag::Gamma, 0.0f, 0, false},
        {"gamma -1.5", OvraTag::Gamma, -1.5f, 0, false},
        {"gamma NaN", OvraTag::Gamma, nan, 0, false},
        {"16891 = 0", OvraTag::PrivateTag16891, 0, 0, false},
        {"16891 = 5", OvraTag::PrivateTag16891, 0, 5, true},
        {"16892 = 0", OvraTag::PrivateTag16892, 0, 0, false},
        {"16892 = 5", OvraTag::PrivateTag16892, 0, 5, true},
        {"four samples, then three", OvraTag::SamplesPerPixel, 0, 4, true},
        {"extra samples", OvraTag::ExtraSamples, 0, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        s->open(1);
        describeImage(*s, 1, 1, 3);
        const std::int32_t answer = c.tag == OvraTag::Gamma ? setFloat(*s, c.tag, c.floatValue)
                                                            : setInt(*s, c.tag, c.intValue);
        // Values that carry nothing, such as gamma 0 or NaN, are still accepted; only the file's
        // size tells them apart.
        EXPECT_EQ(answer, 1);
        // Going back to three samples gives every case the same 3-byte row, and shows that having
        // asked for four once is enough to keep the extension area.
        setInt(*s, OvraTag::SamplesPerPixel, 3);
        s->writeRow(0, hostRow(4).data());
        const Bytes file = s.finish();
        // With the extension area this is 18 + 3 + 495 + 26 = 542 bytes, without it 47.
        EXPECT_EQ(file.size(), 18u + 3u + (c.extension ? 495u : 0u) + 26u);
        if (c.extension) {
            // The footer is the last 26 bytes and opens with the extension area's offset, here 18
            // + 3 = 21.
            EXPECT_EQ(readLe(file, file.size() - 26, 4), 21u);
        }
        if (c.tag == OvraTag::Gamma && c.extension) {
            EXPECT_EQ(extensionOf(file).gammaNumerator, 220);
        }
    }
}

TEST(WriterColourMap, CopiesTwoToTheBitsEntriesIntoAZeroedTable) {
    std::vector<std::uint8_t> colours(768);
    // The values run from 255 down to 5 and never reach 0, so a copied byte cannot pass for an
    // untouched zero in the table.
    for (std::size_t i = 0; i < colours.size(); ++i) colours[i] = static_cast<std::uint8_t>(255 - i % 251);

    Session s;
    s->open(1);
    setInt(*s, OvraTag::PhotometricInterpretation, 3);
    // The refused depth is stored all the same and sizes the copy: 2 to the 4th is 16 entries of 3
    // bytes, 48 in all.
    EXPECT_EQ(setInt(*s, OvraTag::BitsPerSample, 4), 0);
    ASSERT_EQ(setPointer(*s, OvraTag::ColorMap, colours.data()), 1);
    // The depth becomes 8 only after the colours were handed over. The table in the file still
    // holds just 48 copied bytes, so the copy is made when ColorMap is set, not when the header is
    // written.
    describeImage(*s, 1, 1, 1, 8);
    s->writeRow(0, hostRow(1).data());
    const Bytes file = s.finish();
    ASSERT_EQ(file[1], 1);
    const Bytes table(file.begin() + 18, file.begin() + 18 + 768);
    EXPECT_EQ(Bytes(table.begin(), table.begin() + 48), Bytes(colours.begin(), colours.begin() + 48));
    EXPECT_EQ(Bytes(table.begin() + 48, table.end()), Bytes(720, 0));
}

TEST(WriterColourMap, ALaterCopyOverwritesTheTable) {
    const Bytes first(768, 0x11);
    Bytes second(768, 0x22);
    // A different last byte exposes a second copy that stops short of the full 256 entries, 768
    // bytes.
    second[767] = 0x33;
    Session s;
    s->open(1);
    setInt(*s, OvraTag::PhotometricInterpretation, 3);
    setInt(*s, OvraTag::BitsPerSample, 8);
    ASSERT_EQ(setPointer(*s, OvraTag::ColorMap, first.data()), 1);
    ASSERT_EQ(setPointer(*s, OvraTag::ColorMap, second.data()), 1);
    describeImage(*s, 1, 1, 1);
    s->writeRow(0, hostRow(1).data());
    const Bytes file = s.finish();
    EXPECT_EQ(Bytes(file.begin() + 18, file.begin() + 18 + 768), second);
}

TEST(WriterColourMap, IsIgnoredOrRefusedWhereNoTableCanBeMade) {
    struct Case {
        const char* name;
        std::int32_t photometric, bits;
        bool nullColours;
        std::int32_t answer;
    };
    const Case cases[] = {
        {"not a palette image", 2, 8, true, 1},
        {"never described", 0, 0, true, 1},
        {"more than 8 bits", 3, 9, false, 0},
        {"negative bits", 3, -1, false, 0},
        {"no colours", 3, 8, true, 0},
    };
    // Room for 512 entries of 3 bytes, so the 9-bit case is refused for its depth and not for want
    // of colours.
    const Bytes colours(3 << 9, 0x44);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        s->open(1);
        setInt(*s, OvraTag::PhotometricInterpretation, c.photometric);
        setInt(*s, OvraTag::BitsPerSample, c.bits);
        // Outside a palette image even a null pointer answers 1, since the colours are ignored; in
        // a palette image null or an unusable depth answers 0.
        EXPECT_EQ(setPointer(*s, OvraTag::ColorMap, c.nullColours ? nullptr : colours.data()), c.answer);
        // This comes after the ColorMap call because it replaces the odd depths, which would
        // otherwise stand in the way of the row.
        describeImage(*s, 1, 1, 1);
        ASSERT_EQ(s->writeRow(0, hostRow(1).data()), 1);
        const Bytes file = s.finish();
        EXPECT_EQ(file[1], 0);  // no colour map
        // Header, one pixel and footer make 45 bytes, which leaves no room for a table even where
        // the photometric value is still 3.
        EXPECT_EQ(file.size(), 18u + 1u + 26u);
    }
}

}  // namespace
