#include "read_ahead_decoder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// About this much a band, so that handing one over costs little beside
// decoding it, and a few stay in cache.
constexpr std::size_t kBandBytes = 1 << 20;
constexpr std::size_t kBands = 3;

struct Band {
    std::vector<std::uint8_t> rows;
    std::uint32_t count = 0;     // rows decoded into it
    bool failed = false;         // the decoder failed or threw after them
    std::string error;           // its error, when it failed
    std::exception_ptr thrown;   // what it threw, when it threw
    bool full = false;           // decoded: the caller's until it hands it back
};

class ReadAheadDecoder final : public ImageDecoder {
public:
    explicit ReadAheadDecoder(std::unique_ptr<ImageDecoder> decoder) : source(std::move(decoder)) {
        image = source->description();
        rowSize = image.rowSize();
        bandRows = static_cast<std::uint32_t>(std::clamp<std::size_t>(kBandBytes / rowSize, 1, image.height));
        for (Band& band : bands) band.rows.resize(rowSize * bandRows);
    }

    ~ReadAheadDecoder() override {
        {
            const std::lock_guard<std::mutex> held(lock);
            stopping = true;
        }
        freed.notify_one();
        if (worker.joinable()) worker.join();
    }
    ReadAheadDecoder(const ReadAheadDecoder&) = delete;
    ReadAheadDecoder& operator=(const ReadAheadDecoder&) = delete;

    bool start() {
        try {
            worker = std::thread([this] { decode(); });
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }

    // The source gives the warning by the time it gives its last row, which
    // the caller has got through the lock.
    const std::string& warning() const override { return source->warning(); }

    // The source back, when no thread could start to read it.
    std::unique_ptr<ImageDecoder> takeSource() { return std::move(source); }

    bool readRow(std::uint8_t* row) override {
        if (next >= image.height) return fail("no more rows");
        Band& band = bands[current];
        if (!holding) {
            std::unique_lock<std::mutex> held(lock);
            filled.wait(held, [&] { return band.full; });
            holding = true;
        }
        if (taken == band.count) {
            if (band.thrown) std::rethrow_exception(band.thrown);
            return fail(band.error);
        }
        std::memcpy(row, band.rows.data() + rowSize * taken, rowSize);
        ++next;
        if (++taken == band.count && !band.failed) {
            {
                const std::lock_guard<std::mutex> held(lock);
                band.full = false;
            }
            freed.notify_one();
            current = (current + 1) % kBands;
            taken = 0;
            holding = false;
        }
        return true;
    }

private:
    // On the worker: band after band, each once the caller has handed it back.
    void decode() {
        std::uint32_t decoded = 0;
        for (std::size_t b = 0; decoded < image.height; b = (b + 1) % kBands) {
            Band& band = bands[b];
            {
                std::unique_lock<std::mutex> held(lock);
                freed.wait(held, [&] { return stopping || !band.full; });
                if (stopping) return;
            }
            const std::uint32_t rows = std::min(bandRows, image.height - decoded);
            band.count = 0;
            try {
                while (band.count < rows && !stopping.load(std::memory_order_relaxed)) {
                    if (!source->readRow(band.rows.data() + rowSize * band.count)) {
                        band.failed = true;
                        band.error = source->error();
                        break;
                    }
                    ++band.count;
                }
            } catch (...) {
                band.failed = true;
                band.thrown = std::current_exception();
            }
            decoded += band.count;
            {
                const std::lock_guard<std::mutex> held(lock);
                band.full = true;
            }
            filled.notify_one();
            if (band.failed) return;
        }
    }

    std::unique_ptr<ImageDecoder> source;
    std::size_t rowSize = 0;
    std::uint32_t bandRows = 1;
    std::array<Band, kBands> bands;
    // The caller's: the band it reads, whether it holds it, rows taken.
    std::size_t current = 0;
    bool holding = false;
    std::uint32_t taken = 0;
    std::uint32_t next = 0;

    std::mutex lock;
    std::condition_variable filled;  // for the caller
    std::condition_variable freed;   // for the worker
    std::atomic<bool> stopping{false};
    std::thread worker;  // last: stopped before the rest goes
};

}  // namespace

std::unique_ptr<ImageDecoder> readAheadDecoder(std::unique_ptr<ImageDecoder> source) {
    // An image of one band would wait for it all the same.
    if (source == nullptr || std::uint64_t{source->description().rowSize()} * source->description().height <= kBandBytes) {
        return source;
    }
    auto ahead = std::make_unique<ReadAheadDecoder>(std::move(source));
    if (!ahead->start()) return ahead->takeSource();
    return ahead;
}
