// What the readers, writers and the tool need of a file name beyond
// std::filesystem::path: endings compared in any case, and a folder that a
// bare name also has.
#pragma once

#include <string>

namespace zevra::imaging {

// ASCII letters in lower case, everything else as it is.
std::string Lowercase(std::string text);

// "a/b/c.png": the folder "a/b"; a bare name's folder is ".", and a name right
// under the root has the folder "/".
std::string FolderOf(const std::string& path);

}  // namespace zevra::imaging
