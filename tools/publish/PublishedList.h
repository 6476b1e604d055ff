// The list as it is published in OUT, read into memory (nothing of it is
// ever written into the served folder), and the list that replaces it.
#pragma once

#include "engine/list/ListEntry.h"
#include "tools/publish/SourceScan.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qm::publish {

struct PublishedList {
    std::string text;
    std::optional<int32_t> rev;
    std::map<std::string, ListEntry> entries; // by list path
    // The zstd objects and patches it names, as paths in OUT.
    std::set<std::string> smallerForms;
    // The descriptions by chunks it names, by the SHA-256 of the file (and
    // those of the release staged beside it).
    std::map<std::string, ChunksEntry> chunks;
    // The release the pointer announces as staged, where its list reads.
    struct Staged {
        int32_t rev = 0;
        std::string sha256; // of its list
        std::string text;   // its list
        std::map<std::string, ListEntry> entries;
        // What it needs in OUT: its list's object, its files' objects,
        // zstd objects, patches and parts.
        std::set<std::string> named;
        std::map<std::string, ChunksEntry> chunks;
    };
    std::optional<Staged> staged;
    // Who signed what OUT publishes (its list, its pointer, the list the
    // pointer stages): players with ListKey take the next list only from a
    // key they hold.
    struct Signature {
        std::string file;      // in OUT
        std::string publicKey; // raw
    };
    std::vector<Signature> signatures;
    // The other channels' releases in OUT: their entries by path (the live
    // one's first), and every path in OUT they name.
    std::map<std::string, ListEntry> others;
    std::set<std::string> othersNamed;
};

// OUT + "/files.lst.bz2".
std::string ListPath(const Options& options);
// OUT + "/files.lst.ptr".
std::string PointerPath(const Options& options);
// Where OUT holds a file's .bz2 under its plain name, "<path>.bz2".
std::string PlainPath(const Options& options, const std::string& path);

// The paths in OUT that the pointer published there names; none without one.
std::set<std::string> NamedByPublishedPointer(const Options& options);

// The published list; an empty one where there is none.
PublishedList ReadPublished(const Options& options);

// The list as players get it: signed, with SHA-256 fields, when there is a
// key (the same text and key always give the same signature).
std::string ListText(const Options& options, int32_t rev, const std::vector<SourceFile>& files,
                     const std::string& secretKey);

// The .bz2, .zst, .cdx and .zsc files in OUT that neither the new list nor the one it
// replaces names: players working from either still find every file they
// ask for. A patch from a version that dropped out of the history is named
// by neither once a publish after it has replaced the list.
std::vector<std::string> StaleFiles(const Options& options, const std::vector<SourceFile>& files,
                                    const PublishedList& published);

} // namespace qm::publish
