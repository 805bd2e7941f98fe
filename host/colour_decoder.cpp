#include "colour_decoder.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <lcms2.h>

#include "decoders/decoder_support.h"

struct ColourConversion {
    ColourConversion() = default;
    ColourConversion(const ColourConversion&) = delete;
    ColourConversion& operator=(const ColourConversion&) = delete;
    ~ColourConversion() {
        if (transform != nullptr) cmsDeleteTransform(transform);
    }

    // Null when the rows need nothing, or when the description cannot be
    // used (then `problem` says why).
    cmsHTRANSFORM transform = nullptr;
    std::string from;     // what the colours are converted from
    std::string problem;  // why the description cannot be used; empty when it can
};

namespace {

// The samples that go through lcms2, as the rows hold them.
enum class Samples { Grey, Rgb, Inks };

Samples samplesOf(const ImageDescription& image) {
    if (image.colour.inks) return Samples::Inks;
    return image.kind == PixelKind::Grey ? Samples::Grey : Samples::Rgb;
}

struct ProfileClose {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileClose>;

struct CurveFree {
    void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
};
using Curve = std::unique_ptr<cmsToneCurve, CurveFree>;

// IEC 61966-2.1's curve, as lcms2's parametric type 4: (a x + b)^g above
// d, c x below.
constexpr cmsFloat64Number kSrgbCurve[] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};

// How near a profile's colorants (XYZ) and curves (0 to 1) must lie to
// sRGB's to be taken for it: well within one level of 8 bits.
constexpr double kColorantTolerance = 0.002;
constexpr double kCurveTolerance = 0.003;
constexpr int kCurvePoints = 64;

bool curvesMatch(const cmsToneCurve* curve, const cmsToneCurve* reference) {
    if (curve == nullptr) return false;
    for (int i = 0; i <= kCurvePoints; ++i) {
        const auto x = static_cast<cmsFloat32Number>(i) / kCurvePoints;
        if (std::fabs(cmsEvalToneCurveFloat(curve, x) - cmsEvalToneCurveFloat(reference, x)) > kCurveTolerance) {
            return false;
        }
    }
    return true;
}

bool colorantsMatch(const cmsCIEXYZ* colorant, const cmsCIEXYZ* reference) {
    return colorant != nullptr && std::fabs(colorant->X - reference->X) <= kColorantTolerance &&
           std::fabs(colorant->Y - reference->Y) <= kColorantTolerance &&
           std::fabs(colorant->Z - reference->Z) <= kColorantTolerance;
}

// Whether a profile of matrices and curves holds sRGB's (a grey one, its curve).
bool isSrgb(cmsHPROFILE profile, cmsHPROFILE srgb, const cmsToneCurve* srgbCurve) {
    if (cmsGetColorSpace(profile) == cmsSigGrayData) {
        return curvesMatch(static_cast<const cmsToneCurve*>(cmsReadTag(profile, cmsSigGrayTRCTag)), srgbCurve);
    }
    if (!cmsIsMatrixShaper(profile)) return false;
    const cmsTagSignature colorants[] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    const cmsTagSignature curves[] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    for (int c = 0; c < 3; ++c) {
        if (!colorantsMatch(static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, colorants[c])),
                            static_cast<const cmsCIEXYZ*>(cmsReadTag(srgb, colorants[c]))) ||
            !curvesMatch(static_cast<const cmsToneCurve*>(cmsReadTag(profile, curves[c])), srgbCurve)) {
            return false;
        }
    }
    return true;
}

std::string profileName(cmsHPROFILE profile) {
    char text[256] = {};
    cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text, sizeof text);
    std::string name(text);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name.empty() ? "the embedded profile" : name;
}

// H.273's colour primaries as chromaticities: red, green, blue, white.
struct Primaries {
    std::uint8_t code;
    const char* name;
    double red[2], green[2], blue[2], white[2];
};
constexpr double kD65[2] = {0.3127, 0.3290};
const Primaries kPrimaries[] = {
    {1, "BT.709", {0.640, 0.330}, {0.300, 0.600}, {0.150, 0.060}, {kD65[0], kD65[1]}},
    {5, "BT.601 (625 lines)", {0.640, 0.330}, {0.290, 0.600}, {0.150, 0.060}, {kD65[0], kD65[1]}},
    {6, "BT.601 (525 lines)", {0.630, 0.340}, {0.310, 0.595}, {0.155, 0.070}, {kD65[0], kD65[1]}},
    {7, "SMPTE 240M", {0.630, 0.340}, {0.310, 0.595}, {0.155, 0.070}, {kD65[0], kD65[1]}},
    {9, "BT.2020", {0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}, {kD65[0], kD65[1]}},
    {11, "DCI-P3", {0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}, {0.314, 0.351}},
    {12, "Display P3", {0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}, {kD65[0], kD65[1]}},
};

