/*
 * Lowercases text and cuts a path at its last slash.
 */
#include "imaging/file_names.h"

#include <algorithm>
#include <cctype>

namespace zevra::imaging {

std::string Lowercase(std::string text) {
    // Taken as unsigned char because tolower is undefined for other negative values than EOF.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace zevra::imaging
