#include "imaging/raster_image.h"

namespace zevra::imaging {

RasterImage BlankImage(int width, int height, int colourChannels, bool hasAlpha, int bitDepth) {
    RasterImage image;
    image.width = width;
    image.height = height;
    image.colourChannels = colourChannels;
    image.hasAlpha = hasAlpha;
    image.bitDepth = bitDepth;
    image.samples.assign(image.SampleCount() * image.BytesPerSample(), 0);
    return image;
}

}  // namespace zevra::imaging
