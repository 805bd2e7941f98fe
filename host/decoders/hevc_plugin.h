// The HEVC decoder libheif uses for HEIF pictures here: libde265 on worker
// threads, where the library's own plugin runs one. Pictures coded in
// wavefronts (as x265 writes them) then decode several rows of blocks at a
// time, and deblocking and SAO run on every thread.
#ifndef TGAWR_HOST_DECODERS_HEVC_PLUGIN_H
#define TGAWR_HOST_DECODERS_HEVC_PLUGIN_H

#include "image.h"

// While it lives, the HEVC pictures this thread asks libheif for are
// decoded with up to `threads` threads, and what the first one was is kept:
// whether grey alone, and the colour numbers of its VUI, both of which
// libheif leaves out of the picture it hands on. libheif gives a plugin's
// decoder no argument, so this travels with the thread; the tiles of a
// grid, decoded on libheif's own threads, each decode on one and say
// nothing here.
class HevcDecoding {
public:
    explicit HevcDecoding(unsigned threads);
    ~HevcDecoding();
    HevcDecoding(const HevcDecoding&) = delete;
    HevcDecoding& operator=(const HevcDecoding&) = delete;

    unsigned threads() const { return workers; }
    // The first picture, once one is decoded: whether it is grey alone
    // (4:0:0), and the H.273 numbers of its VUI.
    bool decoded = false;
    bool grey = false;
    ColourDescription colour;

private:
    unsigned workers;
    HevcDecoding* previous;
};

#endif
