/*
 * Picks a branch by image mode, depth and plane count, then edits the output in up to two steps:
 * the held keys choose which colour planes keep their input, and the transparency plane is raised
 * to full scale. Both steps read the input and write the output, and they touch different planes,
 * so neither relies on the other's result. A combination without a branch writes nothing.
 */
#include "filters/alpha/alpha_pass.h"

#include "shell/image_buffers.h"

namespace zevra {

namespace {

bool AnyKeyHeld(const ModifierKeys& keys) { return keys.shift || keys.control || keys.space; }

// A kept sample is copied bit for bit, so 16-bit values above full scale
// survive unchanged.
void KeepOrClear(const uint8_t* in, uint8_t* out, int bytesPerSample, bool keep) {
    for (int byte = 0; byte < bytesPerSample; ++byte) out[byte] = keep ? in[byte] : uint8_t{0};
}

}  // namespace

void KeepChannels(const ImageBuffers& buffers, const ModifierKeys& keys) {
    if (buffers.planes < 3) return;
    const int bytesPerSample = BytesPerSample(buffers);
    // Steps over whole pixels, so planes past the third keep their output bytes.
    const ptrdiff_t pixelBytes = static_cast<ptrdiff_t>(buffers.planes) * bytesPerSample;
    for (int row = 0; row < buffers.rows; ++row) {
        const uint8_t* in = InputRow(buffers, row);
        uint8_t* out = OutputRow(buffers, row);
        for (int column = 0; column < buffers.columns; ++column, in += pixelBytes, out += pixelBytes) {
            KeepOrClear(in, out, bytesPerSample, keys.shift);
            KeepOrClear(in + bytesPerSample, out + bytesPerSample, bytesPerSample, keys.control);
            KeepOrClear(in + 2 * bytesPerSample, out + 2 * bytesPerSample, bytesPerSample, keys.space);
        }
    }
}

void MakeOpaque(const ImageBuffers& buffers, int transparencyPlane) {
    const int bytesPerSample = BytesPerSample(buffers);
    const ptrdiff_t pixelBytes = static_cast<ptrdiff_t>(buffers.planes) * bytesPerSample;
    const ptrdiff_t transparencyOffset = static_cast<ptrdiff_t>(transparencyPlane) * bytesPerSample;
    for (int row = 0; row < buffers.rows; ++row) {
        // Both pointers start at the first pixel's transparency sample, so each whole-pixel step
        // lands on the same plane of the next pixel.
        const uint8_t* in = InputRow(buffers, row) + transparencyOffset;
        uint8_t* out = OutputRow(buffers, row) + transparencyOffset;
        for (int column = 0; column < buffers.columns; ++column, in += pixelBytes, out += pixelBytes) {
            if (bytesPerSample == 1) {
                if (in[0] != 0) out[0] = 255;
            } else if (LoadSample16(in) != 0) {
                // Inputs of 1 and of 32768 both end as 32767; only 0 is skipped.
                StoreSample16(out, 32767);
            }
        }
    }
}

void AlphaPass(const ImageBuffers& buffers, const ModifierKeys& keys) {
    const bool keyHeld = AnyKeyHeld(keys);
    const int16_t mode = buffers.imageMode;
    const int32_t depth = buffers.depth;
    const int16_t planes = buffers.planes;
    if (mode == plugInModeRGBColor && depth == 8) {
        // At 8 bits the keys choose the colour planes whatever the plane count.
        if (keyHeld) KeepChannels(buffers, keys);
        if (planes == 4) MakeOpaque(buffers, 3);
    } else if (mode == plugInModeRGB48 && depth == 16 && planes == 4) {
        // With no key held, KeepChannels would clear all three colour planes, so the step is
        // skipped instead.
        if (keyHeld) KeepChannels(buffers, keys);
        MakeOpaque(buffers, 3);
    } else if (mode == plugInModeGrayScale && depth == 8 && planes == 2) {
        MakeOpaque(buffers, 1);
    } else if (mode == plugInModeGray16 && depth == 16 && planes == 2) {
        MakeOpaque(buffers, 1);
    }
}

}  // namespace zevra
