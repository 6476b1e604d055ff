// The versions of each file published before, kept outside the served
// folder so that the next publish can make patches from them:
//   DIR/versions          "path|sha256|md5|size" per version, oldest first
//   DIR/lists             "sha256|size" per list published, oldest first
//   DIR/releases          "rev|channel|time|list sha256|files|bytes" per
//                         release, oldest first: what a rollback restores
//   DIR/files/<sha256>    each version's content, once however many paths,
//                         and each list's
// A history that is missing starts empty; one that is damaged is set
// aside, and the files it cannot vouch for are published whole.
#pragma once

#include "common/StopFlag.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qm::publish {

struct SourceFile;

// How many releases back chains of patches reach, by default.
inline constexpr size_t kPatchChain = 10;
// How many earlier versions of a file patches start from, by default: as
// far back as the chains, so that a player many releases behind fetches one
// patch wherever it costs less than the chain (nine releases of a compiled
// program: 1.4 MB against 5.4 MB).
inline constexpr size_t kPatchedVersions = kPatchChain;
// How many lists are kept, for the patches from them to the next list.
inline constexpr size_t kKeptLists = 4;
// How many releases back a rollback reaches, by default: their lists and
// every file's content stay.
inline constexpr size_t kKeptReleases = 10;

class History {
public:
    struct Version {
        std::string sha256;
        std::string md5;
        uint64_t size = 0;
    };

    // A release as a rollback finds it.
    struct Release {
        int32_t rev = 0;
        std::string channel; // empty: the live one
        std::string time;    // UTC, as ISO 8601 writes it
        std::string listSha256;
        size_t files = 0;
        uint64_t bytes = 0; // of its files, unpacked
    };
    // What the history holds on the disk: in all, and of that what only
    // rollbacks need (content no patch starts from).
    struct Cost {
        uint64_t bytes = 0, rollbackBytes = 0;
        size_t releases = 0;
    };

    // What is wrong with it goes to `warnings`.
    static History Load(const std::string& folder, std::vector<std::string>& warnings);

    // Up to `count` versions of `path` before the one with `currentSha256`,
    // the newest first.
    std::vector<Version> Earlier(const std::string& path, const std::string& currentSha256,
                                 size_t count) const;
    // The releases of `path` before the last one recorded, as pairs of a
    // version and the one that followed it, the newest first; at most
    // `count`.
    std::vector<std::pair<Version, Version>> Steps(const std::string& path, size_t count) const;
    // Whether the version's content is there as it was recorded: content
    // that is not would make patches that players' files do not fit.
    bool Intact(const Version& version, const StopFlag& stop) const;
    std::string ContentOf(const std::string& sha256) const;

    // Up to `count` lists published before the one with `currentSha256`,
    // the newest first, each whole as it was recorded.
    std::vector<Version> EarlierLists(const std::string& currentSha256, size_t count,
                                      const StopFlag& stop) const;
    // After a publish: the list published, kept beside the versions; only the
    // newest kKeptLists stay.
    void RecordList(const std::string& text, const std::string& sha256);
    // After a release: its list kept, its files' content kept with it (the
    // versions are recorded already), and only the newest `keep` releases.
    void RecordRelease(Release release, const std::string& listText, size_t keep);
    const std::vector<Release>& Releases() const { return releases_; }
    // Its list as it was published, checked against its SHA-256; raises
    // std::runtime_error where the history no longer holds it whole.
    std::string ListOf(const Release& release) const;
    Cost DiskCost() const;

    // After a publish: each file's published version added (its content
    // copied from the source and checked against its SHA-256 as it is
    // copied), and each path's versions beyond the newest `keep` dropped;
    // the content of the newest `keepContent` of them stays, for patches,
    // and the older ones' goes. With `dropOthers`, the versions of paths
    // not among `files` go too (a channel's release leaves them: other
    // channels publish them).
    void Record(const std::vector<SourceFile>& files, size_t keep, size_t keepContent,
                bool dropOthers, const StopFlag& stop, std::vector<std::string>& warnings);

private:
    // Content that neither a version, a list nor a release names any more
    // goes.
    void DropUnneeded() const;
    // The content each kept release needs: its list's and its files'; read
    // from the lists once until a release is recorded.
    const std::set<std::string>& NeededByReleases() const;

    std::string folder_;
    std::map<std::string, std::vector<Version>> versions_; // by path, oldest first
    std::vector<Version> lists_;                           // oldest first
    std::vector<Release> releases_;                        // oldest first
    size_t keepReleases_ = kKeptReleases;
    mutable std::optional<std::set<std::string>> neededByReleases_;
    size_t keepContent_ = SIZE_MAX; // of each path's versions, the newest whose content stays
};

} // namespace qm::publish
