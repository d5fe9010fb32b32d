/*
 * Turns the filter argument of the command line into a module on disk, and says which layers that
 * module would leave unchanged. ChooseModule settles the path first, from a known name or a path
 * as typed, and then reads the module's property list to fill in the layer-mask flags and, for a
 * path, the kind. FiltersLayerMask later reads those flags and WhyLayerIsLeftAlone the kind, so
 * both depend on a choice that succeeded. A failed choice comes back as nullopt, with its message
 * in the ChoiceProblem.
 */
#include "tools/zevra/filter_choice.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "tools/zevra/command_line.h"
#include "host/filter_cases.h"
#include "host/module_file.h"
#include "host/module_host.h"
#include "imaging/file_names.h"
#include "tools/zevra/suggestion.h"
#include "tools/zevra/module_folders.h"

namespace zevra::tool {

namespace {

// The title does double duty: it builds the path of the named module and recognises the same
// module by its menu name when it is given by path, so a changed title affects both.
struct NamedFilter {
    const char* name;  // on the command line
    const char* title;  // in the module's file name and menu entry
    FilterKind kind;
};

const NamedFilter kNamedFilters[] = {
    {"depth", "Depth", FilterKind::Depth},
    {"white", "White", FilterKind::White},
    {"alpha", "Alpha", FilterKind::Alpha},
    {"black", "Black", FilterKind::Black},
};

// The .so ending must be lower case, while .8bf matches in any case. Known names are tried before
// this, so a file called "depth" in the current folder needs "./depth".
bool LooksLikePath(const std::string& filter) {
    return filter.find('/') != std::string::npos || filter.ends_with(".so") || imaging::Lowercase(filter).ends_with(".8bf");
}

// Returns nullopt so that a caller can record the problem and leave in one statement. Usage is
// true for an argument that can't be accepted as typed, false for a file that isn't there.
std::optional<ChosenModule> Fail(ChoiceProblem& problem, std::string message, bool usage) {
    problem.message = std::move(message);
    problem.usage = usage;
    return std::nullopt;
}

// The match is exact, case and spaces included. A menu name that differs at all gives Other, for
// which WhyLayerIsLeftAlone never objects.
FilterKind KindOfMenuName(const std::string& menuName) {
    for (const NamedFilter& filter : kNamedFilters) {
        if (menuName == std::string(filter.title) + " or Zevra ") return filter.kind;
    }
    return FilterKind::Other;
}

// Reads the module's property list as a host does before it calls the module.
bool ReadWhatTheModuleAsks(ChosenModule& module, ChoiceProblem& problem) {
    std::string error;
    const auto bytes = host::ReadPropertyListBytes(module.path, error);
    if (!bytes) {
        problem.message = error;  // the file reader's messages name the module
        return false;
    }
    // When decoding fails, summary stays empty too, so the one check below reports either failure
    // with the error text already set.
    const auto list = host::DecodePropertyList(*bytes, error);
    const auto summary = list ? host::SummarizePropertyList(*list, error) : std::nullopt;
    if (!summary) {
        problem.message = module.path + ": not a filter module a host can read: " + error;
        return false;
    }
    if (summary->kind != "8BFM") {
        problem.message = module.path + ": not a filter module (its kind is '" + summary->kind + "')";
        return false;
    }
    const std::vector<uint8_t>& flags = summary->filterCaseFlags;
    module.masksOpaqueLayer = host::CaseWantsLayerMask(flags, host::FilterCase::flatImage);
    module.masksTransparentLayer = host::CaseWantsLayerMask(flags, host::FilterCase::editableTransparency);
    // A module chosen by name keeps the kind from the table; only one given by path takes it from
    // its menu name.
    if (module.kind == FilterKind::Other) module.kind = KindOfMenuName(summary->menuName);
    return true;
}

// stat follows symbolic links, so a link to a regular file counts, but a folder doesn't.
bool IsFile(const std::string& path) {
    struct stat status{};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

std::optional<ChosenModule> ChooseModule(const std::string& filter, ChoiceProblem& problem) {
    ChosenModule module;
    // Lower case serves only the name lookup; a path is used as typed, since case can matter in
    // file names.
    const std::string name = imaging::Lowercase(filter);
    const auto named = std::find_if(std::begin(kNamedFilters), std::end(kNamedFilters),
                                    [&](const NamedFilter& known) { return name == known.name; });
    if (named != std::end(kNamedFilters)) {
        module.path = NativeModulePath(named->title);
        module.kind = named->kind;
        module.title = named->title;
        if (!IsFile(module.path)) return Fail(problem, module.path + ": the " + module.title + " module is not built", false);
    } else if (LooksLikePath(filter)) {
        // Tested before the file is looked for, so a .8bf path gets this explanation even if
        // nothing exists there.
        if (imaging::Lowercase(filter).ends_with(".8bf")) {
            return Fail(problem,
                        filter + ": a .8bf module runs in a Windows host; apply runs native modules (.so), "
                                 "list and info read .8bf files",
                        true);
        }
        if (!IsFile(filter)) return Fail(problem, filter + ": no such module file", false);
        module.path = filter;
        // Without a slash, npos + 1 wraps to 0 and the whole argument becomes the title; "/a/b.so"
        // gives "b.so".
        module.title = filter.substr(filter.find_last_of('/') + 1);
    } else {
        std::vector<std::string> names;
        for (const NamedFilter& known : kNamedFilters) names.emplace_back(known.name);
        names.emplace_back(kLensFilter);  // no module, but a filter name all the same
        const auto meant = NearestName(name, names);
        return Fail(problem,
                    "unknown filter '" + filter + "' " +
                        (meant ? "(did you mean " + *meant + "?)"
                               : "(the filters are depth, white, alpha, black and lens, or a module path)"),
                    true);
    }
    if (!ReadWhatTheModuleAsks(module, problem)) return std::nullopt;
    return module;
}

bool FiltersLayerMask(const ChosenModule& module, bool layerHasTransparency) {
    return layerHasTransparency ? module.masksTransparentLayer : module.masksOpaqueLayer;
}

// Returns nullopt when there is no known reason against filtering, otherwise the text to show.
std::optional<std::string> WhyLayerIsLeftAlone(FilterKind kind, const imaging::Layer& layer, bool keysHeld) {
    const bool rgb = layer.colourPlanes == 3;
    const bool deep = layer.depth == 16;
    switch (kind) {
    case FilterKind::Depth:
        if (!rgb) return "Depth works on RGB images only";
        // Either side is enough: 3 x 500 is left alone, 4 x 4 goes through.
        if (layer.rows <= 3 || layer.columns <= 3) return "Depth leaves images 3 pixels high or wide or smaller alone";
        return std::nullopt;
    case FilterKind::White:
    case FilterKind::Black:
        if (!rgb && !layer.hasTransparency) {
            return std::string(kind == FilterKind::White ? "White" : "Black") +
                   " works on gray images only with alpha (add --alpha)";
        }
        return std::nullopt;
    case FilterKind::Alpha:
        // The order matters: once transparency, gray and 16-bit are ruled out, only an opaque RGB
        // layer of another depth is left, the one case where keysHeld decides.
        if (layer.hasTransparency) return std::nullopt;
        if (!rgb) return "Alpha leaves gray images without alpha alone (add --alpha)";
        if (deep) return "Alpha leaves 16-bit RGB images without alpha alone, keys or not (add --alpha)";
        if (!keysHeld) return "Alpha changes an RGB image without alpha only while keys are held (add --keys or --alpha)";
        return std::nullopt;
    case FilterKind::Other:
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace zevra::tool
