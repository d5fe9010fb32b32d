// A small reader of the XMP packets that carry depth maps: properties by
// namespace URI (so any prefix works), in attribute form (Ns:Name="value") or
// element form (<Ns:Name>value</Ns:Name>). It is not a general XML parser:
// it reads what XMP writers put in a packet, and a property it can't find is
// simply absent.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zevra::imaging {

// The value of the property name in the namespace, entities decoded.
std::optional<std::string> XmpProperty(std::string_view xmp, std::string_view namespaceUri, std::string_view name);

// Every element <Ns:element .../> of the namespace, in document order, with
// the attributes of attributeNamespace by local name.
std::vector<std::map<std::string, std::string>> XmpElements(std::string_view xmp, std::string_view elementNamespace,
                                                            std::string_view element,
                                                            std::string_view attributeNamespace);

// The packet without the properties and elements of the namespaces whose
// URI `matches`, nor their bindings; everything else as it was.
std::string WithoutNamespaces(std::string_view xmp, const std::function<bool(std::string_view uri)>& matches);

// Standard base64 (whitespace ignored); nothing when malformed.
std::optional<std::vector<uint8_t>> DecodeBase64(std::string_view text);

// What a JPEG file carries for depth: its XMP packets and where the primary
// image ends (after its EOI marker), found by walking the markers.
struct JpegXmp {
    std::string main;       // the APP1 "http://ns.adobe.com/xap/1.0/" packet
    std::string extended;   // the extended XMP named by the main packet, reassembled
    size_t primaryEnd = 0;  // offset just after the primary image's EOI, 0 if none found
};

// Nothing (and an error) when the marker structure is broken.
std::optional<JpegXmp> ReadJpegXmp(std::span<const uint8_t> file, std::string& error);

}  // namespace zevra::imaging
