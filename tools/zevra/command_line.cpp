/*
 * Turns the words of a command line into a CommandLine, or into no result and an error text, and
 * holds the help texts. ParseCommandLine looks at the first argument and settles help, version,
 * list and info itself; for apply it hands over to an ApplyParser, which walks the arguments once
 * and stores values as it meets them. Whether the options fit together is checked after that walk,
 * since they may stand in any order and a conflict shows only once the filter, the inputs and the
 * depth map are known. The apply help also supplies the names suggested for a misspelt option, so
 * editing it changes more than what is printed.
 */
#include "tools/zevra/command_line.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cmath>

#include "imaging/file_names.h"
#include "imaging/refocus/refocus.h"
#include "tools/zevra/memory_budget.h"
#include "tools/zevra/refocus_words.h"
#include "tools/zevra/suggestion.h"

namespace zevra::tool {

// Holds no placeholders, unlike the apply help, so it can be printed as it stands. The commands
// named here are kept in step with ParseCommandLine by hand. The pieces join into one string, so a
// new line needs its own \n.
const char* const kMainHelp =
    "zevra: runs the Zevra filters (Depth, White, Alpha, Black) on PNG, TIFF, JPEG\n"
    "and HEIF files through the same plug-in modules an image editor loads.\n"
    "\n"
    "usage:\n"
    "  zevra apply FILTER INPUT... (-o OUTPUT | --out-dir DIR) [--mask MASK]\n"
    "              [--keys shift,ctrl,space] [--alpha] [--jobs N]\n"
    "              [--max-memory SIZE] [--quality N] [--tiff-compression C]\n"
    "              [-q | -v]\n"
    "                    run a filter on image files (see zevra apply --help)\n"
    "  zevra apply (depth | lens) PHOTO... --depth-map (MAP | embedded | PATTERN)\n"
    "              [--focus-at X,Y | --focus-depth U] (-o OUTPUT | --out-dir DIR)\n"
    "                    refocus photographs from a depth map (bright = near):\n"
    "                    Depth's blur, or the lens, which zevra runs itself\n"
    "  zevra list [DIR]  the modules in DIR (default: the native and Windows module\n"
    "                    folders zevra --version shows): menu entry, processor,\n"
    "                    enable expression, filter-case flags\n"
    "  zevra info MODULE a module's whole property list, decoded (a .so or .8bf\n"
    "                    path, or depth, white, alpha, black)\n"
    "  zevra --help      this text\n"
    "  zevra --version   the version, the commit it was built from and the module\n"
    "                    folders and host library it found (also -V)\n"
    "\n"
    "examples:\n"
    "  zevra apply white --alpha scan.png -o matte.png\n"
    "  zevra apply depth portrait.heic --depth-map embedded -o portrait.png\n"
    "  zevra apply lens photo.jpg --depth-map photo-depth.png --focus-at 640,420 -o out.jpg\n"
    "\n"
    "Exit status: 0 done, 1 something failed, 2 usage error.\n";

namespace {

// %g keeps six significant digits and drops trailing zeros: 4.0 reads "4", and 0.07 * 100.0, which
// is slightly more than 7 in binary, still reads "7". Its longest results fit the buffer easily.
std::string Figure(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The help with its defaults, which come from the types that hold them, so
// that help and behaviour can't part.
const char* const kApplyHelpText =
    "usage: zevra apply FILTER INPUT... (-o OUTPUT | --out-dir DIR) [--mask MASK]\n"
    "                   [--keys shift,ctrl,space] [--alpha] [--jobs N]\n"
    "                   [--max-memory SIZE] [--quality N]\n"
    "                   [--tiff-compression deflate|none] [-q | -v]\n"
    "       zevra apply depth PHOTO... --depth-map (MAP | embedded | PATTERN)\n"
    "                   [--focus-at X,Y | --focus-depth U] [--in-focus W]\n"
    "                   [--full-blur-at D] [--far-is-bright] [--unknown-depth V]\n"
    "                   [--save-mask FILE]\n"
    "       zevra apply lens PHOTO... --depth-map (MAP | embedded | PATTERN)\n"
    "                   [--focus-at X,Y | --focus-depth U] [--in-focus W] [--blur PX]\n"
    "                   [--far-is-bright] [--blades N [--rotation DEG]]\n"
    "                   [--highlight-gain G] [--highlight-threshold T] [--no-highlights]\n"
    "                   [--unknown-depth V] [--save-blur FILE]\n"
    "\n"
    "FILTER is depth, white, alpha, black or the path of a native module (.so),\n"
    "or lens, which zevra runs itself (no module: zevra list does not show it).\n"
    "Reads PNG, TIFF, JPEG and HEIF (HEIC, AVIF): gray, gray+alpha, RGB, RGBA at\n"
    "8 or 16 bits (palette and 1-4 bit PNGs as 8 bits, 10 and 12-bit HEIF as 16).\n"
    "INPUT - is standard input. A picture is turned upright as its orientation\n"
    "says. The output keeps the input's depth, colour type, colour profile,\n"
    "resolution, EXIF and XMP; its extension (.png, .tif, .tiff, .jpg, .jpeg)\n"
    "chooses the format; -o png:- (or tif:-, jpg:-) writes to standard output.\n"
    "JPEG holds neither alpha nor 16 bits: such results are refused for it\n"
    "before any work.\n"
    "\n"
    "  -o OUTPUT       the output file, for one input; FORMAT:- for standard output\n"
    "  --out-dir DIR   a batch: each output in DIR under its input's name (DIR is\n"
    "                  made if missing; .heic and other names of no format written\n"
    "                  end in .png), with a line per file and a summary\n"
    "  --mask MASK     Depth's sharpness mask (its layer mask): gray, 8 or 16 bits,\n"
    "                  the image's size; white stays sharp, the darker the more\n"
    "                  blur (Depth only)\n"
    "  --keys LIST     keys held while the filter runs. Depth: space a fifth of\n"
    "                  the blur, ctrl half, shift double. Alpha: keep only red\n"
    "                  (shift), green (ctrl), blue (space)\n"
    "  --alpha         give an image without alpha an opaque alpha channel; the\n"
    "                  output then has alpha (White and Black make mattes so)\n"
    "  --jobs N        files filtered at a time (default: one per processor);\n"
    "                  fewer when their images would not fit in memory together\n"
    "  --max-memory SIZE  the most memory the files filtered at a time may take\n"
    "                  (as 512M or 4G; default: what the machine has free); a\n"
    "                  file needing more on its own fails\n"
    "  --quality N     JPEG outputs' quality, 1 to 100 (default 92; from 90 on,\n"
    "                  colour is kept at full resolution)\n"
    "  --tiff-compression deflate|none  TIFF outputs' compression (default\n"
    "                  deflate; none: larger files, written faster)\n"
    "  -q, --quiet     report errors only\n"
    "  -v, --verbose   also the module and memory used, and each file's read,\n"
    "                  filter and write times\n"
    "On a terminal a line shows how far a file that takes more than a second\n"
    "has got.\n"
    "\n"
    "Refocus from a depth map: Depth's sharpness mask made for each photo, or the\n"
    "lens. Each photograph's line says the focus depth and where it came from.\n"
    "  --depth-map MAP   a gray image of any size, bright = near (an RGB one with\n"
    "                    R = G = B too); 'embedded' for the photograph's own (HEIF\n"
    "                    depth image, Google depth map or Dynamic Depth in a\n"
    "                    JPEG); or a PATTERN with {name}, the photograph's name\n"
    "                    without its extension, relative to its folder, for a\n"
    "                    map per photograph ('{name}-depth.png')\n"
    "  --focus-at X,Y    keep the depth at this pixel sharp (9 x 9 median)\n"
    "  --focus-depth U   keep depth U sharp (0 farthest, 1 nearest)\n"
    "  --in-focus W      the depth band kept sharp around the focus (default {depth-in-focus};\n"
    "                    {lens-in-focus} for the lens)\n"
    "  --full-blur-at D  Depth: how far beyond the band the blur is full (default {full-blur-at})\n"
    "  --far-is-bright   MAP is stored bright = far\n"
    "  --unknown-depth V the map value (0..1 of its scale, as 0 for a stereo\n"
    "                    disparity map) that marks unknown depth, filled from the\n"
    "                    known depth beside it, the farther side at an edge\n"
    "  --save-mask FILE  Depth: write the sharpness mask made (PNG or TIFF), to\n"
    "                    edit and give with --mask later\n"
    "The lens blurs in linear light (the transfer curve of the photograph's ICC\n"
    "profile: sRGB, a gamma or linear; sRGB without one), near things in front of\n"
    "far ones, and stretches a small map along the photograph's edges:\n"
    "  --blur PX         the blur circle's radius in pixels at a depth difference\n"
    "                    of 1 (default {blur}% of the picture's diagonal)\n"
    "  --blades N        an aperture of N straight blades (3 to 16; default round)\n"
    "  --rotation DEG    the blades turned anticlockwise\n"
    "  --highlight-gain G  how much brighter small clipped lights were (default {gain};\n"
    "                    1 for none)\n"
    "  --highlight-threshold T  the linear light above which a small spot is a\n"
    "                    light (default {threshold})\n"
    "  --no-highlights   no highlight boost\n"
    "  --save-blur FILE  write the blur circle's radius at each pixel: 16-bit gray\n"
    "                    PNG or TIFF, pixels x 256 (up to 256 px)\n"
    "\n"
    "An image with alpha is a layer with transparency, one without is a layer\n"
    "without; the filter rectangle is the whole image. 16-bit samples are put on\n"
    "the filters' scale 0..32767 and back. A format a filter leaves alone is\n"
    "written unchanged, with a warning. Outputs are written to a temporary file\n"
    "and renamed into place; an input is never overwritten.\n"
    "\n"
    "examples:\n"
    "  zevra apply depth photo.png --mask focus.png --keys shift -o blurred.png\n"
    "  zevra apply alpha --keys shift,space scans/*.tif --out-dir out/\n"
    "  zevra apply depth portrait.heic --depth-map embedded --focus-at 640,420 -o out.png\n"
    "  zevra apply lens shots/*.jpg --depth-map '{name}-depth.png' --out-dir out/\n";

// Replaces the first occurrence only, and returns the text unchanged where the placeholder is
// missing. The braces are part of the placeholder, so "{blur}" cannot match inside
// "{full-blur-at}".
std::string Replaced(std::string text, const std::string& placeholder, double value) {
    const size_t at = text.find(placeholder);
    return at == std::string::npos ? text : text.replace(at, placeholder.size(), Figure(value));
}

}  // namespace

// Default-constructed settings give the figures, so changing a default in its type changes the
// help too. A new placeholder in the text needs its own Replaced line here, or it is printed with
// its braces. {name} has none on purpose: it is what the user types in a pattern.
std::string ApplyHelp() {
    const imaging::FocusBand depthBand;
    const lens::LensSettings lens;
    std::string text = kApplyHelpText;
    text = Replaced(text, "{depth-in-focus}", depthBand.inFocus);
    text = Replaced(text, "{lens-in-focus}", lens.band.inFocus);
    text = Replaced(text, "{full-blur-at}", depthBand.fullBlurAt);
    // The constant is a fraction of the diagonal and the text puts a % after the figure: a
    // fraction of 0.02 would read 2%.
    text = Replaced(text, "{blur}", imaging::kDefaultBlurOfDiagonal * 100.0);
    text = Replaced(text, "{gain}", lens.highlights.gain);
    return Replaced(text, "{threshold}", lens.highlights.threshold);
}

namespace {

// Less would not hold the tool itself and a module.
constexpr uint64_t kLeastMemory = 64ull << 20;

// Matches the whole argument, so "--help=apply" is not a request for help. The top level, apply,
// list and info share this test.
bool IsHelp(const std::string& argument) { return argument == "--help" || argument == "-h"; }

// The whole text has to be a number within both bounds, which are themselves allowed. from_chars
// stops at the first character it can't use, so "12x" fails on stop != end; an empty text, a
// leading '+' or a space gives an error code, and so does a number too large for int.
std::optional<int> ParseNumber(const std::string& text, int lowest, int highest) {
    int number = 0;
    const char* end = text.data() + text.size();
    const auto [stop, problem] = std::from_chars(text.data(), end, number);
    if (problem != std::errc{} || stop != end || number < lowest || number > highest) return std::nullopt;
    return number;
}

// 0 is refused rather than taken as "choose for me": leaving the option out is how one gets the
// default.
std::optional<int> ParseJobs(const std::string& text, std::string& error) {
    const auto jobs = ParseNumber(text, 1, kMostJobs);
    if (!jobs) error = "--jobs takes a number of files from 1 to " + std::to_string(kMostJobs) + ", not '" + text + "'";
    return jobs;
}

std::optional<int> ParseQuality(const std::string& text, std::string& error) {
    const auto quality = ParseNumber(text, 1, 100);
    if (!quality) error = "--quality takes a JPEG quality from 1 to 100, not '" + text + "'";
    return quality;
}

// The words are compared exactly, so "Deflate" is refused, unlike key names and the lens filter,
// where case does not matter.
std::optional<imaging::TiffCompression> ParseTiffCompression(const std::string& text, std::string& error) {
    if (text == "deflate") return imaging::TiffCompression::Deflate;
    if (text == "none") return imaging::TiffCompression::None;
    error = "--tiff-compression takes deflate or none, not '" + text + "'";
    return std::nullopt;
}

std::optional<uint64_t> ParseMaxMemory(const std::string& text, std::string& error) {
    auto bytes = ParseMemorySize(text);
    // A size below the least is turned into no size at all, so that it meets the same message as
    // an unreadable one. Exactly kLeastMemory passes.
    if (bytes && *bytes < kLeastMemory) bytes.reset();
    if (!bytes) error = "--max-memory takes a size of at least 64M, such as 512M or 4G, not '" + text + "'";
    return bytes;
}

// Takes what an option's parser made of its value; where it made nothing, its
// error stands.
template <typename Target, typename Parsed>
bool Store(Target& target, const std::optional<Parsed>& parsed) {
    // On failure the target keeps what it had. Target and Parsed are separate types because the
    // target may be an optional itself: a parsed double goes into an optional<double>, which from
    // then on counts as given.
    if (!parsed) return false;
    target = *parsed;
    return true;
}

// For the options measured on the depth scale, where 0 and 1 are both allowed. The option's name
// is passed in for the message, as several options share this parser.
std::optional<double> ParseFraction(const std::string& option, const std::string& text, std::string& error) {
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto [stop, problem] = std::from_chars(text.data(), end, value);
    // The range is written as a negated "inside" test because from_chars also reads "nan": a NaN
    // fails both comparisons and is refused, while value < 0.0 || value > 1.0 would let it
    // through. "50%" fails earlier, as reading stops at the '%'.
    if (problem != std::errc{} || stop != end || !(value >= 0.0 && value <= 1.0)) {
        error = option + " takes a depth from 0 to 1, not '" + text + "'";
        return std::nullopt;
    }
    return value;
}

// Takes any finite number, negative ones included, so "-15" is a good rotation here. "inf" and
// "nan" are readable to from_chars and are turned away by isfinite. Limits that belong to a
// particular setting are not known here; CheckLens puts the settings to LensProblem later.
std::optional<double> ParseDecimal(const std::string& option, const std::string& text, std::string& error) {
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto [stop, problem] = std::from_chars(text.data(), end, value);
    if (problem != std::errc{} || stop != end || !std::isfinite(value)) {
        error = option + " takes a number, not '" + text + "'";
        return std::nullopt;
    }
    return value;
}

// The bounds are wider than the message says: 20 passes here as a number and goes to LensProblem
// with the other lens settings. The message is for text that is no number, or one outside 0 to
// 1000.
std::optional<int> ParseBlades(const std::string& text, std::string& error) {
    const auto blades = ParseNumber(text, 0, 1000);
    if (!blades) error = "--blades takes 0 (a round opening) or 3 to 16 blades, not '" + text + "'";
    return blades;
}

// Reads "640,420" as x = 640 and y = 420. Nothing is stored unless both halves are good, so focusX
// and focusY are set together. The picture's size is not known yet, so a point outside it passes
// here.
bool ParsePoint(const std::string& text, RefocusOptions& refocus, std::string& error) {
    const size_t comma = text.find(',');
    int x = 0;
    int y = 0;
    const char* end = text.data() + text.size();
    // Without a comma, comma is npos: the min keeps this end inside the text, and in the next line
    // npos + 1 wraps to 0, which is inside it too. Both reads then stay in bounds, and the test
    // below refuses the result.
    const auto first = std::from_chars(text.data(), text.data() + std::min(comma, text.size()), x);
    const auto second = std::from_chars(text.data() + std::min(comma + 1, text.size()), end, y);
    // The comma is tested first because text.data() + comma means nothing when it is npos. The ptr
    // tests demand that each half is used up: "6x,4" stops before the comma and "6,4,2" before the
    // end. "640," leaves an empty second half and "-1,5" a negative x, and both are refused.
    const bool good = comma != std::string::npos && first.ec == std::errc{} && first.ptr == text.data() + comma &&
                      second.ec == std::errc{} && second.ptr == end && x >= 0 && y >= 0 && comma + 1 < text.size();
    if (!good) {
        error = "--focus-at takes a pixel X,Y of the picture, not '" + text + "'";
        return false;
    }
    refocus.focusX = x;
    refocus.focusY = y;
    return true;
}

// Splits "--name=value" into its two halves; other arguments stay whole.
std::pair<std::string, std::optional<std::string>> SplitOption(const std::string& argument) {
    // The split is at the first '=', so a value may contain more of them: "--mask=a=b.png" gives
    // "--mask" and "a=b.png".
    const size_t equals = argument.find('=');
    // Short options are not split: "-o=x.png" stays whole and ends as an unknown option.
    if (argument.rfind("--", 0) != 0 || equals == std::string::npos) return {argument, std::nullopt};
    return {argument.substr(0, equals), argument.substr(equals + 1)};
}

// The state of one walk over apply's arguments. The arguments and the error are the caller's, held
// by reference, so they must outlive the parser. It is filled by position in ParseCommandLine, so
// the order of these four members matters.
struct ApplyParser {
    const std::vector<std::string>& arguments;
    size_t next = 1;  // after "apply"
    std::string& error;
    CommandLine line;

