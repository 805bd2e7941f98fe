// A single image's rows decoded on a thread of their own, a few bands ahead
// of the caller: the decoder goes on while the caller writes out the rows it
// gave before, so that a conversion takes about what decoding alone takes,
// on a processor that would otherwise be idle.
#ifndef TGAWR_HOST_READ_AHEAD_DECODER_H
#define TGAWR_HOST_READ_AHEAD_DECODER_H

#include <memory>

#include "image_decoder.h"

// The decoder whose rows are `source`'s, decoded ahead on another thread;
// `source` itself when no thread can be started. A row the source fails at
// (or throws at) fails (or throws) when the caller reaches it, with the
// source's error.
std::unique_ptr<ImageDecoder> readAheadDecoder(std::unique_ptr<ImageDecoder> source);

#endif
