/*
 * Loads an image file writer module, checks that it can do what is needed, and saves images
 * through it. load() must succeed before write() is called, because it makes the analyzer that
 * creates writers and learns the largest stamp side. write() settles the output description, the
 * stamp and the size limit before it opens anything, then leaves the properties and rows to
 * writeImage(). Failures travel up as a false result or a Failure value, with the message in the
 * caller's string.
 */
#include "targa_module.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <ovra/ovra_property_tags.h>
#include "postage_stamp.h"

namespace {

constexpr std::int32_t kOpenForWriting = 1;
constexpr std::int32_t kPhotometricBlackIsZero = 1;
constexpr std::int32_t kPhotometricRgb = 2;

// The result is false every time, so that a caller can store the message and return in one
// statement.
bool fail(std::string& error, std::string why) {
    error = std::move(why);
    return false;
}

// Samples a pixel as told to the writer and counted in the file size. Rgb has three here, although
// its rows in memory hold four bytes a pixel.
std::int32_t samplesOf(PixelKind kind) {
    switch (kind) {
        case PixelKind::Grey:
        case PixelKind::Palette:
            return 1;
        case PixelKind::Rgb:
            return 3;
        case PixelKind::Rgba:
            return 4;
    }
    return 0;
}

std::int32_t photometricOf(PixelKind kind) {
    switch (kind) {
        case PixelKind::Grey:
            return kPhotometricBlackIsZero;
        case PixelKind::Palette:
            return kPhotometricPalette;
        case PixelKind::Rgb:
        case PixelKind::Rgba:
            return kPhotometricRgb;
    }
    return 0;
}

// The largest offset a Targa file records.
constexpr std::uint64_t kMaxFileOffset = 0xFFFFFFFF;

// Where the extension area of the file would start: after the header, the
// colour map, the rows and the stamp.
std::uint64_t extensionStart(const ImageDescription& image, const ImageDescription* stamp) {
    const auto bytesOf = [](const ImageDescription& picture) {
        // The width is widened first, so that the product is computed in 64 bits and cannot wrap
        // at 32.
        return std::uint64_t{picture.width} * picture.height * static_cast<std::uint32_t>(samplesOf(picture.kind));
    };
    // The rows are counted uncompressed. A 640 by 480 Rgb image with a 64 by 48 stamp gives 18 +
    // 921600 + 2 + 9216 = 930836.
    std::uint64_t size = 18 + (image.kind == PixelKind::Palette ? 768 : 0) + bytesOf(image);
    if (stamp != nullptr) size += 2 + bytesOf(*stamp);
    return size;
}

// Sets one property and names it, with its value, when the writer refuses it.
class PropertySetter {
public:
    // Only references are kept, so the writer and the message string must outlive the setter.
    PropertySetter(OvraFileWriter& target, std::string& message) : writer(target), error(message) {}

    // The writer is given the address of the value, so the overload chosen decides what it reads
    // there. An unsigned argument would be ambiguous between the integer and float overloads,
    // hence the casts in describe().
    bool set(PropertyTag tag, const char* name, std::int32_t value) {
        return check(writer.setProperty(tag, &value), name, std::to_string(value));
    }
    bool set(PropertyTag tag, const char* name, float value) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
        return check(writer.setProperty(tag, &value), name, text);
    }
    // The table's pointer is itself passed by address, like the numbers, so the writer receives a
    // pointer to a pointer.
    bool set(PropertyTag tag, const char* name, const void* value) {
        return check(writer.setProperty(tag, &value), name, "a colour table");
    }

    // Width, height and pixel layout, the whole description of one image.
    bool describe(const ImageDescription& image) {
        // The chain stops at the first refusal, so the message names the property that was
        // refused.
        return set(OvraTag::ImageWidth, "ImageWidth", static_cast<std::int32_t>(image.width)) &&
               set(OvraTag::ImageLength, "ImageLength", static_cast<std::int32_t>(image.height)) &&
               set(OvraTag::SamplesPerPixel, "SamplesPerPixel", samplesOf(image.kind)) &&
               set(OvraTag::BitsPerSample, "BitsPerSample", std::int32_t{8});
    }

private:
    bool check(std::int32_t answer, const char* name, const std::string& value) {
        // The writer answers zero for a refusal; the message is touched only then.
        if (answer != 0) return true;
        return fail(error, std::string("the writer refused ") + name + " = " + value);
    }