    // The value after '=' if there is one, otherwise the next argument, which is thereby used up.
    // That argument is taken whatever it looks like, so "--rotation -15" works, and a "--help" in
    // that place is a value too. An empty inline value is returned as given; the callers refuse
    // it.
    std::optional<std::string> Value(const std::string& option, const std::optional<std::string>& inlineValue) {
        if (inlineValue) return inlineValue;
        if (next >= arguments.size()) {
            error = option + " needs a value";
            return std::nullopt;
        }
        return arguments[next++];
    }

    // Deals with one option and, through Value, with the argument that holds its value. False
    // means that error says why and the parse ends.
    bool Option(const std::string& argument) {
        const auto [option, inlineValue] = SplitOption(argument);
        ApplyOptions& apply = line.apply;
        // Options without a value are matched only when none is attached. "--alpha=yes" passes
        // these tests by and is reported as unknown below, instead of having its value ignored.
        if (option == "--alpha" && !inlineValue) {
            apply.addAlpha = true;
            return true;
        }
        if ((option == "-q" || option == "--quiet" || option == "-v" || option == "--verbose") && !inlineValue) {
            return SetVerbosity(option);
        }
        if (option == "--far-is-bright" && !inlineValue) {
            apply.refocus.farIsBright = true;
            return true;
        }
        if (option == "--no-highlights" && !inlineValue) {
            apply.refocus.noHighlights = true;
            return true;
        }
        // Has to come before the test for unknown options, whose list does not name the refocus
        // options.
        if (IsRefocusOption(option)) return RefocusOption(option, inlineValue);
        std::string* target = option == "-o" || option == "--output" ? &apply.output
                              : option == "--out-dir"                ? &apply.outDir
                              : option == "--mask"                   ? &apply.mask
                                                                     : nullptr;
        // Unknown options are sorted out before Value is called, so a misspelt last option is
        // reported as unknown and not as lacking a value. A new option with a value has to be
        // named here, in the help for the suggestions, and in the branches below.
        if (target == nullptr && option != "--keys" && option != "--jobs" && option != "-j" && option != "--max-memory" &&
            option != "--quality" && option != "--tiff-compression") {
            error = "unknown option " + argument + DidYouMean(option, OptionsNamedIn(ApplyHelp()));
            return false;
        }
        const std::optional<std::string> value = Value(option, inlineValue);
        if (!value) return false;
        // With empty values refused, an empty string in the options can stand for "not given",
        // which the test for a second use and the checks after the walk rely on.
        if (value->empty()) {
            error = option + " needs a value";
            return false;
        }
        if (target != nullptr) {
            // A second file or folder is an error, while for the keys, the numbers and the
            // compression below the last one given replaces the earlier.
            if (!target->empty()) {
                error = option + " is given twice";
                return false;
            }
            *target = *value;
            return true;
        }
        if (option == "--keys") return Store(apply.keys, ParseKeys(*value, error));
        if (option == "--max-memory") return Store(apply.maxMemory, ParseMaxMemory(*value, error));
        if (option == "--quality") return Store(apply.quality, ParseQuality(*value, error));
        if (option == "--tiff-compression") return Store(apply.tiffCompression, ParseTiffCompression(*value, error));
        // What is left here is --jobs or -j. An option let through by the test above without a
        // branch of its own would be read as a number of jobs.
        return Store(apply.jobs, ParseJobs(*value, error));
    }

