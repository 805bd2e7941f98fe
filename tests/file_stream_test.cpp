// The host's file stream over a file that already holds bytes of its own,
// as standard output redirected behind other output or appended to a log.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include <ovra/file_stream.h>
#include "loaded_module.h"
#include "tga_expectations.h"

namespace {

// A 2 x 1 grey image with gamma 2.2 and a 1 x 1 stamp, whose file holds
// both offsets.
void writeStampedImage(HostStream& stream) {
    auto writer = newWriter(stream);
    ASSERT_EQ(writer->open(1), 1);
    describeImage(*writer, 2, 1, 1);
    setFloat(*writer, OvraTag::Gamma, 2.2f);
    const Bytes row{5, 6};
    ASSERT_EQ(writer->writeRow(0, row.data()), 1);
    ASSERT_EQ(setInt(*writer, OvraTag::NewSubfileType, 1), 1);
    describeImage(*writer, 1, 1, 1);
    ASSERT_EQ(writer->writeRow(0, row.data()), 1);
}

Bytes readFile(const std::string& path) {
    Bytes bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return bytes;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) bytes.push_back(static_cast<std::uint8_t>(c));
    std::fclose(file);
    return bytes;
}

// The stream takes where the file stands at open for its 0, so the Targa
// file behind the prefix is the one written alone; an appending file, whose
// writes land at the end wherever it stands, is counted as a pipe is.
TEST(FileStreamOverAnOpenFile, CountsFromWhereTheFileStands) {
    const Bytes front = concat({expectedHeader({3, false, 2, 1, 8}), Bytes{5, 6}, Bytes{1, 1}, Bytes{5}});
    const Bytes alone = concat({front, expectedExtension({220, 100, 20, 0}),
                                expectedFooter(static_cast<std::uint32_t>(front.size()))});
    const char* folder = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp";
    for (std::size_t prefixSize : {std::size_t{4}, std::size_t{4096}}) {
        for (bool appending : {false, true}) {
            SCOPED_TRACE(std::to_string(prefixSize) + (appending ? " bytes, appended" : " bytes, positioned"));
            std::string path = std::string(folder) + "/tgawr-prefix-XXXXXX";
            int descriptor = mkstemp(path.data());
            ASSERT_GE(descriptor, 0);
            Bytes prefix(prefixSize);
            for (std::size_t i = 0; i < prefixSize; ++i) prefix[i] = static_cast<std::uint8_t>("HDR:"[i % 4]);
            ASSERT_EQ(write(descriptor, prefix.data(), prefix.size()), static_cast<ssize_t>(prefix.size()));
            if (appending) {
                close(descriptor);
                descriptor = ::open(path.c_str(), O_WRONLY | O_APPEND);
                ASSERT_GE(descriptor, 0);
            }
            {
                ovra::FileStream stream(fdopen(descriptor, "wb"), "prefixed");
                writeStampedImage(stream);
                EXPECT_FALSE(stream.failed());
            }
            EXPECT_EQ(readFile(path), concat({prefix, alone}));
            std::remove(path.c_str());
        }
    }
}

// The end of 4 GiB - 1 bytes written is reached, though a 32-bit position
// cannot tell it: that seek answers -1 and is no failure of the stream.
TEST(FileStreamPositions, TheEndAtFourGiBLessOneIsNoFailure) {
    const char* folder = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp";
    std::string path = std::string(folder) + "/tgawr-sparse-XXXXXX";
    const int descriptor = mkstemp(path.data());
    ASSERT_GE(descriptor, 0);
    {
        // Sparse: it takes no room on the disk.
        ovra::FileStream stream(fdopen(descriptor, "wb"), "sparse");
        ASSERT_EQ(stream.open(1), 1);
        const auto nearEnd = static_cast<std::int32_t>(0xFFFFFFF0u);
        ASSERT_EQ(stream.seek(nearEnd, kHostSeekStart), nearEnd);
        ASSERT_EQ(stream.write("fifteen bytes..", 15), 15);
        EXPECT_EQ(stream.seek(0, kHostSeekEnd), kHostSeekFailed);
        EXPECT_FALSE(stream.failed());
        EXPECT_EQ(stream.seek(-16, kHostSeekEnd), static_cast<std::int32_t>(0xFFFFFFEFu));
        EXPECT_FALSE(stream.failed());
    }
    std::remove(path.c_str());
}

// The end is the end of what the stream wrote: a file opened without being
// cut (as by a shell's <>) loses the rest of what it held before.
TEST(FileStreamOverAnOpenFile, EndsWhereItsBytesEnd) {
    const char* folder = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp";
    std::string path = std::string(folder) + "/tgawr-longer-XXXXXX";
    const int descriptor = mkstemp(path.data());
    ASSERT_GE(descriptor, 0);
    const Bytes old(100000, 0xEE);
    ASSERT_EQ(write(descriptor, old.data(), old.size()), static_cast<ssize_t>(old.size()));
    ASSERT_EQ(lseek(descriptor, 0, SEEK_SET), 0);
    {
        ovra::FileStream stream(fdopen(descriptor, "wb"), "longer");
        writeStampedImage(stream);
        EXPECT_FALSE(stream.failed());
    }
    const Bytes front = concat({expectedHeader({3, false, 2, 1, 8}), Bytes{5, 6}, Bytes{1, 1}, Bytes{5}});
    EXPECT_EQ(readFile(path), concat({front, expectedExtension({220, 100, 20, 0}),
                                      expectedFooter(static_cast<std::uint32_t>(front.size()))}));
    std::remove(path.c_str());
}

// A failed open is a failure the host can read back, with its reason, as
// one through a writer is; one that works leaves none.
TEST(FileStreamFailures, RecordsAFailedOpen) {
    const char* folder = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp";
    const std::string missing = std::string(folder) + "/tgawr-no-such-folder/image.tga";
    {
        ovra::FileStream stream(missing);
        EXPECT_EQ(stream.open(1), 0);
        EXPECT_TRUE(stream.failed());
        EXPECT_EQ(stream.failureCode(), ENOENT);
    }
    {
        ovra::FileStream stream(missing);
        auto writer = newWriter(stream);
        EXPECT_EQ(writer->open(1), 0);
        writer.reset();
        EXPECT_TRUE(stream.failed());
    }
    {
        ovra::FileStream stream(nullptr, "handed over as null");
        EXPECT_EQ(stream.open(1), 0);
        EXPECT_TRUE(stream.failed());
        EXPECT_NE(stream.failureCode(), 0);
    }
    std::string path = std::string(folder) + "/tgawr-reopen-XXXXXX";
    const int descriptor = mkstemp(path.data());
    ASSERT_GE(descriptor, 0);
    close(descriptor);
    ovra::FileStream stream(path);
    ASSERT_EQ(stream.open(1), 1);
    EXPECT_FALSE(stream.failed());
    EXPECT_EQ(stream.close(), 1);
    std::remove(path.c_str());
}

}  // namespace
