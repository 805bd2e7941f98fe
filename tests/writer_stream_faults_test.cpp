// Every stream call of whole files failed or cut short in turn, under a host
// that retries each refused row once; rows, headers and stamps the stream
// took in part; opening again behind the rows.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loaded_module.h"
#include "recording_stream.h"
#include "tga_expectations.h"
#include "writer_session.h"

namespace {

enum class Record { Header, ColourMap, Row, StampPrefix, StampFirstRow, Extension, Footer };

struct Scenario {
    const char* name;
    bool palette;
    // What each write of the faultless file carries, in order.
    std::vector<Record> writes;
};

const Scenario kScenarios[] = {
    {"colour-mapped", true, {Record::Header, Record::ColourMap, Record::Row, Record::Row, Record::Footer}},
    {"true colour with stamp and gamma", false,
     {Record::Header, Record::Row, Record::Row, Record::StampPrefix, Record::StampPrefix, Record::StampFirstRow,
      Record::Extension, Record::Footer}},
};

struct HostSession {
    RecordingStream stream;
    int refusedRows = 0;
};

void writeRow(OvraFileWriter& writer, HostSession& run, std::int32_t index, const Bytes& row) {
    if (writer.writeRow(index, row.data()) == 1) return;
    ++run.refusedRows;
    EXPECT_EQ(writer.writeRow(index, row.data()), 1) << "the retry of row " << index;
}

void drive(const Scenario& scenario, HostSession& run) {
    auto writer = newWriter(run.stream);
    ASSERT_EQ(writer->open(1), 1);
    if (scenario.palette) {
        describeImage(*writer, 3, 2, 1);
        setInt(*writer, OvraTag::PhotometricInterpretation, 3);
        const Bytes table = hostRow(768, 9);
        setPointer(*writer, OvraTag::ColorMap, table.data());
        writeRow(*writer, run, 0, {1, 2, 3});
        writeRow(*writer, run, 1, {4, 5, 6});
    } else {
        describeImage(*writer, 3, 2, 3);
        setFloat(*writer, OvraTag::Gamma, 1.5f);
        writeRow(*writer, run, 0, hostRow(12, 1));
        writeRow(*writer, run, 1, hostRow(12, 2));
        setInt(*writer, OvraTag::NewSubfileType, 1);
        describeImage(*writer, 2, 1, 3);
        writeRow(*writer, run, 0, hostRow(8, 3));
    }
}

// The file ends in a footer, starts with the clean file's header, and every
// offset it holds points at its record: the extension area at its size
// field, the stamp at its prefix.
void expectCompleted(const HostSession& run, const Bytes& clean) {
    const auto& calls = run.stream.calls;
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "write 26");
    EXPECT_EQ(calls.back(), "close");
    const Bytes& file = run.stream.bytes;
    ASSERT_GE(file.size(), 18u + 26u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 18), Bytes(clean.begin(), clean.begin() + 18));
    const Bytes signature = expectedFooter(0);
    if (!std::equal(signature.begin() + 8, signature.end(), file.end() - 18)) return;  // the footer was refused
    const std::uint32_t extension = readLe(file, file.size() - 26, 4);
    if (extension == 0) return;
    ASSERT_EQ(extension + 495u + 26u, file.size());
    EXPECT_EQ(readLe(file, extension, 2), 495u);
    const std::uint32_t stamp = extensionOf(file).stampOffset;
    if (stamp != 0) {
        EXPECT_EQ(readLe(file, stamp, 2), 0x0102u) << "the stamp's width 2 and height 1";
    }
}

// Whether the footer names an extension area.
bool namesItsExtension(const Bytes& file) { return readLe(file, file.size() - 26, 4) != 0; }