    // The last of -q and -v counts, as with most tools.
    bool SetVerbosity(const std::string& option) {
        line.apply.verbosity = option == "-q" || option == "--quiet" ? Verbosity::Quiet : Verbosity::Verbose;
        return true;
    }

    // Names the refocus options that take a value. --far-is-bright and --no-highlights take none
    // and are matched before this is asked; listed here, "--far-is-bright=1" would be sent to
    // RefocusOption, which has no branch for it.
    static bool IsRefocusOption(const std::string& option) {
        static const char* const kOptions[] = {"--depth-map", "--focus-at", "--focus-depth", "--in-focus",
                                               "--full-blur-at", "--save-mask", "--unknown-depth", "--blur",
                                               "--blades", "--rotation", "--highlight-gain",
                                               "--highlight-threshold", "--save-blur"};
        return std::find(std::begin(kOptions), std::end(kOptions), option) != std::end(kOptions);
    }

    // For options that name a file or a map: a second use is refused rather than replacing the
    // first unnoticed.
    bool FileOption(std::string& target, const std::string& option, const std::string& value) {
        if (!target.empty()) {
            error = option + " is given twice";
            return false;
        }
        target = value;
        return true;
    }

    // Expects an option that IsRefocusOption accepts, because its last case is not tested. It goes
    // by kind of value: file names first, then the point and the blade count, then depths from 0
    // to 1, then free numbers.
    bool RefocusOption(const std::string& option, const std::optional<std::string>& inlineValue) {
        const std::optional<std::string> value = Value(option, inlineValue);
        if (!value) return false;
        if (value->empty()) {
            error = option + " needs a value";
            return false;
        }
        RefocusOptions& refocus = line.apply.refocus;
        if (option == "--depth-map") return FileOption(refocus.depthMap, option, *value);
        if (option == "--save-mask") return FileOption(refocus.saveMask, option, *value);
        if (option == "--save-blur") return FileOption(refocus.saveBlur, option, *value);
        if (option == "--focus-at") return ParsePoint(*value, refocus, error);
        if (option == "--blades") return Store(refocus.blades, ParseBlades(*value, error));
        // A pointer, so that null can say "none of these" and the options that are not depths go
        // on to the plain numbers.
        std::optional<double>* fraction = option == "--focus-depth"     ? &refocus.focusDepth
                                          : option == "--in-focus"      ? &refocus.inFocus
                                          : option == "--full-blur-at"  ? &refocus.fullBlurAt
                                          : option == "--unknown-depth" ? &refocus.unknownDepth
                                                                        : nullptr;
        if (fraction != nullptr) return Store(*fraction, ParseFraction(option, *value, error));
        // --highlight-threshold is taken for granted as the last case: a name added to kOptions
        // without a branch here would overwrite the threshold.
        std::optional<double>& number = option == "--blur"             ? refocus.blur
                                        : option == "--rotation"       ? refocus.rotation
                                        : option == "--highlight-gain" ? refocus.highlightGain
                                                                       : refocus.highlightThreshold;
        return Store(number, ParseDecimal(option, *value, error));
    }

