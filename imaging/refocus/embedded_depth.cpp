/*
 * Looks through a photograph's bytes for a depth map and returns it as nearness values, or says
 * that there is none or what is wrong with it. A file that opens as HEIF goes to libheif;
 * otherwise the JPEG's XMP is searched for Google's depth properties, then for a Dynamic Depth
 * directory. Each path reads how samples map to distance and lets the caller's shape check refuse
 * the image before it is decoded. The XMP paths share the helpers that parse numbers and ranges.
 * Helpers report a fault through a shared `error` string, which has to be empty on entry because
 * callers test it after each call.
 */
#include "imaging/refocus/embedded_depth.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "host/module_host.h"
#include "imaging/encoded_image.h"
#include "imaging/heif_coded_size.h"
#include "imaging/orientation.h"
#include "imaging/refocus/xmp_reader.h"

namespace zevra::imaging {

namespace {

constexpr std::string_view kGoogleDepth = "http://ns.google.com/photos/1.0/depthmap/";
constexpr std::string_view kGoogleFocus = "http://ns.google.com/photos/1.0/focus/";
constexpr std::string_view kContainer = "http://ns.google.com/photos/dd/1.0/container/";
constexpr std::string_view kItem = "http://ns.google.com/photos/dd/1.0/item/";
constexpr std::string_view kCamera = "http://ns.google.com/photos/dd/1.0/camera/";
constexpr std::string_view kDynamicDepthMap = "http://ns.google.com/photos/dd/1.0/depthmap/";
constexpr std::string_view kDynamicDepthFamily = "http://ns.google.com/photos/dd/1.0/";
constexpr std::string_view kGoogleImage = "http://ns.google.com/photos/1.0/image/";
constexpr std::string_view kExtendedXmpNote = "http://ns.adobe.com/xmp/note/";

// A property of the photograph's XMP, by namespace and name.
using XmpLookup = std::function<std::optional<std::string>(std::string_view ns, std::string_view name)>;

// Line breaks become spaces, so the message stays on one line whatever text a library or the
// metadata put into it.
DepthSearchResult Malformed(std::string error) {
    DepthSearchResult result;
    result.outcome = DepthSearch::Malformed;
    for (char& c : error) {
        if (c == '\n' || c == '\r') c = ' ';  // libheif's messages may hold line feeds
    }
    result.error = std::move(error);
    return result;
}

// A number as XMP writes a Real: digits with an optional sign, point and
// exponent, nothing else in the attribute but spaces around it.
std::optional<double> Real(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    // std::from_chars takes a leading minus but no plus, so the plus is dropped by hand.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    const size_t digit = !text.empty() && text.front() == '-' ? 1 : 0;
    // A digit or a point must come first, because from_chars would also read "inf" and "nan" as
    // numbers. "-.5" passes this test, "-inf" does not.
    if (digit >= text.size() || !(std::isdigit(static_cast<unsigned char>(text[digit])) != 0 || text[digit] == '.')) {
        return std::nullopt;
    }
    double value = 0.0;
    const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Stopping before the end of the text is a failure too: "1.5m" parses as 1.5 but leaves the
    // "m" over, so it is refused.
    if (problem != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Declared ahead of its body because Number puts the limits of a rule into its message.
std::string Distance(double value);

// What a number in the depth metadata must be; `what` names it in messages
// ("the Google depth map's Near").
struct NumberRule {
    std::string what;
    double lowest;
    double highest;
};

// Distances (in the map's units, metres mostly) whose inverses the nearness
// is computed from: a nanometre to a million kilometres keeps every step finite.
constexpr double kShortestDistance = 1e-9;
constexpr double kLongestDistance = 1e9;

// A NaN fails both comparisons and so counts as out of range, which matters for the HEIF
// distances: they come as doubles from libheif and never pass through Real.
bool InDistanceRange(double value) { return value >= kShortestDistance && value <= kLongestDistance; }

NumberRule DistanceRule(std::string what) { return {std::move(what), kShortestDistance, kLongestDistance}; }

// Absent stays absent; anything present is a finite number in range, or an error.
std::optional<double> Number(const std::optional<std::string>& text, const NumberRule& rule, std::string& error) {
    // An absent property and a bad one both come back as nothing; what tells them apart is
    // `error`, left untouched here and filled below. Callers therefore test `error` before they
    // treat a value as absent.
    if (!text) return std::nullopt;
    const std::optional<double> value = Real(*text);
    if (!value) {
        error = rule.what + " is not a number: " + *text;
    } else if (!(*value >= rule.lowest && *value <= rule.highest)) {
        error = rule.what + " is out of range: " + *text + " (from " + Distance(rule.lowest) + " to " +
                Distance(rule.highest) + ")";
    } else {
        return value;
    }
    return std::nullopt;
}

// A count of bytes, as XMP writes an Integer: digits only.
std::optional<uint64_t> ByteCount(const std::optional<std::string>& text, const std::string& what, std::string& error) {
    if (!text) return std::nullopt;
    std::string_view digits = *text;
    while (!digits.empty() && digits.front() == ' ') digits.remove_prefix(1);
    while (!digits.empty() && digits.back() == ' ') digits.remove_suffix(1);
    uint64_t value = 0;
    // Parsing into an unsigned type refuses a minus sign, and a count too large for 64 bits comes
    // back as a problem instead of wrapping round. Text of nothing but spaces is caught by the
    // empty test below.
    const auto [end, problem] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || problem != std::errc() || end != digits.data() + digits.size()) {
        error = what + " is not a whole number of bytes: " + *text;
        return std::nullopt;
    }
    return value;
}

std::string Distance(double value) {
    char text[32];
    // Six significant digits at most, with an exponent for very large or small values: 0.3 prints
    // as "0.3" and the upper limit as "1e+09". Either fits well within the 32 bytes.
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Format, Near and Far of a depth map in either Google namespace; `map`
// names it in messages ("the Google depth map").
std::optional<DepthDecoding> RangeDecoding(const std::string& map, const std::optional<std::string>& format,
                                           const std::optional<std::string>& nearText,
                                           const std::optional<std::string>& farText, std::string& error) {
    // Format has no default: inverse and linear maps give different depths for the same sample, so
    // without it the samples can't be read.
    if (!format) {
        error = map + "'s Format is missing";
        return std::nullopt;
    }
    DepthDecoding decoding;
    if (*format == "RangeInverse") decoding.encoding = DepthEncoding::RangeInverse;
    else if (*format == "RangeLinear") decoding.encoding = DepthEncoding::RangeLinear;
    else {
        error = map + "'s Format '" + *format + "' is neither RangeInverse nor RangeLinear";
        return std::nullopt;
    }
    // `error` is tested after each number, so that a bad Near is reported as such and not as a
    // missing one further down.
    const std::optional<double> near = Number(nearText, DistanceRule(map + "'s Near"), error);
    if (!error.empty()) return std::nullopt;
    const std::optional<double> far = Number(farText, DistanceRule(map + "'s Far"), error);
    if (!error.empty()) return std::nullopt;
    if (!near || !far) {
        error = map + "'s " + (!near ? "Near" : "Far") + " is missing";
        return std::nullopt;
    }
    // NearnessOfDistance divides by 1/near - 1/far, which is zero for equal distances. Near may be
    // larger than Far; the formula still gives 1 at Near and 0 at Far.
    if (*near == *far) {
        error = map + "'s Near " + Distance(*near) + " and Far " + Distance(*far) + " are not two distances";
        return std::nullopt;
    }
    decoding.near = *near;
    decoding.far = *far;
    return decoding;
}

// Decodes a PNG or JPEG depth image held in memory and turns it into nearness. Both XMP paths end
// here, with their metadata already checked, so what can still fail is the image itself.
DepthSearchResult Decoded(std::span<const uint8_t> encoded, const DepthDecoding& decoding, int storedOrientation,
                          const ShapeCheck& depthCheck, std::string description) {
    std::string error;
    std::optional<std::string> refused;
    // Keeps the caller's refusal in `refused` as it passes through the reader. The refusal can
    // then be returned in its own words instead of being wrapped as an unreadable image.
    const ShapeCheck noting = [&](const ImageShape& shape) -> std::optional<std::string> {
        if (depthCheck) refused = depthCheck(shape);
        return refused;
    };
    const std::optional<RasterImage> image = ReadImageBytes(encoded, error, noting);
    if (refused) return Malformed(*refused);
    if (!image) return Malformed("the embedded depth image can't be read: " + error);
    // Nearness is taken from one gray value per pixel, so a map stored in colour is refused here
    // even when its channels are equal.
    if (image->colourChannels != 1) return Malformed("the embedded depth image is not gray");
    DepthSearchResult result;
    result.outcome = DepthSearch::Found;
    // An upright map is not copied to be turned.
    if (storedOrientation >= 2 && storedOrientation <= 8) {
        // The map is stored the way the sensor saw the scene, like the primary image, so it takes
        // the same turn. Orientation 1 and values outside EXIF's range leave it as it is.
        result.depth.nearness = NearnessFromImage(Upright(*image, storedOrientation), decoding);
    } else {
        result.depth.nearness = NearnessFromImage(*image, decoding);
    }
    result.depth.description = std::move(description);
    return result;
}

// The text starts with a space so that it can be appended straight to a number, as in "0.3 m".
// Absent units are taken as metres, and unfamiliar ones are shown as written.
std::string UnitsOf(const std::optional<std::string>& units) {
    if (!units || *units == "Meters" || *units == "m") return " m";
    if (*units == "Diopters") return " dpt";
    return " " + *units;
}

std::string RangeDescription(const char* kind, const std::string& format, const DepthDecoding& decoding,
                             const std::string& units) {
    return std::string(kind) + ", " + format + ", near " + Distance(decoding.near) + units + ", far " +
           Distance(decoding.far) + units;
}

// Nothing is returned just when a property is bad; a file that stores no focus gives an empty
// StoredFocus. The map's Near and Far are needed because the focal distance is put on the same
// nearness scale as the samples.
std::optional<StoredFocus> GoogleFocus(const XmpLookup& property, const DepthDecoding& decoding,
                                      std::string& error) {
    StoredFocus focus;
    const auto distance =
        Number(property(kGoogleFocus, "FocalDistance"), DistanceRule("the Google focus's FocalDistance"), error);
    if (distance) focus.nearness = NearnessOfDistance(*distance, decoding.near, decoding.far);
    if (!error.empty()) return std::nullopt;
    focus.pointX = Number(property(kGoogleFocus, "FocalPointX"), {"the Google focus's FocalPointX", 0.0, 1.0}, error);
    if (!error.empty()) return std::nullopt;
    focus.pointY = Number(property(kGoogleFocus, "FocalPointY"), {"the Google focus's FocalPointY", 0.0, 1.0}, error);
    if (!error.empty()) return std::nullopt;
    // A point needs both coordinates, so a lone X or Y is dropped without an error while the focal
    // distance is kept.
    if (!focus.pointX || !focus.pointY) focus.pointX = focus.pointY = std::nullopt;
    return focus;
}

// This deleter and the two after it let unique_ptr call the matching libheif release function, so
// each early return in HeifDepth frees what was opened up to there.
struct HeifContextDeleter {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HeifHandleDeleter {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct HeifImageDeleter {
    void operator()(heif_image* image) const { heif_image_release(image); }
};

// Returns the wording for the description and, for uniform Z, fills in `decoding`. The disparity
// and inverse Z kinds leave `decoding` as the caller made it, since their samples are already
// linear in nearness. A failure is told by `error`, not by the empty text.
std::string HeifRepresentation(const heif_depth_representation_info* info, DepthDecoding& decoding,
                               std::string& error) {
    if (info == nullptr) return "no representation information, taken as disparity";
    switch (info->depth_representation_type) {
        case heif_depth_representation_type_uniform_disparity:
            return "uniform disparity";
        case heif_depth_representation_type_uniform_inverse_Z:
            return "uniform inverse Z";
        case heif_depth_representation_type_uniform_Z:
            // Uniform Z samples are distances between the two ends, so both must be present, in
            // range and in order before any sample can be converted.
            if (!info->has_z_near || !info->has_z_far || !InDistanceRange(info->z_near) ||
                !InDistanceRange(info->z_far) || !(info->z_far > info->z_near)) {
                error = "the HEIF depth image is uniform Z without a near and a far distance";
                return {};
            }
            decoding = {DepthEncoding::UniformZ, info->z_near, info->z_far};
            return "uniform Z, near " + Distance(info->z_near) + ", far " + Distance(info->z_far);
        case heif_depth_representation_type_nonuniform_disparity:
            error = "the HEIF depth image is non-uniform disparity, which can't be decoded here";
            return {};
    }
    // Reached when the file holds a type that none of the cases above names.
    error = "the HEIF depth image has an unknown representation";
    return {};
}

// The depth image's shape as its decoder will make it (see HeifDecodedSize),
// judged before it is decoded.
std::optional<std::string> HeifDepthRefusal(std::span<const uint8_t> file, const heif_image_handle* depth,
                                            heif_item_id depthId, const ShapeCheck& depthCheck) {
    // Starts from the size the handle reports, as one gray channel; samples deeper than 8 bits are
    // counted as 16, the width they take in memory.
    ImageShape shape{heif_image_handle_get_width(depth), heif_image_handle_get_height(depth), 1, false,
                     heif_image_handle_get_luma_bits_per_pixel(depth) > 8 ? 16 : 8};
    // Reads from the bytes already in memory with the behaviour of a file: nothing at or past the
    // end, and a short count when the request runs over it. With 100 bytes, a read of 16 at offset
    // 90 gives 10.
    const ReadBytesAt read = [file](uint64_t offset, void* into, size_t count) -> std::optional<size_t> {
        if (offset >= file.size()) return 0;
        const size_t got = static_cast<size_t>(std::min<uint64_t>(count, file.size() - offset));
        std::memcpy(into, file.data() + offset, got);
        return got;
    };
    const auto meta = HeifMetaBox(read, file.size());
    const DecodedSize decoded = meta ? HeifDecodedSize(*meta, read, depthId) : DecodedSize{};
    if (decoded.unreadable) return "the size the HEIF depth image is coded at can't be read";
    const std::optional<CodedSize>& coded = decoded.size;
    // The larger area is the one judged, since the decoder may have to make more pixels than the
    // handle shows. A handle of 768 x 576 (442368 pixels) coded at 1024 x 768 (786432) is judged
    // as 1024 x 768. The products are taken in 64 bits so that large sides don't overflow an int.
    if (coded && uint64_t(coded->width) * uint64_t(coded->height) > uint64_t(shape.width) * uint64_t(shape.height)) {
        shape.width = coded->width;
        shape.height = coded->height;
    }
    // The general size limit applies even when the caller passed no check of its own.
    if (const auto size = SizeProblem(shape.width, shape.height)) return "the HEIF depth image " + *size;
    if (!depthCheck) return std::nullopt;
    return depthCheck(shape);
}

}  // namespace

DepthSearchResult GoogleDepthFromXmp(const std::string& mainXmp, const std::string& extendedXmp,
                                     int storedOrientation, const ShapeCheck& depthCheck) {
    // A property stands in the main packet or in the extended one, each a
    // document of its own with its own namespace bindings.
    const XmpLookup property = [&](std::string_view ns, std::string_view name) {
        std::optional<std::string> value = XmpProperty(mainXmp, ns, name);
        // The main packet wins when both hold the property.
        return value ? value : XmpProperty(extendedXmp, ns, name);
    };
    const std::optional<std::string> data = property(kGoogleDepth, "Data");
    const std::optional<std::string> format = property(kGoogleDepth, "Format");
    // With neither property the result stays Absent, which lets FindEmbeddedDepth go on to Dynamic
    // Depth. One without the other is a broken map and ends the search.
    if (!data && !format) return {};
    if (!data) return Malformed("the Google depth map has no Data");
    std::string error;
    const std::string map = "the Google depth map";
    // The short properties are checked before the base64 text is decoded, so a map with a bad
    // range costs neither that nor an image decode.
    const std::optional<DepthDecoding> decoding =
        RangeDecoding(map, format, property(kGoogleDepth, "Near"), property(kGoogleDepth, "Far"), error);
    if (!decoding) return Malformed(error);
    const std::optional<StoredFocus> focus = GoogleFocus(property, *decoding, error);
    if (!focus) return Malformed(error);
    const std::optional<std::vector<uint8_t>> encoded = DecodeBase64(*data);
    if (!encoded || encoded->empty()) return Malformed("the Google depth map's Data is not base64");
    DepthSearchResult result =
        Decoded(*encoded, *decoding, storedOrientation, depthCheck,
                RangeDescription("Google depth map", *format, *decoding, UnitsOf(property(kGoogleDepth, "Units"))));
    // `format` could be dereferenced above because RangeDecoding fails without one. The focus
    // joins the result just when there is a map for it to refer to.
    if (result.outcome == DepthSearch::Found) result.depth.focus = *focus;
    return result;
}

namespace {

// Keeps an absent attribute apart from an empty one: the first gives nothing, the second an empty
// string.
std::optional<std::string> AttributeOf(const std::map<std::string, std::string>& element, const char* name) {
    const auto found = element.find(name);
    if (found == element.end()) return std::nullopt;
    return found->second;
}

// Where each item of the container directory lies: the items follow the
// primary image in the directory's order, each Length bytes and then
// Padding bytes (the primary image's Length is its own, known already).
struct ItemPlace {
    // Counted from the start of the file, not from the end of the primary image.
    uint64_t offset = 0;
    uint64_t length = 0;
};

// Places one appended item and moves `offset` to the start of the next; on failure `offset` stays
// put. With `offset` 5016, Length 200 and Padding 8, the item lies at 5016 and the next one starts
// at 5224.
std::optional<ItemPlace> NextItem(const std::map<std::string, std::string>& item, uint64_t& offset, uint64_t fileSize,
                                  std::string& error) {
    const auto length = ByteCount(AttributeOf(item, "Length"), "the container directory's Item:Length", error);
    if (!error.empty()) return std::nullopt;
    const auto padding = ByteCount(AttributeOf(item, "Padding"), "the container directory's Item:Padding", error);
    if (!error.empty()) return std::nullopt;
    // The subtraction is unsigned, so `offset` is capped at the file size first; otherwise an
    // offset past the end would wrap to a huge room.
    const uint64_t room = fileSize - std::min(offset, fileSize);
    // The order of the tests matters: Length is known to fit before it is taken from `room`, and
    // comparing against what is left avoids a sum that could overflow. With 100 bytes of room and
    // a Length of 80, a Padding of 30 is refused because 20 remain.
    if (!length || *length == 0 || *length > room || padding.value_or(0) > room - *length) {
        error = "the appended image that the container directory names isn't there";
        return std::nullopt;
    }
    const ItemPlace place{offset, *length};
    offset += *length + padding.value_or(0);
    return place;
}

}  // namespace

DepthSearchResult DynamicDepthFromJpeg(const std::string& mainXmp, std::span<const uint8_t> file, size_t primaryEnd,
                                       int storedOrientation, const ShapeCheck& depthCheck) {
    const auto items = XmpElements(mainXmp, kContainer, "Item", kItem);
    const auto maps = XmpElements(mainXmp, kCamera, "DepthMap", kDynamicDepthMap);
    if (maps.empty()) return {};  // no container, or one without depth (a motion photo, say)
    // When the XMP describes several depth maps, the first one is used.
    const auto& map = maps.front();
    std::string error;
    const std::optional<std::string> format = AttributeOf(map, "Format");
    const std::optional<DepthDecoding> decoding =
        RangeDecoding("the Dynamic Depth map", format, AttributeOf(map, "Near"), AttributeOf(map, "Far"), error);
    if (!decoding) return Malformed(error);
    const std::optional<std::string> depthUri = AttributeOf(map, "DepthURI");
    // The appended images are found by counting on from the primary image's end, so a zero here
    // leaves nothing to count from.
    if (primaryEnd == 0) return Malformed("the primary image's end is not found");
    uint64_t offset = primaryEnd;
    // Items before the depth image are walked too, because each one's Length and Padding move the
    // offset of those behind it. A bad item on the way therefore ends the search, even if it is
    // not the depth image.
    for (size_t index = 0; index < items.size(); ++index) {
        const auto& item = items[index];
        if (index == 0) {  // the primary image, which ends where its markers say
            const auto padding = ByteCount(AttributeOf(item, "Padding"), "the container directory's Item:Padding", error);
            if (!error.empty()) return Malformed(error);
            // The first item skips NextItem, which demands a Length, so its Padding is checked
            // against the rest of the file here.
            if (padding.value_or(0) > file.size() - std::min<uint64_t>(offset, file.size())) {
                return Malformed("the container directory's Item:Padding runs past the end of the file");
            }
            offset += padding.value_or(0);
            continue;
        }
        const std::optional<ItemPlace> place = NextItem(item, offset, file.size(), error);
        if (!place) return Malformed(error);
        // A DepthURI decides alone when the map has one, and an item without a DataURI then can't
        // match. Without a DepthURI the first item whose Semantic is "Depth" is taken.
        const bool isDepth = depthUri ? AttributeOf(item, "DataURI") == depthUri : AttributeOf(item, "Semantic") == "Depth";
        if (!isDepth) continue;
        const std::string mime = AttributeOf(item, "Mime").value_or("");
        if (mime != "image/png" && mime != "image/jpeg") {
            return Malformed("the depth image's type '" + mime + "' is neither PNG nor JPEG");
        }
        // NextItem has shown that the item lies within the file, so the subspan stays in bounds
        // and the casts to size_t lose nothing.
        return Decoded(file.subspan(static_cast<size_t>(place->offset), static_cast<size_t>(place->length)), *decoding,
                       storedOrientation, depthCheck,
                       RangeDescription("Dynamic Depth map", *format, *decoding, UnitsOf(AttributeOf(map, "Units"))));
    }
    // Also reached when the XMP describes a depth map but lists no items at all.
    return Malformed("the container directory names no depth image");
}

DepthSearchResult HeifDepth(std::span<const uint8_t> file, const ShapeCheck& depthCheck) {
    std::unique_ptr<heif_context, HeifContextDeleter> context(heif_context_alloc());
    // Set before the file is read, so that the limit already holds while libheif parses it.
    heif_context_set_maximum_image_size_limit(context.get(), host::kLargestSide);
    // libheif keeps pointing into `file` instead of copying it, so those bytes must stay alive and
    // unchanged until the context is freed at the end of this function.
    if (heif_context_read_from_memory_without_copy(context.get(), file.data(), file.size(), nullptr).code !=
        heif_error_Ok) {
        return Malformed("the HEIF file can't be read");
    }
    heif_image_handle* primaryRaw = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &primaryRaw).code != heif_error_Ok) {
        return Malformed("the HEIF file has no primary image");
    }
    std::unique_ptr<heif_image_handle, HeifHandleDeleter> primary(primaryRaw);
    if (!heif_image_handle_has_depth_image(primary.get())) return {};
    heif_item_id depthId = 0;
    // Asks for one ID, so of several depth images the first listed is used.
    if (heif_image_handle_get_list_of_depth_image_IDs(primary.get(), &depthId, 1) != 1) return {};
    heif_image_handle* depthRaw = nullptr;
    if (heif_image_handle_get_depth_image_handle(primary.get(), depthId, &depthRaw).code != heif_error_Ok) {
        return Malformed("the HEIF depth image can't be opened");
    }
    std::unique_ptr<heif_image_handle, HeifHandleDeleter> depthHandle(depthRaw);
    // Runs before heif_decode_image, so a depth image that is too large is refused without its
    // pixels being made.
    if (const auto refused = HeifDepthRefusal(file, depthHandle.get(), depthId, depthCheck)) return Malformed(*refused);

    const heif_depth_representation_info* info = nullptr;
    // A depth image may come without this information; HeifRepresentation takes a null pointer to
    // mean disparity.
    if (!heif_image_handle_get_depth_image_representation_info(primary.get(), depthId, &info)) info = nullptr;
    DepthDecoding decoding;
    std::string error;
    const std::string representation = HeifRepresentation(info, decoding, error);
    // Freed before `error` is looked at, so the failing path releases it as well. The wording and
    // the distances have been copied out by now.
    if (info != nullptr) heif_depth_representation_info_free(info);
    if (!error.empty()) return Malformed(error);

    // A depth image is gray; one coded as colour (R = G = B) is read by its red plane.
    heif_image* imageRaw = nullptr;
    heif_error decoded =
        heif_decode_image(depthHandle.get(), &imageRaw, heif_colorspace_monochrome, heif_chroma_monochrome, nullptr);
    // When libheif can't give a monochrome image, the second attempt leaves colour space and
    // chroma to it, and the channel is chosen from what comes back.
    if (decoded.code != heif_error_Ok) {
        decoded = heif_decode_image(depthHandle.get(), &imageRaw, heif_colorspace_undefined, heif_chroma_undefined,
                                    nullptr);
    }
    if (decoded.code != heif_error_Ok) {
        return Malformed(std::string("the HEIF depth image can't be decoded: ") + decoded.message);
    }
    std::unique_ptr<heif_image, HeifImageDeleter> image(imageRaw);
    const heif_channel channel = heif_image_has_channel(image.get(), heif_channel_Y) ? heif_channel_Y : heif_channel_R;
    const int width = heif_image_get_width(image.get(), channel);
    const int height = heif_image_get_height(image.get(), channel);
    // The range is the number of bits that carry the value, not the bits of storage: a 10-bit
    // sample sits in 16 bits of memory but ends at 1023.
    const int bits = heif_image_get_bits_per_pixel_range(image.get(), channel);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image.get(), channel, &stride);
    // The loop below reads one or two bytes per sample, hence the upper limit of 16 bits.
    if (plane == nullptr || width <= 0 || height <= 0 || bits < 1 || bits > 16) {
        return Malformed("the HEIF depth image has no gray plane");
    }
    NearnessMap map;
    map.width = width;
    map.height = height;
    map.u.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    const double fullScale = static_cast<double>((1 << bits) - 1);
    for (int y = 0; y < height; ++y) {
        // `stride` counts bytes and may be longer than the row's samples, so rows are stepped by
        // it and not by `width`. The product is formed as ptrdiff_t because it can outgrow an int
        // on large images.
        const uint8_t* row = plane + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            // Deeper samples are put together low byte first: bytes 0x34 and 0x02 give 0x0234, or
            // 564, which at 10 bits is 564 / 1023, about 0.551 of full scale.
            const int sample = bits > 8 ? row[2 * x] | (row[2 * x + 1] << 8) : row[x];
            map.u[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
                NearnessOfSample(sample / fullScale, decoding);
        }
    }
    DepthSearchResult result;
    result.outcome = DepthSearch::Found;
    result.depth.nearness = std::move(map);
    result.depth.description =
        "HEIF depth image " + std::to_string(width) + " x " + std::to_string(height) + ", " + representation;
    return result;
}

std::string WithoutDepthMetadata(const std::string& xmp) {
    return WithoutNamespaces(xmp, [](std::string_view uri) {
        // The family prefix takes in the container, item, camera and depth map namespaces of
        // Dynamic Depth at once. The older Google namespaces lie outside it and are named one by
        // one.
        return uri == kGoogleDepth || uri == kGoogleFocus || uri == kGoogleImage || uri == kExtendedXmpNote ||
               uri.starts_with(kDynamicDepthFamily);
    });
}

DepthSearchResult FindEmbeddedDepth(std::span<const uint8_t> file, int storedOrientation, const ShapeCheck& depthCheck) {
    // ISO media files such as HEIF have the box type "ftyp" at bytes 4 to 7, after the box's size.
    // The length test keeps the view inside the data. The stored orientation is not passed on to
    // HeifDepth.
    if (file.size() >= 12 && std::string_view(reinterpret_cast<const char*>(file.data()) + 4, 4) == "ftyp") {
        return HeifDepth(file, depthCheck);
    }
    std::string error;
    const std::optional<JpegXmp> xmp = ReadJpegXmp(file, error);
    if (!xmp) {
        // PNG and TIFF carry no depth map; a JPEG whose markers are broken
        // can't be searched.
        if (file.size() >= 2 && file[0] == 0xFF && file[1] == 0xD8) return Malformed(error);
        return {};
    }
    DepthSearchResult google = GoogleDepthFromXmp(xmp->main, xmp->extended, storedOrientation, depthCheck);
    // A malformed Google map is returned as well; Dynamic Depth is tried just when there was no
    // sign of Google's properties.
    if (google.outcome != DepthSearch::Absent) return google;
    return DynamicDepthFromJpeg(xmp->main, file, xmp->primaryEnd, storedOrientation, depthCheck);
}

}  // namespace zevra::imaging
