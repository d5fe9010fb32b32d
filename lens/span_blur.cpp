/*
 * Blurs planes with a kernel given as horizontal spans, at the cost of one subtraction per span
 * instead of one addition per kernel pixel: input rows become running sums, and the difference of
 * two entries is a span's sum. The total is divided by the count of kernel pixels inside the
 * frame, so the frame's edges do not darken. BlurRegion makes a zeroed output for
 * AddBlurredRegion, which shares its rows among the pool's threads, and AddBlurredRows does the
 * work. Results are added to what the output already holds, so it must be initialised beforehand.
 */
#include "lens/span_blur.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace zevra::lens {
namespace {

struct KernelReach {
    int minDy = 0;
    int maxDy = 0;
    int minLeft = 0;
    int maxRight = 0;
};

// Starts from the first span, not from 0, so a kernel lying wholly to one side keeps its tight
// bounds; spans must therefore hold at least one.
KernelReach ReachOf(std::span<const KernelSpan> spans) {
    KernelReach reach{spans.front().dy, spans.front().dy, spans.front().left, spans.front().right};
    for (const KernelSpan& span : spans) {
        reach.minDy = std::min(reach.minDy, span.dy);
        reach.maxDy = std::max(reach.maxDy, span.dy);
        reach.minLeft = std::min(reach.minLeft, span.left);
        reach.maxRight = std::max(reach.maxRight, span.right);
    }
    return reach;
}

// Running sums in double: a sum along a row of thousands of samples keeps
// the difference of two of them exact to far below a 16-bit step. Every path
// adds the same numbers in the same order in each lane, so every processor
// gives the same bytes.
void AddSpanSumsPlain(double* sums, const double* right, const double* left, int count) {
    for (int x = 0; x < count; ++x) {
        sums[x] += right[x] - left[x];
    }
}

void AddMeansPlain(float* out, const double* sums, const double* inverseArea, int count) {
    for (int x = 0; x < count; ++x) {
        out[x] += static_cast<float>(sums[x] * inverseArea[x]);
    }
}

// The attribute lets the compiler use AVX2 in this function without requiring it of the whole
// file. The body must stay the same as the plain one for the bytes to agree.
__attribute__((target("avx2"))) void AddSpanSumsAvx2(double* sums, const double* right, const double* left, int count) {
    for (int x = 0; x < count; ++x) {
        sums[x] += right[x] - left[x];
    }
}

__attribute__((target("avx2"))) void AddMeansAvx2(float* out, const double* sums, const double* inverseArea, int count) {
    for (int x = 0; x < count; ++x) {
        out[x] += static_cast<float>(sums[x] * inverseArea[x]);
    }
}

struct SpanLoops {
    void (*addSpanSums)(double*, const double*, const double*, int);
    void (*addMeans)(float*, const double*, const double*, int);
};

// The path is not checked against the processor: Avx2 on one without it would end in an illegal
// instruction, so it has to come from FastestSpanPath or a like check.
SpanLoops LoopsOf(SpanPath path) {
    if (path == SpanPath::Avx2) {
        return {AddSpanSumsAvx2, AddMeansAvx2};
    }
    return {AddSpanSumsPlain, AddMeansPlain};
}

// 1 / (how many of the kernel's pixels lie in the frame) for every output
// column of row y.
void InverseAreas(std::span<const KernelSpan> spans, const KernelReach& reach, int y, const Rect& out, int frameWidth,
                  int frameHeight, std::span<double> inverse) {
    long long inside = 0;
    for (const KernelSpan& span : spans) {
        const int row = y + span.dy;
        if (row >= 0 && row < frameHeight) {
            inside += span.right - span.left + 1;
        }
    }
    for (int x = out.x0; x < out.x1; ++x) {
        long long area = inside;
        if (x + reach.minLeft < 0 || x + reach.maxRight >= frameWidth) {
            area = 0;
            for (const KernelSpan& span : spans) {
                const int row = y + span.dy;
                if (row >= 0 && row < frameHeight) {
                    // For a span of -2..2 in a frame 10 wide, x = 0 gives low 0 and high 2, so 3
                    // pixels are counted instead of 5. A span wholly outside gives zero or less,
                    // held at 0 below.
                    const int low = std::max(x + span.left, 0);
                    const int high = std::min(x + span.right, frameWidth - 1);
                    area += std::max(high - low + 1, 0);
                }
            }
        }
        inverse[static_cast<size_t>(x - out.x0)] = area > 0 ? 1.0 / static_cast<double>(area) : 0.0;
    }
}

// A task sums afresh the input rows its kernel reaches, so 4 output rows under dy -10..10 read up
// to 24 input rows.
constexpr int kRowsPerTask = 4;

// Output x gathers from x + left to x + right, so input column c reaches outputs c - right to c -
// left and the bounds swap: input 10..20 (end excluded) with a reach of -2..3 gives 7..22.
Rect BlurredRect(const Rect& in, const KernelReach& reach, int frameWidth, int frameHeight) {
    return Rect{in.x0 - reach.maxRight, in.y0 - reach.maxDy, in.x1 - reach.minLeft, in.y1 - reach.minDy}.Clipped(frameWidth,
                                                                                                                frameHeight);
}

}  // namespace

