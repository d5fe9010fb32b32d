#include "gimp_shared/filter_controls.h"

namespace zevra::gimp_shared {

namespace {

const DepthStrength kStrengths[] = {
    {"default", "_Default", KeyChoice{}},
    {"fifth", "A _fifth of the default blur", KeyChoice{.space = true}},
    {"half", "Ha_lf the default blur", KeyChoice{.ctrl = true}},
    {"double", "Dou_ble the default blur", KeyChoice{.shift = true}},
};

}  // namespace

std::span<const DepthStrength> DepthStrengths() { return kStrengths; }

std::optional<KeyChoice> KeysForStrength(const std::string& nick) {
    for (const DepthStrength& strength : kStrengths) {
        if (nick == strength.nick) return strength.keys;
    }
    return std::nullopt;
}

KeyChoice KeysForKeptChannels(bool red, bool green, bool blue) {
    return KeyChoice{.shift = red, .ctrl = green, .space = blue};
}

}  // namespace zevra::gimp_shared