constexpr std::uint8_t kUnspecified = kH273Unspecified;
constexpr std::uint8_t kBt709 = 1;
constexpr std::uint8_t kTransferSrgb = 13;

// H.273's transfer characteristics as the curve from coded value to light.
Curve transferCurve(std::uint8_t transfer, std::string& name) {
    switch (transfer) {
        case kUnspecified:
        case kTransferSrgb:
            name = "";
            return Curve(cmsBuildParametricToneCurve(nullptr, 4, kSrgbCurve));
        case 1:
        case 6:
        case 14:
        case 15: {
            // BT.709's camera curve, inverted.
            const cmsFloat64Number bt709[] = {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081};
            name = "BT.709 transfer";
            return Curve(cmsBuildParametricToneCurve(nullptr, 4, bt709));
        }
        case 4:
        case 5:
        case 8: {
            const cmsFloat64Number gamma[] = {transfer == 4 ? 2.2 : transfer == 5 ? 2.8 : 1.0};
            name = transfer == 8 ? "linear" : transfer == 4 ? "gamma 2.2" : "gamma 2.8";
            return Curve(cmsBuildGamma(nullptr, gamma[0]));
        }
        default:
            return Curve();
    }
}

// The profile that H.273's primaries and transfer describe; null with
// `problem` for numbers this program does not convert.
Profile codedProfile(std::uint8_t primaries, std::uint8_t transfer, Samples samples, std::string& name,
                     std::string& problem) {
    std::string curveName;
    const Curve curve = transferCurve(transfer, curveName);
    if (!curve) {
        problem = "the colours are coded with transfer characteristics " + std::to_string(transfer) +
                  ", which this program does not convert";
        return Profile();
    }
    if (samples == Samples::Grey) {
        name = curveName.empty() ? "sRGB" : "grey of " + curveName;
        return Profile(cmsCreateGrayProfile(cmsD50_xyY(), curve.get()));
    }
    const std::uint8_t code = primaries == kUnspecified ? kBt709 : primaries;
    const Primaries* found = nullptr;
    for (const Primaries& known : kPrimaries) found = known.code == code ? &known : found;
    if (found == nullptr) {
        problem = "the colours are coded with primaries " + std::to_string(primaries) +
                  ", which this program does not convert";
        return Profile();
    }
    name = std::string(found->name) + (curveName.empty() ? "" : ", " + curveName);
    if (code == 12 && !curveName.empty()) name = "P3 (D65), " + curveName;
    const cmsCIExyY white = {found->white[0], found->white[1], 1.0};
    const cmsCIExyYTRIPLE colorants = {{found->red[0], found->red[1], 1.0},
                                       {found->green[0], found->green[1], 1.0},
                                       {found->blue[0], found->blue[1], 1.0}};
    cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
    return Profile(cmsCreateRGBProfile(&white, &colorants, curves));
}

// sRGB or BT.709 primaries (grey has none) with sRGB's curve.
bool codedSrgb(const ColourDescription& colour, Samples samples) {
    const bool primaries = colour.primaries == kBt709 || colour.primaries == kUnspecified || samples == Samples::Grey;
    return primaries && (colour.transfer == kTransferSrgb || colour.transfer == kUnspecified);
}

cmsUInt32Number formatOf(Samples samples) {
    switch (samples) {
        case Samples::Grey:
            return TYPE_GRAY_8;
        case Samples::Inks:
            return TYPE_CMYK_8;
        case Samples::Rgb:
            break;
    }
    return TYPE_RGB_8;
}

cmsColorSpaceSignature spaceOf(Samples samples) {
    switch (samples) {
        case Samples::Grey:
            return cmsSigGrayData;
        case Samples::Inks:
            return cmsSigCmykData;
        case Samples::Rgb:
            break;
    }
    return cmsSigRgbData;
}

}  // namespace

