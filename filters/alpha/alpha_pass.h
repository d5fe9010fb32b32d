// The Alpha filter's pixel pass and its two steps.
#pragma once

#include "shell/image_buffers.h"
#include "platform/modifier_keys.h"

namespace zevra {

// Runs the steps the view's mode, depth and planes call for, with the key
// snapshot the module took for this call: KeepChannels while a key is held on
// an RGB layer, MakeOpaque on a layer with transparency. Anything else is left
// as delivered.
void AlphaPass(const ImageBuffers& buffers, const ModifierKeys& keys);

// Output planes 0 to 2 keep the input's red (Shift), green (Ctrl) and blue
// (Space) where the key is held and become 0 where it is not. A view of fewer
// than three planes is left alone: the three samples would not all be its own.
void KeepChannels(const ImageBuffers& buffers, const ModifierKeys& keys);

// Every pixel whose input transparency is not 0 gets a full-scale output
// transparency; a fully transparent pixel is not written.
void MakeOpaque(const ImageBuffers& buffers, int transparencyPlane);

}  // namespace zevra
