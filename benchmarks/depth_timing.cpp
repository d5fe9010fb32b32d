// The benchmark's cases without Google Benchmark, so that the Windows builds'
// 32-bit and x86-64 code can be timed under wine:
//
//   depth_timing [--no-plain] [--clock-ghz=3.0] [case filter...]
//
// A filter is a part of the case name ("8-bit/mask 0/Shift"); every case is
// run without one. The plain kernel runs once per case, each vector path
// three times (the best run counts).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "benchmarks/depth_cases.h"

int main(int argc, char** argv) {
    using namespace zevra;
    using namespace zevra::bench;
    bool plain = true;
    double clockGHz = 0.0;
    std::vector<std::string> filters;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-plain") == 0) {
            plain = false;
        } else if (std::strncmp(argv[i], "--clock-ghz=", 12) == 0) {
            clockGHz = std::atof(argv[i] + 12);
        } else {
            filters.emplace_back(argv[i]);
        }
    }
    if (clockGHz <= 0.0) clockGHz = MeasureClockGHz();
    std::printf("%d-bit build; paths here: SSE2 %s, AVX2 %s\n", static_cast<int>(sizeof(void*) * 8),
                BlurPathAvailable(BlurPath::Sse2) ? "yes" : "no", BlurPathAvailable(BlurPath::Avx2) ? "yes" : "no");

    std::map<CaseKey, CaseResult> results;
    for (const CaseKey& key : AllCases()) {
        const std::string name = CaseName(key);
        bool wanted = filters.empty();
        for (const std::string& filter : filters) wanted = wanted || name.find(filter) != std::string::npos;
        if (!wanted) continue;
        const Image image = MakeImage(key.depth, key.mask);
        std::vector<uint8_t> output(image.input.size(), 0);
        CaseResult& result = results[key];
        result.neighbours = ContributingNeighbours(image, key.strength);
        uint64_t plainDigest = 0;
        for (BlurPath path : {BlurPath::Plain, BlurPath::Sse2, BlurPath::Avx2}) {
            if ((path == BlurPath::Plain && !plain) || !BlurPathAvailable(path)) continue;
            double best = 0.0;
            for (int run = 0; run < (path == BlurPath::Plain ? 1 : 3); ++run) {
                const double seconds = RunPass(path, image, output, key.strength);
                if (best == 0.0 || seconds < best) best = seconds;
            }
            result.seconds[path] = best;
            if (path == BlurPath::Plain) {
                plainDigest = Digest(output);
            } else if (plain) {
                result.compared = true;
                if (Digest(output) != plainDigest) result.identical = false;
            }
            std::printf("%-28s %-8s %9.3f s\n", name.c_str(), PathName(path), best);
            std::fflush(stdout);
        }
    }
    PrintTable(results, clockGHz);
    return 0;
}
