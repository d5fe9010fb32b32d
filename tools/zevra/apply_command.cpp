// `zevra apply`: checks the whole command before any file is touched, then
// runs the files in worker processes.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <set>
#include <tuple>

#include "tools/zevra/commands.h"
#include "tools/zevra/file_filtering.h"
#include "tools/zevra/atomic_output.h"
#include "imaging/file_names.h"
#include "imaging/image_files.h"
#include "tools/zevra/progress_line.h"
#include "tools/zevra/standard_output.h"
#include "tools/zevra/worker_processes.h"

namespace zevra::tool {

namespace {

namespace fs = std::filesystem;

// Turns the options of one command into pairs of input and output, refuses the command if anything
// in it clashes, and runs the pairs in worker processes. RunApply holds the order: choose the
// filter, plan the tasks, check the outputs, take standard output, load the module and mask,
// prepare the folder, then start the workers. The checks stop at the first problem and return it
// as a Refusal, a usage error unless given another status; an empty result means go on. LoadFilter
// and LoadModuleAndMask fill one FilterSetup, which admission and filtering then read for each
// file.
struct Refusal {
    std::string message;
    int status = kExitUsage;
};

// A batch output takes its input's name; an input whose name ends in no
// format written here (a HEIF photograph's .heic) is written as PNG, which
// holds whatever it holds, under its name with .png for that ending.
std::string BatchOutputName(const std::string& outDir, const std::string& input) {
    // Folders are dropped, so a/x.png and b/x.png both become x.png in the output folder;
    // CheckOutputs finds that clash.
    std::string name = std::filesystem::path(input).filename().string();
    if (!imaging::FormatForName(name)) {
        const size_t dot = name.rfind('.');
        // Only the last ending goes: trip.1.heic becomes trip.1.png. A dot at the very start is no
        // ending, so .heic becomes .heic.png and not a bare .png.
        if (dot != std::string::npos && dot > 0) name.erase(dot);
        name += ".png";
    }
    return outDir + "/" + name;
}

// Keeps the order of the inputs, which the [1/12] counters in the reports rely on. With -o the
// same output is paired with each input, so a second input for one file shows up as a clash in
// CheckOutputs.
std::vector<FileTask> PlanTasks(const ApplyOptions& options) {
    std::vector<FileTask> tasks;
    for (const std::string& input : options.inputs) {
        const std::string output = options.output.empty() ? BatchOutputName(options.outDir, input) : options.output;
        tasks.push_back({input, output});
    }
    return tasks;
}

// Files are the same when they are one file on disk (hard links included), or
// when a name not yet on disk resolves to the same place.
struct FileIdentity {
    // Device and inode stay the same whatever name or link leads to the file.
    std::set<std::pair<dev_t, ino_t>> existing;
    std::set<std::string> names;

