/*
 * Finds the XMP packets of a JPEG by walking its markers, and looks up, lists or cuts out
 * namespaced properties in a packet. Each packet function first scans for the prefixes bound to
 * the wanted namespace and then scans again for names that carry them, because a prefix may be
 * bound after or apart from its use. The scanner hands out views into the packet, so values are
 * decoded into strings of their own before they are returned. ReadJpegXmp uses the same property
 * lookup on the main packet to pick the extended parts that it joins.
 */
#include "imaging/refocus/xmp_reader.h"

#include <array>
#include <cstring>
#include <unordered_set>

namespace zevra::imaging {

namespace {

// Replaces the five predefined XML entities in one pass from left to right. What was replaced is
// not looked at again, so "&amp;lt;" becomes "&lt;" and no further. An '&' that starts none of the
// five, as in "&#38;", is copied as it stands.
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

// The colon counts as part of a name, so a qualified name such as Ns:Name is read whole and split
// at its prefix later.
bool IsNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == ':';
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

struct Attribute {
    std::string_view name;
    std::string_view value;  // entities not yet decoded
    size_t start = 0;        // where name="value" stands in the packet
    size_t end = 0;
};

// A start tag as the scan meets it.
struct Tag {
    std::string_view name;
    // The scan's own vector, refilled at the next start tag: a callback that needs the attributes
    // later has to copy them.
    const std::vector<Attribute>& attributes;
    size_t start = 0;  // of its '<'
    size_t end = 0;    // just past it
    bool opens = false;  // not self-closing: content and an end tag follow
};

// One pass over a packet's markup. onTag(const Tag&) sees every start tag
// with its attributes; onValue(name, text) sees the text of an element that
// holds nothing but text (<Ns:Name>value</Ns:Name>). Either returns true to
// stop the scan. Every step moves forward and nothing is searched for twice,
// so the cost is linear in the packet's size whatever it holds: a tag that
// breaks off (an attribute without '=' or an opening quote) ends where it
// breaks, and the scan goes on from there.
class MarkupScan {
public:
    explicit MarkupScan(std::string_view text) : text_(text) {}

    template <typename OnTag, typename OnValue>
    void Run(OnTag&& onTag, OnValue&& onValue) {
        Run(onTag, onValue, [](std::string_view, size_t, size_t) {});
    }

    // onEnd(name, start, end) sees every end tag too.
    template <typename OnTag, typename OnValue, typename OnEnd>
    void Run(OnTag&& onTag, OnValue&& onValue, OnEnd&& onEnd) {
        size_t at = 0;
        while ((at = text_.find('<', at)) != std::string_view::npos) {
            const std::string_view rest = text_.substr(at);
            if (rest.starts_with("<!--")) {
                // Comments, processing instructions and CDATA are stepped over whole, so a '<'
                // inside them is not taken for a tag. The longer openings are tested before the
                // plain "<!", which they also start with.
                at = Past(at + 4, "-->");
            } else if (rest.starts_with("<?")) {
                at = Past(at + 2, "?>");
            } else if (rest.starts_with("<![CDATA[")) {
                at = Past(at + 9, "]]>");
            } else if (rest.starts_with("<!")) {
                at = Past(at + 2, ">");
            } else if (rest.starts_with("</")) {
                const size_t nameStart = at + 2;
                const std::string_view name = text_.substr(nameStart, NameEnd(nameStart) - nameStart);
                // open_ still being set means that nothing but text has passed since the start
                // tag, so the slice from openEnd_ to this '<' is the element's whole value. An
                // element with a child, a comment or CDATA in it is not reported.
                if (open_ && !name.empty() && name == openName_ && onValue(name, text_.substr(openEnd_, at - openEnd_))) {
                    return;
                }
                const size_t start = at;
                at = Past(nameStart, ">");
                onEnd(name, start, at);
            } else {
                at = StartTag(at, onTag);
                if (stopped_) return;
                continue;  // open_ stays as the tag left it
            }
            // The element around this markup no longer holds only text, so its end tag must not
            // report a value.
            open_ = false;
        }
    }

private:
    size_t NameEnd(size_t at) const {
        while (at < text_.size() && IsNameCharacter(text_[at])) ++at;
        return at;
    }
    size_t SkipSpace(size_t at) const {
        while (at < text_.size() && IsSpace(text_[at])) ++at;
        return at;
    }
    // Gives the end of the text when `end` is not found, which finishes the scan.
    size_t Past(size_t at, std::string_view end) const {
        const size_t found = text_.find(end, at);
        return found == std::string_view::npos ? text_.size() : found + end.size();
    }