SpanPath FastestSpanPath() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 ? SpanPath::Avx2 : SpanPath::Plain;
}

RegionPlanes BlurRegion(const RegionPlanes& input, std::span<const KernelSpan> spans, int frameWidth, int frameHeight,
                        WorkerPool& pool, SpanPath path) {
    RegionPlanes output(BlurredRect(input.rect, ReachOf(spans), frameWidth, frameHeight), input.planeCount, pool);
    AddBlurredRegion(input, spans, frameWidth, frameHeight, output, pool, path);
    return output;
}

// The output columns that gather from the held runs: each run widened by
// the kernel, overlaps joined, within the output's columns.
void OutputRuns(std::span<const ColumnRun> held, const KernelReach& reach, const Rect& out, std::vector<ColumnRun>& runs) {
    runs.clear();
    for (const ColumnRun& run : held) {
        const ColumnRun widened{std::max(run.x0 - reach.maxRight, out.x0), std::min(run.x1 - reach.minLeft, out.x1)};
        if (widened.x0 >= widened.x1) {
            continue;
        }
        // Held runs must come from left to right, since a run is joined with the last one alone. A
        // column left in two runs would get its mean added twice. Held 10..12 and 15..17 (ends
        // excluded) with a reach of -2..2 widen to 8..14 and 13..19 and become 8..19.
        if (!runs.empty() && widened.x0 <= runs.back().x1) {
            runs.back().x1 = std::max(runs.back().x1, widened.x1);
        } else {
            runs.push_back(widened);
        }
    }
}

