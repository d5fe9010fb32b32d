// Depth metadata as damaged or hostile photographs carry it: numbers that are
// not finite, not whole or out of range, sizes that are not byte counts, and
// markup that breaks off. Each is refused with one line that names the
// property and the text found, never read as a depth.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/image_files.h"
#include "imaging/refocus/embedded_depth.h"
#include "imaging/refocus/xmp_reader.h"

namespace zevra::imaging {
namespace {

// The packets below spell this namespace out themselves, so it must stay the same text as theirs
// for the lookups to match.
constexpr std::string_view kGoogleDepthNs = "http://ns.google.com/photos/1.0/depthmap/";

// A 2 x 2 gray PNG, as the depth image these photographs carry.
std::vector<uint8_t> DepthPng() {
    RasterImage image = BlankImage(2, 2, 1, false, 8);
    // Four values a third of the range apart, from black to white, so the decoded map holds both
    // ends of the scale.
    image.samples = {0, 85, 170, 255};
    // A name of this process's own: ctest runs the cases side by side.
    const std::string path = testing::TempDir() + "depth-metadata-map-" + std::to_string(getpid()) + ".png";
    std::string error;
    // A function that returns a value cannot use ASSERT, so a failed write is reported here and
    // the function goes on.
    EXPECT_TRUE(WriteImageFile(path, ImageFormat::Png, image, error)) << error;
    std::ifstream file(path, std::ios::binary);
    // The stream buffer iterators take every byte as it is; formatted reading would skip those
    // that look like white space.
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // The name is the same for every call within a process, so each call writes, reads and removes
    // its file before the next one starts.
    std::remove(path.c_str());
    return bytes;
}

std::string Base64(const std::vector<uint8_t>& bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Three bytes make 24 bits with the first on top; bytes past the end count as zero.
        const uint32_t bits = uint32_t{bytes[i]} << 16 | (i + 1 < bytes.size() ? uint32_t{bytes[i + 1]} << 8 : 0u) |
                              (i + 2 < bytes.size() ? uint32_t{bytes[i + 2]} : 0u);
        for (size_t digit = 0; digit < 4; ++digit) {
            // n remaining bytes fill n + 1 digits and the rest becomes '='. A lone byte 255 gives
            // digits 63 and 48 and then two signs: "/w==". With three or more bytes left, all four
            // digits are written, and empty input gives an empty string.
            text += i + digit <= bytes.size() ? kDigits[(bits >> (18 - 6 * digit)) & 63] : '=';
        }
    }
    return text;
}

std::string Packet(const std::string& description) {
    // The description goes in unescaped as further attributes of one self-closing element, so
    // values must not contain a double quote.
    return R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
           R"(<rdf:Description xmlns:GDepth="http://ns.google.com/photos/1.0/depthmap/")"
           R"( xmlns:GFocus="http://ns.google.com/photos/1.0/focus/" )" +
           description + "/></rdf:RDF></x:xmpmeta>";
}

// Google depth with one attribute replaced (or added).
std::string GoogleXmp(const std::string& name, const std::string& value) {
    // On their own these attributes describe a valid depth map, so whatever a test changes is the
    // one thing that can make it fail.
    std::vector<std::pair<std::string, std::string>> attributes{
        {"GDepth:Format", "RangeLinear"}, {"GDepth:Near", "0.5"}, {"GDepth:Far", "4"}, {"GDepth:Data", Base64(DepthPng())}};
    bool replaced = false;
    for (auto& [attribute, text] : attributes) {
        // The comma joins both assignments under the one if. The value is replaced in place, so no
        // attribute appears twice.
        if (attribute == name) text = value, replaced = true;
    }
    // A name that is not among the four, such as GFocus:FocalDistance, goes to the end, after the
    // depth data.
    if (!replaced) attributes.emplace_back(name, value);
    std::string description;
    for (const auto& [attribute, text] : attributes) description += attribute + "=\"" + text + "\" ";
    return Packet(description);
}

struct NumberCase {
    // For the Google cases this is the full attribute name with its prefix; the Dynamic Depth
    // cases use it as a label for the size to change.
    std::string attribute;
    std::string value;
    // The Google test compares this with the start of the message, the Dynamic Depth test looks
    // for it anywhere in the message.
    std::string error;  // empty: accepted
};

TEST(DepthMetadata, GoogleNumbersAreFiniteWholeAndInRange) {
    // 1e999 is too large for a double and is refused as no number, while 1e-320 is above zero but
    // below the smallest normal double and is refused as out of range. Far 0.5 fails only because
    // it equals the default Near. Surrounding blanks, a plus sign and an exponent are accepted.
    const std::vector<NumberCase> cases{
        {"GDepth:Near", "inf", "the Google depth map's Near is not a number: inf"},
        {"GDepth:Near", "nan", "the Google depth map's Near is not a number: nan"},
        {"GDepth:Near", "1,5", "the Google depth map's Near is not a number: 1,5"},
        {"GDepth:Near", "0.5m", "the Google depth map's Near is not a number: 0.5m"},
        {"GDepth:Near", "", "the Google depth map's Near is not a number: "},
        {"GDepth:Near", "1e999", "the Google depth map's Near is not a number: 1e999"},
        {"GDepth:Near", "-0.5", "the Google depth map's Near is out of range: -0.5"},
        {"GDepth:Far", "1e-320", "the Google depth map's Far is out of range: 1e-320"},
        {"GDepth:Far", "0", "the Google depth map's Far is out of range: 0"},
        {"GDepth:Far", "0.5", "the Google depth map's Near 0.5 and Far 0.5 are not two distances"},
        {"GFocus:FocalDistance", "inf", "the Google focus's FocalDistance is not a number: inf"},
        {"GFocus:FocalPointX", "1.5", "the Google focus's FocalPointX is out of range: 1.5"},
        {"GDepth:Near", " +0.25 ", ""},
        {"GDepth:Far", "1e3", ""},
        {"GFocus:FocalDistance", "2", ""},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.attribute + "=\"" + c.value + "\"");
        const DepthSearchResult result = GoogleDepthFromXmp(GoogleXmp(c.attribute, c.value), "", 1);
        if (c.error.empty()) {
            // ASSERT ends the test here, so the nearness values are looked at only when a depth
            // map was found.
            ASSERT_EQ(result.outcome, DepthSearch::Found) << result.error;
            // Written as two comparisons that must hold, the check also fails for NaN, which
            // compares false with everything.
            for (const double u : result.depth.nearness.u) EXPECT_TRUE(u >= 0.0 && u <= 1.0) << u;
        } else {
            EXPECT_EQ(result.outcome, DepthSearch::Malformed);
            // Only the beginning is compared, so the message may go on after the text that was
            // found; a message shorter than expected still fails.
            EXPECT_EQ(result.error.substr(0, c.error.size()), c.error);
        }
    }
}

