// "did you mean" for a mistyped command, filter or option: the one known
// name nearest to what was typed, when it is near enough to be the one meant.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zevra::tool {

// The edits (a letter added, dropped, changed, or two swapped) between a and b.
size_t EditDistance(const std::string& a, const std::string& b);

// The nearest of known, within a third of its length in edits (at least
// one); none when two are equally near.
std::optional<std::string> NearestName(const std::string& typed, const std::vector<std::string>& known);

// " (did you mean white?)", or nothing.
std::string DidYouMean(const std::string& typed, const std::vector<std::string>& known);

// The long options a help text names ("--out-dir", "--mask", ...).
std::vector<std::string> OptionsNamedIn(const std::string& help);

}  // namespace zevra::tool
