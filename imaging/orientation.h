// Turning a picture stored in one of the eight EXIF orientations upright.
#pragma once

#include "imaging/raster_image.h"

namespace zevra::imaging {

// EXIF's numbers: 1 upright, 2 mirrored left to right, 3 turned half round,
// 4 mirrored top to bottom, 5 mirrored along the diagonal from the top left,
// 6 stored turned a quarter anticlockwise (shown turned clockwise), 7 mirrored
// along the other diagonal, 8 stored turned a quarter clockwise. The stored
// image's row r, column c is shown where these rules put it.
RasterImage Upright(const RasterImage& stored, int orientation);

}  // namespace zevra::imaging