void AddBlurredRows(const RegionPlanes& input, std::span<const KernelSpan> spans, int frameWidth, int frameHeight,
                    RegionPlanes& output, int y0, int y1, BlurScratch& scratch, std::span<const ColumnRun> held,
                    SpanPath path) {
    const SpanLoops loops = LoopsOf(path);
    const KernelReach reach = ReachOf(spans);
    const Rect& in = input.rect;
    const Rect reached = BlurredRect(in, reach, frameWidth, frameHeight);
    // Where the output is: its columns set the running sums' start, whatever
    // rows a call asks for.
    const Rect outColumns{std::max(reached.x0, output.rect.x0), std::max(reached.y0, output.rect.y0),
                          std::min(reached.x1, output.rect.x1), std::min(reached.y1, output.rect.y1)};
    const Rect outRect{outColumns.x0, std::max(outColumns.y0, y0), outColumns.x1, std::min(outColumns.y1, y1)};
    if (outRect.Empty() || in.Empty()) {
        return;
    }
    // An empty held stands for the input's full width. Runs that are given must lie within the
    // input's columns, as samples are read by them without a further check.
    const ColumnRun whole{in.x0, in.x1};
    const std::span<const ColumnRun> runs = held.empty() ? std::span<const ColumnRun>(&whole, 1) : held;
    OutputRuns(runs, reach, outRect, scratch.outputs);
    // Prefix columns: every column an output's span can reach, samples
    // outside the input's rectangle being zero.
    const int prefixX0 = outRect.x0 + reach.minLeft;
    const int prefixLength = outRect.Width() + reach.maxRight - reach.minLeft + 1;
    // Entry i of a row sums the columns before prefixX0 + i, so a row needs one entry more than it
    // has columns.
    const size_t stride = static_cast<size_t>(prefixLength + 1);
    const int outWidth = outRect.Width();
    const int firstRow = std::max(outRect.y0 + reach.minDy, in.y0);
    const int endRow = std::min(outRect.y1 + reach.maxDy, in.y1);
    const int rowCount = std::max(endRow - firstRow, 0);
    // Every element below is written before it is read.
    scratch.prefix.resize(static_cast<size_t>(rowCount) * stride);
    scratch.sums.resize(static_cast<size_t>(outWidth));
    scratch.inverse.resize(static_cast<size_t>(outRect.Height()) * static_cast<size_t>(outWidth));
    for (int y = outRect.y0; y < outRect.y1; ++y) {
        InverseAreas(spans, reach, y, outRect, frameWidth, frameHeight,
                     std::span(scratch.inverse).subspan(static_cast<size_t>(y - outRect.y0) * static_cast<size_t>(outWidth),
                                                        static_cast<size_t>(outWidth)));
    }
    for (int plane = 0; plane < input.planeCount; ++plane) {
        for (int row = firstRow; row < endRow; ++row) {
            double* p = scratch.prefix.data() + static_cast<size_t>(row - firstRow) * stride;
            const float* line = input.Plane(plane) + input.Index(in.x0, row);
            double running = 0.0;
            p[0] = 0.0;
            int i = 0;
            // Zeros leave the running sum as it is.
            for (const ColumnRun& run : runs) {
                // With prefixX0 = -2 and samples 1, 2, 3, 4 from column 0, start is 2 and end 6,
                // and p begins 0, 0, 0, 1, 3, 6, 10. Columns 1..2 then sum to p[5] - p[3] = 5.
                const int start = std::clamp(run.x0 - prefixX0, i, prefixLength);
                const int end = std::clamp(run.x1 - prefixX0, start, prefixLength);
                std::fill(p + i + 1, p + start + 1, running);
                for (i = start; i < end; ++i) {
                    running += static_cast<double>(line[prefixX0 + i - in.x0]);
                    p[i + 1] = running;
                }
            }
            // Entries past the last run repeat the full sum, so the part of a span beyond it adds
            // nothing.
            std::fill(p + i + 1, p + prefixLength + 1, running);
        }
        float* outPlane = output.Plane(plane);
        for (int y = outRect.y0; y < outRect.y1; ++y) {
            const double* rowInverse = scratch.inverse.data() + static_cast<size_t>(y - outRect.y0) * static_cast<size_t>(outWidth);
            for (const ColumnRun& run : scratch.outputs) {
                const int skip = run.x0 - outRect.x0;
                const int count = run.x1 - run.x0;
                double* sums = scratch.sums.data() + skip;
                std::fill(sums, sums + count, 0.0);
                for (const KernelSpan& span : spans) {
                    const int row = y + span.dy;
                    // Rows outside the input count as zeros and have no prefix line. They add
                    // nothing here, yet their pixels inside the frame still count in the area.
                    if (row < firstRow || row >= endRow) {
                        continue;
                    }
                    const double* p = scratch.prefix.data() + static_cast<size_t>(row - firstRow) * stride;
                    // Output x sums columns x+left..x+right: prefix entries
                    // x+right+1 and x+left, counted from prefixX0.
                    const double* right = p + (run.x0 + span.right + 1 - prefixX0);
                    const double* left = p + (run.x0 + span.left - prefixX0);
                    loops.addSpanSums(sums, right, left, count);
                }
                loops.addMeans(outPlane + output.Index(run.x0, y), sums, rowInverse + skip, count);
            }
        }
    }
}

void AddBlurredRegion(const RegionPlanes& input, std::span<const KernelSpan> spans, int frameWidth, int frameHeight,
                      RegionPlanes& output, WorkerPool& pool, SpanPath path) {
    const int y0 = output.rect.y0;
    pool.ForRanges(output.rect.Height(), kRowsPerTask, [&](int first, int end) {
        // Each task has its own scratch, since AddBlurredRows overwrites it. Tasks write separate
        // output rows, so the additions need no lock, but input and output must not share samples.
        BlurScratch scratch;
        AddBlurredRows(input, spans, frameWidth, frameHeight, output, y0 + first, y0 + end, scratch, {}, path);
    });
}

}  // namespace zevra::lens
