/*
 * Translates a strength's name or a set of kept colour channels into the held keys that a module
 * run takes. The names come from one fixed table, which is also what the dialog's labels are drawn
 * from.
 */
#include "gimp_shared/filter_controls.h"

namespace zevra::gimp_shared {

namespace {

const DepthStrength kStrengths[] = {
    {"default", "_Default", host::HeldKeys{}},
    {"fifth", "A _fifth of the default blur", host::HeldKeys{.space = true}},
    {"half", "Ha_lf the default blur", host::HeldKeys{.control = true}},
    {"double", "Dou_ble the default blur", host::HeldKeys{.shift = true}},
};

}  // namespace

std::span<const DepthStrength> DepthStrengths() { return kStrengths; }

// Matching is exact: "half" gives Ctrl, while "Half" or an empty nick gives nothing.
std::optional<host::HeldKeys> KeysForStrength(const std::string& nick) {
    for (const DepthStrength& strength : kStrengths) {
        if (nick == strength.nick) return strength.keys;
    }
    return std::nullopt;
}

host::HeldKeys KeysForKeptChannels(bool red, bool green, bool blue) {
    return host::HeldKeys{.shift = red, .control = green, .space = blue};
}

}  // namespace zevra::gimp_shared
