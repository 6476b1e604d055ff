// Why something a run needed did not happen: made once, where it happened,
// and carried as it is to the status line (as "Update Failed"), the log,
// standard error and the run's summary. Its kind decides what the run does
// next; its reason says it for a person.
#pragma once

#include "common/Errors.h"

#include <string>

namespace qm {

enum class FailureKind {
    Unreachable,   // no answer, or the transfer kept breaking off: the pass stops
    Refused,       // the server answered, but not with the file
    NotUnpacked,   // not bzip2 data, damaged, cut short, or larger than it may be
    Mismatch,      // unpacked, but not the content the list names
    NotWritten,    // the client file or its backup copy could not be written
    DiskFull,      // the disk would be left without its margin
    FolderNotMade, // the file's folder could not be made: the run stops
    NotRead,       // a client file that is there could not be read: it is not fetched
};

struct Failure {
    FailureKind kind = FailureKind::Refused;
    std::string file;   // as people know it: a list path, "files.lst.bz2", the launcher's name
    std::string url;    // where it was fetched from, if it was
    std::string reason; // in words
    bool retryMayHelp = false;

    // "file (url): reason", the line the log and standard error show.
    std::string Line() const;
    // Where it happened: the file, and the URL unless one is named already
    // (the server's that answered, say).
    Failure& At(const std::string& where, const std::string& from);
};

inline Failure MakeFailure(FailureKind kind, std::string reason, bool retryMayHelp = false) {
    Failure failure;
    failure.kind = kind;
    failure.reason = std::move(reason);
    failure.retryMayHelp = retryMayHelp;
    return failure;
}

// Carries a failure through code that raises; caught where the run decides.
class EFailure : public Exception {
public:
    explicit EFailure(Failure failure) : Exception(failure.reason), failure_(std::move(failure)) {}
    const Failure& failure() const { return failure_; }

private:
    Failure failure_;
};

} // namespace qm
