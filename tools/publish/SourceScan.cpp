#include "tools/publish/SourceScan.h"

#include "common/TextRoutines.h"
#include "engine/list/ListEntry.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

namespace qm::publish {

namespace fs = std::filesystem;

namespace {

// A pattern and whether it met a file, for the warnings.
struct Pattern {
    std::string option;
    std::string glob;
    bool used = false;
};

std::vector<Pattern> Patterns(const char* option, const std::vector<std::string>& globs) {
    std::vector<Pattern> patterns;
    for (const std::string& g : globs)
        patterns.push_back({option, g, false});
    return patterns;
}

bool AnyMatches(std::vector<Pattern>& patterns, const std::string& path) {
    bool any = false;
    for (Pattern& p : patterns)
        if (GlobMatches(p.glob, path)) {
            p.used = true;
            any = true;
        }
    return any;
}

// OUT inside SOURCE would be published into itself: refused unless an
// --exclude leaves it out; the relative path to skip, if any.
std::optional<std::string> OutInsideSource(const Options& o) {
    const fs::path source = fs::weakly_canonical(o.source), out = fs::weakly_canonical(o.out);
    if (out == source)
        throw Refusal("OUT " + o.out + " is the source folder " + o.source + " itself");
    const fs::path relative = out.lexically_relative(source);
    if (relative.empty() || *relative.begin() == "..")
        return std::nullopt;
    const std::string rel = relative.generic_string();
    for (const std::string& p : o.excludes)
        if (GlobMatches(p, rel) || GlobMatches(p, rel + "/x"))
            return rel;
    throw Refusal("OUT " + o.out + " lies inside SOURCE " + o.source +
                  ": it would be published into itself (--exclude '" + rel + "/*' leaves it out)");
}

// The launcher's executable: a bare name that is not one of the player's
// or the launcher's own files, which every launcher would refuse to take.
SourceFile SelfFile(const Options& o) {
    const std::string name = fs::path(o.self).filename().string();
    if (!IsBareFileName(name))
        throw Refusal(o.self + ": the launcher's name must be a bare file name of letters, "
                               "digits, \".\", \"-\" and \"_\"");
    if (IsLaunchersOwnFile(name))
        throw Refusal(o.self + ": " + name +
                      " is one of the files launchers keep as their own; the launcher's "
                      "executable needs another name");
    if (!fs::is_regular_file(o.self))
        throw Refusal(o.self + ": no such file");
    SourceFile self;
    self.path = name;
    self.source = o.self;
    self.self = true;
    self.size = fs::file_size(o.self);
    return self;
}

} // namespace

Scanned ScanSource(const Options& o) {
    Scanned scanned;
    std::map<std::string, std::string> byLowerCase;
    std::string selfName;
    if (!o.self.empty()) {
        scanned.files.push_back(SelfFile(o));
        selfName = scanned.files.back().path;
    }
    if (!fs::is_directory(o.source))
        throw Refusal(o.source + ": no such folder");
    const std::optional<std::string> skipOut = OutInsideSource(o);
    std::vector<Pattern> critical = Patterns("--critical", o.critical);
    std::vector<Pattern> excludes = Patterns("--exclude", o.excludes);
    std::vector<Pattern> includes = Patterns("--include", o.includes);
    for (auto it = fs::recursive_directory_iterator(o.source);
         it != fs::recursive_directory_iterator(); ++it) {
        const std::string path = fs::relative(it->path(), o.source).generic_string();
        if (skipOut && (path == *skipOut || path.rfind(*skipOut + "/", 0) == 0)) {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file() || path == selfName)
            continue;
        if (AnyMatches(excludes, path))
            continue;
        if (IsLaunchersOwnFile(path) && !AnyMatches(includes, path)) {
            scanned.leftOut.push_back(path);
            continue;
        }
        if (const std::optional<std::string> refusal = PathRefusal(path))
            throw Refusal(EscapeControl(path) + ": " + *refusal);
        auto [clash, fresh] = byLowerCase.emplace(AsciiLower(path), path);
        if (!fresh)
            throw Refusal(path + ": differs from " + clash->second +
                          " only in letter case; the two collide on Windows");
        SourceFile file;
        file.path = path;
        file.source = it->path().string();
        file.size = it->file_size();
        file.critical = AnyMatches(critical, path);
        scanned.files.push_back(file);
    }
    for (const auto* set : {&critical, &excludes, &includes})
        for (const Pattern& p : *set)
            if (!p.used)
                scanned.warnings.push_back(p.option + " '" + p.glob + "' matches no file");
    std::sort(scanned.files.begin(), scanned.files.end(),
              [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
    return scanned;
}

} // namespace qm::publish
