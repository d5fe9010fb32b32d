/*
 * Turns a stored picture upright according to its EXIF orientation. Upright walks the stored
 * pixels and copies each one to the place Shown computes for it, filling a new image whose sides
 * are swapped for quarter turns.
 */
#include "imaging/orientation.h"

#include <cstring>

namespace zevra::imaging {

namespace {

struct Place {
    int row;
    int column;
};

// Where the stored pixel at (row, column) is shown, in a picture of the shown size.
Place Shown(int orientation, int row, int column, int storedRows, int storedColumns) {
    // With orientation 6, a picture of 2 rows and 3 columns is shown as 3 rows and 2 columns, and
    // its pixel (0, 0) goes to (0, 1), the top right.
    switch (orientation) {
    case 2: return {row, storedColumns - 1 - column};
    case 3: return {storedRows - 1 - row, storedColumns - 1 - column};
    case 4: return {storedRows - 1 - row, column};
    case 5: return {column, row};
    case 6: return {column, storedRows - 1 - row};
    case 7: return {storedColumns - 1 - column, storedRows - 1 - row};
    case 8: return {storedColumns - 1 - column, row};
    default: return {row, column};
    }
}

}  // namespace

RasterImage Upright(const RasterImage& stored, int orientation) {
    // 1 and values outside the EXIF range give an unchanged copy.
    if (orientation < 2 || orientation > 8) return stored;
    const bool turned = orientation >= 5;
    RasterImage shown = BlankImage(turned ? stored.height : stored.width, turned ? stored.width : stored.height,
                                   stored.colourChannels, stored.hasAlpha, stored.bitDepth);
    // Whole pixels are copied, so alpha and 16-bit samples need no special case.
    const size_t pixelBytes = static_cast<size_t>(stored.Channels()) * stored.BytesPerSample();
    for (int row = 0; row < stored.height; ++row) {
        const uint8_t* from = stored.samples.data() + static_cast<size_t>(row) * stored.RowBytes();
        for (int column = 0; column < stored.width; ++column) {
            const Place to = Shown(orientation, row, column, stored.height, stored.width);
            std::memcpy(shown.samples.data() + static_cast<size_t>(to.row) * shown.RowBytes() +
                            static_cast<size_t>(to.column) * pixelBytes,
                        from + static_cast<size_t>(column) * pixelBytes, pixelBytes);
        }
    }
    return shown;
}

}  // namespace zevra::imaging
