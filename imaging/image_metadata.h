// What an image file says about its picture besides the samples, carried from
// the file read to the file written.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zevra::imaging {

struct Resolution {
    enum class Unit { None, Inch, Centimetre };  // None: only the pixels' aspect ratio is known
    double x = 0;  // pixels per unit
    double y = 0;
    Unit unit = Unit::Inch;
};

// PNG's own colour chunks, as their integers stand in the file.
struct PngColour {
    std::optional<uint32_t> gamma;                          // gAMA: the gamma × 100000
    std::optional<std::array<uint32_t, 8>> chromaticities;  // cHRM: white, red, green, blue x and y × 100000
    std::optional<uint8_t> srgbIntent;                      // sRGB: the rendering intent

    bool Any() const { return gamma || chromaticities || srgbIntent; }
};

struct ImageMetadata {
    std::vector<uint8_t> iccProfile;  // the profile's bytes as they were
    std::optional<Resolution> resolution;
    // The EXIF block from its byte-order mark ("II*\0" or "MM\0*"). Readers
    // hand it on with Orientation 1, since they turn the picture upright, and
    // without the embedded thumbnail, which the filters would leave stale.
    std::vector<uint8_t> exif;
    std::string xmp;  // the XMP packet
    PngColour pngColour;
};

}  // namespace zevra::imaging