// sRGB's own profile, for colour, and a grey one of its curve.
struct SrgbProfiles {
    SrgbProfiles()
        : colour(cmsCreate_sRGBProfile()),
          curve(cmsBuildParametricToneCurve(nullptr, 4, kSrgbCurve)),
          grey(curve ? cmsCreateGrayProfile(cmsD50_xyY(), curve.get()) : nullptr) {}
    Profile colour;
    Curve curve;
    Profile grey;
};

namespace {

std::shared_ptr<ColourConversion> buildConversion(const ImageDescription& image, const SrgbProfiles& srgb) {
    auto made = std::make_shared<ColourConversion>();
    const ColourDescription& colour = image.colour;
    const Samples samples = samplesOf(image);
    if (!srgb.colour || !srgb.grey) {
        made->problem = "the colour conversion cannot start";
        return made;
    }
    Profile source;
    if (codedColour(colour) && samples != Samples::Inks) {
        if (codedSrgb(colour, samples)) return made;
        source = codedProfile(colour.primaries, colour.transfer, samples, made->from, made->problem);
        if (!source) return made;
    } else {
        const auto size = static_cast<cmsUInt32Number>(colour.iccProfile.size());
        source.reset(cmsOpenProfileFromMem(colour.iccProfile.data(), size));
        if (!source) {
            made->problem = "the colour profile is damaged";
            return made;
        }
        if (cmsGetColorSpace(source.get()) != spaceOf(samples)) {
            made->problem = "the colour profile is not one for the image's colours";
            return made;
        }
        made->from = profileName(source.get());
        if (samples != Samples::Inks && isSrgb(source.get(), srgb.colour.get(), srgb.curve.get())) return made;
    }
    const cmsHPROFILE target = samples == Samples::Grey ? srgb.grey.get() : srgb.colour.get();
    made->transform = cmsCreateTransform(source.get(), formatOf(samples), target,
                                         samples == Samples::Grey ? TYPE_GRAY_8 : TYPE_RGB_8,
                                         INTENT_RELATIVE_COLORIMETRIC,
                                         cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE);
    if (made->transform == nullptr) made->problem = "the colour profile cannot be used";
    return made;
}

// A palette's colours converted entry by entry; the rows pass as they are.
class PaletteDecoder final : public ImageDecoder {
public:
    PaletteDecoder(std::unique_ptr<ImageDecoder> decoder, cmsHTRANSFORM transform) : stored(std::move(decoder)) {
        image = stored->description();
        image.colour = ColourDescription();
        // Stored blue, green, red.
        std::uint8_t rgb[256 * 3];
        std::uint8_t converted[256 * 3];
        for (std::size_t i = 0; i < 256; ++i) {
            for (std::size_t c = 0; c < 3; ++c) rgb[i * 3 + c] = image.palette[i * 3 + 2 - c];
        }
        cmsDoTransform(transform, rgb, converted, 256);
        for (std::size_t i = 0; i < image.paletteEntries && i < 256; ++i) {
            for (std::size_t c = 0; c < 3; ++c) image.palette[i * 3 + 2 - c] = converted[i * 3 + c];
        }
    }

