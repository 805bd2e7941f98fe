// Turns the fuzzer's bytes into a sequence of host calls on one analyzer and
// up to two writers, each over a memory stream that may refuse its open, cut
// a write short or fail a seek. When a writer is destroyed, its file must
// hold the rows it accepted, whole and in order, behind one header, whatever
// the stream did; one whose stream never failed must be well formed.
//
// The bytes, read front to back (reading past the end gives zeros):
//   fault byte: bit 0 refuses the open; bit 1 cuts the write numbered by the
//     next byte to the byte after it; bit 2 fails the seek numbered by the
//     next byte. The second writer's stream never fails.
//   then operations, one byte each (its low bits choose the writer), with
//   their arguments: see runOperation.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <vector>

#include <ovra/ovra_module_exports.h>
#include <ovra/ovra_property_tags.h>
#include "recording_stream.h"

namespace {

class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}
    bool more() const { return position < size; }
    std::uint8_t u8() { return position < size ? data[position++] : 0; }
    std::uint32_t u32() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value = value << 8 | u8();
        return value;
    }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;
};

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "malformed file: %s\n", what);
    std::abort();
}

void require(bool condition, const char* what) {
    if (!condition) fail(what);
}

std::uint32_t le(const std::vector<std::uint8_t>& bytes, std::size_t offset, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[offset + static_cast<std::size_t>(i)];
    return value;
}

constexpr PropertyTag kTags[] = {
    OvraTag::NewSubfileType, OvraTag::ImageWidth,      OvraTag::ImageLength,
    OvraTag::BitsPerSample,  OvraTag::Compression,     OvraTag::PhotometricInterpretation,
    OvraTag::Orientation,    OvraTag::SamplesPerPixel, OvraTag::ColorMap,
    OvraTag::ExtraSamples,   OvraTag::PrivateTag16891, OvraTag::PrivateTag16892,
    OvraTag::Gamma,          OvraTag::CompressionList, OvraTag::PrivateTag16650,
    OvraTag::PrivateTag16893, OvraTag::PrivateTag16894,
};
constexpr std::int32_t kInterestingValues[] = {0, 1, 2, 3, 4, 5, 8, 16, 255, 256, 65535, 65536, -1};

// One writer with its stream, and what the host has told it.
struct Slot {
    std::unique_ptr<RecordingStream> stream;
    std::unique_ptr<OvraFileWriter> writer;
    bool streamMayFail = false;
    bool opened = false;
    std::int64_t width = 0, samples = 0, bits = 0;
    // The fill byte of each row the writer accepted before any stamp was
    // asked for (the main image's), and of each begun stamp's rows.
    std::vector<std::uint8_t> mainRows;
    std::vector<std::vector<std::uint8_t>> stamps;
    bool stampRequested = false;
    // The last stamp began and takes rows; a refused row 0 leaves it not begun.
    bool stampBegun = false;
    // The stamp the file may name: the last begun, or the one before a
    // failed start of another; -1 for none.
    int namedCandidate = -1;
    bool rowsAccepted = false;
};

// The bytes a row holds for the description the host last gave: a host
// sizes its rows so, and the writer must read no more. A description that
// implies no row, or one longer than any layout's, gets an empty row.
std::size_t impliedRowBytes(const Slot& slot) {
    if (slot.width < 0 || slot.samples < 1 || slot.bits < 1) return 0;
    const std::int64_t bitsPerPixel = slot.samples * slot.bits;
    const std::int64_t bytes = bitsPerPixel <= 8 ? (bitsPerPixel * slot.width + 7) / 8 : slot.width * 4;
    constexpr std::int64_t kLongestLayoutRow = 65535 * 4;
    return bytes <= kLongestLayoutRow ? static_cast<std::size_t>(bytes) : 0;
}

bool endsInFooter(const std::vector<std::uint8_t>& file) {
    return file.size() >= 26 && std::memcmp(&file[file.size() - 18], "TRUEVISION-XFILE.", 18) == 0;
}

// Whether rows of fill bytes lie back to back from `at`.
bool holdsRows(const std::vector<std::uint8_t>& file, std::size_t at, std::size_t rowBytes,
               const std::vector<std::uint8_t>& fills, std::size_t count) {
    if (at + rowBytes * count > file.size()) return false;
    for (std::size_t i = 0; i < count; ++i) {
        const auto row = file.begin() + static_cast<std::ptrdiff_t>(at + i * rowBytes);
        const auto other = [&](std::uint8_t b) { return b != fills[i]; };
        if (std::any_of(row, row + static_cast<std::ptrdiff_t>(rowBytes), other)) return false;
    }
    return true;
}

