#include "imaging/refocus/xmp_reader.h"

#include <array>
#include <cstring>

namespace zevra::imaging {

namespace {

std::string DecodeEntities(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, char>, 5> kEntities{
        {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}}};
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '&') {
            for (const auto& [entity, character] : kEntities) {
                if (text.substr(i, entity.size()) == entity) {
                    out += character;
                    i += entity.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

bool IsNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == ':';
}

// Every prefix bound to the URI (a packet may bind it in several places).
std::vector<std::string> PrefixesOf(std::string_view xmp, std::string_view uri) {
    std::vector<std::string> prefixes;
    for (size_t at = xmp.find("xmlns:"); at != std::string_view::npos; at = xmp.find("xmlns:", at + 1)) {
        const size_t nameStart = at + 6;
        size_t nameEnd = nameStart;
        while (nameEnd < xmp.size() && IsNameCharacter(xmp[nameEnd]) && xmp[nameEnd] != ':') ++nameEnd;
        size_t quote = nameEnd;
        while (quote < xmp.size() && (xmp[quote] == ' ' || xmp[quote] == '=')) ++quote;
        if (quote >= xmp.size() || (xmp[quote] != '"' && xmp[quote] != '\'')) continue;
        const size_t valueEnd = xmp.find(xmp[quote], quote + 1);
        if (valueEnd == std::string_view::npos) break;
        if (xmp.substr(quote + 1, valueEnd - quote - 1) == uri) {
            prefixes.emplace_back(xmp.substr(nameStart, nameEnd - nameStart));
        }
    }
    return prefixes;
}

// Whether the qualified name starts at `at` and is not part of a longer name.
bool NameAt(std::string_view xmp, size_t at, std::string_view qualified) {
    if (xmp.substr(at, qualified.size()) != qualified) return false;
    if (at > 0 && IsNameCharacter(xmp[at - 1])) return false;
    const size_t after = at + qualified.size();
    return after >= xmp.size() || !IsNameCharacter(xmp[after]);
}

// The value of attribute `qualified` inside the tag text, if present.
std::optional<std::string> AttributeIn(std::string_view tag, std::string_view qualified) {
    for (size_t at = tag.find(qualified); at != std::string_view::npos; at = tag.find(qualified, at + 1)) {
        if (!NameAt(tag, at, qualified)) continue;
        size_t quote = at + qualified.size();
        while (quote < tag.size() && (tag[quote] == ' ' || tag[quote] == '\t' || tag[quote] == '\n' || tag[quote] == '\r'))
            ++quote;
        if (quote >= tag.size() || tag[quote] != '=') continue;
        ++quote;
        while (quote < tag.size() && (tag[quote] == ' ' || tag[quote] == '\t' || tag[quote] == '\n' || tag[quote] == '\r'))
            ++quote;
        if (quote >= tag.size() || (tag[quote] != '"' && tag[quote] != '\'')) continue;
        const size_t end = tag.find(tag[quote], quote + 1);
        if (end == std::string_view::npos) return std::nullopt;
        return DecodeEntities(tag.substr(quote + 1, end - quote - 1));
    }
    return std::nullopt;
}

std::optional<std::string> PropertyWithPrefix(std::string_view xmp, const std::string& qualified) {
    // Attribute form, anywhere inside a tag.
    for (size_t at = xmp.find(qualified); at != std::string_view::npos; at = xmp.find(qualified, at + 1)) {
        if (!NameAt(xmp, at, qualified)) continue;
        if (at > 0 && (xmp[at - 1] == '<' || xmp[at - 1] == '/')) {
            // Element form: <Ns:Name>value</Ns:Name>.
            const size_t close = xmp.find('>', at);
            if (close == std::string_view::npos || xmp[close - 1] == '/') continue;
            const size_t end = xmp.find("</" + qualified, close);
            if (end == std::string_view::npos) continue;
            return DecodeEntities(xmp.substr(close + 1, end - close - 1));
        }
        const size_t tagEnd = xmp.find('>', at);
        if (const auto value = AttributeIn(xmp.substr(at, tagEnd == std::string_view::npos ? std::string_view::npos
                                                                                          : tagEnd - at),
                                           qualified)) {
            return value;
        }
    }
    return std::nullopt;
}

uint32_t BigEndian32(const uint8_t* bytes) {
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

constexpr std::string_view kMainXmpSignature{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view kExtendedXmpSignature{"http://ns.adobe.com/xmp/extension/\0", 35};
constexpr size_t kExtendedHeader = 35 + 32 + 4 + 4;  // signature, GUID, full length, offset

struct ExtendedPart {
    std::string guid;
    uint32_t fullLength;
    uint32_t offset;
    std::string_view data;
};

// After SOS: the entropy-coded data runs to the next marker that is not a
// stuffed zero or a restart marker.
size_t EndOfScan(std::span<const uint8_t> file, size_t at) {
    while (at + 1 < file.size()) {
        if (file[at] == 0xFF && file[at + 1] != 0x00 && !(file[at + 1] >= 0xD0 && file[at + 1] <= 0xD7)) return at;
        ++at;
    }
    return file.size();
}

}  // namespace

std::optional<std::string> XmpProperty(std::string_view xmp, std::string_view namespaceUri, std::string_view name) {
    for (const std::string& prefix : PrefixesOf(xmp, namespaceUri)) {
        if (auto value = PropertyWithPrefix(xmp, prefix + ":" + std::string(name))) return value;
    }
    return std::nullopt;
}

std::vector<std::map<std::string, std::string>> XmpElements(std::string_view xmp, std::string_view elementNamespace,
                                                            std::string_view element,
                                                            std::string_view attributeNamespace) {
    std::vector<std::map<std::string, std::string>> found;
    const std::vector<std::string> attributePrefixes = PrefixesOf(xmp, attributeNamespace);
    for (const std::string& prefix : PrefixesOf(xmp, elementNamespace)) {
        const std::string open = "<" + prefix + ":" + std::string(element);
        for (size_t at = xmp.find(open); at != std::string_view::npos; at = xmp.find(open, at + 1)) {
            const size_t after = at + open.size();
            if (after < xmp.size() && IsNameCharacter(xmp[after])) continue;
            const size_t end = xmp.find('>', at);
            const std::string_view tag = xmp.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
            std::map<std::string, std::string> attributes;
            for (const std::string& attributePrefix : attributePrefixes) {
                const std::string qualifiedStart = attributePrefix + ":";
                for (size_t name = tag.find(qualifiedStart); name != std::string_view::npos;
                     name = tag.find(qualifiedStart, name + 1)) {
                    if (name > 0 && IsNameCharacter(tag[name - 1])) continue;
                    size_t nameEnd = name + qualifiedStart.size();
                    while (nameEnd < tag.size() && IsNameCharacter(tag[nameEnd])) ++nameEnd;
                    const std::string qualified(tag.substr(name, nameEnd - name));
                    if (auto value = AttributeIn(tag.substr(name), qualified)) {
                        attributes.emplace(qualified.substr(qualifiedStart.size()), *value);
                    }
                }
            }
            found.push_back(std::move(attributes));
        }
    }
    return found;
}

std::optional<std::vector<uint8_t>> DecodeBase64(std::string_view text) {
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    uint32_t bits = 0;
    int count = 0;
    int padding = 0;
    for (const char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z') value = c - 'A';
        else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
        else if (c >= '0' && c <= '9') value = c - '0' + 52;
        else if (c == '+') value = 62;
        else if (c == '/') value = 63;
        else if (c == '=') {
            ++padding;
            continue;
        } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            continue;
        } else {
            return std::nullopt;
        }
        if (padding > 0) return std::nullopt;  // data after padding
        bits = (bits << 6) | static_cast<uint32_t>(value);
        if (++count == 4) {
            out.push_back(static_cast<uint8_t>(bits >> 16));
            out.push_back(static_cast<uint8_t>(bits >> 8));
            out.push_back(static_cast<uint8_t>(bits));
            bits = 0;
            count = 0;
        }
    }
    if (count == 1 || padding > 2) return std::nullopt;
    if (count == 2) out.push_back(static_cast<uint8_t>(bits >> 4));
    if (count == 3) {
        out.push_back(static_cast<uint8_t>(bits >> 10));
        out.push_back(static_cast<uint8_t>(bits >> 2));
    }
    return out;
}

std::optional<JpegXmp> ReadJpegXmp(std::span<const uint8_t> file, std::string& error) {
    if (file.size() < 4 || file[0] != 0xFF || file[1] != 0xD8) {
        error = "not a JPEG file";
        return std::nullopt;
    }
    JpegXmp result;
    std::vector<ExtendedPart> parts;
    size_t at = 2;
    while (at + 4 <= file.size()) {
        if (file[at] != 0xFF) {
            error = "a broken JPEG marker";
            return std::nullopt;
        }
        const uint8_t marker = file[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0xD9) {
            result.primaryEnd = at + 2;
            break;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        const size_t length = (size_t{file[at + 2]} << 8) | file[at + 3];
        if (length < 2 || at + 2 + length > file.size()) {
            error = "a JPEG segment runs past the end of the file";
            return std::nullopt;
        }
        const std::string_view payload(reinterpret_cast<const char*>(file.data() + at + 4), length - 2);
        if (marker == 0xE1 && payload.substr(0, kMainXmpSignature.size()) == kMainXmpSignature && result.main.empty()) {
            result.main = std::string(payload.substr(kMainXmpSignature.size()));
        } else if (marker == 0xE1 && payload.size() >= kExtendedHeader &&
                   payload.substr(0, kExtendedXmpSignature.size()) == kExtendedXmpSignature) {
            const auto* header = reinterpret_cast<const uint8_t*>(payload.data()) + kExtendedXmpSignature.size();
            parts.push_back({std::string(payload.substr(kExtendedXmpSignature.size(), 32)), BigEndian32(header + 32),
                             BigEndian32(header + 36), payload.substr(kExtendedHeader)});
        }
        at += 2 + length;
        if (marker == 0xDA) at = EndOfScan(file, at);
    }
    // The main packet names the one extended packet that belongs to it.
    if (const auto guid = XmpProperty(result.main, "http://ns.adobe.com/xmp/note/", "HasExtendedXMP")) {
        std::string extended;
        for (const ExtendedPart& part : parts) {
            if (part.guid != *guid) continue;
            // The whole packet is in this file: no larger than the file.
            if (part.fullLength > file.size()) {
                error = "the extended XMP claims more bytes than the file holds";
                return std::nullopt;
            }
            if (extended.empty()) extended.assign(part.fullLength, '\0');
            if (part.fullLength != extended.size() || part.offset > extended.size() ||
                part.data.size() > extended.size() - part.offset) {
                error = "the extended XMP's parts don't fit together";
                return std::nullopt;
            }
            std::memcpy(extended.data() + part.offset, part.data.data(), part.data.size());
        }
        result.extended = std::move(extended);
    }
    return result;
}

}  // namespace zevra::imaging
