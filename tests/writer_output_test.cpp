// The files a writer produces and the stream calls it makes, compared with
// what the Targa format prescribes for the same description.
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loaded_module.h"
#include "guarded_row.h"
#include "recording_stream.h"
#include "tga_expectations.h"
#include "writer_session.h"

namespace {

using Calls = std::vector<std::string>;

using Session = WriterSession;

// Builds 768 bytes, 256 entries of three, as a colour map. Byte i is i * 7 + 1 cut to eight bits,
// so byte 36 is 253 and byte 37 wraps round to 4. Neighbouring bytes differ, and the pattern
// repeats after 256 bytes, which is no multiple of three, so a shifted table or swapped channels
// would show in a comparison.
Bytes testPalette() {
    Bytes table(768);
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return table;
}

// Turns the described image into a colour-mapped one. It returns void because ASSERT_EQ leaves the
// function with a plain return; a failure here ends this helper but not the test that called it.
void makePaletteImage(OvraFileWriter& writer, const Bytes& table) {
    setInt(writer, OvraTag::PhotometricInterpretation, 3);
    ASSERT_EQ(setPointer(writer, OvraTag::ColorMap, table.data()), 1);
}

// Copies count bytes from offset. The range must lie inside the vector, as nothing here checks it,
// so a caller that can meet a shorter file has to compare the size first.
Bytes slice(const Bytes& bytes, std::size_t offset, std::size_t count) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                 bytes.begin() + static_cast<std::ptrdiff_t>(offset + count));
}

// Spells the headers out as bytes instead of calling expectedHeader, so that a mistake in that
// helper could not hide one in the writer.
TEST(WriterHeader, MatchesTheFormatForEachKindOfImage) {
    struct Case {
        const char* name;
        std::int32_t samples;
        bool palette;
        Bytes header;
    };
    // The sides are stored low byte first: 640 is 0x0280 and gives 80 02, 480 is 0x01E0 and gives
    // E0 01. In the palette case 00 01 is the map length of 256 and 0x18 its 24 bits an entry.
    const Case cases[] = {
        {"grey", 1, false,
         {0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x02, 0xE0, 0x01, 0x08, 0x20}},
        {"rgb", 3, false,
         {0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x02, 0xE0, 0x01, 0x18, 0x20}},
        {"rgba", 4, false,
         {0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x02, 0xE0, 0x01, 0x20, 0x28}},
        {"palette", 1, true,
         {0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x01, 0x18, 0x00, 0x00, 0x00, 0x00, 0x80, 0x02, 0xE0, 0x01, 0x08, 0x20}},
    };
    const Bytes table = testPalette();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        ASSERT_EQ(s->open(1), 1);
        ASSERT_EQ(describeImage(*s, 640, 480, c.samples), 4);
        if (c.palette) makePaletteImage(*s, table);
        // One row of the 480 is enough, because the header and the colour map go out ahead of the
        // first row. The host gives four bytes a pixel for three samples too, so the rgb row has
        // 2560 bytes and the grey one 640.
        ASSERT_EQ(s.row(hostRow(640 * (c.samples == 1 ? 1 : 4))), 1);
        const Bytes file = s.finish();
        EXPECT_EQ(slice(file, 0, 18), c.header);
        // The map follows the header directly, in the byte order the host gave it, unlike
        // true-colour pixels, whose red and blue change places.
        if (c.palette) {
            EXPECT_EQ(slice(file, 18, 768), table);
        }
    }
}

// Runs one writer through a main image, a stamp and its destruction, then compares both the whole
// file and the exact sequence of stream calls.
TEST(WriterOutput, WritesACompleteFileWithColourMapStampAndExtension) {
    const Bytes table = testPalette();
    const Bytes rows[] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    const Bytes stampRows[] = {{9, 10}, {11, 12}};
    Session s;
    ASSERT_EQ(s->open(1), 1);
    describeImage(*s, 4, 2, 1);
    makePaletteImage(*s, table);
    ASSERT_EQ(setFloat(*s, OvraTag::Gamma, 2.2f), 1);
    ASSERT_EQ(s.row(rows[0], 0), 1);
    ASSERT_EQ(s.row(rows[1], 1), 1);
    // From here on the descriptions and rows belong to the stamp, and row index 0 is what begins
    // it.
    ASSERT_EQ(setInt(*s, OvraTag::NewSubfileType, 1), 1);
    describeImage(*s, 2, 2, 1);
    ASSERT_EQ(s.row(stampRows[0], 0), 1);
    ASSERT_EQ(s.row(stampRows[1], 1), 1);
    const Bytes file = s.finish();

    // The stamp starts behind header, map and two rows of four bytes: 18 + 768 + 8 = 794. Its two
    // size bytes and two rows of two bytes put the extension area at 800.
    const std::uint32_t stampOffset = 18 + 768 + 8;
    const std::uint32_t extensionOffset = stampOffset + 2 + 4;
    const Bytes expected = concat({
        expectedHeader({1, true, 4, 2, 8}), table, rows[0], rows[1],
        Bytes{2, 2}, stampRows[0], stampRows[1],
        expectedExtension({220, 100, stampOffset, 0}), expectedFooter(extensionOffset)});
    EXPECT_EQ(file, expected);
    // The seek to the end before the stamp is followed by its width and height as two writes of
    // one byte. On destruction the writer seeks to the end, then to that same position counted
    // from the start, writes the 495 bytes, and seeks to the end again for the footer. The log
    // survives because the session owns the stream apart from the writer.
    EXPECT_EQ(s.stream.calls,
              (Calls{"open 1", "write 18", "write 768", "write 4", "write 4", "seek 0 2", "write 1",
                     "write 1", "write 2", "write 2", "seek 0 2",
                     "seek " + std::to_string(extensionOffset) + " 0", "write 495", "seek 0 2",
                     "write 26", "close"}));
}

