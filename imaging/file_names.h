// The small text work on file names that the readers, writers and tools share.
#pragma once

#include <string>

namespace zevra::imaging {

// ASCII letters in lower case, everything else as it is.
std::string Lowercase(std::string text);

bool EndsWith(const std::string& text, const std::string& end);

// "a/b/c.png": the name "c.png" and the folder "a/b"; a bare name's folder is
// ".", and a name right under the root has the folder "/".
std::string NameOf(const std::string& path);
std::string FolderOf(const std::string& path);

}  // namespace zevra::imaging