    template <typename OnTag>
    size_t StartTag(size_t at, OnTag& onTag) {
        open_ = false;
        const size_t nameEnd = NameEnd(at + 1);
        // A '<' with no name after it is stepped over by one character, so the scan still moves
        // forward.
        if (nameEnd == at + 1) return at + 1;
        const std::string_view name = text_.substr(at + 1, nameEnd - at - 1);
        attributes_.clear();
        size_t next = nameEnd;
        bool opens = false;
        // One turn per attribute. `opens` stays false for "/>" and also for a tag that breaks off,
        // so only a tag closed by a plain '>' can report a value later.
        for (;;) {
            next = SkipSpace(next);
            if (next >= text_.size()) break;
            if (text_[next] == '>') {
                opens = true;
                ++next;
                break;
            }
            if (text_.substr(next, 2) == "/>") {
                next += 2;
                break;
            }
            const size_t attributeEnd = NameEnd(next);
            if (attributeEnd == next) break;
            size_t equals = SkipSpace(attributeEnd);
            if (equals >= text_.size() || text_[equals] != '=') {
                next = equals;
                break;
            }
            const size_t quote = SkipSpace(equals + 1);
            if (quote >= text_.size() || (text_[quote] != '"' && text_[quote] != '\'')) {
                next = quote;
                break;
            }
            // The value ends at the kind of quote that began it, so a '>' or the other quote
            // inside it is kept. Without a closing quote the rest of the text is given up, and is
            // not searched again from each later tag.
            const size_t close = text_.find(text_[quote], quote + 1);
            if (close == std::string_view::npos) {
                next = text_.size();
                break;
            }
            attributes_.push_back({text_.substr(next, attributeEnd - next), text_.substr(quote + 1, close - quote - 1),
                                   next, close + 1});
            next = close + 1;
        }
        if (onTag(Tag{name, attributes_, at, next, opens})) {
            stopped_ = true;
            return next;
        }
        open_ = opens;
        openName_ = name;
        openEnd_ = next;
        return next;
    }

