/*
 * Words the objections to running a filter on a selection or an area, and settles the alpha
 * channel of a result. RulesOf turns a module's summary and the kind of layer into the rules that
 * Refusal holds the selected item against, while AreaRefusal looks at the area's size alone. An
 * empty answer means no objection. Nothing is kept between calls.
 */
#include "gimp_shared/refusals.h"

namespace zevra::gimp_shared {

namespace {

std::string SelectedCount(size_t count) { return count == 0 ? "none" : std::to_string(count); }

}  // namespace

// The order of the tests matters. The count comes first because the other fields describe a single
// item. A layer mask is also not a layer, so it is tested before isLayer; otherwise the user would
// get the general sentence without the name of the owning layer.
std::optional<std::string> Refusal(const std::string& name, const SelectedItem& item, const RefusalRules& rules) {
    if (item.count != 1) {
        return name + " works on one layer at a time, and " + SelectedCount(item.count) +
               " are selected: select one layer.";
    }
    if (item.isLayerMask) {
        return name + " works on layers, not on a layer mask: select the layer \"" + item.ownerName +
               "\" itself (click its thumbnail in the Layers dialog).";
    }
    if (!item.isLayer) return name + " works on layers: select the layer itself, not a channel or a layer mask.";
    if (item.isGroup) {
        return name + " works on the pixels of one layer, and a layer group has none of its own: select a layer "
                      "in the group.";
    }
    if (item.isIndexed) {
        return name + " does not work on indexed images: convert the image to RGB or grayscale first "
                      "(Image > Mode).";
    }
    if (item.isGray && rules.needsRgb) {
        return name + " works on RGB layers, and this image is grayscale: convert it to RGB first "
                      "(Image > Mode > RGB).";
    }
    if (rules.needsLayerMask && !item.hasLayerMask) {
        return name + " needs a layer mask as its sharpness mask (white stays sharp): add one with "
                      "Layer > Mask > Add Layer Mask.";
    }
    return std::nullopt;
}

RefusalRules RulesOf(const FilterModule& module, bool needsRgb, const LayerKind& kind) {
    return RefusalRules{needsRgb, WantsMask(module.summary, kind)};
}

std::optional<std::string> AreaRefusal(const std::string& name, const FilterArea& area) {
    if (FitsTheRecord(area)) return std::nullopt;
    return name + " filters at most 32767 x 32767 pixels at once, and this area is " + std::to_string(area.width) +
           " x " + std::to_string(area.height) + ": select a smaller part.";
}

std::string UnchangedNotice(const std::string& name) { return name + " left the layer as it was."; }

AlphaOfResult AlphaToWrite(const imaging::Layer& layer, const std::vector<uint8_t>& output) {
    AlphaOfResult alpha;
    // Example: a plane the host added that stayed opaque gives false for both, so the result
    // carries no alpha; one pixel less than opaque makes both true. A layer with transparency of
    // its own keeps it and gains nothing.
    alpha.addAlpha = layer.transparencyAdded && !imaging::TransparencyStayedOpaque(layer, output);
    alpha.keepAlpha = (layer.hasTransparency && !layer.transparencyAdded) || alpha.addAlpha;
    return alpha;
}

}  // namespace zevra::gimp_shared
