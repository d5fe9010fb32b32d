// The White filter's pixel pass.
#pragma once

#include "shell/image_buffers.h"

namespace zevra {

// On a layer with transparency: every colour sample becomes full scale and the
// transparency is scaled by the first plane (full scale keeps it, 0 clears it).
// On a three-plane RGB layer: the red plane is copied into all three planes.
// Any other combination of mode, depth and planes is left as delivered.
void WhitePass(const ImageBuffers& buffers);

}  // namespace zevra
