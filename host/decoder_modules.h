// Where tgawr-save finds its parts beside it: the Targa module and each
// format's decoder module.
#ifndef TGAWR_HOST_DECODER_MODULES_H
#define TGAWR_HOST_DECODER_MODULES_H

#include <string>

// The folder this program lies in, with its final slash.
std::string programFolder();

#endif
