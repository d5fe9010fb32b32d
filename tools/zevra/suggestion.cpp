/*
 * Picks the known name closest to a mistyped word and phrases it as a hint. DidYouMean relies on
 * NearestName, which scores candidates with EditDistance, while OptionsNamedIn extracts option
 * names from help text in a form that can serve as candidates. Comparison is by byte, so case
 * matters.
 */
#include "tools/zevra/suggestion.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace zevra::tool {

size_t EditDistance(const std::string& a, const std::string& b) {
    // Rows of the optimal string alignment distance: the one before last,
    // the last and the one being filled.
    std::vector<size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
    // Building the first j letters of b from nothing takes j additions.
    for (size_t j = 0; j <= b.size(); ++j) last[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t changed = last[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            row[j] = std::min({last[j] + 1, row[j - 1] + 1, changed});
            // A swap continues from two rows and two columns back: "wihte" against "white" costs 1
            // here instead of 2 changes.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) row[j] = std::min(row[j], before[j - 2] + 1);
        }
        // Rotates the rows without copying; the oldest becomes scratch space for the next pass.
        before.swap(last);
        last.swap(row);
    }
    return last[b.size()];
}

std::optional<std::string> NearestName(const std::string& typed, const std::vector<std::string>& known) {
    std::optional<std::string> nearest;
    size_t best = SIZE_MAX;
    bool tied = false;
    for (const std::string& name : known) {
        const size_t distance = EditDistance(typed, name);
        // Names of up to 5 letters allow one edit, and one of 9 allows 3.
        if (distance > std::max<size_t>(1, name.size() / 3)) continue;
        if (distance < best) {
            best = distance;
            nearest = name;
            tied = false;
        } else if (distance == best && name != *nearest) {
            // A repeated name is no tie, and a closer name found later clears the tie.
            tied = true;
        }
    }
    if (tied) return std::nullopt;
    return nearest;
}

std::string DidYouMean(const std::string& typed, const std::vector<std::string>& known) {
    const auto nearest = NearestName(typed, known);
    return nearest ? " (did you mean " + *nearest + "?)" : "";
}

std::vector<std::string> OptionsNamedIn(const std::string& help) {
    std::vector<std::string> options;
    for (size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2)) {
        // Skips dashes inside a word or a longer run, such as "a--b".
        if (at > 0 && (std::isalnum(static_cast<unsigned char>(help[at - 1])) != 0 || help[at - 1] == '-')) continue;
        size_t end = at + 2;
        while (end < help.size() && (std::islower(static_cast<unsigned char>(help[end])) != 0 || help[end] == '-')) ++end;
        // A bare "--" names no option.
        if (end == at + 2) continue;
        std::string option = help.substr(at, end - at);
        if (std::find(options.begin(), options.end(), option) == options.end()) options.push_back(std::move(option));
    }
    return options;
}

}  // namespace zevra::tool
