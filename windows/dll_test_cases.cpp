/*
 * Puts a module's answers and its image writer through one fixed series of checks, reaching
 * everything that depends on the platform through TestHostPlatform. runDllTestCases asks for the
 * module's names, obtains an analyzer and queries it, then has writeImage produce a file for each
 * pairing of kKinds and kSizes. Pixels come from the formula in sample, which fillRow lays into
 * one shared buffer that its next call overwrites. A failed check is counted and reported but does
 * not stop the run, except that without an analyzer nothing further is tried.
 */
#include "dll_test_cases.h"

#include <cstring>

#include <ovra/ovra_property_tags.h>

namespace {

// No C++ library is linked into the Windows host: no strings, no vectors,
// rows come from fixed buffers filled pixel by pixel.
constexpr std::uint32_t kMaxWidth = 4000;
std::uint8_t row[kMaxWidth * 4];
std::uint8_t colourTable[256 * 3];

class Text {
public:
    Text& add(const char* text) {
        while (*text != '\0' && length + 1 < sizeof buffer) buffer[length++] = *text++;
        buffer[length] = '\0';
        return *this;
    }
    Text& add(std::uint32_t number) {
        char digits[11];
        // Digits come out lowest first, so they are stored from the back: 40 stores '0', then '4'
        // in front of it. The ten digits of 4294967295 and the terminator fill the 11 bytes
        // exactly.
        char* first = digits + sizeof digits;
        *--first = '\0';
        // The body runs once even for 0, which gives "0" and not an empty text.
        do {
            *--first = static_cast<char>('0' + number % 10);
            number /= 10;
        } while (number != 0);
        return add(first);
    }
    const char* text() const { return buffer; }

private:
    char buffer[160] = {};
    std::size_t length = 0;
};

struct Kind {
    const char* name;
    std::int32_t samples;
    bool palette;
    std::int32_t extraSamples;  // -1: not set
};

// An entry's position enters the pixel formula, so reordering this table changes the bytes of the
// files.
const Kind kKinds[] = {
    {"grey", 1, false, -1},
    {"palette", 1, true, -1},
    {"rgb", 3, false, -1},
    {"rgba-unassociated", 4, false, 2},
    {"rgba-associated", 4, false, 1},
    {"rgba-unspecified", 4, false, 0},
};

struct Size {
    std::uint32_t width, height;
    bool stamp;
};

// No width may exceed kMaxWidth, since fillRow does not check it. Of the stamped sizes only 300 x
// 40 is shrunk; the stamp of 37 x 23 keeps the image's size.
const Size kSizes[] = {
    {1, 1, false}, {1, 5, false}, {3, 4, false},  {7, 3, false},     {9, 1, false},
    {37, 23, false}, {37, 23, true}, {300, 40, true}, {4000, 2, false},
};

std::uint8_t sample(std::uint32_t x, std::uint32_t y, std::uint32_t channel, std::uint32_t kind) {
    // The low eight bits of the sum are kept: x 10, y 20, channel 1 and kind 2 give 887, stored as
    // 119.
    return static_cast<std::uint8_t>(x * 37 + y * 11 + channel * 71 + kind * 13 + x * y);
}

// Row y of a `width` x `height` picture of the `fullWidth` x `fullHeight`
// image, each pixel taken from the centre of its area: the image itself when
// the sizes agree, its postage stamp when they are smaller.
const std::uint8_t* fillRow(const Kind& kind, std::uint32_t kindIndex, std::uint32_t width, std::uint32_t y,
                            std::uint32_t fullWidth, std::uint32_t fullHeight, std::uint32_t height) {
    // Equal heights yield y itself. When 40 rows shrink to 34, row 0 reads 40 / 68 = 0 and row 33
    // reads 67 * 40 / 68 = 39, so the source row stays inside the image.
    const std::uint32_t sourceY = (2 * y + 1) * fullHeight / (2 * height);
    // Three samples still take four bytes, and the fourth is filled from the formula too.
    const std::uint32_t pixelSize = kind.samples == 1 ? 1 : 4;
    for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint32_t sourceX = (2 * x + 1) * fullWidth / (2 * width);
        for (std::uint32_t c = 0; c < pixelSize; ++c) row[x * pixelSize + c] = sample(sourceX, sourceY, c, kindIndex);
    }
    return row;
}

std::int32_t set(OvraFileWriter& writer, PropertyTag tag, std::int32_t value) {
    return writer.setProperty(tag, &value);
}

bool describe(OvraFileWriter& writer, std::uint32_t width, std::uint32_t height, std::int32_t samples) {
    return set(writer, OvraTag::ImageWidth, static_cast<std::int32_t>(width)) &&
           set(writer, OvraTag::ImageLength, static_cast<std::int32_t>(height)) &&
           set(writer, OvraTag::SamplesPerPixel, samples) && set(writer, OvraTag::BitsPerSample, 8);
}

