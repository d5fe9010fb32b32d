// The dialog of an interactive run: which modifier keys are held while the
// filter runs.
#pragma once

#include <string>

#include "run_filter.h"

namespace zevra::gimp {

// Shows the dialog with `keys` preset; true and the choice in `keys` on OK.
bool AskForKeys(const std::string& menuName, const char* procedureName, const char* keysHint, StoredKeys& keys);

}  // namespace zevra::gimp
