#include "tools/publish/SourceScan.h"

#include "common/TextRoutines.h"
#include "engine/list/ListEntry.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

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

// A pattern that matches the path alone, safe between single quotes: every
// byte a pattern or the shell would read otherwise stands as "?".
std::string GlobOf(const std::string& path) {
    std::string glob = path;
    for (char& c : glob) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7e || c == '*' || c == '?' || c == '\'' || c == '\\')
            c = '?';
    }
    return glob;
}

// The --exclude that leaves a refused path out: its folder's files where
// the folder's own name is the one refused, else the file alone.
std::string ExcludePattern(const std::string& path) {
    for (size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        if (PathRefusal(path.substr(0, slash)))
            return GlobOf(path.substr(0, slash)) + "/*";
    return GlobOf(path);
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

// The walk over SOURCE, each file named by its path as the folder shows it:
// a link stands for what it points to under its own name, as the player's
// client must hold it (a linked folder for its files).
class Walk {
public:
    Walk(const Options& o, Scanned& scanned)
        : critical(Patterns("--critical", o.critical)), excludes(Patterns("--exclude", o.excludes)),
          includes(Patterns("--include", o.includes)), scanned_(scanned) {
        if (!o.self.empty()) {
            scanned.files.push_back(SelfFile(o));
            selfName_ = scanned.files.back().path;
        }
        if (!fs::is_directory(o.source))
            throw Refusal(o.source + ": no such folder");
        skipOut_ = OutInsideSource(o);
    }

    void Folder(const fs::path& folder, const std::string& prefix, std::vector<fs::path>& inside) {
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            const std::string path = prefix + entry.path().filename().string();
            if (skipOut_ && path == *skipOut_)
                continue;
            if (entry.is_symlink() && !fs::exists(entry.status())) {
                scanned_.warnings.push_back(EscapeControl(path) + ": a link to " +
                                            EscapeControl(fs::read_symlink(entry.path()).string()) +
                                            ", which is not there; left out");
                continue;
            }
            if (entry.is_directory()) {
                // A link back to a folder it stands in would be walked for
                // ever: refused, as no client could hold it either.
                const fs::path real = fs::canonical(entry.path());
                if (std::find(inside.begin(), inside.end(), real) != inside.end())
                    throw Refusal(EscapeControl(path) + ": a link to " +
                                  EscapeControl(real.string()) +
                                  ", a folder that holds it: a loop");
                inside.push_back(real);
                Folder(entry.path(), path + "/", inside);
                inside.pop_back();
            } else if (entry.is_regular_file()) {
                File(entry.path(), path);
            }
        }
    }

    // Every name refused, all at once, with the options that leave them out.
    void ThrowIfRefused() const {
        if (refused_.empty())
            return;
        std::string names, excludes;
        for (const auto& [path, why] : refused_)
            names += "\n  " + EscapeControl(path) + ": " + why;
        for (const std::string& p : patterns_)
            excludes += " --exclude '" + p + "'";
        throw Refusal("names that launchers would refuse or mishandle:" + names +
                      "\nrename them, or leave them out with" + excludes);
    }

    std::vector<Pattern> critical, excludes, includes;

private:
    void File(const fs::path& source, const std::string& path) {
        if (path == selfName_ || AnyMatches(excludes, path))
            return;
        if (IsLaunchersOwnFile(path) && !AnyMatches(includes, path)) {
            scanned_.leftOut.push_back(path);
            return;
        }
        if (const std::optional<std::string> refusal = PathRefusal(path)) {
            Refuse(path, *refusal, ExcludePattern(path));
            return;
        }
        auto [clash, fresh] = byLowerCase_.emplace(AsciiLower(path), path);
        if (!fresh) {
            Refuse(path,
                   "differs from " + clash->second +
                       " only in letter case; the two collide on Windows",
                   GlobOf(path));
            return;
        }
        SourceFile file;
        file.path = path;
        file.source = source.string();
        file.size = fs::file_size(source);
        file.critical = AnyMatches(critical, path);
        scanned_.files.push_back(file);
    }

    void Refuse(const std::string& path, const std::string& why, const std::string& pattern) {
        refused_[path] = why;
        patterns_.insert(pattern);
    }

    std::map<std::string, std::string> refused_; // why, by path
    std::set<std::string> patterns_;
    Scanned& scanned_;
    std::string selfName_;
    std::optional<std::string> skipOut_;
    std::map<std::string, std::string> byLowerCase_;
};

} // namespace

Scanned ScanSource(const Options& o) {
    Scanned scanned;
    Walk walk(o, scanned);
    std::vector<fs::path> inside{fs::canonical(o.source)};
    walk.Folder(o.source, "", inside);
    walk.ThrowIfRefused();
    for (const auto* set : {&walk.critical, &walk.excludes, &walk.includes})
        for (const Pattern& p : *set)
            if (!p.used)
                scanned.warnings.push_back(p.option + " '" + p.glob + "' matches no file");
    std::sort(scanned.files.begin(), scanned.files.end(),
              [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
    return scanned;
}

} // namespace qm::publish