// Once a step fails, ok skips the later ones, but control still reaches the delete of the writer.
bool writeImage(OvraFileAnalyzer& analyzer, HostStream& stream, const Kind& kind, std::uint32_t kindIndex,
                const Size& size) {
    OvraFileWriter* writer = analyzer.createWriter(&stream);
    if (writer == nullptr) return false;
    bool ok = writer->open(1) == 1 && describe(*writer, size.width, size.height, kind.samples);
    if (kind.palette) {
        for (std::uint32_t i = 0; i < sizeof colourTable; ++i) colourTable[i] = static_cast<std::uint8_t>(i * 7 + 3);
        // The property takes the address of a pointer to the table, not the table's own address.
        const void* colours = colourTable;
        ok = ok && set(*writer, OvraTag::PhotometricInterpretation, kPhotometricPalette) &&
             writer->setProperty(OvraTag::ColorMap, &colours) == 1;
    }
    // 0 is a value to be set, so only a negative one leaves the tag out.
    if (kind.extraSamples >= 0) ok = ok && set(*writer, OvraTag::ExtraSamples, kind.extraSamples);
    if (size.stamp) {
        const float gamma = 2.2f;
        ok = ok && writer->setProperty(OvraTag::Gamma, &gamma) == 1;
    }
    for (std::uint32_t y = 0; ok && y < size.height; ++y) {
        ok = writer->writeRow(static_cast<std::int32_t>(y),
                              fillRow(kind, kindIndex, size.width, y, size.width, size.height, size.height)) == 1;
    }
    if (size.stamp && ok) {
        // The image shrunk to fit 255 x 255, its aspect ratio kept; no image
        // here is taller than 255.
        std::uint32_t width = size.width;
        std::uint32_t height = size.height;
        if (width > 255) {
            // Adding half the divisor rounds to the nearest row: 300 x 40 gives (10200 + 150) /
            // 300 = 34. This must come before width is overwritten.
            height = (height * 255 + width / 2) / width;
            width = 255;
        }
        // The stamp is described afresh before its rows, whose numbering starts again at 0.
        ok = set(*writer, OvraTag::NewSubfileType, 1) && describe(*writer, width, height, kind.samples);
        for (std::uint32_t y = 0; ok && y < height; ++y) {
            ok = writer->writeRow(static_cast<std::int32_t>(y),
                                  fillRow(kind, kindIndex, width, y, size.width, size.height, height)) == 1;
        }
    }
    delete writer;
    return ok;
}

class Checker {
public:
    explicit Checker(TestHostPlatform& out) : platform(out) {}
    void expect(bool condition, const char* what) {
        if (!condition) ++failures;
        // The temporary Text lives until report returns, so a platform must not keep the pointer.
        platform.report(Text().add(condition ? "ok    " : "FAIL  ").add(what).text());
    }
    int failures = 0;

private:
    TestHostPlatform& platform;
};

// A null on either side counts as a difference, so a missing answer fails its check and never
// reaches strcmp.
bool same(const char* a, const char* b) { return a != nullptr && b != nullptr && std::strcmp(a, b) == 0; }

}  // namespace

int runDllTestCases(TestHostPlatform& platform) {
    Checker check(platform);
    check.expect(same(platform.identify(0), "OVRA Image File Service"), "moduleIdentify(0)");
    check.expect(same(platform.identify(1), "OVRA Image File Writer"), "moduleIdentify(1)");
    check.expect(platform.identify(2) == nullptr && platform.identify(-1) == nullptr, "moduleIdentify(2), (-1)");

    OvraFileAnalyzer* analyzer = platform.newAnalyzer();
    check.expect(analyzer != nullptr, "newOvraFileAnalyzer");
    if (analyzer == nullptr) return check.failures;
    check.expect(same(analyzer->formatName(), "TGA"), "formatName");
    check.expect(same(analyzer->description(), "TrueVision Targa Writer"), "description");
    const char* const* extensions = analyzer->extensions();
    check.expect(extensions != nullptr && same(extensions[0], "tga") && extensions[1] == nullptr, "extensions");
    check.expect(analyzer->matchFormat(0, "TGA") == 2 && analyzer->matchFormat(0, "tga") == 0, "matchFormat");
    check.expect(analyzer->createReader(0) == nullptr, "createReader");
    const char* const* compressions = nullptr;
    check.expect(analyzer->queryCapability(OvraTag::Compression, &compressions) == 1 && compressions != nullptr &&
                     same(compressions[0], "UNCOMPRESSED") && compressions[1] == nullptr,
                 "queryCapability(Compression)");
    std::int32_t answer = 0;
    check.expect(analyzer->queryCapability(OvraTag::PrivateTag16650, &answer) == 1 && answer == 2,
                 "queryCapability(16650)");
    // If the query before succeeded, answer still holds 2, so 255 shows that this call stored a
    // value of its own.
    check.expect(analyzer->queryCapability(OvraTag::PrivateTag16894, &answer) == 1 && answer == 255,
                 "queryCapability(16894)");
    check.expect(analyzer->queryCapability(OvraTag::ImageWidth, &answer) == 0, "queryCapability(ImageWidth)");

    for (std::uint32_t k = 0; k < sizeof kKinds / sizeof kKinds[0]; ++k) {
        for (const Size& size : kSizes) {
            Text name;
            name.add(kKinds[k].name).add("-").add(size.width).add("x").add(size.height);
            // 37 x 23 occurs with and without a stamp; the suffix keeps the two files apart.
            if (size.stamp) name.add("-stamp");
            name.add(".tga");
            // The stream lasts until the next output call, and writeImage has deleted its writer
            // by then.
            check.expect(writeImage(*analyzer, platform.output(name.text()), kKinds[k], k, size), name.text());
        }
    }
    delete analyzer;
    return check.failures;
}
