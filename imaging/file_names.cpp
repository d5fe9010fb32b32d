/*
 * Plain string work on names and paths: the path is split at its last slash, and the file system
 * is not consulted.
 */
#include "imaging/file_names.h"

#include <algorithm>
#include <cctype>

namespace zevra::imaging {

std::string Lowercase(std::string text) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    // For "/c.png" the slash is at 0, and cutting there would leave an empty folder.
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace zevra::imaging
