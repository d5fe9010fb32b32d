// Bounded reads of a file held in memory: every read is checked against the
// bytes it may touch, so a damaged module file can only make a read fail. The
// module-file readers (PE image, ELF section, property list) share these.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zevra::host {

// A failed read returns nothing and says why; every caller passes it on.
inline std::nullopt_t Fail(std::string& error, std::string message) {
    error = std::move(message);
    return std::nullopt;
}

inline bool FailBool(std::string& error, std::string message) {
    error = std::move(message);
    return false;
}

inline std::string HexNumber(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

inline std::string HexByte(uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(value));
    return text;
}

// What a reader may build from one file beyond copies of the file's own bytes:
// names, and the entries of the tables it decodes, each entry counted at a
// fixed cost for its bookkeeping. A real module needs a few kilobytes; a file
// that needs more than the budget is refused, so that a small file whose
// tables point many times at the same long names cannot take gigabytes.
constexpr uint64_t kDecodeBudgetBytes = uint64_t{1} << 20;
constexpr uint64_t kDecodedEntryCost = 64;

struct DecodeBudget {
    uint64_t used = 0;

    uint64_t Left() const { return kDecodeBudgetBytes - used; }
    // False, and nothing left, once the bytes would pass the budget.
    bool Spend(uint64_t bytes) {
        if (bytes > Left()) {
            used = kDecodeBudgetBytes;
            return false;
        }
        used += bytes;
        return true;
    }
};

inline std::string OverBudgetMessage() {
    return "its names and tables pass the reader's budget of 1 MiB, far more than a module holds; reading stopped";
}

// Bytes that every read checks against. Offsets and counts are 64-bit so that
// no sum of two 32-bit file fields wraps, in the 32-bit build too.
struct ByteView {
    const uint8_t* data = nullptr;
    uint64_t size = 0;

    bool Has(uint64_t offset, uint64_t count) const { return offset <= size && count <= size - offset; }
    ByteView Sub(uint64_t offset, uint64_t count) const {
        return Has(offset, count) ? ByteView{data + offset, count} : ByteView{};
    }
    ByteView From(uint64_t offset) const { return offset <= size ? Sub(offset, size - offset) : ByteView{}; }
    std::vector<uint8_t> Copy() const { return std::vector<uint8_t>(data, data + size); }
};

// Reads little-endian integers; a read outside the view yields 0 and clears
// ok, so a group of reads is checked once.
struct Reader {
    ByteView view;
    bool ok = true;

    uint64_t Unsigned(uint64_t offset, int bytes) {
        if (!view.Has(offset, static_cast<uint64_t>(bytes))) {
            ok = false;
            return 0;
        }
        uint64_t value = 0;
        for (int i = bytes - 1; i >= 0; --i) value = value << 8 | view.data[offset + static_cast<uint64_t>(i)];
        return value;
    }
    uint8_t U8(uint64_t offset) { return static_cast<uint8_t>(Unsigned(offset, 1)); }
    uint16_t U16(uint64_t offset) { return static_cast<uint16_t>(Unsigned(offset, 2)); }
    uint32_t U32(uint64_t offset) { return static_cast<uint32_t>(Unsigned(offset, 4)); }
    uint64_t U64(uint64_t offset) { return Unsigned(offset, 8); }
    int16_t I16(uint64_t offset) { return static_cast<int16_t>(U16(offset)); }
    int32_t I32(uint64_t offset) { return static_cast<int32_t>(U32(offset)); }
};

// A zero-terminated string that must end inside the view.
inline bool ReadCString(ByteView view, uint64_t offset, std::string& text) {
    for (uint64_t end = offset; end < view.size; ++end) {
        if (view.data[end] == 0) {
            text.assign(reinterpret_cast<const char*>(view.data + offset), static_cast<size_t>(end - offset));
            return true;
        }
    }
    return false;
}

// Text up to the first zero byte or the end of the bytes.
inline std::string TextUntilZero(const uint8_t* begin, const uint8_t* end) {
    const uint8_t* stop = begin;
    while (stop != end && *stop != 0) ++stop;
    return std::string(begin, stop);
}

inline void AppendUtf8(std::string& text, uint32_t unit) {
    if (unit < 0x80) {
        text += static_cast<char>(unit);
    } else if (unit < 0x800) {
        text += static_cast<char>(0xC0 | unit >> 6);
        text += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
        text += static_cast<char>(0xE0 | unit >> 12);
        text += static_cast<char>(0x80 | (unit >> 6 & 0x3F));
        text += static_cast<char>(0x80 | (unit & 0x3F));
    }
}

}  // namespace zevra::host