    OvraFileWriter& writer;
    std::string& error;
};

// Rows are counted from zero, in the message too; `what` tells a row of the image from one of its
// stamp.
bool writeRow(OvraFileWriter& writer, std::uint32_t y, const std::uint8_t* row, const char* what,
              std::string& error) {
    if (writer.writeRow(static_cast<std::int32_t>(y), row) != 0) return true;
    return fail(error, std::string("the stream did not take ") + what + " row " + std::to_string(y));
}

// Where a failure lies: in the input, or in writing the output.
enum class Failure { None, Input, Output };

// Describes the image, passes its rows from the source through the
// transform to the writer, building the stamp on the way, then writes the
// stamp; the caller destroys the writer to complete the file.
Failure writeImage(OvraFileWriter& writer, ImageDecoder& source, const ImageDescription& image,
                   PostageStamp* stamp, const SaveOptions& options, std::string& error) {
    // All properties of the image are set before its first row is written, and a refusal of any of
    // them counts as an output failure.
    PropertySetter property(writer, error);
    if (!property.describe(image) ||
        !property.set(OvraTag::PhotometricInterpretation, "PhotometricInterpretation", photometricOf(image.kind))) {
        return Failure::Output;
    }
    if (image.kind == PixelKind::Palette &&
        !property.set(OvraTag::ColorMap, "ColorMap", static_cast<const void*>(image.palette.data()))) {
        return Failure::Output;
    }
    if (image.kind == PixelKind::Rgba &&
        !property.set(OvraTag::ExtraSamples, "ExtraSamples", static_cast<std::int32_t>(image.alphaMeaning))) {
        return Failure::Output;
    }
    // A gamma of zero or less means that none is recorded.
    if (options.gamma > 0.0f && !property.set(OvraTag::Gamma, "Gamma", options.gamma)) return Failure::Output;

    // Rows that need no transform are decoded straight into the row written.
    const ImageDescription& input = source.description();
    // When nothing changes, `decoded` stays empty and the source writes into `row` directly, which
    // saves a buffer and a copy for each row.
    const bool unchanged = rowsPassUnchanged(input, image);
    std::vector<std::uint8_t> decoded(unchanged ? 0 : input.rowSize());
    std::vector<std::uint8_t> row(image.rowSize());
    for (std::uint32_t y = 0; y < image.height; ++y) {
        if (!source.readRow(unchanged ? row.data() : decoded.data())) {
            error = source.error();
            return Failure::Input;
        }
        if (!unchanged) transformRow(input, image, decoded.data(), row.data());
        // The stamp was built for the output's description, so it must be given the row after the
        // transform and never the decoded one.
        if (stamp != nullptr) stamp->addRow(row.data());
        if (!writeRow(writer, y, row.data(), "image", error)) return Failure::Output;
        // The callback is optional and gets the number of rows written so far, from 1 up to the
        // height.
        if (options.rowWritten) options.rowWritten(y + 1, image.height);
    }
    if (stamp == nullptr) return Failure::None;
    // The stamp is complete only now, after the loop above has added every row.
    const Image& small = stamp->image();
    // The stamp goes to the same writer as a second image, so its size and layout are set afresh,
    // and only after the last row of the main image.
    if (!property.set(OvraTag::NewSubfileType, "NewSubfileType", std::int32_t{1}) || !property.describe(small)) {
        return Failure::Output;
    }
    for (std::uint32_t y = 0; y < small.height; ++y) {
        if (!writeRow(writer, y, small.row(y), "postage stamp", error)) return Failure::Output;
    }
    return Failure::None;
}

}  // namespace

