/*
 * Has libexif parse a metadata block in memory and reads one tag from its first directory. A block
 * that comes without the header is copied behind one, and the entry found is then read by its own
 * integer type and the block's byte order. Every failure on the way ends in the same answer as an
 * upright picture, so a caller cannot tell the two apart.
 */
#include "exif_orientation.h"

#include <cstring>
#include <memory>
#include <vector>

#include <libexif/exif-data.h>

namespace {

constexpr std::uint8_t kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
constexpr std::uint8_t kTopLeft = 1;
constexpr std::uint8_t kLastOrientation = 8;

struct ExifUnref {
    void operator()(ExifData* data) const { exif_data_unref(data); }
};

}  // namespace

std::uint8_t exifOrientation(const std::uint8_t* block, std::size_t size) {
    // libexif reads a block only behind its header.
    std::vector<std::uint8_t> headed;
    // The size is tested first, so the comparison never reads past a short block.
    if (size < sizeof kExifHeader || std::memcmp(block, kExifHeader, sizeof kExifHeader) != 0) {
        headed.assign(kExifHeader, kExifHeader + sizeof kExifHeader);
        headed.insert(headed.end(), block, block + size);
        // `block` now points into `headed`, which therefore has to outlive the load below.
        block = headed.data();
        size = headed.size();
    }
    std::unique_ptr<ExifData, ExifUnref> data(exif_data_new());
    // The loader takes an unsigned int, so a larger size would be cut short by the cast.
    if (!data || size > 0xffffffffu) return kTopLeft;
    // Read the block as it is: no tags added or mended.
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(data.get(), block, static_cast<unsigned int>(size));
    const ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (entry == nullptr || entry->components < 1) return kTopLeft;
    // A SHORT, as written by most; some cameras store another integer type.
    const ExifByteOrder order = exif_data_get_byte_order(data.get());
    const std::size_t width = exif_format_get_size(entry->format);
    // One whole value must be present before it is read: a LONG with only 2 bytes is refused.
    if (width == 0 || entry->size < width) return kTopLeft;
    std::int64_t value = 0;
    switch (entry->format) {
        case EXIF_FORMAT_BYTE:
        case EXIF_FORMAT_UNDEFINED:
            value = entry->data[0];
            break;
        case EXIF_FORMAT_SBYTE:
            value = static_cast<std::int8_t>(entry->data[0]);
            break;
        case EXIF_FORMAT_SHORT:
            value = exif_get_short(entry->data, order);
            break;
        case EXIF_FORMAT_SSHORT:
            value = exif_get_sshort(entry->data, order);
            break;
        case EXIF_FORMAT_LONG:
            value = exif_get_long(entry->data, order);
            break;
        case EXIF_FORMAT_SLONG:
            value = exif_get_slong(entry->data, order);
            break;
        default:
            return kTopLeft;
    }
    // The range is tested before narrowing: 262 cut to 8 bits would pass as 6.
    return value >= kTopLeft && value <= kLastOrientation ? static_cast<std::uint8_t>(value) : kTopLeft;
}
