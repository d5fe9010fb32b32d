// The XMP reader on any bytes, taken both as a packet and as a JPEG file
// whose markers hold packets: every query ends, in time linear in the input
// (libFuzzer's -timeout catches a reader that is not), and reads nothing
// outside the input.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "imaging/refocus/xmp_reader.h"

namespace {

constexpr std::string_view kGoogleDepth = "http://ns.google.com/photos/1.0/depthmap/";
constexpr std::string_view kContainer = "http://ns.google.com/photos/dd/1.0/container/";
constexpr std::string_view kItem = "http://ns.google.com/photos/dd/1.0/item/";

void Query(std::string_view xmp) {
    using namespace zevra::imaging;
    for (const char* name : {"Data", "Format", "Near", "Far"}) {
        if (const auto value = XmpProperty(xmp, kGoogleDepth, name)) {
            if (value->size() > xmp.size()) std::abort();  // entities only shorten a value
            DecodeBase64(*value);
        }
    }
    for (const auto& item : XmpElements(xmp, kContainer, "Item", kItem)) {
        for (const auto& [name, value] : item) {
            if (name.empty() || name.size() + value.size() > xmp.size()) std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zevra::imaging;
    Query(std::string_view(reinterpret_cast<const char*>(data), size));
    std::string error;
    const auto found = ReadJpegXmp(std::span<const uint8_t>(data, size), error);
    if (!found) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (found->primaryEnd > size || found->main.size() > size || found->extended.size() > size) std::abort();
    Query(found->main);
    Query(found->extended);
    return 0;
}
