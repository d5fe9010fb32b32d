// The plug-ins' controls in place of the keys a user of a Windows editor holds:
// Depth's strength and the colour channels Alpha keeps.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "gimp_shared/module_run.h"

namespace zevra::gimp_shared {

struct DepthStrength {
    const char* nick;   // the procedure argument's value: "default", "fifth", "half", "double"
    const char* label;  // as the dialog shows it, with its mnemonic
    host::HeldKeys keys;     // Space a fifth of the default blur, Ctrl half, Shift double
};

std::span<const DepthStrength> DepthStrengths();

// The keys of the strength of that nick, or nothing.
std::optional<host::HeldKeys> KeysForStrength(const std::string& nick);

// Alpha keeps red with Shift, green with Ctrl and blue with Space; with no key
// (or all three) it keeps every colour channel.
host::HeldKeys KeysForKeptChannels(bool red, bool green, bool blue);

}  // namespace zevra::gimp_shared