    std::string_view text_;
    std::vector<Attribute> attributes_;  // of the tag being read, reused
    bool open_ = false;                  // the last thing read was a start tag that holds content
    std::string_view openName_;
    size_t openEnd_ = 0;
    bool stopped_ = false;
};

// Every prefix bound to a URI that `matches` anywhere in the packet: XMP
// writers bind namespaces on the tags that use them, in any order.
template <typename Matches>
std::unordered_set<std::string_view> PrefixesWhere(std::string_view xmp, const Matches& matches) {
    std::unordered_set<std::string_view> prefixes;
    MarkupScan(xmp).Run(
        [&](const Tag& tag) {
            for (const Attribute& attribute : tag.attributes) {
                // The URI is compared with its entities undecoded. A default binding (a plain
                // xmlns) has no prefix and is not gathered; xmlns:Ns yields Ns, a view into xmp.
                if (attribute.name.starts_with("xmlns:") && matches(attribute.value)) {
                    prefixes.insert(attribute.name.substr(6));
                }
            }
            return false;
        },
        [](std::string_view, std::string_view) { return false; });
    return prefixes;
}

std::unordered_set<std::string_view> PrefixesOf(std::string_view xmp, std::string_view uri) {
    return PrefixesWhere(xmp, [uri](std::string_view bound) { return bound == uri; });
}

bool HasPrefixIn(std::string_view qualified, const std::unordered_set<std::string_view>& prefixes) {
    const size_t colon = qualified.find(':');
    return colon != std::string_view::npos && prefixes.count(qualified.substr(0, colon)) != 0;
}

bool IsSpaceAt(std::string_view text, size_t at) { return at < text.size() && IsSpace(text[at]); }

// The local part of a qualified name whose prefix is one of these; empty otherwise.
std::string_view LocalName(std::string_view qualified, const std::unordered_set<std::string_view>& prefixes) {
    const size_t colon = qualified.find(':');
    if (colon == std::string_view::npos || prefixes.count(qualified.substr(0, colon)) == 0) return {};
    return qualified.substr(colon + 1);
}

uint32_t BigEndian32(const uint8_t* bytes) {
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

// Both lengths count the NUL that ends the signature in the segment. They are given explicitly
// because a view made from the literal alone would stop before it.
constexpr std::string_view kMainXmpSignature{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view kExtendedXmpSignature{"http://ns.adobe.com/xmp/extension/\0", 35};
constexpr size_t kExtendedHeader = 35 + 32 + 4 + 4;  // signature, GUID, full length, offset

// One segment's share of the extended packet, to be put at `offset` in a whole of fullLength
// bytes. data points into the file's bytes and lasts only as long as they do.
struct ExtendedPart {
    std::string guid;
    uint32_t fullLength;
    uint32_t offset;
    std::string_view data;
};

// After SOS: the entropy-coded data runs to the next marker that is not a
// stuffed zero or a restart marker.
size_t EndOfScan(std::span<const uint8_t> file, size_t at) {
    // For the bytes FF 00 FF D9 the first pair is passed over and offset 2 is returned. Later
    // scans of a progressive file come back here through their own SOS. Without a marker the
    // result is the file's end, which also ends the walk.
    while (at + 1 < file.size()) {
        if (file[at] == 0xFF && file[at + 1] != 0x00 && !(file[at + 1] >= 0xD0 && file[at + 1] <= 0xD7)) return at;
        ++at;
    }
    return file.size();
}

}  // namespace

// Returns the first match in document order, attribute or element text, since both are tried in
// the same pass. name must not be empty: LocalName gives an empty view for names of other
// namespaces, which would then match. An empty packet binds no prefix and so yields nothing.
std::optional<std::string> XmpProperty(std::string_view xmp, std::string_view namespaceUri, std::string_view name) {
    const auto prefixes = PrefixesOf(xmp, namespaceUri);
    if (prefixes.empty()) return std::nullopt;
    std::optional<std::string> found;
    MarkupScan(xmp).Run(
        [&](const Tag& tag) {
            for (const Attribute& attribute : tag.attributes) {
                if (LocalName(attribute.name, prefixes) == name) {
                    found = DecodeEntities(attribute.value);
                    return true;
                }
            }
            return false;
        },
        [&](std::string_view element, std::string_view text) {
            if (LocalName(element, prefixes) != name) return false;
            found = DecodeEntities(text);
            return true;
        });
    return found;
}

// An element without matching attributes still adds an empty map, so there is one entry per
// element. Elements of the same name nested in one another are listed too.
std::vector<std::map<std::string, std::string>> XmpElements(std::string_view xmp, std::string_view elementNamespace,
                                                            std::string_view element,
                                                            std::string_view attributeNamespace) {
    std::vector<std::map<std::string, std::string>> found;
    const auto elementPrefixes = PrefixesOf(xmp, elementNamespace);
    if (elementPrefixes.empty()) return found;
    const auto attributePrefixes = PrefixesOf(xmp, attributeNamespace);
    MarkupScan(xmp).Run(
        [&](const Tag& tag) {
            if (LocalName(tag.name, elementPrefixes) != element) return false;
            std::map<std::string, std::string> attributes;
            for (const Attribute& attribute : tag.attributes) {
                const std::string_view local = LocalName(attribute.name, attributePrefixes);
                // emplace keeps the first value when a local name comes twice, as it can through
                // two prefixes of one namespace.
                if (!local.empty()) attributes.emplace(local, DecodeEntities(attribute.value));
            }
            found.push_back(std::move(attributes));
            return false;
        },
        [](std::string_view, std::string_view) { return false; });
    return found;
}
// Copies the stretches between the cut ranges, which come in rising order because the scan only
// goes forward.
std::string WithoutNamespaces(std::string_view xmp, const std::function<bool(std::string_view uri)>& matches) {
    const auto prefixes = PrefixesWhere(xmp, matches);
    if (prefixes.empty()) return std::string(xmp);
    std::string kept;
    kept.reserve(xmp.size());
    size_t copied = 0;  // xmp before this is in kept, or left out
    // With copied at 0, leaveOut(10, 25) keeps bytes 0 to 9, and a following leaveOut(30, 40)
    // keeps 25 to 29. start must not lie before copied, or the length would wrap around.
    const auto leaveOut = [&](size_t start, size_t end) {
        kept.append(xmp.substr(copied, start - copied));
        copied = end;
    };
    // An element of those namespaces goes with all it holds, to its own end tag.
    std::string_view removing;
    size_t removingFrom = 0;
    // Counts the open tags named like the one being removed. With an X inside an X it goes 1, 2,
    // 1, 0, so the cut ends at the outer end tag and not at the inner one.
    int depth = 0;
    MarkupScan(xmp).Run(
        [&](const Tag& tag) {
            if (depth > 0) {
                if (tag.opens && tag.name == removing) ++depth;
                return false;
            }
            if (HasPrefixIn(tag.name, prefixes)) {
                if (!tag.opens) {
                    leaveOut(tag.start, tag.end);
                    return false;
                }
                removing = tag.name;
                removingFrom = tag.start;
                depth = 1;
                return false;
            }
            for (const Attribute& attribute : tag.attributes) {
                const bool binds = attribute.name.starts_with("xmlns:") && prefixes.count(attribute.name.substr(6)) != 0;
                if (!binds && !HasPrefixIn(attribute.name, prefixes)) continue;
                // The walk back over the space stops at copied, where the previous cut ended, so
                // that two neighbouring attributes can both go without their ranges overlapping.
                size_t start = attribute.start;
                while (start > copied && IsSpaceAt(xmp, start - 1)) --start;  // with the space before it
                leaveOut(start, attribute.end);
            }
            return false;
        },
        [](std::string_view, std::string_view) { return false; },
        [&](std::string_view name, size_t, size_t end) {
            if (depth > 0 && name == removing && --depth == 0) leaveOut(removingFrom, end);
        });
    if (depth > 0) leaveOut(removingFrom, xmp.size());  // never closed: to the end
    kept.append(xmp.substr(std::min(copied, xmp.size())));
    return kept;
}

// Gathers six bits per character and writes three bytes for each four: "TWFu" gives 19, 22, 5 and
// 46, which make 4D 61 6E, "Man". Missing padding is accepted, but data after padding is not.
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
    // A single character left over holds six bits, too few for a byte.
    if (count == 1 || padding > 2) return std::nullopt;
    // Two characters hold 12 bits, the low 4 of them filler: "TQ==" gives 1232, and 1232 >> 4 is
    // 77, 'M'. Three hold 18 bits, with 2 of filler.
    if (count == 2) out.push_back(static_cast<uint8_t>(bits >> 4));
    if (count == 3) {
        out.push_back(static_cast<uint8_t>(bits >> 10));
        out.push_back(static_cast<uint8_t>(bits >> 2));
    }
    return out;
}

// Goes from segment to segment by their lengths and joins the extended parts only afterwards,
// since the main packet that names their GUID may come after them. A file without XMP is no error:
// both strings are then empty.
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
            // A thumbnail's own EOI lies inside a segment's payload and is passed over by length,
            // so it does not end the walk here.
            result.primaryEnd = at + 2;
            break;
        }
        // TEM and the restart markers stand alone, with no length after them.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        // The length counts its own two bytes but not the marker: 00 43 is 67, which leaves a
        // payload of 65 and puts the next marker 69 bytes on. With less than 2, length - 2 would
        // wrap around.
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
        // at stands just past the SOS header here. The coded data that follows has no length, so
        // its end has to be searched for.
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
            // The first part sets the size and later ones must agree with it. Parts may come in
            // any order, since each is copied to its own offset.
            if (extended.empty()) extended.assign(part.fullLength, '\0');
            // The offset is checked before it is subtracted, so the room left can't wrap around.
            // In a whole of 100 bytes, a part at offset 80 may bring up to 20.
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
