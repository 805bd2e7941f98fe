// Where tgawr-save finds its parts beside it: the Targa module, and the
// modules of each format's decoder, of EXIF and of the colour stage.
#ifndef TGAWR_HOST_DECODER_MODULES_H
#define TGAWR_HOST_DECODER_MODULES_H

#include <string>

// The folder this program lies in, with its final slash.
std::string programFolder();

#endif
