// PBM, PGM, PPM (plain and raw) and PAM through libnetpbm, a row at a time,
// samples of any maxval up to 65535 scaled to 8 bits. libnetpbm reports an
// error by jumping to a buffer that it keeps, with its message hooks, for
// the whole process: every call into it holds one lock, sets the buffer, and
// turns the jump into an answer.
#include <csetjmp>
#include <cstddef>
#include <mutex>
#include <string>

// pam.h declares its functions in C without saying so.
extern "C" {
#include <netpbm/pam.h>
}

#include "decoder_support.h"
#include "decoders.h"

namespace {

std::mutex& netpbmLock() {
    static std::mutex lock;
    return lock;
}

// Written by libnetpbm's error hook while the lock is held.
std::string& netpbmMessage() {
    static std::string message;
    return message;
}

void keepMessage(const char* message) { netpbmMessage() = message; }
void ignoreMessage(const char*) {}

// Once per process, under the lock.
void setUpNetpbm() {
    static bool done = false;
    if (done) return;
    done = true;
    const char* name = "tgawr-save";
    pm_init(name, 0);
    pm_setusererrormsgfn(keepMessage);
    pm_setusermessagefn(ignoreMessage);
}

// How much of struct pam this program knows, up to its tuple type: what
// netpbm's PAM_STRUCT_SIZE computes, without its member access through null.
constexpr int kPamSize = static_cast<int>(offsetof(struct pam, tuple_type) + sizeof(pam::tuple_type));

std::uint8_t scaled(sample value, sample maxval) {
    return static_cast<std::uint8_t>((value * 255 + maxval / 2) / maxval);
}

class PnmDecoder final : public ImageDecoder {
public:
    ~PnmDecoder() override {
        if (tuples != nullptr) pnm_freepamrow(tuples);
    }

    bool open(std::FILE* file, const DecodeLimits& limits, std::string& error) {
        const std::lock_guard<std::mutex> locked(netpbmLock());
        setUpNetpbm();
        std::jmp_buf escape;
        if (setjmp(escape) != 0) {
            pm_setjmpbuf(nullptr);
            error = "not a valid PNM or PAM file (" + netpbmMessage() + ")";
            return false;
        }
        pm_setjmpbuf(&escape);
        pnm_readpaminit(file, &pam, kPamSize);
        pm_setjmpbuf(nullptr);
        if (!withinSideLimit(static_cast<std::uint32_t>(pam.width), static_cast<std::uint32_t>(pam.height), limits,
                             error)) {
            return false;
        }
        const PixelKind kinds[] = {PixelKind::Grey, PixelKind::Rgba, PixelKind::Rgb, PixelKind::Rgba};
        if (pam.depth < 1 || pam.depth > 4) {
            error = "a PAM file of " + std::to_string(pam.depth) + " planes, which this program does not read";
            return false;
        }
        image = describeImage(kinds[pam.depth - 1], static_cast<std::uint32_t>(pam.width),
                              static_cast<std::uint32_t>(pam.height));
        if (setjmp(escape) != 0) {
            pm_setjmpbuf(nullptr);
            error = netpbmMessage();
            return false;
        }
        pm_setjmpbuf(&escape);
        tuples = pnm_allocpamrow(&pam);
        pm_setjmpbuf(nullptr);
        return true;
    }

    bool readRow(std::uint8_t* row) override {
        {
            const std::lock_guard<std::mutex> locked(netpbmLock());
            std::jmp_buf escape;
            if (setjmp(escape) != 0) {
                pm_setjmpbuf(nullptr);
                return fail(netpbmMessage().find("EOF") != std::string::npos ? "the file is truncated"
                                                                             : netpbmMessage());
            }
            pm_setjmpbuf(&escape);
            pnm_readpamrow(&pam, tuples);
            pm_setjmpbuf(nullptr);
        }
        place(row);
        return true;
    }

private:
    void place(std::uint8_t* row) const {
        const sample maxval = pam.maxval;
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const tuple pixel = tuples[x];
            switch (pam.depth) {
                case 1:
                    row[x] = scaled(pixel[0], maxval);
                    break;
                case 2:  // grey and alpha
                    row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = scaled(pixel[0], maxval);
                    row[4 * x + 3] = scaled(pixel[1], maxval);
                    break;
                default:  // colour, and alpha at depth 4
                    for (int c = 0; c < 3; ++c) row[4 * x + static_cast<std::uint32_t>(c)] = scaled(pixel[c], maxval);
                    row[4 * x + 3] = pam.depth == 4 ? scaled(pixel[3], maxval) : 255;
                    break;
            }
        }
    }

    struct pam pam {};
    tuple* tuples = nullptr;
};

}  // namespace

std::unique_ptr<ImageDecoder> openPnmDecoder(std::FILE* file, const DecodeLimits& limits, std::string& error) {
    auto pnm = std::make_unique<PnmDecoder>();
    if (!pnm->open(file, limits, error)) return nullptr;
    return pnm;
}
