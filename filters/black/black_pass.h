// The Black filter's pixel pass.
#pragma once

#include "shell/image_buffers.h"

namespace zevra {

// On a layer with transparency: every colour sample becomes 0 and the
// transparency is scaled by the darkness of the first plane (0 keeps it, full
// scale clears it). On a three-plane RGB layer: the red plane is copied into
// all three planes. Any other combination of mode, depth and planes is left
// as delivered.
void BlackPass(const ImageBuffers& buffers);

}  // namespace zevra
