// The HEVC decoder libheif uses for HEIF pictures here: libde265 on worker
// threads, where the library's own plugin runs one. Pictures coded in
// wavefronts (as x265 writes them) then decode several rows of blocks at a
// time, and deblocking and SAO run on every thread.
#pragma once

// While it lives, the HEVC pictures this thread asks libheif for are
// decoded with up to `threads` threads. libheif gives a plugin's decoder no
// argument, so the number travels with the thread; the tiles of a grid,
// decoded on libheif's own threads, each decode on one.
class HevcDecoderThreads {
public:
    explicit HevcDecoderThreads(unsigned threads);
    ~HevcDecoderThreads();
    HevcDecoderThreads(const HevcDecoderThreads&) = delete;
    HevcDecoderThreads& operator=(const HevcDecoderThreads&) = delete;

private:
    unsigned previous;
};
