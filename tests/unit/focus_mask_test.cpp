// The mask from a depth map: the formula on exact values, the decodings of
// stored depth, the stretch's alignment, and the XMP reading that finds
// phones' depth maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "imaging/refocus/embedded_depth.h"
#include "imaging/refocus/focus_mask.h"
#include "imaging/refocus/xmp_reader.h"

namespace zevra::imaging {
namespace {

TEST(FocusMask, FormulaOnExactValues) {
    // Values exact in binary, so the rounding tested is the formula's own:
    // sharp within 0.4375..0.5625, full blur from 0.8125 up and 0.1875 down.
    const FocusBand band{0.5, 0.125, 0.25};
    struct Case {
        double u;
        int expected8;
        int expected16;
    };
    // The 16-bit column follows the same steps against 32767: half way is 16383.5, which rounds up
    // to 16384, and three quarters is 24575.25, which rounds down to 24575.
    const Case cases[] = {
        {0.5, 255, 32767},     // at the focus
        {0.5625, 255, 32767},  // the band's edge, near side
        {0.4375, 255, 32767},  // the band's edge, far side
        {0.6875, 128, 16384},  // half way: 255 × 0.5 = 127.5 rounds up
        {0.3125, 128, 16384},  // the same on the far side
        {0.625, 191, 24575},   // a quarter of the way: 255 × 0.75 = 191.25
        {0.8125, 0, 0},        // full blur exactly
        {1.0, 0, 0},           // clamped beyond, both sides
        {0.0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MaskValue(c.u, band, 255), c.expected8) << "u " << c.u;
        EXPECT_EQ(MaskValue(c.u, band, 32767), c.expected16) << "u " << c.u;
    }
}

TEST(FocusMask, DecodingsOfStoredDepth) {
    const DepthDecoding linear{DepthEncoding::RangeLinear, 1.0, 4.0};
    // dn = 1/3 → z = 2: u = (1/2 − 1/4) / (1 − 1/4) = 1/3.
    EXPECT_NEAR(NearnessOfSample(1.0 / 3.0, linear), 1.0 / 3.0, 1e-12);
    // The ends of the stored range land exactly on the ends of nearness: 0 is the near limit and
    // gives 1, 1 is the far limit and gives 0.
    EXPECT_DOUBLE_EQ(NearnessOfSample(0.0, linear), 1.0);
    EXPECT_DOUBLE_EQ(NearnessOfSample(1.0, linear), 0.0);
    // The near and far limits do not enter this result, which is simply 1 - 0.25.
    const DepthDecoding inverse{DepthEncoding::RangeInverse, 0.3, 4.1};
    EXPECT_DOUBLE_EQ(NearnessOfSample(0.25, inverse), 0.75);
    EXPECT_DOUBLE_EQ(NearnessOfSample(0.25, {DepthEncoding::BrightIsNear}), 0.25);
    EXPECT_DOUBLE_EQ(NearnessOfSample(0.25, {DepthEncoding::FarIsBright}), 0.75);
    // Uniform Z: z = 1 + 0.5 × 3 = 2.5, u = (0.4 − 0.25) / 0.75 = 0.2.
    EXPECT_NEAR(NearnessOfSample(0.5, {DepthEncoding::UniformZ, 1.0, 4.0}), 0.2, 1e-12);
}

TEST(FocusMask, StretchAlignsPixelCentresAndClampsEdges) {
    NearnessMap map{2, 1, {0.0, 1.0}};
    const StretchedNearness stretched(map, 4, 2);
    // Centres of 4 target pixels fall at source 0.25×... : −0.25, 0.25, 0.75, 1.25.
    EXPECT_DOUBLE_EQ(stretched.At(0, 0), 0.0);
    // Target x maps to (x + 0.5) * 2 / 4 - 0.5, so x = 1 falls at 0.25 and mixes a quarter of the
    // second sample into the first.
    EXPECT_DOUBLE_EQ(stretched.At(1, 0), 0.25);
    EXPECT_DOUBLE_EQ(stretched.At(2, 0), 0.75);
    EXPECT_DOUBLE_EQ(stretched.At(3, 0), 1.0);
    // The map has one row, so the lower target row is clamped to it and repeats the upper one.
    EXPECT_DOUBLE_EQ(stretched.At(2, 1), 0.75);
}

TEST(FocusMask, FocusIsTheMedianAroundThePointClippedAtEdges) {
    NearnessMap map{20, 20, std::vector<double>(400, 0.2)};
    map.u[0] = 0.9;  // one outlier in the corner's 5 × 5 neighbourhood
    const StretchedNearness stretched(map, 20, 20);
    // Clipping at the corner leaves 3 × 3 = 9 samples, eight of 0.2 and one of 0.9. The median
    // ignores the outlier, where a mean would give about 0.28.
    EXPECT_DOUBLE_EQ(FocusAtPoint(stretched, 0, 0), 0.2);
    for (int y = 0; y < 20; ++y)
        for (int x = 10; x < 20; ++x) map.u[static_cast<size_t>(y * 20 + x)] = 0.8;
    // Stretched anew after the map's right half has changed. The neighbourhoods of x = 15 and x =
    // 3 span columns 13 to 17 and 1 to 5, so neither crosses the border at column 10.
    const StretchedNearness halves(map, 20, 20);
    EXPECT_DOUBLE_EQ(FocusAtPoint(halves, 15, 10), 0.8);
    EXPECT_DOUBLE_EQ(FocusAtPoint(halves, 3, 10), 0.2);
}

// Properties are looked up by namespace address, not by prefix. Near also has single quotes and
// spaces around the equals sign, and Far and Mime are elements instead of attributes.
TEST(XmpReader, PropertiesInAttributeAndElementFormUnderAnyPrefix) {
    const std::string xmp =
        R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
        R"(<rdf:Description xmlns:D="http://ns.google.com/photos/1.0/depthmap/" D:Format="RangeInverse" D:Near = '0.3'>)"
        R"(<D:Far>4.1</D:Far><D:Mime>image/png</D:Mime></rdf:Description></rdf:RDF></x:xmpmeta>)";
    const std::string_view ns = "http://ns.google.com/photos/1.0/depthmap/";
    EXPECT_EQ(XmpProperty(xmp, ns, "Format"), "RangeInverse");
    EXPECT_EQ(XmpProperty(xmp, ns, "Near"), "0.3");
    EXPECT_EQ(XmpProperty(xmp, ns, "Far"), "4.1");
    EXPECT_EQ(XmpProperty(xmp, ns, "Mime"), "image/png");
    // An absent property and a name under another namespace both give no value, not an empty
    // string.
    EXPECT_FALSE(XmpProperty(xmp, ns, "Data"));
    EXPECT_FALSE(XmpProperty(xmp, "http://other/", "Format"));
}

TEST(XmpReader, Base64) {
    EXPECT_EQ(DecodeBase64("aGVsbG8="), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
    // The line break inside the text is skipped, not taken as an error.
    EXPECT_EQ(DecodeBase64("aGVs\nbG8h"), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', '!'}));
    // Refused in turn: a character outside the alphabet, a lone character whose 6 bits cannot make
    // a byte, and padding before the end.
    EXPECT_FALSE(DecodeBase64("aGVsbG8*"));
    EXPECT_FALSE(DecodeBase64("a"));
    EXPECT_FALSE(DecodeBase64("aG=Vs"));
}

// Makes a JPEG segment: 0xFF, the marker, a big-endian length and the payload. The length counts
// its own two bytes but not the marker, so a 4-byte payload is stored as 6, and a payload may have
// at most 65533 bytes.
std::vector<uint8_t> Segment(uint8_t marker, const std::string& payload) {
    const size_t length = payload.size() + 2;
    std::vector<uint8_t> bytes(4 + payload.size());
    bytes[0] = 0xFF;
    bytes[1] = marker;
    bytes[2] = static_cast<uint8_t>(length >> 8);
    bytes[3] = static_cast<uint8_t>(length);
    std::copy(payload.begin(), payload.end(), bytes.begin() + 4);
    return bytes;
}

// Gives the four bytes in the order the extension header stores its total length and part offset,
// so 28 becomes 00 00 00 1C.
std::string BigEndian(uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

TEST(XmpReader, ExtendedXmpIsReassembledFromItsPartsAndThePrimaryEndFound) {
    const std::string guid(32, 'A');
    // The explicit length of 29 keeps the null that ends the signature; without it the string
    // would stop at 28 characters.
    const std::string main = std::string("http://ns.adobe.com/xap/1.0/\0", 29) +
                             R"(<rdf:Description xmlns:xmpNote="http://ns.adobe.com/xmp/note/" xmpNote:HasExtendedXMP=")" +
                             guid + R"("/>)";
    const std::string extended = "<second half of the packet/>";
    const std::string signature("http://ns.adobe.com/xmp/extension/\0", 35);
    std::vector<uint8_t> file{0xFF, 0xD8};
    // The second half of the 28-byte packet comes first in the file, so the parts must be placed
    // by their offsets, 14 and 0, and not by their order.
    for (const auto& part : {Segment(0xE1, main),
                             Segment(0xE1, signature + guid + BigEndian(28) + BigEndian(14) + extended.substr(14)),
                             Segment(0xE1, signature + guid + BigEndian(28) + BigEndian(0) + extended.substr(0, 14)),
                             Segment(0xDA, std::string("\x01\x02", 2))}) {
        file.insert(file.end(), part.begin(), part.end());
    }
    const size_t eoi = file.size();
    // In the scan data, FF 00 is a stuffed byte and FF D0 a restart marker, so neither ends the
    // image. FF D9 does, at bytes 6 and 7, which puts the end at eoi + 8 and leaves the trailing
    // letters out.
    file.insert(file.end(), {0x12, 0xFF, 0x00, 0xFF, 0xD0, 0x34, 0xFF, 0xD9, 'a', 'p', 'p'});
    std::string error;
    const auto xmp = ReadJpegXmp(file, error);
    ASSERT_TRUE(xmp) << error;
    EXPECT_EQ(xmp->extended, extended);
    EXPECT_EQ(xmp->primaryEnd, eoi + 8);
}

}  // namespace
}  // namespace zevra::imaging