    // Options that belong to one kind of refocus only, and the first given.
    const char* FirstLensOnly() const {
        const RefocusOptions& refocus = line.apply.refocus;
        // The order of this chain, not the order on the command line, decides which option is
        // named when several are given. A new lens setting belongs here too, or a filter module's
        // run would accept it without a word.
        return refocus.blur                 ? "--blur"
               : refocus.blades             ? "--blades"
               : refocus.rotation           ? "--rotation"
               : refocus.highlightGain      ? "--highlight-gain"
               : refocus.highlightThreshold ? "--highlight-threshold"
               : refocus.noHighlights       ? "--no-highlights"
               : !refocus.saveBlur.empty()  ? "--save-blur"
                                            : nullptr;
    }
    // The counterpart for the lens: options that act through a filter module or its mask.
    // --in-focus, --focus-at and the other options common to both kinds are left out on purpose.
    const char* FirstDepthOnly() const {
        const ApplyOptions& apply = line.apply;
        return apply.refocus.fullBlurAt         ? "--full-blur-at"
               : !apply.refocus.saveMask.empty() ? "--save-mask"
               : !apply.mask.empty()             ? "--mask"
               : apply.keys.Any()                ? "--keys"
               : apply.addAlpha                  ? "--alpha"
                                                 : nullptr;
    }