    bool readRow(std::uint8_t* row) override { return stored->readRow(row) || fail(stored->error()); }
    const std::string& warning() const override { return stored->warning(); }

private:
    std::unique_ptr<ImageDecoder> stored;
};

// The rows of one band: decoded on the caller's thread, converted on
// another (or the caller's), then served.
struct Band {
    std::vector<std::uint8_t> rows;
    std::uint32_t first = 0;  // the image's row of its first
    std::uint32_t count = 0;  // rows decoded
    bool failed = false;      // the decoder failed at row first + count
    std::string error;
    bool ready = false;       // converted
};

// What converting a row needs beside it: rows packed to three samples, as
// lcms2 reads them fastest.
struct Scratch {
    explicit Scratch(std::uint32_t width) : packed(std::size_t{width} * 3), converted(std::size_t{width} * 3) {}
    std::vector<std::uint8_t> packed;
    std::vector<std::uint8_t> converted;
};

// About this much a band, so that handing one on costs little beside
// converting it.
constexpr std::size_t kBandBytes = 1 << 20;
// More threads than this would wait for the decoder.
constexpr unsigned kMostThreads = 4;

class ConvertedDecoder final : public ImageDecoder {
public:
    ConvertedDecoder(std::unique_ptr<ImageDecoder> decoder, std::shared_ptr<const ColourConversion> how,
                     unsigned threads)
        : stored(std::move(decoder)), conversion(std::move(how)), samples(samplesOf(stored->description())) {
        image = stored->description();
        image.colour = ColourDescription();
        const std::size_t rowSize = image.rowSize();
        bandRows = static_cast<std::uint32_t>(std::clamp<std::size_t>(kBandBytes / rowSize, 1, image.height));
        threads = std::min(threads, kMostThreads);
        scratch.emplace_back(image.width);
        for (unsigned t = 0; t < threads; ++t) scratch.emplace_back(image.width);
        bands.resize(threads == 0 ? 1 : threads + 2);
        for (Band& band : bands) band.rows.resize(rowSize * bandRows);
        for (unsigned t = 0; t < threads; ++t) {
            try {
                workers.emplace_back([this, t] { work(scratch[t + 1]); });
            } catch (const std::system_error&) {
                break;  // the threads there are do it
            }
        }
    }

    ~ConvertedDecoder() override {
        {
            const std::lock_guard<std::mutex> held(lock);
            stopping = true;
        }
        wake.notify_all();
        for (std::thread& worker : workers) worker.join();
    }
    ConvertedDecoder(const ConvertedDecoder&) = delete;
    ConvertedDecoder& operator=(const ConvertedDecoder&) = delete;

    // Read by the caller once the rows are: the decoder runs on its thread.
    const std::string& warning() const override { return stored->warning(); }

    bool readRow(std::uint8_t* out) override {
        if (served >= image.height) return fail("no more rows");
        refill();
        Band& band = bands[head];
        if (!workers.empty()) {
            std::unique_lock<std::mutex> held(lock);
            done.wait(held, [&] { return band.ready; });
        }
        const std::uint32_t at = served - band.first;
        if (at >= band.count) return fail(band.error);
        const std::size_t rowSize = image.rowSize();
        std::memcpy(out, band.rows.data() + rowSize * at, rowSize);
        ++served;
        if (at + 1 == band.count && !band.failed) {
            band.ready = false;  // no thread has it now
            head = (head + 1) % bands.size();
            --queued;
        }
        return true;
    }

private:
    // Decodes bands into the free ones, handing each on to be converted.
    void refill() {
        while (queued < bands.size() && decoded < image.height && !decoderFailed) {
            Band& band = bands[(head + queued) % bands.size()];
            decodeBand(band);
            ++queued;
            if (workers.empty()) {
                convertBand(band, scratch[0]);
                band.ready = true;
                continue;
            }
            {
                const std::lock_guard<std::mutex> held(lock);
                waiting.push_back(&band);
            }
            wake.notify_one();
        }
    }

    void decodeBand(Band& band) {
        band.first = decoded;
        band.count = 0;
        const std::uint32_t rows = std::min(bandRows, image.height - decoded);
        const std::size_t rowSize = image.rowSize();
        while (band.count < rows) {
            if (!stored->readRow(band.rows.data() + rowSize * band.count)) {
                band.failed = decoderFailed = true;
                band.error = stored->error();
                break;
            }
            ++band.count;
        }
        decoded += band.count;
    }

    void work(Scratch& mine) {
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            wake.wait(held, [&] { return stopping || !waiting.empty(); });
            if (stopping) return;
            Band* band = waiting.front();
            waiting.pop_front();
            held.unlock();
            convertBand(*band, mine);
            held.lock();
            band->ready = true;
            done.notify_all();
        }
    }

    void convertBand(Band& band, Scratch& with) const {
        for (std::uint32_t r = 0; r < band.count; ++r) convertRow(band.rows.data() + image.rowSize() * r, with);
    }

