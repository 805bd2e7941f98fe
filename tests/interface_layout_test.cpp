// A host compiled against its own declarations of the interfaces, none of the
// project's headers included, reaches every operation by its position. An
// operation added, moved or missing in the module's declarations shows here.
#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mirror {

using Word = std::uintptr_t;
// Returned by value from op16, so its size and member types belong to the layout both sides must
// share.
struct Pair {
    std::int32_t first;
    std::int32_t second;
};

class Stream {
public:
    // Under the Itanium C++ ABI, which GCC and Clang use on Linux, a virtual destructor fills two
    // table entries, 0 and 1. The first operation declared after it therefore sits at position 2,
    // where the numbering in Writer and Analyzer begins.
    virtual ~Stream() = default;
    virtual std::int32_t open(std::int32_t mode) = 0;
    virtual std::int32_t read(void* data, std::int32_t count) = 0;
    virtual std::int32_t write(const void* data, std::int32_t count) = 0;
    virtual std::int32_t seek(std::int32_t offset, std::int32_t origin) = 0;
    virtual std::int32_t tell() = 0;
    virtual std::int32_t close() = 0;
};

class Writer {
public:
    virtual ~Writer() = default;
    virtual std::int32_t open(std::int32_t mode) = 0;           // 2
    virtual void close() = 0;                                    // 3
    // The opN operations take and return pointer-wide words. The tests pin down only their
    // position and their constant answer.
    virtual Word op4() = 0;                                      // 4
    virtual void op5() = 0;                                      // 5
    virtual Word op6() = 0;                                      // 6
    virtual Word op7() = 0;                                      // 7
    virtual Word op8(Word) = 0;                                  // 8
    virtual Word op9(Word, Word) = 0;                            // 9
    virtual Word op10(Word, Word) = 0;                           // 10
    // The answer goes through the untyped pointer and the return value tells whether the tag was
    // accepted, so the caller must pass the address of a variable of the type that the tag stores.
    virtual std::int32_t getProperty(std::uint32_t, void*) = 0;  // 11
    virtual std::int32_t writeRow(std::int32_t, const void*) = 0;  // 12
    virtual Word op13(Word, Word, Word) = 0;                     // 13
    virtual std::int32_t setProperty(std::uint32_t, const void*) = 0;  // 14
    virtual Word op15(Word) = 0;                                 // 15
    virtual Pair op16() = 0;                                     // 16
};

class Analyzer {
public:
    virtual ~Analyzer() = default;
    virtual std::int32_t matchFormat(Word, const char*) = 0;  // 2
    virtual void* createReader(Word) = 0;                     // 3
    virtual Writer* createWriter(Stream*) = 0;                // 4
    virtual const char* formatName() = 0;                     // 5
    virtual Word op6() = 0;                                   // 6
    virtual const char* description() = 0;                    // 7
    virtual const char* const* extensions() = 0;              // 8
    virtual const char* copyright() = 0;                      // 9
    virtual std::int32_t queryCapability(std::uint32_t, void*) = 0;  // 10
    virtual Word op11(Word, Word) = 0;                        // 11
    virtual Word op12(Word, Word) = 0;                        // 12
    virtual Word op13(Word) = 0;                              // 13
    virtual Word op14(Word) = 0;                              // 14
};

// Keeps the bytes written and the names of the calls.
class MemoryStream final : public Stream {
public:
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> calls;
    std::int32_t open(std::int32_t) override { return note("open", 1); }
    std::int32_t read(void*, std::int32_t) override { return note("read", 0); }
    // Appends at the end whatever was sought before, and answers the full count, so the writer
    // never sees a short write. The count must not be negative, since it is used as a pointer
    // offset.
    std::int32_t write(const void* data, std::int32_t count) override {
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + count);
        return note("write", count);
    }
    // Ignores both arguments and moves nothing; the answer is the number of bytes held so far.
    std::int32_t seek(std::int32_t, std::int32_t) override {
        return note("seek", static_cast<std::int32_t>(bytes.size()));
    }
    std::int32_t tell() override { return note("tell", 0); }
    std::int32_t close() override { return note("close", 1); }

private:
    // Logs the call before answering, so the order in calls is the order in which the module
    // reached the stream.
    std::int32_t note(const char* name, std::int32_t answer) {
        calls.emplace_back(name);
        return answer;
    }
};

}  // namespace mirror