    // Tests what concerns the lens alone; conflicts that both kinds of refocus share are left to
    // CheckRefocus, which calls this first. The first test that fails gives the message.
    bool CheckLens() {
        const RefocusOptions& refocus = line.apply.refocus;
        if (refocus.depthMap.empty()) {
            error = "lens refocuses from a depth map: give --depth-map MAP, embedded or a pattern with {name}";
        } else if (const char* depthOnly = FirstDepthOnly()) {
            // FirstDepthOnly asks for --full-blur-at before the others, so when that was given it
            // is the option named here, and the hint at --blur fits it.
            error = std::string(depthOnly) + " is for the filter modules; the lens takes " +
                    (refocus.fullBlurAt ? "--blur for its blur" : "none");
        } else if (refocus.rotation && !refocus.blades) {
            error = "--rotation turns the aperture's blades: give --blades N too";
        } else if (refocus.noHighlights && refocus.highlightGain) {
            error = "--no-highlights and --highlight-gain both set the highlight boost: give one";
        } else if (!refocus.saveBlur.empty() && line.apply.inputs.size() > 1) {
            error = "--save-blur names one file, for one photograph";
        } else if (const imaging::RefocusProblem problem = imaging::LensProblem(LensSettingsOf(refocus))) {
            // Asked last, once the combination of options makes sense, so that a problem with a
            // value does not hide a plainer mistake.
            error = Worded(problem);
        }
        // The verdict is whether a message was written, so error has to be empty on the way in.
        // The same holds for CheckRefocus, and so for the string given to ParseCommandLine: text
        // left from an earlier call would make a good command line fail.
        return error.empty();
    }