    // weakly_canonical resolves the part of the path that exists and tidies the rest, so a file
    // not yet made can be compared too. The error_code forms are used so that a bad path does not
    // throw.
    static std::string Resolved(const std::string& path) {
        std::error_code ignored;
        return fs::weakly_canonical(fs::absolute(path, ignored), ignored).string();
    }
    // The name is kept even when the file exists, so Holds can match by either.
    void Add(const std::string& path) {
        struct stat status{};
        if (stat(path.c_str(), &status) == 0) existing.insert({status.st_dev, status.st_ino});
        names.insert(Resolved(path));
    }
    // Either match is enough: the inode finds a hard link under another name, the resolved name
    // finds a path that stat cannot reach yet.
    bool Holds(const std::string& path) const {
        struct stat status{};
        if (stat(path.c_str(), &status) == 0 && existing.count({status.st_dev, status.st_ino}) != 0) return true;
        return names.count(Resolved(path)) != 0;
    }
};

// Standard input is read once, and has no name for --out-dir to write under.
std::optional<Refusal> CheckStandardInput(const ApplyOptions& options) {
    const bool depthMapRead = options.refocus.depthMap == "-";
    // Counts every place that names -, so the same - given twice as an input, or once as input and
    // once as mask, makes 2 and is refused.
    const auto readers = std::count(options.inputs.begin(), options.inputs.end(), "-") + (options.mask == "-" ? 1 : 0) +
                         (depthMapRead ? 1 : 0);
    if (readers > 1) return Refusal{"standard input (-) can be read once only"};
    // With one reader that is neither the mask nor the depth map, it must be an input. Only an
    // input lends its name to an output, so a mask or depth map from standard input goes well with
    // --out-dir.
    if (readers == 1 && options.mask != "-" && !depthMapRead && !options.outDir.empty()) {
        return Refusal{"standard input (-) has no name to write under in --out-dir: give -o OUTPUT"};
    }
    return std::nullopt;
}

// Standard output takes the image alone, in the format named, and never a terminal's.
std::optional<Refusal> CheckStandardOutput(const ApplyOptions& options) {
    const auto format = OutputFormatOf(options.output);
    if (!format) {
        return Refusal{"-o " + options.output + " names no format: write -o png:-, tif:- or jpg:- for standard output"};
    }
    if (const auto refusal = imaging::FormatRefusal(*format, 8, options.addAlpha)) {
        return Refusal{options.output + ": " + *refusal + " (--alpha gives every output alpha)"};
    }
    // Has to be asked before RunApply calls TakeStandardOutput, while the descriptor is still the
    // one the user gave.
    if (isatty(STDOUT_FILENO)) return Refusal{"standard output is a terminal: redirect it, or give -o FILE"};
    return std::nullopt;
}

// Collects everything the run reads, then the pictures saved beside the output, and only then
// tests each output against both sets and against the outputs before it. Files are looked up here
// but not opened or changed.
std::optional<Refusal> CheckOutputs(const ApplyOptions& options, const std::vector<FileTask>& tasks) {
    if (auto refusal = CheckStandardInput(options)) return refusal;
    FileIdentity inputs;
    FileIdentity saves;  // --save-mask and --save-blur
    for (const std::string& input : options.inputs) inputs.Add(input);
    if (!options.mask.empty()) inputs.Add(options.mask);
    const RefocusOptions& refocus = options.refocus;
    if (refocus.Pattern()) {
        // A pattern gives each input a depth map of its own, and each of those is a file that must
        // not be overwritten. An embedded map lies in the input itself, which is already in the
        // set.
        for (const std::string& input : options.inputs) inputs.Add(DepthMapPathFor(refocus.depthMap, input));
    } else if (!refocus.depthMap.empty() && !refocus.Embedded()) {
        inputs.Add(refocus.depthMap);
    }
    for (const auto& [saved, option, what] : {std::tuple{refocus.saveMask, "--save-mask", "the sharpness mask"},
                                              std::tuple{refocus.saveBlur, "--save-blur", "the blur map"}}) {
        if (saved.empty()) continue;
        const auto format = imaging::FormatForName(saved);
        if (!format || (*format != imaging::ImageFormat::Png && *format != imaging::ImageFormat::Tiff)) {
            return Refusal{saved + ": " + option + " writes a PNG or TIFF file (.png, .tif or .tiff)"};
        }
        if (inputs.Holds(saved)) return Refusal{saved + ": " + what + " would overwrite an input"};
        saves.Add(saved);  // and no output may overwrite it
    }
    // From resolved output path to the input that claimed it first, so that the message can name
    // both inputs.
    std::map<std::string, std::string> outputs;
    for (const FileTask& task : tasks) {
        // Standard output is no file on disk, so the clash tests below do not apply to it.
        if (options.outDir.empty() && IsStandardOutput(task.output)) return CheckStandardOutput(options);
        // In a batch the name comes from an input, and is that file's failure.
        if (options.outDir.empty() && !imaging::FormatForName(task.output)) {
            return Refusal{task.output + ": " + kUnknownOutputFormat};
        }
        const auto format = imaging::FormatForName(task.output);
        const auto refusal = format ? imaging::FormatRefusal(*format, 8, options.addAlpha) : std::nullopt;
        if (refusal) return Refusal{task.output + ": " + *refusal + " (--alpha gives every output alpha)"};
        if (inputs.Holds(task.output)) return Refusal{task.output + ": the output would overwrite an input"};
        if (saves.Holds(task.output)) {
            return Refusal{task.output + ": the output and the picture saved beside it are one file"};
        }
        // emplace leaves an existing entry alone: when fresh is false, earlier still points to the
        // first input that would write there.
        const auto [earlier, fresh] = outputs.emplace(FileIdentity::Resolved(task.output), task.input);
        if (!fresh) return Refusal{task.output + ": both " + earlier->second + " and " + task.input + " would be written here"};
    }
    return std::nullopt;
}

// Before any file is read: whether an input has alpha decides its filter case.
std::optional<Refusal> CheckFilterOptions(const ApplyOptions& options, const ChosenModule& module) {
    // The second argument is whether the input has alpha. With --alpha every input is treated as
    // having it, so only that case counts; otherwise both may occur, and one that wants a mask is
    // enough to ask for it.
    const bool mayWantMask = FiltersLayerMask(module, true) || (!options.addAlpha && FiltersLayerMask(module, false));
    const bool fromDepthMap = !options.refocus.depthMap.empty();
    if (mayWantMask && options.mask.empty() && !fromDepthMap) {
        return Refusal{module.title + " needs a sharpness mask: give one with --mask MASK (a gray image, white = sharp)" +
                       " or make it from a depth map with --depth-map"};
    }
    // The opposite mistake: a mask or depth map given to a module that would not use it is refused
    // instead of being silently ignored.
    if (!mayWantMask && (!options.mask.empty() || fromDepthMap)) {
        return Refusal{std::string(fromDepthMap ? "--depth-map" : "--mask") +
                       " is for Depth, whose sharpness mask it gives; " + module.title + " takes none"};
    }
    return std::nullopt;
}

// Why a file cannot be written into folder, if so.
std::optional<std::string> UnwritableFolder(const std::string& folder) {
    struct stat status{};
    if (stat(folder.c_str(), &status) != 0) return std::strerror(errno);
    if (!S_ISDIR(status.st_mode)) return "not a folder";
    // Making a file in a folder takes both write and search permission on it.
    if (access(folder.c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
    return std::nullopt;
}

std::optional<Refusal> PrepareOutputFolder(const ApplyOptions& options) {
    // A picture saved beside the output is written after all the work: its
    // folder is looked at before any.
    for (const auto& [saved, option] : {std::pair{options.refocus.saveMask, "--save-mask"},
                                        std::pair{options.refocus.saveBlur, "--save-blur"}}) {
        if (saved.empty()) continue;
        const std::string folder = imaging::FolderOf(saved);
        if (const auto why = UnwritableFolder(folder)) {
            // What is wrong lies on the disk and not in the command line, so the status is
            // kExitFailure and Refuse adds no hint about the help.
            return Refusal{saved + ": " + option + " cannot write into " + folder + ": " + *why, kExitFailure};
        }
    }
    if (options.outDir.empty() && IsStandardOutput(options.output)) return std::nullopt;
    const std::string folder = options.outDir.empty() ? imaging::FolderOf(options.output) : options.outDir;
    std::error_code error;
    // Only an --out-dir folder is made, with any missing parents; one that already exists is no
    // error. The folder of an -o file must be there already, which the stat below finds out.
    if (!options.outDir.empty()) fs::create_directories(folder, error);
    if (error) return Refusal{folder + ": cannot make the output folder: " + error.message(), kExitFailure};
    struct stat status{};
    if (stat(folder.c_str(), &status) != 0) {
        return Refusal{folder + ": no output folder: " + std::strerror(errno), kExitFailure};
    }
    if (!S_ISDIR(status.st_mode)) return Refusal{folder + ": not a folder; the output cannot be written there", kExitFailure};
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        return Refusal{folder + ": the output folder cannot be written: " + std::strerror(errno), kExitFailure};
    }
    // Comes after the folder has passed its checks and before any worker starts, when this run has
    // no unfinished output of its own there.
    RemoveLeftTemporaryFiles(folder);
    return std::nullopt;
}

int Refuse(const Refusal& refusal) {
    // Only a usage error points to the help; for a failure on disk it would not help.
    SayOnStandardError("zevra: " + refusal.message + (refusal.status == kExitUsage ? "; see zevra apply --help\n" : "\n"));
    return refusal.status;
}

// Fills the part of the setup that needs no module code and no picture. The lens is built in, so
// it has no module to choose, and the mask rules in CheckFilterOptions are not applied to it.
std::optional<Refusal> LoadFilter(const ApplyOptions& options, FilterSetup& setup) {
    if (options.Lens()) {
        setup.lens = true;
        setup.chosen.title = "the lens";
    } else {
        ChoiceProblem problem;
        auto chosen = ChooseModule(options.filter, problem);
        // The choice can fail through the command or through what is found on disk, and the
        // problem's usage flag decides which exit status is given.
        if (!chosen) return Refusal{problem.message, problem.usage ? kExitUsage : kExitFailure};
        if (auto refusal = CheckFilterOptions(options, *chosen)) return refusal;
        setup.chosen = *chosen;
    }
    setup.keys = options.keys;
    setup.addAlpha = options.addAlpha;
    setup.writeOptions.jpegQuality = options.quality;
    setup.writeOptions.tiffCompression = options.tiffCompression;
    setup.verbosity = options.verbosity;
    setup.showProgress = options.verbosity != Verbosity::Quiet && StandardErrorShowsProgress();
    if (setup.showProgress) EraseProgressBeforeReports();
    return std::nullopt;
}

// Does the slow loading that is shared by the files, once, before the workers run. A depth map is
// handled first and returns, so the mask is read only when no depth map was given.
std::optional<Refusal> LoadModuleAndMask(const ApplyOptions& options, FilterSetup& setup) {
    std::string error;
    if (!setup.lens) {
        auto module = host::LoadModule(setup.chosen.path, error);
        if (!module) return Refusal{error, kExitFailure};
        setup.module = *module;
    }
    if (!options.refocus.depthMap.empty()) {
        setup.refocus = RefocusSetup{options.refocus, std::nullopt};
        // With an embedded map or a pattern the map differs from file to file, so it stays empty
        // here and has to be found for each input.
        if (options.refocus.Embedded() || options.refocus.Pattern()) return std::nullopt;
        setup.refocus->map = ReadDepthMap(options.refocus.depthMap, options.refocus, setup.memory, error);
        if (!setup.refocus->map) return Refusal{options.refocus.depthMap + ": " + error, kExitFailure};
        return std::nullopt;
    }
    if (options.mask.empty()) return std::nullopt;
    setup.maskPath = options.mask;
    setup.mask = ReadMask(options.mask, setup.memory, error);
    if (!setup.mask) return Refusal{options.mask + ": " + error, kExitFailure};
    return std::nullopt;
}

// The file's memory at the peak, found from its header where the file can be
// read twice: a worker checks again on what it reads itself.
Admission Admit(const FilterSetup& setup, const FileTask& task, const std::string& lead) {
    struct stat status{};
    // Reading the header of a pipe would use up bytes the worker needs, so only regular files are
    // looked at. For anything else, a missing file included, the empty Admission makes no claim
    // and leaves the matter to the worker.
    if (stat(task.input.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
    std::string ignored;
    const std::optional<imaging::ImageShape> shape = imaging::ReadImageShape(task.input, ignored);
    // A header that cannot be read is not reported here, and its error text is dropped; the worker
    // meets the file again and reports it.
    if (!shape) return {};
    Admission admission;
    admission.memory = MemoryToFilter(setup, *shape);
    // A file too large for the budget even alone gets its whole error line here, with the same
    // lead as the other reports.
    if (const auto beyond = BeyondBudget(admission.memory, setup.memory)) {
        admission.refusal = lead + task.input + ": " + Describe(*shape) + " " + *beyond + "\n";
    }
    return admission;
}

std::string Summary(const BatchSummary& summary, size_t files, double seconds) {
    char time[32];
    std::snprintf(time, sizeof time, "%.2f s", seconds);
    // Reads for example: zevra: 3 files in 1.50 s: 2 written (1 unchanged), 1 failed.
    std::string text = "zevra: " + std::to_string(files) + (files == 1 ? " file in " : " files in ") + time + ": " + std::to_string(summary.written) +
                       " written";
    if (summary.unchanged != 0) text += " (" + std::to_string(summary.unchanged) + " unchanged)";
    return text + ", " + std::to_string(summary.failed) + " failed\n";
}

// What -v says before the first file: the module, the keys and how many
// files run at a time within what memory.
std::string RunDescription(const FilterSetup& setup, const WorkerLimits& limits) {
    std::string text = setup.lens ? "zevra: the lens, built in"
                                  : "zevra: " + setup.chosen.title + " from " + setup.chosen.path + ", " + KeyNames(setup.keys);
    if (setup.addAlpha) text += ", --alpha";
    text += "; up to " + std::to_string(limits.jobs) + (limits.jobs == 1 ? " file" : " files") + " at a time";
    // UINT64_MAX stands for no limit, and is left out instead of being printed as a size.
    if (limits.memory != UINT64_MAX) text += " in " + AboutBytes(limits.memory, true);
    return text + "\n";
}

}  // namespace

// Returns the exit status of the whole command. The steps up to the folder each end the run
// through Refuse; after that a problem belongs to one file and the others go on.
int RunApply(const ApplyOptions& options) {
    const auto start = std::chrono::steady_clock::now();
    FilterSetup setup;
    // Comes first because the mask and the depth map are read within this budget too.
    setup.memory = ReadMemoryBudget(options.maxMemory);
    if (auto refusal = LoadFilter(options, setup)) return Refuse(*refusal);
    const std::vector<FileTask> tasks = PlanTasks(options);
    if (auto refusal = CheckOutputs(options, tasks)) return Refuse(*refusal);
    // Before the module is loaded: what it prints goes to standard error.
    if (options.outDir.empty() && IsStandardOutput(options.output)) {
        // CheckOutputs has by now seen that standard output is no terminal. The descriptor
        // returned is kept in the setup for the image, and a negative one means it could not be
        // had.
        setup.standardOutput = TakeStandardOutput();
        if (setup.standardOutput < 0) {
            return Refuse({std::string("cannot keep standard output: ") + std::strerror(errno), kExitFailure});
        }
    }
    // The output folder is made last, so that a refused command leaves none.
    if (auto refusal = LoadModuleAndMask(options, setup)) return Refuse(*refusal);
    if (auto refusal = PrepareOutputFolder(options)) return Refuse(*refusal);

    const bool batch = !options.outDir.empty();
    const size_t count = tasks.size();
    // Index 0 of 12 gives zevra: [1/12] in a batch; a single output has no counter.
    const auto lead = [&](size_t index) {
        return batch ? "zevra: [" + std::to_string(index + 1) + "/" + std::to_string(count) + "] " : std::string("zevra: ");
    };
    WorkerLimits limits;
    // Without a positive --jobs the processor count is used, and never more workers than files: 8
    // processors and 3 files make 3.
    limits.jobs = std::min<int>(options.jobs > 0 ? options.jobs : ProcessorCount(), static_cast<int>(count));
    limits.memory = setup.memory.together;
    if (options.verbosity == Verbosity::Verbose) SayOnStandardError(RunDescription(setup, limits));
    const auto admit = [&](const FileTask& task, size_t index) { return Admit(setup, task, lead(index)); };
    // Runs once for each file. Setup and options are captured by reference, so they must outlive
    // this call, as they do in RunApply.
    const BatchSummary summary = RunInWorkers(tasks, limits, admit, [&](const FileTask& task, size_t index) {
        try {
            const FileReport report = FilterFile(setup, task.input, task.output, lead(index));
            // A failure's report is its error line alone.
            if (options.verbosity != Verbosity::Quiet || report.status == FileStatus::Failed) {
                SayOnStandardError(report.text);
            }
            return report.status;
        } catch (const std::bad_alloc&) {
            SayOnStandardError(lead(index) + "not enough memory for " + task.input + "\n");
            return FileStatus::Failed;
        }
    });
    if (batch && options.verbosity != Verbosity::Quiet) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        SayOnStandardError(Summary(summary, count, seconds));
    }
    // One failed file is enough for a failing status, even if all the others were written.
    return summary.failed == 0 ? kExitSuccess : kExitFailure;
}

}  // namespace zevra::tool
