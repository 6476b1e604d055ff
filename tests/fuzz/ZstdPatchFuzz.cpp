// Arbitrary bytes as a downloaded patch (or zstd object) for a file the
// player has: decoded into a new file beside the target through the same
// mapping the launcher uses, it either makes a file or raises its error; it
// never crashes, hangs, overruns the mapping or leaves a file behind. The
// same bytes as the list's patch or object, decoded in memory.
#include "engine/content/Validator.h"
#include "engine/delivery/ZstdUnpack.h"
#include "platform/Files.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const fs::path& Folder() {
    static const fs::path folder = [] {
        fs::path f = fs::temp_directory_path() / ("qm-zstd-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(f);
        std::string base;
        for (int i = 0; i < 4000; ++i)
            base += "item " + std::to_string(i * 7919 % 1000) + " sword castle\n";
        std::ofstream(f / "base", std::ios::binary) << base;
        return f;
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path& folder = Folder();
    std::ofstream(folder / "patch", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // As an object, and as a patch from the base.
    for (const bool patch : {false, true}) {
        qm::ContentValidator validator({"d41d8cd98f00b204e9800998ecf8427e", ""},
                                       qm::Judging::Every);
        try {
            qm::UnpackZstdIntoReplacement({(folder / "patch").string(),
                                           patch ? (folder / "base").string() : std::string(),
                                           (folder / "made").string(), 1 << 20},
                                          validator, [](int64_t) {});
        } catch (const std::exception&) {
        }
        static const std::string base = [&] {
            std::ifstream in(folder / "base", std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        }();
        try {
            qm::UnpackZstdInMemory(std::string_view(reinterpret_cast<const char*>(data), size),
                                   patch ? base : std::string_view(), 1 << 20);
        } catch (const std::exception&) {
        }
    }
    return 0;
}
