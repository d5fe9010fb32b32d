#include "imaging/deflate_strips.h"

#include <libdeflate.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "imaging/thread_tasks.h"

namespace zevra::imaging {

namespace {

// What each thread compresses with.
struct Compressor {
    libdeflate_compressor* deflate = nullptr;
    std::vector<uint8_t> predicted;

    Compressor() = default;
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
    ~Compressor() {
        if (deflate != nullptr) libdeflate_free_compressor(deflate);
    }
};

// A strip compressed and waiting for its turn to be written.
struct Slot {
    std::vector<uint8_t> compressed;
    size_t size = 0;
    bool ready = false;
};

// The horizontal predictor: each sample less the same channel's sample one
// pixel to the left, row by row; the first pixel of a row as it is.
template <typename Sample>
void Predict(const uint8_t* from, uint8_t* to, size_t rowBytes, size_t rows, size_t channels) {
    const size_t samples = rowBytes / sizeof(Sample);
    for (size_t row = 0; row < rows; ++row) {
        const uint8_t* in = from + row * rowBytes;
        uint8_t* out = to + row * rowBytes;
        std::memcpy(out, in, channels * sizeof(Sample));
        for (size_t i = channels; i < samples; ++i) {
            Sample value, left;
            std::memcpy(&value, in + i * sizeof(Sample), sizeof(Sample));
            std::memcpy(&left, in + (i - channels) * sizeof(Sample), sizeof(Sample));
            const auto difference = static_cast<Sample>(value - left);
            std::memcpy(out + i * sizeof(Sample), &difference, sizeof(Sample));
        }
    }
}

// Threads take strips in order and compress them; the thread that completes
// the next strip to be written writes it and any that follow it ready, so
// strips go out in order, never more than a window of them held.
class StripQueue {
public:
    StripQueue(const RasterImage& image, uint32_t rowsPerStrip, const StripWriter& write, size_t window, size_t compressedBytes)
        : image_(image), rowsPerStrip_(rowsPerStrip), write_(write),
          strips_((static_cast<uint32_t>(image.height) + rowsPerStrip - 1) / rowsPerStrip), slots_(window) {
        for (Slot& slot : slots_) slot.compressed.resize(compressedBytes);
    }

    uint32_t Strips() const { return strips_; }
    bool Failed() const { return failed_; }

    void Work(Compressor& compressor) {
        std::unique_lock lock(mutex_);
        while (true) {
            turn_.wait(lock, [&] { return failed_ || claimed_ >= strips_ || claimed_ < written_ + slots_.size(); });
            if (failed_ || claimed_ >= strips_) return;
            const uint32_t strip = claimed_++;
            Slot& slot = slots_[strip % slots_.size()];
            lock.unlock();
            slot.size = Compress(strip, compressor, slot.compressed);
            lock.lock();
            slot.ready = true;
            if (!writing_) WriteReady(lock);
        }
    }

private:
    size_t Compress(uint32_t strip, Compressor& compressor, std::vector<uint8_t>& into) const {
        const size_t rowBytes = image_.RowBytes();
        const size_t firstRow = static_cast<size_t>(strip) * rowsPerStrip_;
        const size_t rows = std::min<size_t>(rowsPerStrip_, static_cast<size_t>(image_.height) - firstRow);
        const uint8_t* from = image_.samples.data() + firstRow * rowBytes;
        const auto channels = static_cast<size_t>(image_.Channels());
        if (image_.bitDepth == 16) {
            Predict<uint16_t>(from, compressor.predicted.data(), rowBytes, rows, channels);
        } else {
            Predict<uint8_t>(from, compressor.predicted.data(), rowBytes, rows, channels);
        }
        return libdeflate_zlib_compress(compressor.deflate, compressor.predicted.data(), rows * rowBytes, into.data(),
                                        into.size());
    }

    // Called with the lock held; writes with it released.
    void WriteReady(std::unique_lock<std::mutex>& lock) {
        writing_ = true;
        while (!failed_ && written_ < strips_ && slots_[written_ % slots_.size()].ready) {
            Slot& slot = slots_[written_ % slots_.size()];
            lock.unlock();
            const bool wrote = slot.size != 0 && write_(written_, {slot.compressed.data(), slot.size});
            lock.lock();
            slot.ready = false;
            failed_ = !wrote;
            ++written_;
            turn_.notify_all();
        }
        writing_ = false;
    }

    const RasterImage& image_;
    const uint32_t rowsPerStrip_;
    const StripWriter& write_;
    const uint32_t strips_;
    std::vector<Slot> slots_;
    std::mutex mutex_;
    std::condition_variable turn_;
    uint32_t claimed_ = 0, written_ = 0;
    bool writing_ = false, failed_ = false;
};

}  // namespace

bool DeflateStrips(const RasterImage& image, uint32_t rowsPerStrip, int level, const StripWriter& write) {
    const size_t stripBytes = image.RowBytes() * std::min(rowsPerStrip, static_cast<uint32_t>(image.height));
    const uint32_t strips = (static_cast<uint32_t>(image.height) + rowsPerStrip - 1) / rowsPerStrip;
    std::vector<Compressor> compressors(ThreadsFor(strips));
    for (Compressor& compressor : compressors) {
        compressor.deflate = libdeflate_alloc_compressor(level);
        if (compressor.deflate == nullptr) return false;
        compressor.predicted.resize(stripBytes);
    }
    const size_t bound = libdeflate_zlib_compress_bound(compressors[0].deflate, stripBytes);
    StripQueue queue(image, rowsPerStrip, write, 2 * compressors.size(), bound);
    RunSideBySide(static_cast<unsigned>(compressors.size()), [&](unsigned thread) { queue.Work(compressors[thread]); });
    return !queue.Failed();
}

}  // namespace zevra::imaging
