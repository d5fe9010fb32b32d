/*
 * Applies the horizontal predictor to an image's strips, compresses them with libdeflate on
 * several threads and hands them to the writer in strip order. DeflateStrips gives each thread a
 * compressor and scratch buffer of its own. MakeInOrder runs PieceQueue::Work on the threads: each
 * claims the next number, makes that piece with the lock released and then, if no other thread is
 * writing, writes whatever is next in line. Counters and flags are shared under one mutex, and a
 * failed piece or write stops further claims.
 */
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
    // Owned and freed by the destructor, so a copy would free it twice; hence the deleted copying.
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
    // Keeps its storage from piece to piece and may be longer than the piece: only the first size
    // bytes count.
    std::vector<uint8_t> compressed;
    // 0 when the piece could not be made, which WriteReady treats as a failure.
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
            // Copied through memcpy because a 16-bit sample need not be aligned in a byte buffer.
            std::memcpy(&value, in + i * sizeof(Sample), sizeof(Sample));
            std::memcpy(&left, in + (i - channels) * sizeof(Sample), sizeof(Sample));
            // Unsigned samples wrap: 5 after 7 is stored as 254 in 8 bits, and adding 7 back
            // modulo 256 gives 5.
            const auto difference = static_cast<Sample>(value - left);
            std::memcpy(out + i * sizeof(Sample), &difference, sizeof(Sample));
        }
    }
}

// Threads take pieces in order and make them; the thread that completes the
// next piece to be written writes it and any that follow it ready, so pieces
// go out in order, never more than a window of them held.
class PieceQueue {
public:
    PieceQueue(uint32_t pieces, const PieceMaker& make, const StripWriter& write, size_t window)
        : make_(make), write_(write), pieces_(pieces), slots_(window) {}

    bool Failed() const { return failed_; }

    void Work(unsigned thread) {
        std::unique_lock lock(mutex_);
        while (true) {
            // A slot is reused only once its former piece is written: with 4 threads there are 8
            // slots, and piece 9, bound for slot 1, can be claimed when written_ reaches 2.
            turn_.wait(lock, [&] { return failed_ || claimed_ >= pieces_ || claimed_ < written_ + slots_.size(); });
            if (failed_ || claimed_ >= pieces_) return;
            const uint32_t piece = claimed_++;
            Slot& slot = slots_[piece % slots_.size()];
            lock.unlock();
            slot.size = make_(piece, thread, slot.compressed);
            lock.lock();
            slot.ready = true;
            // If another thread is writing, it checks the slots again under the lock before it
            // stops, so this piece is not left behind.
            if (!writing_) WriteReady(lock);
        }
    }

private:
    // Called with the lock held; writes with it released.
    void WriteReady(std::unique_lock<std::mutex>& lock) {
        writing_ = true;
        while (!failed_ && written_ < pieces_ && slots_[written_ % slots_.size()].ready) {
            Slot& slot = slots_[written_ % slots_.size()];
            lock.unlock();
            const bool wrote = slot.size != 0 && write_(written_, {slot.compressed.data(), slot.size});
            lock.lock();
            slot.ready = false;
            failed_ = !wrote;
            // Advanced only after the write, since this frees the slot for a later piece; waiting
            // threads are woken for that or for the failure.
            ++written_;
            turn_.notify_all();
        }
        writing_ = false;
    }

    const PieceMaker& make_;
    const StripWriter& write_;
    const uint32_t pieces_;
    std::vector<Slot> slots_;
    std::mutex mutex_;
    std::condition_variable turn_;
    uint32_t claimed_ = 0, written_ = 0;
    bool writing_ = false, failed_ = false;
};

}  // namespace

bool MakeInOrder(uint32_t pieces, unsigned threads, const PieceMaker& make, const StripWriter& write) {
    PieceQueue queue(pieces, make, write, 2 * size_t{threads});
    RunSideBySide(threads, [&](unsigned thread) { queue.Work(thread); });
    return !queue.Failed();
}

bool DeflateStrips(const RasterImage& image, uint32_t rowsPerStrip, int level, const StripWriter& write) {
    const size_t rowBytes = image.RowBytes();
    const size_t stripBytes = rowBytes * std::min(rowsPerStrip, static_cast<uint32_t>(image.height));
    // Rounded up: 100 rows in strips of 32 give 131 / 32 = 4 strips, the last of 4 rows.
    // rowsPerStrip must not be 0.
    const uint32_t strips = (static_cast<uint32_t>(image.height) + rowsPerStrip - 1) / rowsPerStrip;
    std::vector<Compressor> compressors(ThreadsFor(strips));
    for (Compressor& compressor : compressors) {
        compressor.deflate = libdeflate_alloc_compressor(level);
        if (compressor.deflate == nullptr) return false;
        compressor.predicted.resize(stripBytes);
    }
    // The worst case for a full strip, so a shorter last one fits as well.
    const size_t bound = libdeflate_zlib_compress_bound(compressors[0].deflate, stripBytes);
    const auto channels = static_cast<size_t>(image.Channels());
    const PieceMaker compress = [&](uint32_t strip, unsigned thread, std::vector<uint8_t>& into) -> size_t {
        Compressor& compressor = compressors[thread];
        const size_t firstRow = static_cast<size_t>(strip) * rowsPerStrip;
        const size_t rows = std::min<size_t>(rowsPerStrip, static_cast<size_t>(image.height) - firstRow);
        const uint8_t* from = image.samples.data() + firstRow * rowBytes;
        if (image.bitDepth == 16) {
            Predict<uint16_t>(from, compressor.predicted.data(), rowBytes, rows, channels);
        } else {
            Predict<uint8_t>(from, compressor.predicted.data(), rowBytes, rows, channels);
        }
        into.resize(bound);
        return libdeflate_zlib_compress(compressor.deflate, compressor.predicted.data(), rows * rowBytes, into.data(),
                                        into.size());
    };
    return MakeInOrder(strips, static_cast<unsigned>(compressors.size()), compress, write);
}

}  // namespace zevra::imaging
