// What quillmark-publish does: a client folder turned into what the update
// server serves, files.lst.bz2 and one .bz2 per file.
#pragma once

#include "tools/publish/PathRules.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qm::publish {

struct Options {
    std::string source;                // the client folder
    std::string out;                   // the server folder
    std::vector<std::string> critical; // glob patterns over paths with "/"
    std::string self;                  // the launcher's executable, if any
    std::vector<std::string> hosts;    // host lines "address|host name"
    std::optional<int32_t> rev;        // default: the published one + 1, else 1
    bool modHosts = false;
    unsigned jobs = 1;
};

struct Progress {
    size_t filesDone = 0, filesTotal = 0;
    uint64_t bytesDone = 0, bytesTotal = 0;
};

struct Summary {
    size_t files = 0;
    size_t compressed = 0; // the others were unchanged and kept
    uint64_t bytes = 0;
    int32_t rev = 0;
    double seconds = 0;
};

// Raises Refusal before anything is written when a path cannot be
// published; other failures raise std::exception. The list is written last,
// and every file through a temporary name, so a server never serves a list
// that names a missing or half-written file.
Summary Publish(const Options& options, const std::function<void(const Progress&)>& onProgress);

// Host lines from a file: "address|host" or "address host", blank lines
// and lines starting with "#" skipped.
std::vector<std::string> ReadHostLines(const std::string& file);
// Patterns from a file, one per line, blank lines and "#" lines skipped.
std::vector<std::string> ReadPatterns(const std::string& file);

} // namespace qm::publish
