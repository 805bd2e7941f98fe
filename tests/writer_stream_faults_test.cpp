// Every stream call of whole files failed or cut short in turn, under a host
// that retries each refused row once.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loaded_module.h"
#include "recording_stream.h"
#include "tga_expectations.h"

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
                // A header written again goes over the broken one, so the file is as it should be.
                if (rewound) {
                    EXPECT_EQ(run.stream.bytes, clean.stream.bytes);
                }
                // A retried row follows what part of it the stream took; a retried
                // first stamp row, index 0 again, starts the stamp anew.
                if (record == Record::Row || record == Record::StampFirstRow) {
                    const std::size_t prefix = record == Record::StampFirstRow ? 2 : 0;
                    EXPECT_EQ(run.stream.bytes.size(),
                              clean.stream.bytes.size() + static_cast<std::size_t>(taken) + prefix);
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

}  // namespace
