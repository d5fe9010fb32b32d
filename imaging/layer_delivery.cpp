/*
 * Turns file samples into interleaved planes for a plug-in host, and filtered planes back into an
 * image. Planes run colour, transparency, mask, so dropping trailing ones leaves the image's
 * channels. MakeLayer copies and leaves the image whole, which ImageFromLayer needs for its exact
 * values. MakeLayerFrom takes the image's samples and, at 16 bits, keeps two-bit steps from which
 * RestoreFromLayer and ImageFromFilteredLayer rebuild exact file values. Both rely on the layer's
 * delivered samples being unchanged, and RestoreFromLayer comes last because it empties the layer.
 */
#include "imaging/layer_delivery.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <functional>

#include "imaging/host_scale.h"
#include "imaging/thread_tasks.h"
#include "host/module_host.h"

namespace zevra::imaging {

namespace {

// Any channel count other than 1 is taken as RGB, and any depth other than 16 as 8 bits.
int16_t ImageModeOf(int colourChannels, int bitDepth) {
    if (colourChannels == 1) return bitDepth == 16 ? plugInModeGray16 : plugInModeGrayScale;
    return bitDepth == 16 ? plugInModeRGB48 : plugInModeRGBColor;
}

// work(begin, end) over 0 .. count - 1 in one block a thread, each block's
// start a multiple of `grain`, so that blocks never share a byte of packed
// bits; small counts stay on the calling thread.
void InBlocks(size_t count, size_t grain, const std::function<void(size_t, size_t)>& work) {
    constexpr size_t kWorthAThread = size_t{1} << 16;
    // One more thread is asked for with each full 65536 items: 70001 items ask for 2, anything
    // below 65536 for 1.
    const auto wanted = static_cast<unsigned>(std::min<size_t>(count / kWorthAThread + 1, kMostThreads));
    const unsigned threads = ThreadsFor(wanted);
    const size_t share = (count + threads - 1) / threads;
    // The share is rounded up to the grain: 70001 items on 2 threads with grain 4 give a share of
    // 35001 and a block of 35004, so the second block runs from 35004 to 70001.
    const size_t block = (share + grain - 1) / grain * grain;
    RunSideBySide(threads, [&](unsigned thread) {
        const size_t begin = std::min(count, thread * block);
        const size_t end = std::min(count, begin + block);
        // Rounding up can use up the items before the last thread, and a count of 0 leaves none at
        // all; such threads do nothing.
        if (begin < end) work(begin, end);
    });
}

// Only 16-bit samples differ between file and host scale; 8-bit ones pass through unchanged.
uint16_t ToHost(uint16_t fileValue, int bitDepth) { return bitDepth == 16 ? FileToHost16(fileValue) : fileValue; }

uint16_t FromHost(uint16_t hostValue, int bitDepth) { return bitDepth == 16 ? HostToFile16(hostValue) : hostValue; }

// The mask sample on the file scale of the image's depth.
uint16_t MaskAtImageDepth(const RasterImage& mask, size_t pixel, int imageDepth) {
    // The mask is read by pixel number alone, so it must have one channel and the image's own
    // width and height.
    const uint16_t value = mask.Sample(pixel);
    if (mask.bitDepth == imageDepth) return value;
    return imageDepth == 16 ? Widen8To16(static_cast<uint8_t>(value)) : Narrow16To8(value);
}

// The index counts samples, not bytes. A 16-bit sample is stored low byte first, which must agree
// with the code below that copies whole uint16_t runs with memcpy, as it does on a little-endian
// machine.
void PutSample(std::vector<uint8_t>& samples, size_t index, uint16_t value, int32_t depth) {
    if (depth == 16) {
        samples[2 * index] = static_cast<uint8_t>(value);
        samples[2 * index + 1] = static_cast<uint8_t>(value >> 8);
    } else {
        samples[index] = static_cast<uint8_t>(value);
    }
}

uint16_t GetSample(const std::vector<uint8_t>& samples, size_t index, int32_t depth) {
    if (depth == 16) return static_cast<uint16_t>(samples[2 * index] | samples[2 * index + 1] << 8);
    return samples[index];
}

}  // namespace

size_t Layer::RowBytes() const {
    return static_cast<size_t>(columns) * static_cast<size_t>(planes) * (depth == 16 ? 2u : 1u);
}

uint16_t Layer::Sample(size_t index) const { return GetSample(samples, index, depth); }

namespace {

// The layer's fields for the image and the request, without its samples.
Layer LayerShape(const RasterImage& image, const LayerRequest& request) {
    Layer layer;
    layer.imageMode = ImageModeOf(image.colourChannels, image.bitDepth);
    layer.depth = image.bitDepth;
    layer.rows = image.height;
    layer.columns = image.width;
    layer.colourPlanes = image.colourChannels;
    // A mask brings a transparency plane with it even when none was requested, so the mask always
    // follows a transparency. An RGB image without alpha and with a mask gets 3 + 1 + 1 = 5
    // planes.
    layer.transparencyAdded = !image.hasAlpha && (request.addOpaqueTransparency || request.mask != nullptr);
    layer.hasTransparency = image.hasAlpha || layer.transparencyAdded;
    layer.hasMask = request.mask != nullptr;
    layer.planes = static_cast<int16_t>(layer.colourPlanes + (layer.hasTransparency ? 1 : 0) + (layer.hasMask ? 1 : 0));
    return layer;
}

}  // namespace

Layer MakeLayer(const RasterImage& image, const LayerRequest& request) {
    Layer layer = LayerShape(image, request);
    const int planes = layer.planes;
    const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    layer.samples = LargeStorage(pixels * static_cast<size_t>(planes) * image.BytesPerSample());

    const auto fileChannels = static_cast<size_t>(image.Channels());
    const auto hostPlanes = static_cast<size_t>(planes);
    const uint16_t opaque = layer.FullScale();
    // A grain of 1 is enough here, since every pixel writes whole bytes of its own.
    InBlocks(pixels, 1, [&](size_t begin, size_t end) {
        for (size_t pixel = begin; pixel < end; ++pixel) {
            const size_t from = pixel * fileChannels;
            const size_t to = pixel * hostPlanes;
            // The image's alpha, if it has one, is its last channel and so lands in the
            // transparency plane without a case of its own.
            for (size_t channel = 0; channel < fileChannels; ++channel) {
                PutSample(layer.samples, to + channel, ToHost(image.Sample(from + channel), image.bitDepth), layer.depth);
            }
            size_t next = fileChannels;
            // The opaque value is already on the host's scale and must not go through ToHost.
            if (layer.transparencyAdded) PutSample(layer.samples, to + next++, opaque, layer.depth);
            if (layer.hasMask) {
                const uint16_t mask = MaskAtImageDepth(*request.mask, pixel, image.bitDepth);
                PutSample(layer.samples, to + next, ToHost(mask, image.bitDepth), layer.depth);
            }
        }
    });
    return layer;
}

namespace {

// The layer's planes 0 .. channels - 1 of every pixel moved to the front of
// its own storage, pixel after pixel: each pixel's samples land at or before
// where they were read, after every earlier pixel's were read.
std::vector<uint8_t> PackedPlanes(std::vector<uint8_t>&& samples, size_t pixels, size_t planes, size_t channels,
                                  size_t sampleBytes) {
    if (channels == planes) return std::move(samples);
    const size_t from = planes * sampleBytes, to = channels * sampleBytes;
    for (size_t pixel = 0; pixel < pixels; ++pixel) {
        // Source and target can overlap, hence memmove: with 3 of 4 one-byte planes kept, pixel 1
        // moves from bytes 4..6 to bytes 3..5.
        std::memmove(samples.data() + pixel * to, samples.data() + pixel * from, to);
    }
    samples.resize(pixels * to);
    return std::move(samples);
}

}  // namespace

namespace {

// A 16-bit file value is its host value's way back to the file plus a step
// of -1, 0 or 1: two bits of each own sample keep the file's value exactly.
uint8_t OwnStep(uint16_t fileValue, uint16_t hostValue) {
    // The added 1 makes the step 0, 1 or 2, which fits two unsigned bits. A file value of 1000
    // whose host value converts back to 999 is stored as 2, and 999 + 2 - 1 gives 1000 again.
    return static_cast<uint8_t>(int{fileValue} - int{HostToFile16(hostValue)} + 1);
}

// Rebuilds the file value from the delivered host sample and its step, so it holds only for a
// 16-bit layer with ownSteps filled and samples untouched. Steps are numbered over own channels,
// samples over all planes: pixel 5, channel 2 of 3 own channels is step 17, in byte 4 at bit 2.
uint16_t OwnValueOf(const Layer& layer, size_t pixel, size_t channel) {
    const size_t own = pixel * static_cast<size_t>(OwnChannels(layer)) + channel;
    const int step = (layer.ownSteps[own / 4] >> (2 * (own % 4))) & 3;
    const uint16_t host = GetSample(layer.samples, pixel * static_cast<size_t>(layer.planes) + channel, 16);
    return static_cast<uint16_t>(int{HostToFile16(host)} + step - 1);
}

// The steps of every own sample of a 16-bit image, from the image and the
// layer made from it.
std::vector<uint8_t> OwnSteps(const RasterImage& image, const Layer& layer) {
    const size_t pixels = static_cast<size_t>(layer.rows) * static_cast<size_t>(layer.columns);
    const auto ownChannels = static_cast<size_t>(image.Channels());
    const auto planes = static_cast<size_t>(layer.planes);
    std::vector<uint8_t> steps((pixels * ownChannels + 3) / 4, 0);
    // Blocks start at a multiple of 4 pixels, hence at a multiple of 4 steps whatever the channel
    // count, so no two threads update the same byte of steps.
    InBlocks(pixels, 4, [&](size_t begin, size_t end) {
        for (size_t pixel = begin; pixel < end; ++pixel) {
            for (size_t channel = 0; channel < ownChannels; ++channel) {
                const size_t own = pixel * ownChannels + channel;
                const uint8_t step = OwnStep(image.Sample(own), GetSample(layer.samples, pixel * planes + channel, 16));
                // The step is or-ed into its byte, which relies on the vector having started as
                // zeros.
                steps[own / 4] = static_cast<uint8_t>(steps[own / 4] | step << (2 * (own % 4)));
            }
        }
    });
    return steps;
}

// Samples turned between the scales a run at a time (a multiple of 4).
constexpr size_t kRun = 512;

// Own samples begin .. end - 1 of a layer whose planes are the image's own,
// each in its own place, given their own values back.
void RestoreSamePlaces(Layer& layer, size_t begin, size_t end) {
    uint8_t* const bytes = layer.samples.data();
    const uint8_t* const steps = layer.ownSteps.data();
    std::array<uint16_t, kRun> values{};
    std::array<uint8_t, kRun> own{};
    for (size_t first = begin; first < end; first += kRun) {  // begin is a multiple of 4
        const size_t count = std::min(kRun, end - first);
        std::memcpy(values.data(), bytes + 2 * first, 2 * count);
        // When count is not a multiple of 4, up to three steps past it are unpacked from the last
        // byte; the loop below stops at count and ignores them.
        for (size_t k = 0; k < count; k += 4) {
            const uint8_t packed = steps[(first + k) / 4];
            own[k] = packed & 3;
            own[k + 1] = (packed >> 2) & 3;
            own[k + 2] = (packed >> 4) & 3;
            own[k + 3] = packed >> 6;
        }
        for (size_t k = 0; k < count; ++k) {
            values[k] = static_cast<uint16_t>(HostToFile16(values[k]) + own[k] - 1);
        }
        std::memcpy(bytes + 2 * first, values.data(), 2 * count);
    }
}

// A 16-bit image whose layer has its planes turned to the host's scale in
// the image's own storage, with the steps back taken first.
Layer LayerInImageStorage16(RasterImage& image, const LayerRequest& request) {
    Layer layer = LayerShape(image, request);
    const size_t samples = image.SampleCount();
    // Four steps go into a byte, rounded up: 10 samples need 3 bytes.
    layer.ownSteps.assign((samples + 3) / 4, 0);
    uint8_t* const bytes = image.samples.data();
    uint8_t* const steps = layer.ownSteps.data();
    InBlocks(samples, 4, [&](size_t begin, size_t end) {
        // In runs of samples held apart, so that each loop is one the
        // compiler turns into vector instructions.
        std::array<uint16_t, kRun> values{};
        std::array<uint8_t, kRun> own{};
        for (size_t first = begin; first < end; first += kRun) {
            const size_t count = std::min(kRun, end - first);
            std::memcpy(values.data(), bytes + 2 * first, 2 * count);
            for (size_t k = 0; k < count; ++k) {
                const uint16_t hostValue = FileToHost16(values[k]);
                // The step needs the file value, so it is taken before the host value replaces it.
                own[k] = OwnStep(values[k], hostValue);
                values[k] = hostValue;
            }
            // A short last run would otherwise pack steps left over from the run before into the
            // unused bits of the final byte.
            std::fill(own.begin() + static_cast<std::ptrdiff_t>(count), own.end(), uint8_t{0});
            std::memcpy(bytes + 2 * first, values.data(), 2 * count);
            for (size_t k = 0; k < count; k += 4) {
                steps[(first + k) / 4] = static_cast<uint8_t>(own[k] | own[k + 1] << 2 | own[k + 2] << 4 | own[k + 3] << 6);
            }
        }
    });
    layer.samples = std::move(image.samples);
    image.samples.clear();
    return layer;
}

// True when the layer would have neither a mask nor an added transparency, the same condition
// LayerShape arrives at, so the image's storage can serve as the layer's.
bool SamePlanes(const RasterImage& image, const LayerRequest& request) {
    return request.mask == nullptr && (image.hasAlpha || !request.addOpaqueTransparency);
}

}  // namespace

// The image gives up its samples in every case but keeps its size, depth and channel fields, which
// RestoreFromLayer reads. Only the path that adds planes holds two copies for a while.
Layer MakeLayerFrom(RasterImage& image, const LayerRequest& request) {
    if (SamePlanes(image, request)) {
        if (image.bitDepth == 16) return LayerInImageStorage16(image, request);
        Layer layer = LayerShape(image, request);
        layer.samples = std::move(image.samples);
        image.samples.clear();
        return layer;
    }
    Layer layer = MakeLayer(image, request);
    // The steps compare the image with the layer, so they are worked out before the image's
    // samples are released.
    if (image.bitDepth == 16) layer.ownSteps = OwnSteps(image, layer);
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    std::vector<uint8_t>().swap(image.samples);
    return layer;
}

// Undoes MakeLayerFrom. At 16 bits the layer must come from there, because MakeLayer leaves no
// steps to read.
void RestoreFromLayer(RasterImage& image, Layer& layer) {
    const size_t pixels = static_cast<size_t>(layer.rows) * static_cast<size_t>(layer.columns);
    const auto channels = static_cast<size_t>(image.Channels());
    if (image.bitDepth == 16) {
        // Each pixel is written at or before where it was read: side by side
        // only where it is written where it was read.
        const auto restore = [&](size_t begin, size_t end) {
            for (size_t pixel = begin; pixel < end; ++pixel) {
                for (size_t channel = 0; channel < channels; ++channel) {
                    PutSample(layer.samples, pixel * channels + channel, OwnValueOf(layer, pixel, channel), 16);
                }
            }
        };
        if (channels == static_cast<size_t>(layer.planes)) {
            // The blocks count samples here, not pixels, because RestoreSamePlaces needs a start
            // that is a multiple of 4 samples.
            InBlocks(pixels * channels, 4, [&](size_t begin, size_t end) { RestoreSamePlaces(layer, begin, end); });
        } else {
            // With 3 of 5 planes kept, pixel 1000 is written at sample 3000, where pixel 600 is
            // read from; a second thread starting there would overwrite pixels the first had not
            // reached.
            restore(0, pixels);
        }
        layer.samples.resize(pixels * channels * 2);
        image.samples = std::move(layer.samples);
    } else {
        image.samples = PackedPlanes(std::move(layer.samples), pixels, static_cast<size_t>(layer.planes), channels, 1);
    }
    layer.samples.clear();
    std::vector<uint8_t>().swap(layer.ownSteps);
}

// The filtered samples must have the layer's plane layout. An image's own alpha is tested like an
// added one, so a pixel that was already translucent gives false even if the filter left it alone.
bool TransparencyStayedOpaque(const Layer& layer, const std::vector<uint8_t>& filtered) {
    if (!layer.hasTransparency) return true;
    const size_t pixels = static_cast<size_t>(layer.rows) * static_cast<size_t>(layer.columns);
    const auto planes = static_cast<size_t>(layer.planes);
    const auto transparency = static_cast<size_t>(layer.colourPlanes);
    for (size_t pixel = 0; pixel < pixels; ++pixel) {
        if (GetSample(filtered, pixel * planes + transparency, layer.depth) != layer.FullScale()) return false;
    }
    return true;
}

// Counts the leading planes that came from the image itself: its colours and its alpha, but not an
// added transparency or a mask. For the image the layer was made from this equals Channels(),
// which the numbering of the steps relies on.
int OwnChannels(const Layer& layer) {
    return layer.colourPlanes + (layer.hasTransparency && !layer.transparencyAdded ? 1 : 0);
}

// Finds which of the pixel's delivered samples a filtered value repeats, so that the caller can
// use that sample's exact file value instead of a rounded conversion. If a filter swaps red and
// blue, plane 0 now equals delivered plane 2 and the result is 2.
int OwnValueChannel(const Layer& layer, const std::vector<uint8_t>& filtered, size_t pixel, int plane) {
    if (plane >= OwnChannels(layer)) return kNoOwnValue;
    const size_t first = pixel * static_cast<size_t>(layer.planes);
    const uint16_t value = GetSample(filtered, first + static_cast<size_t>(plane), layer.depth);
    const auto delivered = [&](int other) { return GetSample(layer.samples, first + static_cast<size_t>(other), layer.depth); };
    // The plane itself is tried first, so an unchanged sample gets its own file value back even
    // when another colour was delivered with the same host value.
    if (value == delivered(plane)) return plane;
    if (plane >= layer.colourPlanes) return kNoOwnValue;  // a transparency repeats only itself
    for (int other = 0; other < layer.colourPlanes; ++other) {
        if (value == delivered(other)) return other;
    }
    return kNoOwnValue;
}

// Converts every sample straight from the host's scale, without looking for the image's own
// values. Transparency sits right after the colours, so plane and channel numbers agree and the
// mask plane is never read.
RasterImage ConvertedImageFromLayer(const Layer& layer, const std::vector<uint8_t>& filtered, bool keepAlpha) {
    const bool alpha = keepAlpha && layer.hasTransparency;
    RasterImage image = BlankImage(layer.columns, layer.rows, layer.colourPlanes, alpha, layer.depth);
    const size_t pixels = static_cast<size_t>(layer.rows) * static_cast<size_t>(layer.columns);
    const auto planes = static_cast<size_t>(layer.planes);
    const auto channels = static_cast<size_t>(image.Channels());
    for (size_t pixel = 0; pixel < pixels; ++pixel) {
        for (size_t channel = 0; channel < channels; ++channel) {
            const uint16_t host = GetSample(filtered, pixel * planes + channel, layer.depth);
            image.SetSample(pixel * channels + channel, FromHost(host, layer.depth));
        }
    }
    return image;
}

// The original must be the image the layer was made from, with its samples still in place, so this
// goes with MakeLayer and not with MakeLayerFrom.
RasterImage ImageFromLayer(const Layer& layer, const std::vector<uint8_t>& filtered, bool keepAlpha,
                           const RasterImage& original) {
    // 8-bit samples are delivered as they are stored: nothing to put back.
    if (layer.depth != 16) return ConvertedImageFromLayer(layer, filtered, keepAlpha);
    const bool alpha = keepAlpha && layer.hasTransparency;
    RasterImage image = BlankImage(layer.columns, layer.rows, layer.colourPlanes, alpha, layer.depth);
    const size_t pixels = static_cast<size_t>(layer.rows) * static_cast<size_t>(layer.columns);
    const auto planes = static_cast<size_t>(layer.planes);
    const auto channels = static_cast<size_t>(image.Channels());
    const auto ownChannels = static_cast<size_t>(original.Channels());
    for (size_t pixel = 0; pixel < pixels; ++pixel) {
        for (size_t channel = 0; channel < channels; ++channel) {
            // An added transparency kept as alpha is a channel the original lacks; OwnValueChannel
            // returns kNoOwnValue for it, so the original is not read past its own channels.
            const int own = OwnValueChannel(layer, filtered, pixel, static_cast<int>(channel));
            const uint16_t value = own == kNoOwnValue ? HostToFile16(GetSample(filtered, pixel * planes + channel, 16))
                                                      : original.Sample(pixel * ownChannels + static_cast<size_t>(own));
            image.SetSample(pixel * channels + channel, value);
        }
    }
    return image;
}

// Builds the image in the filter's own output buffer instead of a new one. At 16 bits the exact
// values come from the layer's samples and steps, so the layer must come from MakeLayerFrom and
// not yet have been through RestoreFromLayer.
RasterImage ImageFromFilteredLayer(const Layer& layer, std::vector<uint8_t>&& filtered, bool keepAlpha) {
    RasterImage image;
    image.width = layer.columns;
    image.height = layer.rows;
    image.colourChannels = layer.colourPlanes;
    image.hasAlpha = keepAlpha && layer.hasTransparency;
    image.bitDepth = layer.depth;
    const size_t pixels = static_cast<size_t>(layer.rows) * static_cast<size_t>(layer.columns);
    const auto planes = static_cast<size_t>(layer.planes);
    const auto channels = static_cast<size_t>(image.Channels());
    if (layer.depth != 16) {  // delivered as stored
        image.samples = PackedPlanes(std::move(filtered), pixels, planes, channels, 1);
        return image;
    }
    // Each pixel is read whole before its file samples are written over the
    // front of the same storage: side by side only where each pixel's land
    // where it was read.
    const auto convert = [&](size_t begin, size_t end) {
        std::array<uint16_t, 8> values{};
        for (size_t pixel = begin; pixel < end; ++pixel) {
            for (size_t channel = 0; channel < channels; ++channel) {
                const int own = OwnValueChannel(layer, filtered, pixel, static_cast<int>(channel));
                // The layer's samples are separate from the filtered ones being overwritten, so a
                // value repeated from another channel can still be rebuilt here.
                values[channel] = own == kNoOwnValue ? HostToFile16(GetSample(filtered, pixel * planes + channel, 16))
                                                     : OwnValueOf(layer, pixel, static_cast<size_t>(own));
            }
            for (size_t channel = 0; channel < channels; ++channel) {
                std::memcpy(filtered.data() + 2 * (pixel * channels + channel), &values[channel], 2);
            }
        }
    };
    if (channels == planes) {
        InBlocks(pixels, 1, convert);
    } else {
        convert(0, pixels);
    }
    // Cuts off what is left behind the packed pixels; the size is in bytes, two for each sample.
    filtered.resize(pixels * channels * 2);
    image.samples = std::move(filtered);
    return image;
}

}  // namespace zevra::imaging
