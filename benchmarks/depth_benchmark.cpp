// Depth on a 2000 x 1500 image, plain kernel against the vector paths in the
// same run: four fixed bands on four threads, 8 and 16 bits, three masks, four
// strengths. After the runs a table gives, for each case, every path's time,
// the plain time's ratio to it, and the best path's share of the machine's
// peak for the additions the algorithm must make.
//
//   build/native/benchmarks/depth_benchmark [--clock-ghz=3.0] [--benchmark_filter=...]
//
// The plain kernel takes minutes over all cases; a filter such as
// --benchmark_filter='8-bit/mask 0' picks a few.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "benchmarks/depth_cases.h"

namespace zevra::bench {
namespace {

std::map<CaseKey, CaseResult> gResults;

// Images, made once and shared by the paths.
const Image& ImageFor(int depth, MaskKind mask) {
    static std::map<std::pair<int, MaskKind>, Image> images;
    auto found = images.find({depth, mask});
    if (found == images.end()) found = images.emplace(std::pair{depth, mask}, MakeImage(depth, mask)).first;
    return found->second;
}

std::map<CaseKey, uint64_t> gPlainDigests;

void RunCase(benchmark::State& state, BlurPath path, CaseKey key) {
    if (!BlurPathAvailable(path)) {
        state.SkipWithError("this processor lacks the path");
        return;
    }
    const Image& image = ImageFor(key.depth, key.mask);
    std::vector<uint8_t> output(image.input.size(), 0);
    double best = 0.0;
    for (auto _ : state) {
        const double seconds = RunPass(path, image, output, key.strength);
        state.SetIterationTime(seconds);
        if (best == 0.0 || seconds < best) best = seconds;
    }
    CaseResult& result = gResults[key];
    result.seconds[path] = best;
    if (result.neighbours.total == 0.0) result.neighbours = ContributingNeighbours(image, key.strength);
    if (path == BlurPath::Plain) {
        gPlainDigests[key] = Digest(output);
    } else {
        auto plain = gPlainDigests.find(key);
        if (plain != gPlainDigests.end()) {
            result.compared = true;
            if (plain->second != Digest(output)) result.identical = false;
        }
    }
    state.counters["neighbours"] = result.neighbours.total;
    state.counters["adds/s"] = benchmark::Counter(4.0 * result.neighbours.total, benchmark::Counter::kIsIterationInvariantRate);
}

void RegisterCases() {
    for (const CaseKey& key : AllCases()) {
        for (BlurPath path : {BlurPath::Plain, BlurPath::Sse2, BlurPath::Avx2}) {
            const std::string name = CaseName(key) + "/" + PathName(path);
            benchmark::RegisterBenchmark(name.c_str(), RunCase, path, key)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(path == BlurPath::Plain ? 1 : 3);
        }
    }
}

}  // namespace
}  // namespace zevra::bench

int main(int argc, char** argv) {
    double clockGHz = 0.0;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--clock-ghz=", 12) == 0) clockGHz = std::atof(argv[i] + 12);
    }
    benchmark::Initialize(&argc, argv);
    if (clockGHz <= 0.0) clockGHz = zevra::bench::MeasureClockGHz();
    zevra::bench::RegisterCases();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    zevra::bench::PrintTable(zevra::bench::gResults, clockGHz);
    return 0;
}
