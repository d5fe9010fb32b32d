// The depth search's cost by size on packets made to be slow: a main XMP
// packet of unclosed <Container:Item Item:a tags and an extended packet of
// bare GDepth:Data names. Each size is twice the one before: a reader linear
// in its input takes twice the time, one quadratic four times. Its figures
// are in docs/benchmarks.md.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "imaging/refocus/embedded_depth.h"
#include "imaging/refocus/xmp_reader.h"

namespace {

using zevra::imaging::DepthSearchResult;

std::string Repeated(const std::string& head, const std::string& unit, size_t bytes) {
    std::string text = head;
    while (text.size() + unit.size() <= bytes) text += unit;
    return text;
}

const std::string kHead = R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:Description)"
                          R"( xmlns:Container="http://ns.google.com/photos/dd/1.0/container/")"
                          R"( xmlns:Item="http://ns.google.com/photos/dd/1.0/item/")"
                          R"( xmlns:Camera="http://ns.google.com/photos/dd/1.0/camera/")"
                          R"( xmlns:GDepth="http://ns.google.com/photos/1.0/depthmap/">)";

// The fastest of several runs: the least disturbed by whatever else runs.
template <typename Search>
double Seconds(const Search& search) {
    double fastest = 1e9;
    for (int run = 0; run < 9; ++run) {
        const auto start = std::chrono::steady_clock::now();
        search();
        fastest = std::min(fastest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return fastest;
}

void Series(const char* name, const std::string& unit, bool extended) {
    std::printf("%s\n%10s %12s %8s\n", name, "bytes", "seconds", "ratio");
    double previous = 0;
    for (size_t bytes = 16 << 10; bytes <= (extended ? size_t{16} << 20 : size_t{1} << 20); bytes *= 2) {
        const std::string packet = Repeated(kHead, unit, bytes);
        const double seconds = Seconds([&] {
            const DepthSearchResult google =
                zevra::imaging::GoogleDepthFromXmp(extended ? kHead : packet, extended ? packet : "", 1);
            const std::vector<uint8_t> file(200);
            const DepthSearchResult dynamic = zevra::imaging::DynamicDepthFromJpeg(packet, file, 100, 1);
            return google.outcome == dynamic.outcome;
        });
        std::printf("%10zu %12.6f %8.2f\n", packet.size(), seconds, previous > 0 ? seconds / previous : 0.0);
        previous = seconds;
    }
}

}  // namespace

int main() {
    Series("main packet of unclosed <Container:Item Item:a", "<Container:Item Item:a ", false);
    Series("extended packet of GDepth:Data names", "GDepth:Data ", true);
    return 0;
}
