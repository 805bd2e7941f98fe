#include "targa_module.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "file_stream.h"
#include "image_transform.h"
#include "ovra_property_tags.h"

namespace {

constexpr std::int32_t kOpenForWriting = 1;
constexpr std::int32_t kPhotometricBlackIsZero = 1;
constexpr std::int32_t kPhotometricRgb = 2;

bool fail(std::string& error, std::string why) {
    error = std::move(why);
    return false;
}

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
std::uint64_t extensionStart(const Image& image, const Image* stamp) {
    const auto bytesOf = [](const Image& picture) {
        return std::uint64_t{picture.width} * picture.height * static_cast<std::uint32_t>(samplesOf(picture.kind));
    };
    std::uint64_t size = 18 + (image.kind == PixelKind::Palette ? 768 : 0) + bytesOf(image);
    if (stamp != nullptr) size += 2 + bytesOf(*stamp);
    return size;
}

// Sets one property and names it, with its value, when the writer refuses it.
class PropertySetter {
public:
    PropertySetter(OvraFileWriter& target, std::string& message) : writer(target), error(message) {}

    bool set(PropertyTag tag, const char* name, std::int32_t value) {
        return check(writer.setProperty(tag, &value), name, std::to_string(value));
    }
    bool set(PropertyTag tag, const char* name, float value) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
        return check(writer.setProperty(tag, &value), name, text);
    }
    bool set(PropertyTag tag, const char* name, const void* value) {
        return check(writer.setProperty(tag, &value), name, "a colour table");
    }

    // Width, height and pixel layout, the whole description of one image.
    bool describe(const Image& image) {
        return set(OvraTag::ImageWidth, "ImageWidth", static_cast<std::int32_t>(image.width)) &&
               set(OvraTag::ImageLength, "ImageLength", static_cast<std::int32_t>(image.height)) &&
               set(OvraTag::SamplesPerPixel, "SamplesPerPixel", samplesOf(image.kind)) &&
               set(OvraTag::BitsPerSample, "BitsPerSample", std::int32_t{8});
    }

private:
    bool check(std::int32_t answer, const char* name, const std::string& value) {
        if (answer != 0) return true;
        return fail(error, std::string("the writer refused ") + name + " = " + value);
    }

    OvraFileWriter& writer;
    std::string& error;
};

bool writeRows(OvraFileWriter& writer, const Image& image, const char* what, std::string& error) {
    for (std::uint32_t y = 0; y < image.height; ++y) {
        if (writer.writeRow(static_cast<std::int32_t>(y), image.row(y)) == 0) {
            return fail(error, std::string("the stream did not take ") + what + " row " + std::to_string(y));
        }
    }
    return true;
}

// Describes and writes the image, then the stamp; the caller destroys the
// writer to complete the file.
bool writeImage(OvraFileWriter& writer, const Image& image, const Image* stamp, const SaveOptions& options,
                std::string& error) {
    PropertySetter property(writer, error);
    if (!property.describe(image) ||
        !property.set(OvraTag::PhotometricInterpretation, "PhotometricInterpretation",
                      photometricOf(image.kind))) {
        return false;
    }
    if (image.kind == PixelKind::Palette &&
        !property.set(OvraTag::ColorMap, "ColorMap", static_cast<const void*>(image.palette.data()))) {
        return false;
    }
    if (image.kind == PixelKind::Rgba &&
        !property.set(OvraTag::ExtraSamples, "ExtraSamples", static_cast<std::int32_t>(options.extraSamples))) {
        return false;
    }
    if (options.gamma > 0.0f && !property.set(OvraTag::Gamma, "Gamma", options.gamma)) return false;
    if (!writeRows(writer, image, "image", error)) return false;
    if (stamp == nullptr) return true;
    return property.set(OvraTag::NewSubfileType, "NewSubfileType", std::int32_t{1}) &&
           property.describe(*stamp) && writeRows(writer, *stamp, "postage stamp", error);
}

}  // namespace

bool TargaModule::load(const std::string& path, std::string& error) {
    if (!library.load(path)) return fail(error, library.error());
    const char* service = library.moduleIdentify(kModuleServiceName);
    const char* kind = library.moduleIdentify(kModuleKindName);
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
        for (const char* const* name = compressions; *name != nullptr; ++name) {
            uncompressed = uncompressed || std::strcmp(*name, "UNCOMPRESSED") == 0;
        }
    }
    if (!uncompressed) return fail(error, "module " + path + " offers no uncompressed files");

    std::int32_t stampSide = 0;
    if (analyzer->queryCapability(OvraTag::PrivateTag16894, &stampSide) == 0 || stampSide <= 0) {
        return fail(error, "module " + path + " gives no postage-stamp size");
    }
    maxStampSide = static_cast<std::uint32_t>(stampSide);
    return true;
}

bool TargaModule::save(const Image& image, const SaveOptions& options, const std::string& path,
                       SaveReport& report, std::string& error) {
    if (!saveAs(image, options, path, report, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

bool TargaModule::saveAs(const Image& image, const SaveOptions& options, const std::string& path,
                         SaveReport& report, std::string& error) {
    if (image.width > kMaxSide || image.height > kMaxSide) {
        return fail(error, "the image is too large for the format (at most " + std::to_string(kMaxSide) +
                               " pixels a side)");
    }
    Image stamp;
    if (options.stamp) {
        stamp = shrinkToFit(image, maxStampSide);
        if (stamp.width > maxStampSide || stamp.height > maxStampSide) {
            return fail(error, "the postage stamp is too large");
        }
    }
    const bool needsExtension = options.stamp || options.gamma > 0.0f || image.kind == PixelKind::Rgba;
    if (needsExtension && extensionStart(image, options.stamp ? &stamp : nullptr) > kMaxFileOffset) {
        return fail(error, "the file would be larger than 4 GiB, past which TGA cannot record a postage "
                           "stamp, gamma or alpha meaning");
    }

    const std::string partial = path + ".partial";
    bool written = false;
    {
        FileStream stream(partial);
        std::unique_ptr<OvraFileWriter> writer(analyzer->createWriter(&stream));
        if (!writer) return fail(error, "the module made no writer");
        if (writer->open(kOpenForWriting) == 0) {
            return fail(error, "cannot create " + partial + ": " + std::strerror(errno));
        }
        written = writeImage(*writer, image, options.stamp ? &stamp : nullptr, options, error);
        writer.reset();  // completes the file and closes the stream
        if (written && stream.failed()) written = fail(error, "writing " + partial + " failed");
    }
    if (written && std::rename(partial.c_str(), path.c_str()) != 0) {
        written = fail(error, "cannot rename " + partial + ": " + std::strerror(errno));
    }
    if (!written) {
        std::remove(partial.c_str());
        return false;
    }
    struct stat info {};
    report.stampWidth = stamp.width;
    report.stampHeight = stamp.height;
    report.bytes = stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
    return true;
}