    // Runs for every filter, not just for a refocus, because it also refuses lens and depth-map
    // options on a plain filter run.
    bool CheckRefocus() {
        const ApplyOptions& apply = line.apply;
        const RefocusOptions& refocus = apply.refocus;
        if (apply.Lens() && !CheckLens()) return false;
        const char* lensOnly = FirstLensOnly();
        if (!apply.Lens() && lensOnly != nullptr) {
            error = std::string(lensOnly) + " is for the lens: zevra apply lens";
            return false;
        }
        // Options that mean nothing without a map. The lens's own are not listed: for a module
        // they were refused just above, and for the lens CheckLens has already demanded a map.
        const char* without = refocus.focusX            ? "--focus-at"
                              : refocus.focusDepth      ? "--focus-depth"
                              : refocus.inFocus         ? "--in-focus"
                              : refocus.fullBlurAt      ? "--full-blur-at"
                              : refocus.farIsBright     ? "--far-is-bright"
                              : refocus.unknownDepth    ? "--unknown-depth"
                              : !refocus.saveMask.empty() ? "--save-mask"
                                                        : nullptr;
        // No map: a plain filter run is good as long as none of those options was given. The tests
        // further down can therefore count on a map.
        if (refocus.depthMap.empty()) {
            if (without != nullptr) error = std::string(without) + " goes with --depth-map";
            return without == nullptr;
        }
        // One message at most comes out of this chain, from the first conflict found. A single MAP
        // with two photographs is refused, while embedded or a {name} pattern finds a map for
        // each. Standard input has no name to put into a pattern. The band's own limits come last,
        // and not for the lens, whose settings went to LensProblem in CheckLens.
        if (!apply.mask.empty()) error = "--mask and --depth-map both give Depth's sharpness mask: give one of them";
        else if (refocus.focusX && refocus.focusDepth) error = "--focus-at and --focus-depth both set the focus: give one";
        else if (refocus.Embedded() && refocus.farIsBright)
            error = "--far-is-bright is for a depth-map file; an embedded map says how it is stored";
        else if (refocus.Embedded() && refocus.unknownDepth)
            error = "--unknown-depth is for a depth-map file; an embedded map says how it is stored";
        else if (!refocus.Embedded() && !refocus.Pattern() && apply.inputs.size() > 1)
            error = "--depth-map MAP belongs to one photograph; for a batch use --depth-map embedded or a pattern "
                    "such as '{name}-depth.png'";
        else if (!refocus.saveMask.empty() && apply.inputs.size() > 1)
            error = "--save-mask names one file, for one photograph";
        else if (refocus.Pattern() && std::find(apply.inputs.begin(), apply.inputs.end(), "-") != apply.inputs.end())
            error = "standard input (-) has no name for --depth-map's {name}: give the map's own name";
        else if (const imaging::RefocusProblem problem = imaging::BandProblem(BandOf(refocus)); problem && !apply.Lens())
            error = Worded(problem);
        return error.empty();
    }

