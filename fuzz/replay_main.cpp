// The fuzz targets' main() in builds without libFuzzer: runs every saved input
// of the folders (or files) given, so the corpus and past crashers run as
// ordinary tests.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

std::vector<std::filesystem::path> InputsOf(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> inputs;
    if (std::filesystem::is_directory(path)) {
        for (const auto& entry : std::filesystem::directory_iterator(path)) {
            if (entry.is_regular_file()) inputs.push_back(entry.path());
        }
        std::sort(inputs.begin(), inputs.end());
    } else {
        inputs.push_back(path);
    }
    return inputs;
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder or file of saved inputs>...\n", argv[0]);
        return 2;
    }
    size_t replayed = 0;
    for (int arg = 1; arg < argc; ++arg) {
        if (!std::filesystem::exists(argv[arg])) {
            std::fprintf(stderr, "%s: no such folder or file\n", argv[arg]);
            return 2;
        }
        for (const std::filesystem::path& input : InputsOf(argv[arg])) {
            const std::vector<uint8_t> bytes = ReadFile(input);
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            ++replayed;
        }
    }
    std::printf("%zu inputs replayed\n", replayed);
    // A corpus that lost all its inputs would pass without testing anything.
    return replayed > 0 ? 0 : 1;
}