    void convertRow(std::uint8_t* row, Scratch& with) const {
        const std::uint32_t width = image.width;
        cmsHTRANSFORM transform = conversion->transform;
        std::uint8_t* converted = with.converted.data();
        switch (samples) {
            case Samples::Grey:
                cmsDoTransform(transform, row, converted, width);
                std::memcpy(row, converted, width);
                return;
            case Samples::Inks:
                if (transform == nullptr) {
                    // No profile to go by: what the inks leave of white.
                    for (std::uint8_t* pixel = row; pixel < row + std::size_t{width} * 4; pixel += 4) {
                        inksToRgb(pixel, pixel);
                        pixel[3] = 255;
                    }
                    return;
                }
                cmsDoTransform(transform, row, converted, width);
                break;
            case Samples::Rgb: {
                std::uint8_t* packed = with.packed.data();
                for (std::uint32_t x = 0; x < width; ++x) std::memcpy(packed + 3 * x, row + 4 * x, 3);
                cmsDoTransform(transform, packed, converted, width);
                break;
            }
        }
        // The fourth byte, alpha, stays; inks' black becomes the unused byte.
        for (std::uint32_t x = 0; x < width; ++x) {
            std::memcpy(row + 4 * x, converted + 3 * x, 3);
            if (samples == Samples::Inks) row[4 * x + 3] = 255;
        }
    }

    std::unique_ptr<ImageDecoder> stored;
    const std::shared_ptr<const ColourConversion> conversion;
    const Samples samples;
    std::uint32_t bandRows = 1;
    std::vector<Scratch> scratch;  // the caller's, then one a worker
    std::vector<Band> bands;       // a ring: `queued` of them from `head` decoded
    std::size_t head = 0;
    std::size_t queued = 0;
    std::uint32_t decoded = 0;  // rows read from the decoder
    bool decoderFailed = false;
    std::uint32_t served = 0;

    std::mutex lock;  // over `waiting`, `stopping` and each band's `ready`
    std::condition_variable wake;  // for the workers
    std::condition_variable done;  // for the caller
    std::deque<Band*> waiting;
    bool stopping = false;
    std::vector<std::thread> workers;  // last: stopped before the rest goes
};

// The warning for a description that cannot be used, with what is done instead.
std::string unusable(const ColourConversion& conversion, Samples samples) {
    return conversion.problem + (samples == Samples::Inks ? "; the inks are converted by the plain formula"
                                                          : "; its colours are taken as sRGB");
}

}  // namespace

// Conversions kept at most, so that a batch of files each with a profile of
// its own holds no more; past them the cache starts afresh (a job keeps the
// conversion it uses).
constexpr std::size_t kMostKept = 64;

std::shared_ptr<const ColourConversion> ColourTransforms::conversion(const ImageDescription& image) {
    const ColourDescription& colour = image.colour;
    std::string key(1, static_cast<char>('0' + static_cast<int>(samplesOf(image))));
    if (codedColour(colour) && !colour.inks) {
        key += 'H';
        key += static_cast<char>(colour.primaries);
        key += static_cast<char>(colour.transfer);
    } else {
        key += 'I';
        key.append(colour.iccProfile.begin(), colour.iccProfile.end());
    }
    const std::lock_guard<std::mutex> held(lock);
    if (built.size() >= kMostKept && built.count(key) == 0) built.clear();
    std::shared_ptr<const ColourConversion>& found = built[key];
    if (!srgb) srgb = std::make_shared<SrgbProfiles>();
    if (!found) found = buildConversion(image, *srgb);
    return found;
}

std::unique_ptr<ImageDecoder> colourDecoder(std::unique_ptr<ImageDecoder> stored, const ColourOptions& options,
                                            ColourNote& note) {
    const ImageDescription& image = stored->description();
    if (!colourStageNeeded(image, options)) return stored;
    const Samples samples = samplesOf(image);
    std::shared_ptr<const ColourConversion> conversion;
    if (options.convert) {
        ColourTransforms own;
        conversion = (options.transforms != nullptr ? *options.transforms : own).conversion(image);
    } else {
        conversion = std::make_shared<const ColourConversion>();
    }
    if (!conversion->problem.empty()) note.warning = unusable(*conversion, samples);
    if (conversion->transform == nullptr && samples != Samples::Inks) return stored;
    if (conversion->transform != nullptr) note.convertedFrom = conversion->from;
    if (image.kind == PixelKind::Palette) {
        return std::make_unique<PaletteDecoder>(std::move(stored), conversion->transform);
    }
    return std::make_unique<ConvertedDecoder>(std::move(stored), std::move(conversion), options.threads);
}