namespace {

// The export is called through this program's own declaration of it, as a
// separately compiled host would; clang's function-type check cannot know
// that the two declarations describe one layout.
#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
mirror::Analyzer* makeAnalyzer(void* symbol) {
    // dlsym yields an object pointer, so it has to be cast to a function type before the call. The
    // symbol must not be null; SetUp asserts that first.
    return reinterpret_cast<mirror::Analyzer* (*)()>(symbol)();
}

// Both ends of the word's range, plus 1 and the largest signed 32-bit value. The loops also pass
// ~w, so 0 is paired with all bits set and an answer that depended on an argument would show.
const mirror::Word kArbitraryWords[] = {0, 1, 0x7FFFFFFF, ~mirror::Word{0}};

class InterfaceLayout : public ::testing::Test {
protected:
    // A failed ASSERT leaves SetUp early and skips the test body, but TearDown still runs. That is
    // why both members start as null.
    void SetUp() override {
        handle = dlopen(TGAWR_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        void* make = dlsym(handle, "newOvraFileAnalyzer");
        ASSERT_NE(make, nullptr);
        analyzer = makeAnalyzer(make);
        ASSERT_NE(analyzer, nullptr);
    }
    void TearDown() override {
        // The analyzer's destructor is code inside the module, so the delete must come before
        // dlclose unmaps it. Deleting a null analyzer does nothing.
        delete analyzer;
        if (handle != nullptr) dlclose(handle);
    }

    void* handle = nullptr;
    mirror::Analyzer* analyzer = nullptr;
};

// Each operation is recognised by an answer of its own where it has one; a shifted table would
// return another operation's answer or crash.
TEST_F(InterfaceLayout, AnalyzerOperationsSitAtTheirPositions) {
    EXPECT_EQ(analyzer->matchFormat(0, "TGA"), 2);
    EXPECT_STREQ(analyzer->formatName(), "TGA");
    EXPECT_STREQ(analyzer->description(), "TrueVision Targa Writer");
    EXPECT_STREQ(analyzer->extensions()[0], "tga");
    EXPECT_NE(analyzer->copyright(), nullptr);
    // Starts at 0 so that the 255 checked below can only have come from the module's write.
    std::int32_t stored = 0;
    EXPECT_EQ(analyzer->queryCapability(16894, &stored), 1);
    EXPECT_EQ(stored, 255);

    for (mirror::Word w : kArbitraryWords) {
        EXPECT_EQ(analyzer->createReader(w), nullptr);
        EXPECT_EQ(analyzer->op6(), 0u);
        EXPECT_EQ(analyzer->op11(w, ~w), 0u);
        EXPECT_EQ(analyzer->op12(~w, w), 0u);
        EXPECT_EQ(analyzer->op13(w), 0u);
        EXPECT_EQ(analyzer->op14(w), 0u);
    }
}

TEST_F(InterfaceLayout, WriterOperationsSitAtTheirPositions) {
    mirror::MemoryStream stream;
    mirror::Writer* writer = analyzer->createWriter(&stream);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(writer->open(1), 1);

    // These calls are made on an opened writer that has not been given any properties, and are
    // repeated to show that the answers do not change from one round to the next.
    for (mirror::Word w : kArbitraryWords) {
        EXPECT_EQ(writer->op4(), 1u);
        writer->op5();
        EXPECT_EQ(writer->op6(), 0u);
        EXPECT_EQ(writer->op7(), 0u);
        EXPECT_EQ(writer->op8(w), 0u);
        EXPECT_EQ(writer->op9(w, ~w), 0u);
        EXPECT_EQ(writer->op10(~w, w), 0u);
        EXPECT_EQ(writer->op13(w, w, ~w), 0u);
        EXPECT_EQ(writer->op15(w), 0u);
        const mirror::Pair pair = writer->op16();
        EXPECT_EQ(pair.first, 0);
        EXPECT_EQ(pair.second, 0);
    }
    writer->close();
    // Neither the loop nor the writer's own close reached the stream: open is still the only call
    // recorded. The stream is closed later, when the writer is deleted.
    EXPECT_EQ(stream.calls, std::vector<std::string>{"open"});

    // The property's value is itself a pointer to a list of strings, so the address of that
    // pointer is what gets passed.
    const char* const* names = nullptr;
    EXPECT_EQ(writer->getProperty(16906, &names), 1);
    EXPECT_STREQ(names[0], "UNCOMPRESSED");
    const std::int32_t one = 1;
    const std::int32_t eight = 8;
    // Properties are still accepted after the writer's close, and the row below is written as
    // well.
    EXPECT_EQ(writer->setProperty(256, &one), 1);
    EXPECT_EQ(writer->setProperty(257, &one), 1);
    EXPECT_EQ(writer->setProperty(277, &one), 1);
    EXPECT_EQ(writer->setProperty(258, &eight), 1);
    const std::uint8_t grey = 0x42;
    EXPECT_EQ(writer->writeRow(0, &grey), 1);
    // Deleting the writer finishes the file, so the size, the footer and the final close can only
    // be checked after this line.
    delete writer;

    // An 18-byte header, one pixel byte and a 26-byte footer make 45 bytes. This is an ASSERT
    // because the checks below index into the buffer.
    ASSERT_EQ(stream.bytes.size(), 18u + 1u + 26u);
    EXPECT_EQ(stream.bytes[18], 0x42);
    // The footer starts at byte 19 and its signature 8 bytes later, at 27. The 18 bytes compared
    // are 17 characters and the terminating zero, which end exactly at byte 45.
    EXPECT_EQ(std::memcmp(&stream.bytes[18 + 1 + 8], "TRUEVISION-XFILE.", 18), 0);
    EXPECT_EQ(stream.calls.back(), "close");
}

}  // namespace