// Compares whole call lists, so an additional, missing or reordered call fails just as a wrong
// count does. An empty list means that the stream was never touched.
TEST(WriterOutput, MakesExactlyTheStreamCallsOfEachLife) {
    struct Case {
        const char* name;
        std::function<void(Session&)> drive;
        Calls calls;
    };
    const Case cases[] = {
        {"never opened", [](Session&) {}, {}},
        {"opened with mode 0", [](Session& s) { EXPECT_EQ(s->open(0), 0); }, {}},
        {"opened with mode 2", [](Session& s) { EXPECT_EQ(s->open(2), 0); }, {}},
        {"stream refuses to open",
         [](Session& s) {
             // The stream logs the open before it answers, so the refused call still appears. No
             // close follows, since the stream was never opened.
             s.stream.openAnswer = 0;
             EXPECT_EQ(s->open(1), 0);
         },
         {"open 1"}},
        {"opened, no rows", [](Session& s) { EXPECT_EQ(s->open(1), 1); }, {"open 1", "close"}},
        {"24-bit, two rows",
         [](Session& s) {
             // A host row of 20 bytes is five pixels of four bytes; the file gets 15, three a
             // pixel. With no gamma, stamp or fourth sample there is no extension area, and the
             // footer comes straight after the rows.
             s->open(1);
             describeImage(*s, 5, 2, 3);
             EXPECT_EQ(s.row(hostRow(20)), 1);
             EXPECT_EQ(s.row(hostRow(20)), 1);
         },
         {"open 1", "write 18", "write 15", "write 15", "seek 0 2", "write 26", "close"}},
        {"rows before open, no footer",
         [](Session& s) {
             // Rows are accepted without an open, and the header is still written first. At the
             // end neither footer nor close follows, although the image has its full height.
             describeImage(*s, 3, 1, 1);
             EXPECT_EQ(s.row(hostRow(3)), 1);
         },
         {"write 18", "write 3"}},
        {"close does nothing",
         [](Session& s) {
             // The writer's close reaches the stream at no point, and rows are still taken after
             // it. The stream's own close comes from the writer's destruction, behind the footer.
             s->open(1);
             s->close();
             describeImage(*s, 2, 1, 1);
             s->close();
             EXPECT_EQ(s.row(hostRow(2)), 1);
             s->close();
         },
         {"open 1", "write 18", "write 2", "seek 0 2", "write 26", "close"}},
        {"stamp requested, never begun",
         [](Session& s) {
             // The request alone is enough to bring the extension area, here at 18 + 2 = 20, even
             // though no stamp row is accepted.
             s->open(1);
             describeImage(*s, 2, 1, 1);
             s.row(hostRow(2));
             EXPECT_EQ(setInt(*s, OvraTag::NewSubfileType, 1), 1);
             EXPECT_EQ(s.row(hostRow(2), 3), 0);  // a stamp row, and the stamp has no place yet
         },
         {"open 1", "write 18", "write 2", "seek 0 2", "seek 20 0", "write 495", "seek 0 2", "write 26",
          "close"}},
        {"main image short of its height",
         [](Session& s) {
             // With two of three rows written, the file is closed without extension area or
             // footer, even though a gamma was set.
             s->open(1);
             describeImage(*s, 2, 3, 1);
             setFloat(*s, OvraTag::Gamma, 2.2f);
             EXPECT_EQ(s.row(hostRow(2)), 1);
             EXPECT_EQ(s.row(hostRow(2)), 1);
         },
         {"open 1", "write 18", "write 2", "write 2", "close"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        c.drive(s);
        // The writer must be gone before the lists are compared, because its destruction adds the
        // closing calls.
        s.finish();
        EXPECT_EQ(s.stream.calls, c.calls);
    }
}

// Host pixels are red, green, blue and a fourth byte. With three samples the fourth byte, 0x99 or
// 0x98, is dropped; with four it stays behind the reversed colours, so 10 20 30 40 becomes 30 20
// 10 40.
TEST(WriterRows, ConvertsTrueColourToBlueGreenRedOrder) {
    struct Case {
        std::int32_t samples;
        Bytes host;
        Bytes file;
    };
    const Case cases[] = {
        {3, {0x10, 0x20, 0x30, 0x99, 0x11, 0x21, 0x31, 0x98}, {0x30, 0x20, 0x10, 0x31, 0x21, 0x11}},
        {4, {0x10, 0x20, 0x30, 0x40, 0x11, 0x21, 0x31, 0x41}, {0x30, 0x20, 0x10, 0x40, 0x31, 0x21, 0x11, 0x41}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.samples);
        Session s;
        s->open(1);
        describeImage(*s, 2, 1, c.samples);
        // The copy lets the next check show that the conversion leaves the host's own row as it
        // was.
        const Bytes untouched = c.host;
        ASSERT_EQ(s.row(c.host), 1);
        EXPECT_EQ(c.host, untouched);
        EXPECT_EQ(slice(s.finish(), 18, c.file.size()), c.file);
    }
}

// Nine pixels of one bit need nine bits, rounded up to two bytes. Such a row needs no reordering,
// so its bytes reach the file unchanged.
TEST(WriterRows, HandsPackedRowsToTheStreamStraightFromTheHost) {
    Session s;
    s->open(1);
    describeImage(*s, 9, 1, 1, 1);  // 1 bit a pixel: 2 bytes a row
    const Bytes row = {0xA5, 0x80};
    ASSERT_EQ(s.row(row), 1);
    // Equal addresses mean that no copy was made in between. This has to be looked at before
    // finish, since the footer's write would replace the remembered address.
    EXPECT_EQ(s.stream.lastWriteData, row.data());
    const Bytes file = s.finish();
    EXPECT_EQ(slice(file, 0, 18), expectedHeader({3, false, 9, 1, 1}));
    EXPECT_EQ(slice(file, 18, 2), row);
}

// Each host row is exactly as long as the host's last description makes it
// and ends at an inaccessible page: the writer must read no byte past it.
TEST(WriterRows, RefusesARowDescribedOtherwiseThanTheLayoutInForce) {
    // Each case first writes one row to fix the layout, then describes the image anew and offers a
    // second row. What counts is the length of the host row the new description implies, not
    // whether the values are the same.
    struct Case {
        const char* name;
        std::int32_t width, samples, bits;
        bool accepted;
    };
    // The header says 3 pixels of 24 bits: host rows of 12 bytes.
    const Case cases[] = {
        {"wider", 1000, 3, 8, false},       {"narrower", 2, 3, 8, false},
        {"grey", 3, 1, 8, false},           {"no samples", 3, 0, 8, false},
        {"same values again", 3, 3, 8, true}, {"four samples, same host row", 3, 4, 8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        s->open(1);
        describeImage(*s, 3, 2, 3);
        ASSERT_EQ(s.row(hostRow(12)), 1);
        describeImage(*s, c.width, 2, c.samples, c.bits);
        const std::size_t calls = s.stream.calls.size();
        const std::int64_t bitsPerPixel = std::int64_t{c.samples} * c.bits;
        // More than eight bits a pixel means four host bytes a pixel, otherwise one. Width 1000
        // thus gives 4000 bytes and width 2 gives 8, both unlike the 12 in force; three pixels of
        // four samples give 12 again and are accepted.
        const auto length = static_cast<std::size_t>(bitsPerPixel > 8 ? c.width * 4 : c.width);
        const GuardedRow row(hostRow(length, 50));
        EXPECT_EQ(s->writeRow(1, row.data()), c.accepted ? 1 : 0);
        if (!c.accepted) {
            // A refused row leaves the stream untouched, so nothing half-written lies behind the
            // first row.
            EXPECT_EQ(s.stream.calls.size(), calls);
            continue;
        }
        const Bytes file = s.finish();
        // This is a lower bound, since describing four samples also brings an extension area of
        // 495 bytes. It also keeps the slice below inside the file.
        ASSERT_GE(file.size(), 18u + 9u + 9u + 26u);
        // Offset 27 is 18 for the header plus 9 for the first row. The host's second row begins
        // 50, 51, 52, stored here in reverse.
        EXPECT_EQ(slice(file, 27, 3), (Bytes{52, 51, 50}));  // still 24 bits a pixel
    }
}

// The indices 5, 3 and 9 all lie outside the image's rows 0 to 2 and are out of order, yet the
// rows are kept as they come. For the main image the index decides nothing; for a stamp, index 0
// does.
TEST(WriterRows, AppendsRowsInCallOrderWhateverTheirIndex) {
    Session s;
    s->open(1);
    describeImage(*s, 1, 3, 1);
    for (auto [index, value] : {std::pair{5, 0x05}, {3, 0x03}, {9, 0x09}}) {
        ASSERT_EQ(s.row(Bytes{static_cast<std::uint8_t>(value)}, index), 1);
    }
    EXPECT_EQ(slice(s.finish(), 18, 3), (Bytes{0x05, 0x03, 0x09}));
}

// An image of width 0 still counts its rows: two empty writes make up the height of 2, so the
// closing steps follow as for other complete images.
TEST(WriterRows, WritesEmptyRowsForAZeroWidthImage) {
    for (std::int32_t samples : {1, 3, 4}) {
        SCOPED_TRACE(samples);
        Session s;
        s->open(1);
        describeImage(*s, 0, 2, samples);
        // The byte only supplies an address, because a null row is refused whatever the width.
        const std::uint8_t unused = 0;
        EXPECT_EQ(s->writeRow(0, &unused), 1);
        EXPECT_NE(s.stream.lastWriteData, nullptr);  // a real address, even for no bytes
        EXPECT_EQ(s->writeRow(1, &unused), 1);
        s.finish();
        const Calls tail = {"write 0", "write 0", "seek 0 2"};
        // The first two calls are the open and the header. The comparison stops after the first
        // seek, where the paths part: four samples go on to an extension area, the others to the
        // footer.
        ASSERT_GE(s.stream.calls.size(), 6u);
        EXPECT_EQ(Calls(s.stream.calls.begin() + 2, s.stream.calls.begin() + 5), tail);
    }
}

// The retry goes back over the two bytes the stream took.
TEST(WriterFailures, ReportsARowTheStreamCutShortAndGoesOn) {
    Session s;
    // Writes are counted from 0, so 0 is the header and 1 the row, of which the stream takes two
    // bytes out of three.
    s.stream.shortWrites = {{1, 2}};
    s->open(1);
    describeImage(*s, 3, 1, 1);
    EXPECT_EQ(s.row(hostRow(3)), 0);
    EXPECT_EQ(s.row(hostRow(3)), 1);
    const Bytes file = s.finish();
    // The second attempt first seeks to 18, where the torn row began, and overwrites it. The
    // failed attempt does not count towards the height, so one good row completes the image and
    // earns the footer.
    EXPECT_EQ(s.stream.calls,
              (Calls{"open 1", "write 18", "write 3", "seek 18 0", "write 3", "seek 0 2", "write 26", "close"}));
    EXPECT_EQ(file, concat({expectedHeader({3, false, 3, 1, 8}), hostRow(3), expectedFooter(0)}));
}

// Header and colour map are retried as one: whichever of them fails, the next row goes back to
// offset 0 and writes both again before its own bytes.
TEST(WriterFailures, RetriesARefusedHeaderFromTheStartOfTheFile) {
    struct Case {
        const char* name;
        int failedWrite;
        bool palette;
    };
    const Bytes table = testPalette();
    for (const Case& c : {Case{"header cut short", 0, false}, Case{"header refused", 0, true},
                          Case{"colour map cut short", 1, true}}) {
        SCOPED_TRACE(c.name);
        Session s;
        // The limit is 0 for the refused header and 5 in the other two cases, so the stream takes
        // either nothing, 5 of 18 header bytes or 5 of 768 map bytes.
        s.stream.shortWrites = {{c.failedWrite, c.failedWrite == 0 && c.palette ? 0 : 5}};
        s->open(1);
        describeImage(*s, 2, 1, 1);
        if (c.palette) makePaletteImage(*s, table);
        EXPECT_EQ(s.row(Bytes{7, 8}), 0);
        EXPECT_EQ(s.row(Bytes{7, 8}), 1);
        const Bytes file = s.finish();

        const Bytes colourMap = c.palette ? table : Bytes{};
        const std::uint8_t type = c.palette ? 1 : 3;
        // The finished file is the same as if no write had failed: nothing is left of the first
        // attempt, and the row appears once.
        EXPECT_EQ(file, concat({expectedHeader({type, c.palette, 2, 1, 8}), colourMap, Bytes{7, 8},
                                expectedFooter(0)}));
        // The open comes first, then the writes up to and including the failed one, so the seek is
        // at index 2 for the header and 3 for the colour map. It is made even when the stream took
        // no byte.
        const std::size_t rewind = 2 + static_cast<std::size_t>(c.failedWrite);
        ASSERT_GT(s.stream.calls.size(), rewind);
        EXPECT_EQ(s.stream.calls[rewind], "seek 0 0");
    }
}

// A description is judged when the first row arrives, not when its properties are set. A refusal
// leaves an empty file and no calls besides open and close.
TEST(WriterLayout, RefusesDescriptionsTheHeaderCannotDescribe) {
    struct Case {
        const char* name;
        std::int32_t width, height, samples, bits;
        bool palette;
    };
    // The product of samples and bits cannot be judged alone: -1 times -8 gives a plausible 8, and
    // 65536 times 65536 is 2 to the 32nd, which 32 bits would turn into 0. Sides of 65536 just
    // miss the header's 16-bit fields.
    const Case cases[] = {
        {"16-bit grey", 4, 1, 1, 16, false},      {"two samples", 4, 1, 2, 8, false},
        {"48-bit colour", 4, 1, 3, 16, false},    {"64-bit colour", 4, 1, 4, 16, false},
        {"no samples", 4, 1, 0, 8, false},        {"no bits", 4, 1, 1, 0, false},
        {"negative factors", 4, 1, -1, -8, false}, {"product overflows", 4, 1, 65536, 65536, false},
        {"width past 16 bits", 65536, 1, 1, 8, false}, {"height past 16 bits", 1, 65536, 1, 8, false},
        {"colour map on true colour", 4, 1, 3, 8, true},
    };
    const Bytes table = testPalette();
    const Bytes row = hostRow(1 << 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        s->open(1);
        // The colour map is set before the three samples are described, so it is accepted at first
        // and the conflict shows up with the row.
        if (c.palette) {
            setInt(*s, OvraTag::BitsPerSample, 8);
            makePaletteImage(*s, table);
        }
        describeImage(*s, c.width, c.height, c.samples, c.bits);
        // Asking twice shows that the first refusal does not leave a state in which the same row
        // would pass.
        EXPECT_EQ(s.row(row), 0);
        EXPECT_EQ(s.row(row), 0);
        EXPECT_TRUE(s.finish().empty());
        EXPECT_EQ(s.stream.calls, (Calls{"open 1", "close"}));
    }
}

TEST(WriterLayout, AcceptsEveryPackedDepthAndTheLargestSides) {
    struct Case {
        std::int32_t width, height, samples, bits, rowBytes;
    };
    // Rows are rounded up to whole bytes: 9 pixels of 1 bit take 2 bytes, 3 of 8 bits take 3, 5 of
    // 3 bits take 2. The last two cases take one side each to 65535, the largest value 16 bits
    // hold.
    for (const Case& c : {Case{9, 1, 1, 1, 2}, Case{3, 1, 2, 4, 3}, Case{5, 1, 1, 3, 2},
                          Case{65535, 1, 1, 8, 65535}, Case{1, 65535, 3, 8, 3}}) {
        SCOPED_TRACE(c.width * 1000 + c.samples * 10 + c.bits);
        Session s;
        s->open(1);
        describeImage(*s, c.width, c.height, c.samples, c.bits);
        // For depths up to eight bits this gives a byte a pixel, which is at least what the packed
        // row needs: 9 bytes where 2 are used.
        const Bytes row = hostRow(static_cast<std::size_t>(c.samples * c.bits > 8 ? c.width * 4 : c.width));
        for (std::int32_t y = 0; y < c.height; ++y) ASSERT_EQ(s.row(row), 1);
        const Bytes file = s.finish();
        const auto depth = static_cast<std::uint8_t>(c.samples * c.bits);
        const std::uint8_t type = depth <= 8 ? 3 : 2;
        EXPECT_EQ(slice(file, 0, 18),
                  expectedHeader({type, false, static_cast<std::uint16_t>(c.width),
                                  static_cast<std::uint16_t>(c.height), depth}));
        // The total shows that the padding is applied to each row and nothing else is added. For
        // the tall image it is 18 + 3 * 65535 + 26 = 196649 bytes.
        EXPECT_EQ(file.size(), 18u + static_cast<std::size_t>(c.rowBytes) * static_cast<std::size_t>(c.height) + 26u);
    }
}

// A stamp is two size bytes, width then height, followed by rows in the main image's pixel format.
// Five pixels against the image's two would overrun a row buffer still sized for the main image.
TEST(WriterStamp, StartsAtTheEndWithItsOwnSize) {
    struct Case {
        const char* name;
        std::int32_t samples, mainWidth, stampWidth;
    };
    for (const Case& c : {Case{"24-bit, stamp wider than the image", 3, 2, 5}, Case{"32-bit", 4, 3, 3},
                          Case{"grey", 1, 4, 2}}) {
        SCOPED_TRACE(c.name);
        Session s;
        s->open(1);
        describeImage(*s, c.mainWidth, 1, c.samples);
        const std::size_t hostPixel = c.samples == 1 ? 1 : 4;
        ASSERT_EQ(s.row(hostRow(static_cast<std::size_t>(c.mainWidth) * hostPixel), 0), 1);
        ASSERT_EQ(setInt(*s, OvraTag::NewSubfileType, 1), 1);
        describeImage(*s, c.stampWidth, 2, c.samples);
        const auto stampHost = hostRow(static_cast<std::size_t>(c.stampWidth) * hostPixel, 100);
        ASSERT_EQ(s.row(stampHost, 0), 1);
        ASSERT_EQ(s.row(stampHost, 1), 1);
        const Bytes file = s.finish();

        const auto filePixel = static_cast<std::size_t>(c.samples);
        // In the first case the main row takes 2 * 3 bytes, so the stamp begins at 18 + 6 = 24 and
        // its first pixel at 26.
        const std::size_t stampOffset = 18 + static_cast<std::size_t>(c.mainWidth) * filePixel;
        EXPECT_EQ(file[stampOffset], c.stampWidth);
        EXPECT_EQ(file[stampOffset + 1], 2);
        for (std::size_t x = 0; x < static_cast<std::size_t>(c.stampWidth); ++x) {
            const std::size_t at = stampOffset + 2 + x * filePixel;
            const std::size_t in = x * hostPixel;
            if (filePixel == 1) {
                EXPECT_EQ(file[at], stampHost[in]);
                continue;
            }
            // Stamp pixels are reordered as the image's are: the file's first byte is the host's
            // third. Grey has left the loop body by now, as it has a single byte to compare.
            EXPECT_EQ(file[at], stampHost[in + 2]);
            EXPECT_EQ(file[at + 1], stampHost[in + 1]);
            EXPECT_EQ(file[at + 2], stampHost[in]);
            if (filePixel == 4) {
                EXPECT_EQ(file[at + 3], stampHost[in + 3]);
            }
        }
        EXPECT_EQ(extensionOf(file).stampOffset, stampOffset);
    }
}

// Index 0 begins a stamp each time, even straight after a complete one. Both stay in the file with
// size bytes of their own, and the extension area names the later one, at 18 + 2 + 3 = 23.
TEST(WriterStamp, ARepeatedRowZeroStartsAnotherStamp) {
    Session s;
    s->open(1);
    describeImage(*s, 2, 1, 1);
    s.row(Bytes{1, 2});
    setInt(*s, OvraTag::NewSubfileType, 1);
    describeImage(*s, 1, 1, 1);
    ASSERT_EQ(s.row(Bytes{3}, 0), 1);
    ASSERT_EQ(s.row(Bytes{4}, 0), 1);
    const Bytes file = s.finish();
    EXPECT_EQ(slice(file, 18, 2 + 3 + 3), (Bytes{1, 2, 1, 1, 3, 1, 1, 4}));
    EXPECT_EQ(extensionOf(file).stampOffset, 18u + 2u + 3u);
}

// A refused first stamp row leaves the stamp requested; the host's further
// stamp rows, of exactly the stamp's length, are refused unread.
TEST(WriterStamp, RefusesAStampTheFileCannotHoldWithoutTouchingTheStream) {
    struct Case {
        const char* name;
        std::int32_t mainSamples;
        std::int32_t width, height, samples;
    };
    // The size bytes hold at most 255, so 256 fails either way. The other cases differ from the
    // main image in bits a pixel, which a stamp cannot do because it has no depth field of its
    // own.
    for (const Case& c : {Case{"too wide", 1, 256, 1, 1}, Case{"too tall", 1, 1, 256, 1},
                          Case{"two samples", 1, 2, 2, 2}, Case{"grey image, 32-bit stamp", 1, 4, 2, 4},
                          Case{"24-bit image, 32-bit stamp", 3, 4, 2, 4},
                          Case{"32-bit image, 24-bit stamp", 4, 4, 2, 3},
                          Case{"32-bit image, grey stamp", 4, 4, 2, 1}}) {
        SCOPED_TRACE(c.name);
        Session s;
        s->open(1);
        // The image is 300 pixels wide, past what a stamp may be, which shows that the limit of
        // 255 is applied to the stamp alone.
        describeImage(*s, 300, 1, c.mainSamples);
        ASSERT_EQ(s.row(hostRow(c.mainSamples == 1 ? 300 : 1200)), 1);
        setInt(*s, OvraTag::NewSubfileType, 1);
        describeImage(*s, c.width, c.height, c.samples);
        const std::size_t before = s.stream.calls.size();
        const auto stampRowLength = static_cast<std::size_t>(c.samples * 8 > 8 ? c.width * 4 : c.width);
        const GuardedRow stampRow(hostRow(stampRowLength));
        // Row 0 is refused for its description, rows 1 and 2 because no stamp has begun that they
        // could continue.
        for (std::int32_t y = 0; y < 3; ++y) EXPECT_EQ(s->writeRow(y, stampRow.data()), 0) << y;
        EXPECT_EQ(s.stream.calls.size(), before);
        const Bytes file = s.finish();
        const std::size_t mainBytes = 300 * static_cast<std::size_t>(c.mainSamples);
        // The request still brings the extension area, but its stamp offset stays 0 because no
        // stamp was written.
        EXPECT_EQ(file.size(), 18u + mainBytes + 495u + 26u);
        EXPECT_EQ(extensionOf(file).stampOffset, 0u);
    }
}

// A colour-mapped image stores one index byte a pixel, so a stamp of three samples does not match
// it, just as for a grey image.
TEST(WriterStamp, RefusesATrueColourStampForAColourMappedImage) {
    Session s;
    s->open(1);
    describeImage(*s, 2, 1, 1);
    makePaletteImage(*s, testPalette());
    s.row(Bytes{0, 1});
    setInt(*s, OvraTag::NewSubfileType, 1);
    describeImage(*s, 2, 1, 3);
    EXPECT_EQ(s.row(hostRow(8), 0), 0);
}

// A stamp is named by the extension area only once it got all its rows.
TEST(WriterStamp, LeavesAStampShortOfItsHeightUnnamed) {
    // The stamp is two rows high, so the three runs are one short, exact and one over. A surplus
    // row is accepted and appended too, and the stamp keeps its name.
    for (int stampRows : {1, 2, 3}) {
        SCOPED_TRACE(stampRows);
        Session s;
        s->open(1);
        describeImage(*s, 2, 1, 1);
        s.row(Bytes{1, 2});
        setInt(*s, OvraTag::NewSubfileType, 1);
        describeImage(*s, 1, 2, 1);
        for (int y = 0; y < stampRows; ++y) ASSERT_EQ(s.row(Bytes{3}, y), 1);
        const Bytes file = s.finish();
        // The rows of an incomplete stamp stay in the file and count towards its size; just the
        // offset that would lead to them is 0 instead of 18 + 2 = 20.
        EXPECT_EQ(file.size(), 18u + 2u + 2u + static_cast<std::size_t>(stampRows) + 495u + 26u);
        EXPECT_EQ(extensionOf(file).stampOffset, stampRows >= 2 ? 20u : 0u);
    }
}

// Faults of the stream while the stamp starts leave it requested, so the
// next first row starts it afresh at the new end of the file.
TEST(WriterStamp, StartsAfreshAfterTheStreamFailedItsStart) {
    struct Case {
        const char* name;
        std::function<void(RecordingStream&)> fault;
        std::size_t strayBytes;
    };
    // The main image makes no seek, so seek 0 is the stamp's own. Writes 0 and 1 are the header
    // and the image's row, which makes 2 the width byte and 3 the height byte.
    const Case cases[] = {
        {"seek to the end fails", [](RecordingStream& stream) { stream.failedSeeks = {0}; }, 0},
        {"width byte refused", [](RecordingStream& stream) { stream.shortWrites = {{2, 0}}; }, 0},
        {"height byte refused", [](RecordingStream& stream) { stream.shortWrites = {{3, 0}}; }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        c.fault(s.stream);
        s->open(1);
        describeImage(*s, 2, 1, 1);
        ASSERT_EQ(s.row(Bytes{1, 2}), 1);
        setInt(*s, OvraTag::NewSubfileType, 1);
        describeImage(*s, 1, 1, 1);
        EXPECT_EQ(s.row(Bytes{3}, 0), 0);
        // Row 1 has no stamp to continue after the failed start, and refusing it must not use up
        // the request that the next row 0 relies on.
        EXPECT_EQ(s.row(Bytes{4}, 1), 0);
        ASSERT_EQ(s.row(Bytes{5}, 0), 1);
        const Bytes file = s.finish();
        // When the height byte is refused, the width byte is already in the file at 20. The new
        // start goes behind it, at 21, and that is the offset the extension area must name.
        const std::size_t stampOffset = 18 + 2 + c.strayBytes;
        EXPECT_EQ(slice(file, stampOffset, 3), (Bytes{1, 1, 5}));
        EXPECT_EQ(extensionOf(file).stampOffset, stampOffset);
    }
}

// The gamma is stored as hundredths over 100, with the rest cut off rather than rounded, and a
// numerator too large for 16 bits held at 65535.
TEST(WriterExtension, StoresGammaToTwoDecimalsCut) {
    struct Case {
        float gamma;
        std::uint16_t numerator, denominator;
    };
    const float infinity = std::numeric_limits<float>::infinity();
    // The float nearest 1.3 lies just below it, so its hundredfold is about 129.999995 and is cut
    // to 129. A product rounded back to float would be 130 and fail the case, as would 0.45, 1.8
    // and 0.01. Infinity checks that the upper limit is applied before the conversion to an
    // integer.
    const Case cases[] = {
        {2.2f, 220, 100}, {1.0f, 100, 100}, {1.3f, 129, 100}, {0.45f, 44, 100}, {1.8f, 179, 100},
        {0.01f, 0, 100},  {1e-6f, 0, 100},  {655.34f, 65534, 100},
        {655.36f, 65535, 100}, {1000.0f, 65535, 100}, {infinity, 65535, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gamma);
        Session s;
        s->open(1);
        describeImage(*s, 1, 1, 1);
        ASSERT_EQ(setFloat(*s, OvraTag::Gamma, c.gamma), 1);
        s.row(Bytes{0});
        const ExpectedExtension e = extensionOf(s.finish());
        EXPECT_EQ(e.gammaNumerator, c.numerator);
        EXPECT_EQ(e.gammaDenominator, c.denominator);
    }
}

TEST(WriterExtension, NamesTheAlphaMeaningOfFourSamples) {
    struct Case {
        std::int32_t samples;
        std::int32_t extraSamples;  // -1: never set
        std::uint8_t attributesType;
    };
    // With four samples the type is 3, unless ExtraSamples is 1, which makes it 4; leaving the
    // property unset acts like 0. With one or three samples the type is 0 whatever ExtraSamples
    // says.
    for (const Case& c : {Case{4, -1, 3}, Case{4, 0, 3}, Case{4, 1, 4}, Case{4, 2, 3},
                          Case{3, 1, 0}, Case{1, 2, 0}}) {
        SCOPED_TRACE(c.samples * 10 + c.extraSamples);
        Session s;
        s->open(1);
        describeImage(*s, 1, 1, c.samples);
        if (c.extraSamples >= 0) {
            ASSERT_EQ(setInt(*s, OvraTag::ExtraSamples, c.extraSamples), 1);
        }
        setInt(*s, OvraTag::PrivateTag16891, 1);
        s.row(hostRow(4));
        const Bytes file = s.finish();
        const std::size_t pixelBytes = c.samples == 1 ? 1 : static_cast<std::size_t>(c.samples);
        const std::uint32_t extensionOffset = static_cast<std::uint32_t>(18 + pixelBytes);
        // The remaining fields keep their zero defaults: without a gamma both halves of the
        // fraction are 0, not 0 over 100.
        ExpectedExtension expected;
        expected.attributesType = c.attributesType;
        EXPECT_EQ(slice(file, extensionOffset, 495 + 26),
                  concat({expectedExtension(expected), expectedFooter(extensionOffset)}));
    }
}

// The samples the header fixed decide the attributes type, not a later
// description: neither a refused stamp's nor one whose rows happen to be of
// the same host length.
TEST(WriterExtension, TakesTheAttributesTypeFromTheImagesOwnLayout) {
    {
        SCOPED_TRACE("32-bit image, refused 24-bit stamp");
        Session s;
        s->open(1);
        describeImage(*s, 1, 1, 4);
        const Bytes pixel{10, 20, 30, 40};
        ASSERT_EQ(s.row(pixel, 0), 1);
        ASSERT_EQ(setInt(*s, OvraTag::NewSubfileType, 1), 1);
        // This leaves three samples as the latest description when the writer is destroyed, while
        // the header already says 32 bits. A type taken from the latest description would be 0
        // here instead of 3.
        describeImage(*s, 1, 1, 3);
        EXPECT_EQ(s.row(hostRow(4), 0), 0);
        ExpectedExtension extension;
        extension.attributesType = 3;
        EXPECT_EQ(s.finish(), concat({expectedHeader({2, false, 1, 1, 32}), Bytes{30, 20, 10, 40},
                                      expectedExtension(extension), expectedFooter(18 + 4)}));
    }
    {
        SCOPED_TRACE("24-bit image, four samples after the header");
        Session s;
        s->open(1);
        describeImage(*s, 1, 2, 3);
        ASSERT_EQ(s.row(Bytes{1, 2, 3, 0}, 0), 1);
        // The row is accepted because a one-pixel host row has four bytes with either number of
        // samples. Its fourth byte, 7, is still dropped, as the header promised 24 bits.
        ASSERT_EQ(setInt(*s, OvraTag::SamplesPerPixel, 4), 1);
        ASSERT_EQ(s.row(Bytes{4, 5, 6, 7}, 1), 1);
        // Four samples still ask for the extension area, but say no alpha.
        EXPECT_EQ(s.finish(), concat({expectedHeader({2, false, 1, 2, 24}), Bytes{3, 2, 1, 6, 5, 4},
                                      expectedExtension({}), expectedFooter(18 + 6)}));
    }
}

// Passes null for rows and properties at several stages, then checks by the calls and the final
// size that none of it left a trace.
TEST(WriterNullPointers, AreRefusedWithoutATouch) {
    Session s;
    s->open(1);
    describeImage(*s, 1, 1, 1);
    EXPECT_EQ(s->writeRow(0, nullptr), 0);
    EXPECT_EQ(s.stream.calls, Calls{"open 1"});
    for (PropertyTag tag : {OvraTag::ImageWidth, OvraTag::NewSubfileType, OvraTag::Gamma,
                            OvraTag::ColorMap, OvraTag::ExtraSamples, OvraTag::PrivateTag16891}) {
        EXPECT_EQ(s->setProperty(tag, nullptr), 0) << tag;
    }
    for (PropertyTag tag : {OvraTag::Compression, OvraTag::CompressionList, OvraTag::ExtraSamples}) {
        EXPECT_EQ(s->getProperty(tag, nullptr), 0) << tag;
    }
    // The earlier null row did not count, so this one is the first, brings the header and
    // completes the height of 1.
    ASSERT_EQ(s.row(Bytes{1}), 1);
    setInt(*s, OvraTag::NewSubfileType, 1);
    EXPECT_EQ(s->writeRow(0, nullptr), 0);
    // The null row 0 began no stamp, so no size bytes are in the total; the 495 bytes come from
    // the request alone. A colour map would have added another 768.
    EXPECT_EQ(s.finish().size(), 18u + 1u + 495u + 26u);
}

}  // namespace