TEST(StreamFaults, EveryWriteRefusedOrCutShort) {
    for (const Scenario& scenario : kScenarios) {
        HostSession clean;
        drive(scenario, clean);
        ASSERT_EQ(clean.stream.writes.size(), scenario.writes.size()) << scenario.name;

        for (std::size_t k = 0; k < scenario.writes.size(); ++k) {
            const std::int32_t count = clean.stream.writes[k].count;
            for (std::int32_t taken : {0, count / 2}) {
                SCOPED_TRACE(std::string(scenario.name) + ", write " + std::to_string(k) + " takes " +
                             std::to_string(taken));
                HostSession run;
                run.stream.shortWrites = {{static_cast<int>(k), taken}};
                drive(scenario, run);
                expectCompleted(run, clean.stream.bytes);

                const Record record = scenario.writes[k];
                const bool reported = record != Record::Extension && record != Record::Footer;
                EXPECT_EQ(run.refusedRows, reported ? 1 : 0);
                const bool rewound = record == Record::Header || record == Record::ColourMap;
                const auto seeks = std::count(run.stream.calls.begin(), run.stream.calls.end(), "seek 0 0");
                EXPECT_EQ(seeks, rewound ? 1 : 0);
                // A header written again goes over the broken one, a retried row
                // over what part of it the stream took, and a retried first stamp
                // row starts the stamp again over its prefix: the file is as it
                // should be.
                if (rewound || record == Record::Row || record == Record::StampFirstRow) {
                    EXPECT_EQ(run.stream.bytes, clean.stream.bytes);
                }
                // A refused prefix byte leaves the stamp to start again behind what was taken.
                if (record == Record::StampPrefix) {
                    const bool heightByte = scenario.writes[k - 1] == Record::StampPrefix;
                    EXPECT_EQ(run.stream.bytes.size(), clean.stream.bytes.size() + (heightByte ? 1 : 0));
                    EXPECT_NE(extensionOf(run.stream.bytes).stampOffset, 0u);
                }
                // An extension area the stream did not take in full is not named.
                if (record == Record::Extension) {
                    EXPECT_FALSE(namesItsExtension(run.stream.bytes));
                }
            }
        }
    }
}

TEST(StreamFaults, EverySeekFailed) {
    for (const Scenario& scenario : kScenarios) {
        HostSession clean;
        drive(scenario, clean);
        const auto seeks = static_cast<int>(std::count_if(
            clean.stream.calls.begin(), clean.stream.calls.end(),
            [](const std::string& call) { return call.rfind("seek", 0) == 0; }));
        for (int k = 0; k < seeks; ++k) {
            SCOPED_TRACE(std::string(scenario.name) + ", seek " + std::to_string(k));
            HostSession run;
            run.stream.failedSeeks = {k};
            drive(scenario, run);
            expectCompleted(run, clean.stream.bytes);
            // What the failed seek was to place: the stamp is started again by
            // the retried row, the extension area is left out, the footer
            // lands at the end all the same.
            const auto call = std::find_if(clean.stream.calls.begin(), clean.stream.calls.end(),
                                           [&, seen = 0](const std::string& c) mutable {
                                               return c.rfind("seek", 0) == 0 && seen++ == k;
                                           });
            ASSERT_NE(call, clean.stream.calls.end());
            const std::string& next = *(call + 1);
            const bool stamp = next == "write 1";
            const bool extension = next == "write 495" || next.rfind("seek", 0) == 0;
            EXPECT_EQ(run.refusedRows, stamp ? 1 : 0);
            EXPECT_EQ(namesItsExtension(run.stream.bytes), namesItsExtension(clean.stream.bytes) && !extension);
            EXPECT_EQ(run.stream.bytes.size(), clean.stream.bytes.size() - (extension ? 495u : 0u));
        }
    }
}

// A file row from the host's: packed rows as given, true colour from
// R G B X pixels to B G R.
Bytes fileRowOf(const Bytes& host, std::int32_t samples) {
    if (samples == 1) return host;
    Bytes row;
    for (std::size_t p = 0; p + 3 < host.size(); p += 4) row.insert(row.end(), {host[p + 2], host[p + 1], host[p]});
    return row;
}

std::uint8_t imageType(std::int32_t samples) { return samples == 1 ? 3 : 2; }

struct TornRowCase {
    const char* name;
    std::int32_t samples;
    bool inStamp;          // a row of a 2 x 3 stamp after a 2 x 1 image, else of a 2 x 3 image
    std::int32_t tornRow;  // of the three
    bool retried;
};

