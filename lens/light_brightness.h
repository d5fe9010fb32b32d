// How much brighter than its fellows each clipped light was. A light's image
// is its shape spread by the camera and clipped at full scale, so of lights
// of one size the brighter clips wider: its clipped edge lies where the
// spread's falloff drops to full scale over its brightness. How far that
// edge moves per step of brightness is set by how wide the camera spreads
// a sharp edge, which the picture's own sharpest edges show.
#pragma once

#include <span>

#include "lens/lens_render.h"
#include "lens/light_discs.h"
#include "lens/worker_pool.h"

namespace zevra::lens {

// How wide the picture's sharpest edges are spread, in pixels: a quarter of
// its clean steps (flat on both sides, along rows and columns, clear of full
// scale) rise from 10 % to 90 % of the step within 2.563 times this, as a
// Gaussian of this deviation sampled by the pixels would. Not a number where
// the picture shows too few such steps to tell.
double EdgeSpread(const LinearPicture& picture, WorkerPool& pool);

// Whether any two lights are of about one size, so that ScaleBySize has
// lights to compare.
bool SomeShareASize(std::span<const LightSpot> lights);

// Every light whose clipped radius can be compared with others of about its
// size scaled by how much wider or narrower it clipped than the middle one of
// them, which keeps the gain: e times as bright for every `widening` edge
// spreads of radius, shrunk towards the gain as fewer lights share its size.
// A light alone in its size, a tile of a larger spot, or a picture whose
// edges tell no spread keeps the gain.
void ScaleBySize(std::span<LightSpot> lights, double edgeSpread, double widening);

}  // namespace zevra::lens
