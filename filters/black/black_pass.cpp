#include "filters/black/black_pass.h"

#include "shell/image_buffers.h"

namespace zevra {

namespace {

// A - floor(L * A / 255): never below 0 nor above A.
uint8_t DarkenedTransparency8(uint32_t lightness, uint32_t transparency) {
    return static_cast<uint8_t>(transparency - (lightness * transparency) / 255u);
}

// A - floor(L * A / 32767), clamped at 0. The host's samples run up to 32768,
// where the difference reaches -1; the product is formed in 64 bits so that
// no 16-bit sample value at all can overflow it.
uint16_t DarkenedTransparency16(int64_t lightness, int64_t transparency) {
    const int64_t value = transparency - (lightness * transparency) / 32767;
    return static_cast<uint16_t>(value < 0 ? 0 : value);
}

void CopyFirstPlane8(const ImageBuffers& buffers) {
    const ptrdiff_t pixelBytes = buffers.planes;
    for (int row = 0; row < buffers.rows; ++row) {
        const uint8_t* in = InputRow(buffers, row);
        uint8_t* out = OutputRow(buffers, row);
        for (int column = 0; column < buffers.columns; ++column, in += pixelBytes, out += pixelBytes) {
            const uint8_t lightness = in[0];
            out[0] = lightness;
            out[1] = lightness;
            out[2] = lightness;
        }
    }
}

// 16-bit rows too are stepped by the host's byte stride: stepping an odd
// stride by whole samples would move each row into the padding, or the
// samples, of the row before it.
void CopyFirstPlane16(const ImageBuffers& buffers) {
    const ptrdiff_t pixelBytes = static_cast<ptrdiff_t>(buffers.planes) * 2;
    for (int row = 0; row < buffers.rows; ++row) {
        const uint8_t* in = InputRow(buffers, row);
        uint8_t* out = OutputRow(buffers, row);
        for (int column = 0; column < buffers.columns; ++column, in += pixelBytes, out += pixelBytes) {
            const uint16_t lightness = LoadSample16(in);
            StoreSample16(out, lightness);
            StoreSample16(out + 2, lightness);
            StoreSample16(out + 4, lightness);
        }
    }
}

// The transparency is the last plane; all planes before it are colour.
void BlackenWithTransparency8(const ImageBuffers& buffers) {
    const int transparencyPlane = buffers.planes - 1;
    const ptrdiff_t pixelBytes = buffers.planes;
    for (int row = 0; row < buffers.rows; ++row) {
        const uint8_t* in = InputRow(buffers, row);
        uint8_t* out = OutputRow(buffers, row);
        for (int column = 0; column < buffers.columns; ++column, in += pixelBytes, out += pixelBytes) {
            const uint8_t lightness = in[0];
            const uint8_t transparency = in[transparencyPlane];
            for (int plane = 0; plane < transparencyPlane; ++plane) out[plane] = 0;
            out[transparencyPlane] = DarkenedTransparency8(lightness, transparency);
        }
    }
}

void BlackenWithTransparency16(const ImageBuffers& buffers) {
    const int transparencyPlane = buffers.planes - 1;
    const ptrdiff_t pixelBytes = static_cast<ptrdiff_t>(buffers.planes) * 2;
    for (int row = 0; row < buffers.rows; ++row) {
        const uint8_t* in = InputRow(buffers, row);
        uint8_t* out = OutputRow(buffers, row);
        for (int column = 0; column < buffers.columns; ++column, in += pixelBytes, out += pixelBytes) {
            const uint16_t lightness = LoadSample16(in);
            const uint16_t transparency = LoadSample16(in + transparencyPlane * 2);
            for (int plane = 0; plane < transparencyPlane; ++plane) StoreSample16(out + plane * 2, 0);
            StoreSample16(out + transparencyPlane * 2, DarkenedTransparency16(lightness, transparency));
        }
    }
}

}  // namespace

void BlackPass(const ImageBuffers& buffers) {
    const int16_t mode = buffers.imageMode;
    const int32_t depth = buffers.depth;
    const int16_t planes = buffers.planes;
    if (mode == plugInModeGrayScale && depth == 8 && planes == 2) {
        BlackenWithTransparency8(buffers);
    } else if (mode == plugInModeRGBColor && depth == 8 && planes == 3) {
        CopyFirstPlane8(buffers);
    } else if (mode == plugInModeRGBColor && depth == 8 && planes == 4) {
        BlackenWithTransparency8(buffers);
    } else if (mode == plugInModeGray16 && depth == 16 && planes == 2) {
        BlackenWithTransparency16(buffers);
    } else if (mode == plugInModeRGB48 && depth == 16 && planes == 3) {
        CopyFirstPlane16(buffers);
    } else if (mode == plugInModeRGB48 && depth == 16 && planes == 4) {
        BlackenWithTransparency16(buffers);
    }
}

}  // namespace zevra
