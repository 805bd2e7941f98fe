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

void expectCompleted(const HostSession& run, const Bytes& clean) {
    const auto& calls = run.stream.calls;
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "write 26");
    EXPECT_EQ(calls.back(), "close");
    ASSERT_GE(run.stream.bytes.size(), 18u);
    EXPECT_EQ(Bytes(run.stream.bytes.begin(), run.stream.bytes.begin() + 18),
              Bytes(clean.begin(), clean.begin() + 18));
}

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
                const bool reported = record == Record::Header || record == Record::ColourMap ||
                                      record == Record::Row || record == Record::StampFirstRow;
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
            EXPECT_EQ(run.refusedRows, 0);
            expectCompleted(run, clean.stream.bytes);
            EXPECT_EQ(run.stream.bytes.size(), clean.stream.bytes.size());
        }
    }
}

}  // namespace
