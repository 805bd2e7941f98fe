// Files of 2 to 4 GiB, whose offsets do not fit a signed 32-bit value, and
// past 4 GiB, where no offset can be stored. The counting stream keeps only
// the small records, so no gigabytes are held in memory.
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ovra/file_stream.h>
#include "loaded_module.h"
#include "tga_expectations.h"

namespace {

// Positions as unsigned 32-bit values, wrapping past 4 GiB as a file
// stream's do; records of up to a kilobyte kept by their offset. The write
// with the ordinal tornWrite takes half of its bytes.
class CountingStream final : public HostStream {
public:
    std::map<std::uint64_t, Bytes> records;
    std::vector<std::int32_t> seeksFromStart;
    std::uint64_t end = 0;
    int writes = 0;
    int tornWrite = -1;

    std::int32_t open(std::int32_t) override { return 1; }
    std::int32_t read(void*, std::int32_t) override { return 0; }
    std::int32_t write(const void* data, std::int32_t count) override {
        if (writes++ == tornWrite) count /= 2;
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        if (count <= 1024) records[position] = Bytes(bytes, bytes + count);
        position += static_cast<std::uint32_t>(count);
        if (position > end) end = position;
        return count;
    }
    std::int32_t seek(std::int32_t offset, std::int32_t origin) override {
        if (origin == kHostSeekStart) {
            seeksFromStart.push_back(offset);
            position = static_cast<std::uint32_t>(offset);
        } else {
            position = static_cast<std::uint64_t>(static_cast<std::int64_t>(end) + offset);
        }
        return hostStreamPosition(position);
    }
    std::int32_t tell() override { return hostStreamPosition(position); }
    std::int32_t close() override { return 1; }

private:
    std::uint64_t position = 0;
};

constexpr std::int32_t kWidth = 65535;
constexpr std::uint64_t kHostRowBytes = std::uint64_t{kWidth} * 4;
constexpr std::uint64_t kFileRowBytes = kHostRowBytes;  // 32 bits a pixel

// A 32-bit image of `height` full-width rows with a gamma; then, when asked
// for, a 2 x 1 stamp. Answers whether the stamp's row was accepted.
bool writeImage(OvraFileWriter& writer, std::int32_t height, bool stamp) {
    EXPECT_EQ(writer.open(1), 1);
    describeImage(writer, kWidth, height, 4);
    setFloat(writer, OvraTag::Gamma, 2.2f);
    const Bytes row = hostRow(kHostRowBytes);
    for (std::int32_t y = 0; y < height; ++y) {
        if (writer.writeRow(y, row.data()) != 1) {
            ADD_FAILURE() << "row " << y;
            return false;
        }
    }
    if (!stamp) return false;
    setInt(writer, OvraTag::NewSubfileType, 1);
    describeImage(writer, 2, 1, 4);
    return writer.writeRow(0, row.data()) == 1;
}

TEST(WriterLargeFiles, NameTheirRecordsBetweenTwoAndFourGiB) {
    constexpr std::int32_t height = 8200;
    const std::uint64_t stampOffset = 18 + kFileRowBytes * height;
    ASSERT_GT(stampOffset, std::uint64_t{0x7FFFFFFF});
    const std::uint64_t extensionOffset = stampOffset + 2 + 8;

    CountingStream stream;
    {
        auto writer = newWriter(stream);
        ASSERT_TRUE(writeImage(*writer, height, true));
    }
    ASSERT_EQ(stream.end, extensionOffset + 495 + 26);
    ASSERT_EQ(stream.seeksFromStart.size(), 1u);
    EXPECT_EQ(static_cast<std::uint32_t>(stream.seeksFromStart[0]), extensionOffset);
    const Bytes& extension = stream.records[extensionOffset];
    ASSERT_EQ(extension.size(), 495u);
    EXPECT_EQ(readLe(extension, 0, 2), 495u);
    EXPECT_EQ(readLe(extension, 478, 2), 220u);
    EXPECT_EQ(readLe(extension, 486, 4), stampOffset);
    EXPECT_EQ(stream.records[stampOffset], (Bytes{2}));
    EXPECT_EQ(stream.records[extensionOffset + 495], expectedFooter(static_cast<std::uint32_t>(extensionOffset)));
}

// Past 4 GiB the stamp is refused before any stream call and the extension
// area is left out, so nothing lands inside the rows.
TEST(WriterLargeFiles, StoreNoOffsetPastFourGiB) {
    constexpr std::int32_t height = 16385;
    const std::uint64_t rowsEnd = 18 + kFileRowBytes * height;
    ASSERT_GT(rowsEnd, std::uint64_t{0xFFFFFFFF});

    CountingStream stream;
    {
        auto writer = newWriter(stream);
        EXPECT_FALSE(writeImage(*writer, height, true));
        EXPECT_EQ(stream.end, rowsEnd);
    }
    EXPECT_TRUE(stream.seeksFromStart.empty());
    EXPECT_EQ(stream.end, rowsEnd + 26);
    EXPECT_EQ(stream.records[rowsEnd], expectedFooter(0));
}

// A row torn where no seek can reach again: the next row answers 0 without
// a stream call, and the image, short of its height, gets no footer.
TEST(WriterLargeFiles, GoNoFurtherAfterARowTornPastFourGiB) {
    constexpr std::int32_t height = 16387;
    constexpr std::int32_t torn = 16385;
    const std::uint64_t tornStart = 18 + kFileRowBytes * torn;
    ASSERT_GT(tornStart, std::uint64_t{0xFFFFFFFF});

    CountingStream stream;
    stream.tornWrite = 1 + torn;  // behind the header
    {
        auto writer = newWriter(stream);
        ASSERT_EQ(writer->open(1), 1);
        describeImage(*writer, kWidth, height, 4);
        const Bytes row = hostRow(kHostRowBytes);
        for (std::int32_t y = 0; y < torn; ++y) ASSERT_EQ(writer->writeRow(y, row.data()), 1) << y;
        EXPECT_EQ(writer->writeRow(torn, row.data()), 0);
        const int writes = stream.writes;
        EXPECT_EQ(writer->writeRow(torn, row.data()), 0);
        EXPECT_EQ(stream.writes, writes);
        EXPECT_TRUE(stream.seeksFromStart.empty());
    }
    EXPECT_EQ(stream.end, tornStart + kFileRowBytes / 2);
}

// The same 2 to 4 GiB file through the host's file stream, on disk.
TEST(WriterLargeFiles, CompleteThroughAFileStream) {
    constexpr std::int32_t height = 8200;
    const std::uint64_t extensionOffset = 18 + kFileRowBytes * height;
    const std::uint64_t size = extensionOffset + 495 + 26;
    const char* folder = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp";
    struct statvfs room {};
    if (statvfs(folder, &room) != 0 || std::uint64_t{room.f_bavail} * room.f_frsize < size + (1u << 30)) {
        GTEST_SKIP() << "no room for a " << size << "-byte file in " << folder;
    }
    std::string path = std::string(folder) + "/tgawr-large-XXXXXX";
    const int made = mkstemp(path.data());
    ASSERT_GE(made, 0);
    close(made);
    {
        ovra::FileStream stream(path);
        auto writer = newWriter(stream);
        writeImage(*writer, height, false);
        writer.reset();
        EXPECT_FALSE(stream.failed());
    }
    const int file = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(file, 0);
    Bytes tail(495 + 26);
    const auto got = pread(file, tail.data(), tail.size(), static_cast<off_t>(extensionOffset));
    const off_t length = lseek(file, 0, SEEK_END);
    ::close(file);
    std::remove(path.c_str());
    ASSERT_EQ(got, static_cast<ssize_t>(tail.size()));
    EXPECT_EQ(static_cast<std::uint64_t>(length), size);
    EXPECT_EQ(readLe(tail, 0, 2), 495u);
    EXPECT_EQ(readLe(tail, 478, 2), 220u);
    EXPECT_EQ(readLe(tail, 495, 4), extensionOffset);
}

}  // namespace
