// Targa 2.0 records as the format defines them, for comparing written files
// byte for byte. Written from the format's field tables, not from the module.
#ifndef TGAWR_TESTS_TGA_EXPECTATIONS_H
#define TGAWR_TESTS_TGA_EXPECTATIONS_H

#include <cstddef>
#include <cstdint>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

struct ExpectedHeader {
    std::uint8_t imageType;   // 1 colour-mapped, 2 true colour, 3 grey
    bool colourMap;
    std::uint16_t width;
    std::uint16_t height;
    std::uint8_t depth;
};

struct ExpectedExtension {
    std::uint16_t gammaNumerator = 0;
    std::uint16_t gammaDenominator = 0;
    std::uint32_t stampOffset = 0;
    std::uint8_t attributesType = 0;
};

inline void appendLe(Bytes& out, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline std::uint32_t readLe(const Bytes& in, std::size_t offset, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | in.at(offset + static_cast<std::size_t>(i));
    return value;
}

inline Bytes expectedHeader(const ExpectedHeader& h) {
    Bytes out;
    appendLe(out, 0, 1);                          // ID length
    appendLe(out, h.colourMap ? 1 : 0, 1);        // colour map type
    appendLe(out, h.imageType, 1);
    appendLe(out, 0, 2);                          // first entry index
    appendLe(out, h.colourMap ? 256 : 0, 2);      // colour map length
    appendLe(out, h.colourMap ? 24 : 0, 1);       // entry size
    appendLe(out, 0, 2);                          // X origin
    appendLe(out, 0, 2);                          // Y origin
    appendLe(out, h.width, 2);
    appendLe(out, h.height, 2);
    appendLe(out, h.depth, 1);
    appendLe(out, h.depth == 32 ? 0x28 : 0x20, 1);  // top-left origin, alpha bits
    return out;
}

inline Bytes expectedExtension(const ExpectedExtension& e) {
    Bytes out;
    appendLe(out, 495, 2);
    out.resize(out.size() + 41 + 324 + 12 + 41 + 6 + 41 + 2);  // texts, dates, software ID
    appendLe(out, ' ', 1);                         // software version letter
    appendLe(out, 0, 4);                           // key colour
    appendLe(out, 0, 4);                           // pixel aspect ratio
    appendLe(out, e.gammaNumerator, 2);
    appendLe(out, e.gammaDenominator, 2);
    appendLe(out, 0, 4);                           // colour correction offset
    appendLe(out, e.stampOffset, 4);
    appendLe(out, 0, 4);                           // scan line offset
    appendLe(out, e.attributesType, 1);
    return out;
}

inline Bytes expectedFooter(std::uint32_t extensionOffset) {
    Bytes out;
    appendLe(out, extensionOffset, 4);
    appendLe(out, 0, 4);
    for (char c : "TRUEVISION-XFILE.") out.push_back(static_cast<std::uint8_t>(c));  // with its NUL
    return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The fields of the extension area that a written file carries, read from
// its footer; all zero when the file has none.
inline ExpectedExtension extensionOf(const Bytes& file) {
    ExpectedExtension e;
    const std::uint32_t offset = readLe(file, file.size() - 26, 4);
    if (offset == 0) return e;
    e.gammaNumerator = static_cast<std::uint16_t>(readLe(file, offset + 478, 2));
    e.gammaDenominator = static_cast<std::uint16_t>(readLe(file, offset + 480, 2));
    e.stampOffset = readLe(file, offset + 486, 4);
    e.attributesType = static_cast<std::uint8_t>(readLe(file, offset + 494, 1));
    return e;
}

#endif