// The file as the writer left it: one header at the start, the colour map,
// the accepted rows whole and in order (a write the stream took in part is
// written over by the next row), stamps in the header's pixel format, the
// extension area and the footer; no footer when the main image is short of
// its height, and a stamp named only when it got all its rows. A file whose
// stream never failed has each record appended once, and a footer whenever
// the image has all its rows.
void checkFile(const RecordingStream& stream, const Slot& slot) {
    const std::vector<std::uint8_t>& file = stream.bytes;
    const bool clean = slot.opened && !slot.streamMayFail;
    if (!slot.rowsAccepted) {
        require(!clean || file.empty(), "no bytes without a row");
        return;
    }
    require(!stream.writes.empty() && stream.writes[0].offset == 0 && stream.writes[0].count == 18,
            "the file starts with the header");
    require(file.size() >= 18, "room for the header");
    const bool colourMapped = file[1] == 1;
    const std::size_t bodyStart = 18 + (colourMapped ? 768 : 0);
    if (clean) {
        std::size_t end = 0;
        for (const auto& write : stream.writes) {
            require(write.offset == end, "every write appends, so no second header");
            end += static_cast<std::size_t>(write.taken);
        }
    }
    const unsigned type = file[2];
    const unsigned depth = file[16];
    require(type >= 1 && type <= 3, "an image type");
    require((type == 1) == colourMapped, "colour map and image type agree");
    require(le(file, 5, 2) == (colourMapped ? 256u : 0u) && file[7] == (colourMapped ? 24 : 0), "colour map size");
    require((depth >= 1 && depth <= 8) ? type != 2 : (depth == 24 || depth == 32) && type == 2, "a depth");
    require(file[17] == (depth == 32 ? 0x28 : 0x20), "the image descriptor");
    require(file.size() >= bodyStart, "room for header and colour map");

    const std::size_t rowBytes = (depth * le(file, 12, 2) + 7) / 8;
    const std::uint32_t height = le(file, 14, 2);
    require(holdsRows(file, bodyStart, rowBytes, slot.mainRows, slot.mainRows.size()),
            "the accepted rows, whole and in order");
    const bool complete = slot.mainRows.size() >= height;
    // Rows are filled with one byte value, so no row ends in a signature.
    const bool footer = endsInFooter(file);
    require(!footer || (slot.opened && complete), "a footer only on an opened image with all its rows");
    require(!clean || footer == complete, "a footer when the image has all its rows");
    if (!footer) return;

    const std::uint32_t extension = le(file, file.size() - 26, 4);
    std::size_t tail = file.size() - 26;
    if (extension != 0) {
        require(extension + 495 + 26 == file.size() && le(file, extension, 2) == 495, "the extension area");
        tail = extension;
        const std::uint32_t stamp = le(file, extension + 486, 4);
        if (stamp != 0) {
            require(slot.namedCandidate >= 0, "a stamp named only once one began");
            const auto& fills = slot.stamps[static_cast<std::size_t>(slot.namedCandidate)];
            require(stamp + 2u <= extension, "the stamp offset names a stamp");
            const std::uint32_t stampRowBytes = (depth * file[stamp] + 7) / 8;
            const std::size_t stampHeight = file[stamp + 1];
            require(fills.size() >= stampHeight, "a named stamp has all its rows");
            require(stamp + 2 + stampHeight * stampRowBytes <= extension &&
                        holdsRows(file, stamp + 2u, stampRowBytes, fills, stampHeight),
                    "the named stamp holds its rows, whole and in order");
            require(!clean || stamp + 2 + fills.size() * stampRowBytes == extension,
                    "the named stamp's rows, in the header's pixel format, up to the extension area");
        }
    }
    const std::size_t mainEnd = bodyStart + rowBytes * slot.mainRows.size();
    require(mainEnd <= tail, "the rows lie before the extension area and footer");
    require(!clean || slot.stampRequested || mainEnd == tail, "nothing between the rows and what follows");
}

void destroy(Slot& slot) {
    if (!slot.writer) return;
    slot.writer.reset();
    checkFile(*slot.stream, slot);
    slot.stream.reset();
}

void setProperty(Slot& slot, Bytes& in) {
    const std::uint8_t choice = in.u8();
    const PropertyTag tag = choice < 0xF0 ? kTags[choice % std::size(kTags)] : in.u32();
    const std::uint8_t form = in.u8();
    if (form == 0xFF) {
        slot.writer->setProperty(tag, nullptr);
        return;
    }
    if (tag == OvraTag::Gamma) {
        const float specials[] = {2.2f, 0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::infinity(), 655.36f, 1e-30f};
        float gamma = specials[form % std::size(specials)];
        if (form >= 0x80) {
            const std::uint32_t raw = in.u32();
            std::memcpy(&gamma, &raw, sizeof gamma);
        }
        slot.writer->setProperty(tag, &gamma);
        return;
    }
    if (tag == OvraTag::ColorMap) {
        // What a host gives: as many entries as its bits a sample promise,
        // or, when those make no table, anything at all, null included.
        std::size_t length = slot.bits >= 0 && slot.bits <= 8 ? std::size_t{3} << slot.bits : in.u8();
        std::vector<std::uint8_t> table(length, form);
        const void* colours = form == 0xFE ? nullptr : table.data();
        slot.writer->setProperty(tag, &colours);
        return;
    }
    const std::int32_t value = form < 0x80 ? kInterestingValues[form % std::size(kInterestingValues)]
                                           : static_cast<std::int32_t>(in.u32());
    const std::int32_t answer = slot.writer->setProperty(tag, &value);
    if (tag == OvraTag::NewSubfileType && answer == 1) {
        slot.stampRequested = true;
        slot.stampBegun = false;
        slot.namedCandidate = -1;
    }
    if (tag == OvraTag::ImageWidth) slot.width = static_cast<std::uint32_t>(value);
    if (tag == OvraTag::SamplesPerPixel) slot.samples = value;
    if (tag == OvraTag::BitsPerSample) slot.bits = value;
}