// The next row, the retry or the row after, goes where the torn row began:
// the file holds whole rows in order. Without the retry the image is short
// and gets no footer, the stamp is short and is not named.
TEST(TornRows, AreWrittenOverByTheNextRow) {
    const TornRowCase cases[] = {
        {"8-bit image row, retried", 1, false, 1, true},   {"8-bit image row, not retried", 1, false, 1, false},
        {"24-bit image row, retried", 3, false, 1, true},  {"24-bit image row, not retried", 3, false, 1, false},
        {"8-bit stamp row, retried", 1, true, 1, true},    {"8-bit stamp row, not retried", 1, true, 1, false},
        {"24-bit stamp row, retried", 3, true, 1, true},   {"24-bit stamp row, not retried", 3, true, 1, false},
        {"8-bit first stamp row, retried", 1, true, 0, true}, {"24-bit first stamp row, retried", 3, true, 0, true},
    };
    for (const TornRowCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t hostBytes = c.samples == 1 ? 2 : 8;
        const auto rowBytes = static_cast<std::uint32_t>(2 * c.samples);
        const auto depth = static_cast<std::uint8_t>(8 * c.samples);
        const Bytes mainRow = hostRow(hostBytes, 10);
        const Bytes rows[] = {hostRow(hostBytes, 40), hostRow(hostBytes, 70), hostRow(hostBytes, 100)};
        WriterSession s;
        // The header, then with a stamp one image row and the two prefix bytes.
        const int firstRowWrite = c.inStamp ? 4 : 1;
        s.stream.shortWrites = {{firstRowWrite + c.tornRow, static_cast<std::int32_t>(rowBytes / 2)}};
        ASSERT_EQ(s->open(1), 1);
        describeImage(*s, 2, c.inStamp ? 1 : 3, c.samples);
        if (c.inStamp) {
            ASSERT_EQ(s.row(mainRow, 0), 1);
            ASSERT_EQ(setInt(*s, OvraTag::NewSubfileType, 1), 1);
            describeImage(*s, 2, 3, c.samples);
        }
        for (std::int32_t y = 0; y < 3; ++y) {
            const bool torn = y == c.tornRow;
            EXPECT_EQ(s.row(rows[y], y), torn ? 0 : 1) << "row " << y;
            if (torn && c.retried) {
                EXPECT_EQ(s.row(rows[y], y), 1) << "the retry of row " << y;
            }
        }
        const Bytes file = s.finish();

        Bytes kept;
        for (std::int32_t y = 0; y < 3; ++y) {
            if (y != c.tornRow || c.retried) kept = concat({kept, fileRowOf(rows[y], c.samples)});
        }
        const std::uint32_t stampOffset = 18 + rowBytes;
        Bytes expected;
        std::uint32_t tornStart = 18 + rowBytes * static_cast<std::uint32_t>(c.tornRow);
        if (!c.inStamp) {
            expected = concat({expectedHeader({imageType(c.samples), false, 2, 3, depth}), kept});
            if (c.retried) expected = concat({expected, expectedFooter(0)});
        } else {
            // A stamp without its first row has not begun: it starts again over its prefix.
            const std::uint32_t stampRowStart = stampOffset + 2 + rowBytes * static_cast<std::uint32_t>(c.tornRow);
            tornStart = c.tornRow == 0 ? stampOffset : stampRowStart;
            expected = concat({expectedHeader({imageType(c.samples), false, 2, 1, depth}),
                               fileRowOf(mainRow, c.samples), Bytes{2, 3}, kept});
            const auto extensionOffset = static_cast<std::uint32_t>(expected.size());
            expected = concat({expected, expectedExtension({0, 0, c.retried ? stampOffset : 0u, 0}),
                               expectedFooter(extensionOffset)});
        }
        EXPECT_EQ(file, expected);
        const std::string rewind = "seek " + std::to_string(tornStart) + " 0";
        EXPECT_EQ(std::count(s.stream.calls.begin(), s.stream.calls.end(), rewind), 1) << rewind;
    }
}

struct FailedRewindCase {
    const char* name;
    std::int32_t samples;
    int tornWrite;  // 0 the header, 1 the first row
    std::int32_t taken;
};

// When the seek back to a torn header or row fails, the row answers 0 and
// nothing is written; the next row whose seek succeeds writes from there.
TEST(TornRows, AfterAFailedRewindWriteNothingUntilARewindSucceeds) {
    const FailedRewindCase cases[] = {
        {"24-bit header cut short", 3, 0, 10}, {"8-bit row cut short", 1, 1, 1}, {"24-bit row cut short", 3, 1, 3}};
    for (const FailedRewindCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t hostBytes = c.samples == 1 ? 2 : 8;
        const Bytes rows[] = {hostRow(hostBytes, 1), hostRow(hostBytes, 50)};
        WriterSession s;
        s.stream.shortWrites = {{c.tornWrite, c.taken}};
        s.stream.failedSeeks = {0};
        ASSERT_EQ(s->open(1), 1);
        describeImage(*s, 2, 2, c.samples);
        EXPECT_EQ(s.row(rows[0], 0), 0);
        const std::size_t before = s.stream.calls.size();
        EXPECT_EQ(s.row(rows[0], 0), 0) << "the rewind fails";
        const std::string rewind = c.tornWrite == 0 ? "seek 0 0" : "seek 18 0";
        EXPECT_EQ(std::vector<std::string>(s.stream.calls.begin() + static_cast<std::ptrdiff_t>(before),
                                           s.stream.calls.end()),
                  std::vector<std::string>{rewind});
        EXPECT_EQ(s.row(rows[0], 0), 1) << "the rewind succeeds";
        EXPECT_EQ(s.row(rows[1], 1), 1);
        const auto depth = static_cast<std::uint8_t>(8 * c.samples);
        EXPECT_EQ(s.finish(), concat({expectedHeader({imageType(c.samples), false, 2, 2, depth}),
                                      fileRowOf(rows[0], c.samples), fileRowOf(rows[1], c.samples),
                                      expectedFooter(0)}));
    }
}