// Each check relies on the ones before it: the identity strings come first, then the analyzer,
// which is then asked about the format, the compressions and the stamp size. The stamp side and
// the identity text are stored only once every check has passed.
bool TargaModule::load(const std::string& path, std::string& error) {
    if (!library.load(path)) return fail(error, library.error());
    const char* service = library.moduleIdentify(kModuleServiceName);
    const char* kind = library.moduleIdentify(kModuleKindName);
    // The null tests come first, since strcmp must not be given a null pointer.
    if (service == nullptr || kind == nullptr || std::strcmp(service, "OVRA Image File Service") != 0 ||
        std::strcmp(kind, "OVRA Image File Writer") != 0) {
        return fail(error, "module " + path + " is not an image file writer");
    }
    analyzer.reset(library.newOvraFileAnalyzer());
    if (!analyzer) return fail(error, "module " + path + " made no analyzer");
    if (analyzer->matchFormat(0, "TGA") == 0) return fail(error, "module " + path + " does not write TGA");

    const char* const* compressions = nullptr;
    bool uncompressed = false;
    if (analyzer->queryCapability(OvraTag::Compression, &compressions) != 0 && compressions != nullptr) {
        // The list of names ends with a null pointer; one match anywhere in it is enough.
        for (const char* const* name = compressions; *name != nullptr; ++name) {
            uncompressed = uncompressed || std::strcmp(*name, "UNCOMPRESSED") == 0;
        }
    }
    if (!uncompressed) return fail(error, "module " + path + " offers no uncompressed files");

    // Starts at zero, so that a query which answers yes but leaves the value alone is refused as
    // well. Past this check the side is positive and converts to unsigned unchanged.
    std::int32_t stampSide = 0;
    if (analyzer->queryCapability(OvraTag::PrivateTag16894, &stampSide) == 0 || stampSide <= 0) {
        return fail(error, "module " + path + " gives no postage-stamp size");
    }
    maxStampSide = static_cast<std::uint32_t>(stampSide);
    const char* description = analyzer->description();
    // A std::string cannot be built from a null pointer, so a missing description is replaced by
    // words.
    moduleIdentity = std::string(service) + ", " + kind + ", " + (description != nullptr ? description : "no description");
    return true;
}

bool TargaModule::write(ImageDecoder& source, const SaveOptions& options, HostStream& stream, SaveReport& report,
                        bool& inputFailed, std::string& error) {
    // Cleared first, so that every early return below counts as a failure outside the input.
    inputFailed = false;
    // A null pointer makes outputDescription() keep the source's own alpha meaning.
    const std::uint32_t* alpha = options.alphaGiven ? &options.alpha : nullptr;
    const ImageDescription image = outputDescription(source.description(), options.kind, alpha);
    std::unique_ptr<PostageStamp> stamp;
    MemoryHold stampMemory;
    if (options.stamp) {
        // The side asked for is capped by the module's: 200 asked for where the module gives 64
        // makes a stamp of at most 64.
        const std::uint32_t side = std::min(options.stampSide, maxStampSide);
        // The memory is claimed before the stamp is constructed, so that a refusal comes before
        // its buffers exist.
        if (!stampMemory.take(options.budget, PostageStamp::bytesFor(image, side))) {
            return fail(error, "the postage stamp needs more memory than the limit allows (see --max-memory)");
        }
        stamp = std::make_unique<PostageStamp>(image, side);
    }
    // Only these three need the extension area, whose offset must fit in 32 bits; without them the
    // size is not checked here.
    const bool needsExtension = options.stamp || options.gamma > 0.0f || image.kind == PixelKind::Rgba;
    if (needsExtension && extensionStart(image, stamp ? &stamp->image() : nullptr) > kMaxFileOffset) {
        return fail(error, "the file would be larger than 4 GiB, past which TGA cannot record a postage stamp, "
                           "gamma or alpha meaning");
    }
    std::unique_ptr<OvraFileWriter> writer(analyzer->createWriter(&stream));
    if (!writer) return fail(error, "the module made no writer");
    if (writer->open(kOpenForWriting) == 0) return fail(error, std::string("cannot create the file: ") + std::strerror(errno));
    const Failure failure = writeImage(*writer, source, image, stamp.get(), options, error);
    writer.reset();  // completes the file and closes the stream
    // Lets the caller tell a source that could not be read from an output that could not be
    // written, as both return false.
    inputFailed = failure == Failure::Input;
    // The report is filled in even when writing failed part way, but stays untouched on the early
    // returns above.
    report.image = image;
    if (stamp) {
        report.stampWidth = stamp->image().width;
        report.stampHeight = stamp->image().height;
    }
    return failure == Failure::None;
}
