// Rows decoded ahead on another thread: the same rows in order, a decoder
// failing (or throwing) half way fails (or throws) at the same row with its
// own error after every row before it, and a caller that stops early stops
// the thread.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "read_ahead_decoder.h"

namespace {

enum class Failure { None, Error, Throw };

class PatternDecoder final : public ImageDecoder {
public:
    PatternDecoder(std::uint32_t width, std::uint32_t height, std::uint32_t failAt, Failure how)
        : failRow(failAt), failure(how) {
        image = describeImage(PixelKind::Rgba, width, height);
    }
    bool readRow(std::uint8_t* row) override {
        if (next == failRow && failure == Failure::Error) return fail("the file is truncated");
        if (next == failRow && failure == Failure::Throw) throw std::bad_alloc();
        for (std::uint32_t i = 0; i < image.rowSize(); ++i) row[i] = static_cast<std::uint8_t>(i * 7 + next * 31);
        ++next;
        return true;
    }

private:
    std::uint32_t next = 0;
    std::uint32_t failRow;
    Failure failure;
};

// 3000 pixels a row of four bytes: 87 rows a band.
constexpr std::uint32_t kWidth = 3000, kHeight = 1000;

struct Read {
    std::vector<std::vector<std::uint8_t>> rows;
    std::string error;
    bool threw = false;
};

Read readAll(std::unique_ptr<ImageDecoder> decoder) {
    Read read;
    std::vector<std::uint8_t> row(decoder->description().rowSize());
    try {
        for (std::uint32_t y = 0; y < kHeight; ++y) {
            if (!decoder->readRow(row.data())) {
                read.error = decoder->error();
                break;
            }
            read.rows.push_back(row);
        }
    } catch (const std::bad_alloc&) {
        read.threw = true;
    }
    return read;
}

TEST(ReadAheadDecoder, GivesTheSourcesRowsInOrder) {
    const Read alone = readAll(std::make_unique<PatternDecoder>(kWidth, kHeight, ~0u, Failure::None));
    const Read ahead = readAll(readAheadDecoder(std::make_unique<PatternDecoder>(kWidth, kHeight, ~0u, Failure::None)));
    ASSERT_EQ(alone.rows.size(), kHeight);
    EXPECT_EQ(ahead.rows, alone.rows);
    EXPECT_TRUE(ahead.error.empty());
}

TEST(ReadAheadDecoder, FailsOrThrowsAtTheSourcesRow) {
    for (Failure how : {Failure::Error, Failure::Throw}) {
        for (std::uint32_t failAt : {0u, 1u, 86u, 87u, 88u, 500u, 999u}) {
            const Read read = readAll(readAheadDecoder(std::make_unique<PatternDecoder>(kWidth, kHeight, failAt, how)));
            EXPECT_EQ(read.rows.size(), failAt) << failAt;
            EXPECT_EQ(read.error, how == Failure::Error ? "the file is truncated" : "") << failAt;
            EXPECT_EQ(read.threw, how == Failure::Throw) << failAt;
        }
    }
}

TEST(ReadAheadDecoder, ACallerStoppingEarlyStopsTheThread) {
    for (std::uint32_t rows : {0u, 1u, 300u}) {
        std::unique_ptr<ImageDecoder> decoder =
            readAheadDecoder(std::make_unique<PatternDecoder>(kWidth, kHeight, ~0u, Failure::None));
        std::vector<std::uint8_t> row(decoder->description().rowSize());
        for (std::uint32_t y = 0; y < rows; ++y) ASSERT_TRUE(decoder->readRow(row.data()));
        decoder.reset();  // joins, whichever band the thread was in
    }
}

}  // namespace