    // Goes from the most basic lack to the finer conflicts, so that a bare "zevra apply" is told
    // about FILTER and INPUT rather than about outputs.
    bool Check() {
        const ApplyOptions& apply = line.apply;
        if (apply.filter.empty()) {
            error = "apply needs a FILTER and at least one INPUT";
            return false;
        }
        if (apply.inputs.empty()) {
            error = "apply needs at least one INPUT";
            return false;
        }
        // The two are equal when both are empty or both are set, so this one test refuses neither
        // and both.
        if (apply.output.empty() == apply.outDir.empty()) {
            error = "apply needs either -o OUTPUT or --out-dir DIR";
            return false;
        }
        if (!apply.output.empty() && apply.inputs.size() > 1) {
            error = "-o names one output; for several inputs use --out-dir DIR";
            return false;
        }
        return CheckRefocus();
    }

    // The first argument that is no option is the filter and the later ones are inputs, with
    // options allowed anywhere between. A lone "-" is shorter than an option and counts as an
    // input. Help ends the walk at once and skips Check, so "zevra apply --help" needs no filter;
    // an option that is wrong before it is still reported.
    std::optional<CommandLine> Parse() {
        line.kind = CommandKind::Apply;
        bool optionsEnded = false;
        while (next < arguments.size()) {
            const std::string& argument = arguments[next++];
            if (!optionsEnded && IsHelp(argument)) {
                line.kind = CommandKind::ApplyHelp;
                return line;
            }
            // Everything after "--" is taken as a name, so a file called "-x.png" can be an input.
            // A second "--" is then a name as well.
            if (!optionsEnded && argument == "--") {
                optionsEnded = true;
            } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
                // Option may move next past a value, so the loop goes on after that value and does
                // not see it as an input.
                if (!Option(argument)) return std::nullopt;
            } else if (line.apply.filter.empty()) {
                line.apply.filter = argument;
            } else {
                line.apply.inputs.push_back(argument);
            }
        }
        if (!Check()) return std::nullopt;
        return line;
    }
};

}  // namespace

// Worked out from the filter's name when asked, so there is no separate flag to keep in step. Case
// does not matter: "Lens" is the lens too.
bool ApplyOptions::Lens() const { return imaging::Lowercase(filter) == kLensFilter; }

// Takes names in any case and order, "control" as well as "ctrl"; a name given twice does no harm.
// One unknown name refuses the whole list, so no half-read set of keys comes back.
std::optional<host::HeldKeys> ParseKeys(const std::string& list, std::string& error) {
    host::HeldKeys keys;
    size_t start = 0;
    // <= rather than <, so that an empty name at the end is seen: for "shift," the second round
    // starts at 6, the text's size, reads "" and refuses it. An empty list is refused in the same
    // way.
    while (start <= list.size()) {
        // Without a further comma find gives npos, and the min makes that the text's end.
        // Otherwise comma + 1 would wrap to 0 and the loop would start again from the front. For
        // "shift" comma is 5, start becomes 6 and the loop ends.
        const size_t comma = std::min(list.find(',', start), list.size());
        const std::string name = imaging::Lowercase(list.substr(start, comma - start));
        bool* flag = name == "shift"                      ? &keys.shift
                     : name == "ctrl" || name == "control" ? &keys.control
                     : name == "space"                     ? &keys.space
                                                           : nullptr;
        if (flag == nullptr) {
            error = "unknown key '" + name + "' in --keys (the keys are shift, ctrl and space)";
            return std::nullopt;
        }
        *flag = true;
        start = comma + 1;
    }
    return keys;
}

// The names come in a fixed order whatever the user typed: "space,control" is shown as
// "ctrl+space".
std::string KeyNames(const host::HeldKeys& keys) {
    std::string names;
    for (const auto& [held, name] : {std::pair{keys.shift, "shift"}, {keys.control, "ctrl"}, {keys.space, "space"}}) {
        if (!held) continue;
        if (!names.empty()) names += '+';
        names += name;
    }
    return names.empty() ? "no keys" : names;
}

// Expects the arguments without the program's own name, so that the command is arguments[0]. No
// result means that error holds the message; help asked for is a result, not an error.
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& arguments, std::string& error) {
    CommandLine line;
    if (arguments.empty()) {
        error = "no command given";
        return std::nullopt;
    }
    const std::string& command = arguments[0];
    if (IsHelp(command) || command == "help") {
        // "help apply" and "--help apply" show apply's help; any other word after help is ignored
        // and gives the main help.
        line.kind = arguments.size() > 1 && arguments[1] == "apply" ? CommandKind::ApplyHelp : CommandKind::MainHelp;
        return line;
    }
    if (command == "--version" || command == "-V") {
        if (arguments.size() > 1) {
            error = command + " takes no arguments";
            return std::nullopt;
        }
        line.kind = CommandKind::Version;
        return line;
    }
    // The braces fill the parser's members by position, and 1 is the first argument after the
    // command. The parser lives until Parse has returned its own copy of the line.
    if (command == "apply") return ApplyParser{arguments, 1, error, {}}.Parse();
    if (command != "list" && command != "info") {
        error = "unknown command '" + command + "'" + DidYouMean(command, {"apply", "list", "info", "help"});
        return std::nullopt;
    }
    const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    // Tested before the arguments are counted, so "info --help" is not taken for a module of that
    // name and "list a b --help" is no usage error. The line goes back with the kind it was
    // constructed with.
    if (std::any_of(rest.begin(), rest.end(), IsHelp)) return line;
    if (command == "list") {
        if (rest.size() > 1) {
            error = "list takes at most one folder";
            return std::nullopt;
        }
        line.kind = CommandKind::List;
        // Without a folder listFolder keeps its initial value, which leaves the choice of the
        // default folders to the code that runs the command.
        if (!rest.empty()) line.listFolder = rest[0];
        return line;
    }
    if (rest.size() != 1) {
        error = "info takes one MODULE";
        return std::nullopt;
    }
    line.kind = CommandKind::Info;
    line.infoModule = rest[0];
    return line;
}

}  // namespace zevra::tool