void writeRow(Slot& slot, Bytes& in) {
    const std::uint8_t choice = in.u8();
    if (choice == 0xFF) {
        slot.writer->writeRow(0, nullptr);
        return;
    }
    const std::int32_t indices[] = {0, 1, 5, -1};
    const std::int32_t index = choice < 0xF0 ? indices[choice % 4] : static_cast<std::int32_t>(in.u32());
    std::vector<std::uint8_t> row(impliedRowBytes(slot), choice);
    const std::uint8_t unused = 0;
    const std::int32_t answer = slot.writer->writeRow(index, row.empty() ? &unused : row.data());
    if (answer != 1) {
        // A stamp whose start or first row failed has not begun.
        if (slot.stampRequested && index == 0) slot.stampBegun = false;
        return;
    }
    slot.rowsAccepted = true;
    if (!slot.stampRequested) {
        slot.mainRows.push_back(choice);
    } else if (index == 0) {
        slot.stamps.push_back({choice});
        slot.stampBegun = true;
        slot.namedCandidate = static_cast<int>(slot.stamps.size()) - 1;
    } else {
        require(slot.stampBegun, "no row is taken for a stamp that has not begun");
        slot.stamps.back().push_back(choice);
    }
}

void runOperation(OvraFileAnalyzer& analyzer, Slot (&slots)[2], Bytes& in) {
    const std::uint8_t op = in.u8();
    Slot& slot = slots[op & 1];
    const int kind = (op >> 1) % 9;
    if (kind == 0) {
        if (slot.writer) return;
        slot = Slot{};
        slot.stream = std::make_unique<RecordingStream>();
        slot.writer.reset(analyzer.createWriter(slot.stream.get()));
        return;
    }
    if (kind == 8) {
        const char names[][5] = {"TGA", "tga", "TGA ", "TG", ""};
        const std::uint32_t context = in.u32();
        analyzer.matchFormat(context, names[in.u8() % 5]);
        const std::uint8_t choice = in.u8();
        const PropertyTag tag = choice < 0xF0 ? kTags[choice % std::size(kTags)] : in.u32();
        std::uintptr_t out = 0;
        analyzer.queryCapability(tag, in.u8() & 1 ? &out : nullptr);
        return;
    }
    if (!slot.writer) return;
    switch (kind) {
        case 1:
            destroy(slot);
            return;
        case 2:
            setProperty(slot, in);
            return;
        case 3: {
            std::uintptr_t out = 0;
            const PropertyTag tag = kTags[in.u8() % std::size(kTags)];
            slot.writer->getProperty(tag, in.u8() & 1 ? &out : nullptr);
            return;
        }
        case 4: {
            const std::int32_t modes[] = {1, 0, 2, -1};
            const std::int32_t mode = modes[in.u8() % 4];
            if (slot.writer->open(mode) == 1) {
                require(!slot.rowsAccepted, "no second open once rows are in the file");
                slot.opened = true;
            }
            return;
        }
        case 5:
        case 6:
            writeRow(slot, in);
            return;
        case 7:
            slot.writer->close();
            return;
        default:
            return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes in(data, size);
    std::unique_ptr<OvraFileAnalyzer> analyzer(newOvraFileAnalyzer());
    if (!analyzer) return 0;
    Slot slots[2];
    const std::uint8_t faults = in.u8();
    int shortWrite = -1;
    std::int32_t taken = 0;
    int failedSeek = -1;
    if (faults & 2) {
        shortWrite = in.u8();
        taken = in.u8();
    }
    if (faults & 4) failedSeek = in.u8();

    while (in.more()) {
        const bool fresh = !slots[0].writer;
        runOperation(*analyzer, slots, in);
        if (fresh && slots[0].writer) {
            RecordingStream& stream = *slots[0].stream;
            stream.openAnswer = faults & 1 ? 0 : 1;
            if (shortWrite >= 0) stream.shortWrites = {{shortWrite, taken}};
            if (failedSeek >= 0) stream.failedSeeks = {failedSeek};
            slots[0].streamMayFail = (faults & 7) != 0;
        }
    }
    destroy(slots[0]);
    destroy(slots[1]);
    return 0;
}