TEST(DepthMetadata, APropertyOfTheExtendedPacketIsReadInItsOwnNamespaces) {
    const std::string main = GoogleXmp("GDepth:Units", "m");
    // Units is not a default attribute and stands behind Data, so cutting at Data takes both away.
    // Format, Near and Far remain, and the closing tags are put back by hand.
    const std::string withoutData = main.substr(0, main.find("GDepth:Data")) + "/></rdf:RDF></x:xmpmeta>";
    // The extended packet binds the namespace under a prefix of its own.
    const std::string extended = R"(<rdf:Description xmlns:D="http://ns.google.com/photos/1.0/depthmap/" D:Data=")" +
                                 Base64(DepthPng()) + R"("/>)";
    const DepthSearchResult result = GoogleDepthFromXmp(withoutData, extended, 1);
    EXPECT_EQ(result.outcome, DepthSearch::Found) << result.error;
}

// A Dynamic Depth JPEG's primary image (its bytes stand for themselves here)
// followed by the depth image, the container directory giving each item's size.
struct DynamicDepthFile {
    std::string xmp;
    std::vector<uint8_t> bytes;
    // This is both the length of the zero bytes standing in for the primary image and the offset
    // at which the reader is told that it ends.
    size_t primaryEnd = 100;
};

// Sizes are passed as text, so that a test can put in something that is not a number at all.
DynamicDepthFile DynamicDepth(const std::string& depthLength, const std::string& depthPadding,
                              const std::string& primaryPadding = "0") {
    DynamicDepthFile file;
    file.xmp = R"(<rdf:Description xmlns:Device="http://ns.google.com/photos/dd/1.0/device/")"
               R"( xmlns:Container="http://ns.google.com/photos/dd/1.0/container/")"
               R"( xmlns:Item="http://ns.google.com/photos/dd/1.0/item/")"
               R"( xmlns:Camera="http://ns.google.com/photos/dd/1.0/camera/")"
               R"( xmlns:DepthMap="http://ns.google.com/photos/dd/1.0/depthmap/">)"
               R"(<Container:Item Item:Mime="image/jpeg" Item:Semantic="Primary" Item:Padding=")" +
               primaryPadding + R"("/><Container:Item Item:Mime="image/png" Item:Semantic="Depth" Item:Length=")" +
               depthLength + R"(" Item:Padding=")" + depthPadding + R"("/>)" +
               R"(<Camera:DepthMap DepthMap:Format="RangeInverse" DepthMap:Near="0.5" DepthMap:Far="5"/>)"
               R"(</rdf:Description>)";
    file.bytes.assign(file.primaryEnd, 0);
    const std::vector<uint8_t> png = DepthPng();
    // The PNG follows the primary image directly and ends the file, so the right sizes are its own
    // byte count and a padding of 0.
    file.bytes.insert(file.bytes.end(), png.begin(), png.end());
    return file;
}

