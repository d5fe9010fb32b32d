// Depth's pixel pass: the rectangle cut into four horizontal bands, each
// blurred on a worker thread of its own.
#pragma once

#include "shell/image_buffers.h"

namespace zevra {

// Returns once every band has been written and every worker has ended and
// been closed. Rectangles of 3 rows or 3 columns or fewer are left alone.
void DepthPixelPass(const ImageBuffers& buffers);

}  // namespace zevra