// A row 0 during a stamp starts another; when that start fails, the stamp
// before takes no more rows, and is named only if it got all of them.
TEST(StampFaults, AnotherStampWhoseStartFailedTakesNoRows) {
    for (int firstStampRows : {1, 2}) {
        SCOPED_TRACE(firstStampRows);
        WriterSession s;
        s.stream.failedSeeks = {1};  // the second stamp's seek to the end
        ASSERT_EQ(s->open(1), 1);
        describeImage(*s, 2, 1, 1);
        ASSERT_EQ(s.row(Bytes{1, 2}, 0), 1);
        ASSERT_EQ(setInt(*s, OvraTag::NewSubfileType, 1), 1);
        describeImage(*s, 1, 2, 1);
        for (std::int32_t y = 0; y < firstStampRows; ++y) {
            ASSERT_EQ(s.row(Bytes{static_cast<std::uint8_t>(3 + y)}, y), 1);
        }
        EXPECT_EQ(s.row(Bytes{7}, 0), 0) << "another stamp, whose seek fails";
        const std::size_t before = s.stream.calls.size();
        EXPECT_EQ(s.row(Bytes{8}, 1), 0) << "a row of the stamp not begun";
        EXPECT_EQ(s.stream.calls.size(), before);
        const Bytes file = s.finish();

        const Bytes stampRows = firstStampRows == 2 ? Bytes{3, 4} : Bytes{3};
        const Bytes front = concat({expectedHeader({3, false, 2, 1, 8}), Bytes{1, 2}, Bytes{1, 2}, stampRows});
        const std::uint32_t stampOffset = firstStampRows == 2 ? 20 : 0;
        EXPECT_EQ(file, concat({front, expectedExtension({0, 0, stampOffset, 0}),
                                expectedFooter(static_cast<std::uint32_t>(front.size()))}));
    }
}

// Once the header is in the file, open answers 0 and leaves the stream
// alone, opened before or not; before the first row it opens as often as asked.
TEST(WriterOpen, IsRefusedOnceTheHeaderIsInTheFile) {
    const Bytes header = expectedHeader({3, false, 2, 2, 8});
    {
        SCOPED_TRACE("opened before");
        WriterSession s;
        ASSERT_EQ(s->open(1), 1);
        describeImage(*s, 2, 2, 1);
        ASSERT_EQ(s.row(Bytes{1, 2}, 0), 1);
        EXPECT_EQ(s->open(1), 0);
        ASSERT_EQ(s.row(Bytes{3, 4}, 1), 1);
        EXPECT_EQ(s.finish(), concat({header, Bytes{1, 2, 3, 4}, expectedFooter(0)}));
        EXPECT_EQ(s.stream.calls, (std::vector<std::string>{"open 1", "write 18", "write 2", "write 2", "seek 0 2",
                                                             "write 26", "close"}));
    }
    {
        SCOPED_TRACE("rows before the open");
        WriterSession s;
        describeImage(*s, 2, 2, 1);
        ASSERT_EQ(s.row(Bytes{1, 2}, 0), 1);
        EXPECT_EQ(s->open(1), 0);
        ASSERT_EQ(s.row(Bytes{3, 4}, 1), 1);
        EXPECT_EQ(s.finish(), concat({header, Bytes{1, 2, 3, 4}}));
        EXPECT_EQ(s.stream.calls, (std::vector<std::string>{"write 18", "write 2", "write 2"}));
    }
    {
        SCOPED_TRACE("opened twice before the first row");
        WriterSession s;
        ASSERT_EQ(s->open(1), 1);
        ASSERT_EQ(s->open(1), 1);
        describeImage(*s, 2, 2, 1);
        ASSERT_EQ(s.row(Bytes{1, 2}, 0), 1);
        ASSERT_EQ(s.row(Bytes{3, 4}, 1), 1);
        EXPECT_EQ(s.finish(), concat({header, Bytes{1, 2, 3, 4}, expectedFooter(0)}));
        EXPECT_EQ(std::count(s.stream.calls.begin(), s.stream.calls.end(), "open 1"), 2);
    }
}

}  // namespace