TEST(DepthMetadata, DynamicDepthItemSizesAreByteCountsWithinTheFile) {
    const std::string png = std::to_string(DepthPng().size());
    // The PNG is the last thing in the file, so one byte more than its size already reaches past
    // the end. This relies on DepthPng giving the same number of bytes each time.
    const std::string beyond = std::to_string(DepthPng().size() + 1);
    // The twenty nines do not fit in 64 bits and are refused as a number. 18446744073709551615 is
    // the largest value that fits, so it passes as a number, but adding it to another size would
    // wrap around; it must still be reported as an image that isn't there.
    const std::vector<NumberCase> cases{
        {"Length", "nan", "the container directory's Item:Length is not a whole number of bytes: nan"},
        {"Length", "-5", "the container directory's Item:Length is not a whole number of bytes: -5"},
        {"Length", "1e1", "the container directory's Item:Length is not a whole number of bytes: 1e1"},
        {"Length", "99999999999999999999", "is not a whole number of bytes: 99999999999999999999"},
        {"Length", beyond, "the appended image that the container directory names isn't there"},
        {"Length", "0", "the appended image that the container directory names isn't there"},
        {"Padding", "nan", "the container directory's Item:Padding is not a whole number of bytes: nan"},
        {"Padding", "18446744073709551615", "the appended image that the container directory names isn't there"},
        {"PrimaryPadding", "inf", "the container directory's Item:Padding is not a whole number of bytes: inf"},
        {"PrimaryPadding", beyond, "runs past the end of the file"},
        {"Length", png, ""},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.attribute + "=\"" + c.value + "\"");
        // Only the size under test is changed; the other two keep their right values.
        const DynamicDepthFile file = c.attribute == "Length"    ? DynamicDepth(c.value, "0")
                                      : c.attribute == "Padding" ? DynamicDepth(png, c.value)
                                                                 : DynamicDepth(png, "0", c.value);
        const DepthSearchResult result = DynamicDepthFromJpeg(file.xmp, file.bytes, file.primaryEnd, 1);
        if (c.error.empty()) {
            EXPECT_EQ(result.outcome, DepthSearch::Found) << result.error;
        } else {
            EXPECT_EQ(result.outcome, DepthSearch::Malformed);
            // Some expected texts leave out the start of the message, so the text is searched for
            // rather than compared from the beginning.
            EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
        }
    }
}

TEST(XmpReader, ATagThatBreaksOffEndsWhereItBreaks) {
    // The first Item breaks off at the next '<' before its attribute has a value, and the second
    // ends the same way after b, as the 3 is not in quotes. The quote opened for Far then swallows
    // everything after it. The prefix G stays usable although the element that binds it is already
    // closed.
    const std::string xmp = R"(<r xmlns:G="http://ns.google.com/photos/1.0/depthmap/"/>)"
                            R"(<G:Item G:a <G:Item G:b="2" G:c = 3 <a G:Near="1" G:Far="2>)"
                            R"(<G:Units>m</G:Units><G:Mime>a<b/>c</G:Mime><G:Open>x)";
    EXPECT_EQ(XmpProperty(xmp, kGoogleDepthNs, "b"), "2");
    EXPECT_EQ(XmpProperty(xmp, kGoogleDepthNs, "Near"), "1");
    EXPECT_EQ(XmpProperty(xmp, kGoogleDepthNs, "Far"), std::nullopt);  // its quote never closes
    EXPECT_EQ(XmpProperty(xmp, kGoogleDepthNs, "Units"), std::nullopt);  // inside Far's open quote
    const auto items = XmpElements(xmp, kGoogleDepthNs, "Item", kGoogleDepthNs);
    // The test must stop here if the count is wrong, since the next lines index both items.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_TRUE(items[0].empty());
    EXPECT_EQ(items[1].size(), 1u);
    EXPECT_EQ(items[1].at("b"), "2");
}

TEST(XmpReader, ElementValuesHoldTextOnlyAndEntitiesAreDecoded) {
    // Mime has an element inside it and so has no plain text value, and the Near within the markup
    // comment does not count. Entities are decoded both in element text and in attribute values.
    const std::string xmp = R"(<r xmlns:G="http://ns.google.com/photos/1.0/depthmap/">)"
                            R"(<G:Mime>a<b/>c</G:Mime><G:Units>&lt;m&amp;&gt;</G:Units><!-- <G:Near>1</G:Near> -->)"
                            R"(<G:Format G:Far="&quot;2&apos;"/></r>)";
    EXPECT_EQ(XmpProperty(xmp, kGoogleDepthNs, "Mime"), std::nullopt);
    EXPECT_EQ(XmpProperty(xmp, kGoogleDepthNs, "Units"), "<m&>");
    EXPECT_EQ(XmpProperty(xmp, kGoogleDepthNs, "Near"), std::nullopt);
    EXPECT_EQ(XmpProperty(xmp, kGoogleDepthNs, "Far"), "\"2'");
}

}  // namespace
}  // namespace zevra::imaging

namespace zevra::imaging {
namespace {

TEST(DepthMetadata, ARefocusedPictureKeepsTheXmpThatIsNotAboutDepth) {
    // Depth data stands here in each form that has to go: attributes, namespace bindings, an
    // element with text, and a Device:Container nested in another of the same name. There the
    // first closing tag belongs to the inner one, so stopping at it would leave the rest of the
    // outer element behind. The note naming an extended packet goes as well.
    const std::string xmp =
        R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
        R"(<rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/")"
        R"( xmlns:GDepth="http://ns.google.com/photos/1.0/depthmap/" GDepth:Near="1" dc:format="image/jpeg")"
        R"( xmlns:xmpNote="http://ns.adobe.com/xmp/note/" xmpNote:HasExtendedXMP="ABC">)"
        R"(<GDepth:Data>AAAA</GDepth:Data><dc:creator>me</dc:creator>)"
        R"(<Device:Container xmlns:Device="http://ns.google.com/photos/dd/1.0/device/"><Device:Container>)"
        R"(<x/></Device:Container><Container:Item xmlns:Container="http://ns.google.com/photos/dd/1.0/container/"/>)"
        R"(</Device:Container></rdf:Description></rdf:RDF></x:xmpmeta>)";
    // The bindings go along with the attributes that used them, while dc, the creator and the
    // order of what is left stay exactly the same.
    const std::string kept =
        R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
        R"(<rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/" dc:format="image/jpeg">)"
        R"(<dc:creator>me</dc:creator></rdf:Description></rdf:RDF></x:xmpmeta>)";
    EXPECT_EQ(WithoutDepthMetadata(xmp), kept);
    // A packet without depth metadata must come back byte for byte, so a second pass changes
    // nothing.
    EXPECT_EQ(WithoutDepthMetadata(kept), kept);
    // An element that never closes goes to the end; a tag that breaks off stays.
    EXPECT_EQ(WithoutDepthMetadata(R"(<a xmlns:G="http://ns.google.com/photos/1.0/focus/"/><b/><G:X><c/>)"), "<a/><b/>");
}

}  // namespace
}  // namespace zevra::imaging
