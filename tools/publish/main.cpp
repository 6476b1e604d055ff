// quillmark-publish SOURCE OUT [options]: turns a client folder into what the
// update server serves, safely while it serves players. Exit status 0 when
// published (or nothing had to change), 2 for a path or an option it refuses
// (nothing written), 130 when Ctrl-C or SIGTERM stopped it (nothing changed),
// 1 for any other failure (nothing changed either).
#include "common/ProgressLine.h"
#include "common/Version.h"
#include "platform/Cores.h"
#include "platform/Processes.h"
#include "tools/publish/ProgressOutput.h"
#include "tools/publish/Publisher.h"
#include "tools/publish/SigningKey.h"
#include "tools/publish/Upload.h"
#include "tools/publish/UsageReport.h"

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Ends in a colon and a space, so each message puts "%s" straight before its own text.
const char* const kProgram = "quillmark-publish: ";

// An empty list prints nothing, not even a heading, so callers pass their lists without testing
// them first.
void PrintList(const char* what, const std::vector<std::string>& paths) {
    for (const std::string& path : paths)
        std::printf("  %s %s\n", what, path.c_str());
}

// Used both by --releases and at the end of a publish. The second size is a part of the first, not
// an addition to it: what would go from the disk if no rollback were wanted.
void PrintHistoryCost(const std::string& folder, const qm::publish::History::Cost& cost) {
    std::printf("history %s: %zu releases restorable (--rollback-to), %s on disk, %s of it kept "
                "for rollbacks alone\n",
                folder.c_str(), cost.releases,
                qm::HumanBytes(static_cast<double>(cost.bytes)).c_str(),
                qm::HumanBytes(static_cast<double>(cost.rollbackBytes)).c_str());
}

// --releases: what the history can restore, the newest last.
int ListReleases(const std::string& folder) {
    // Filled by the same call that lists the releases, so it may be printed only after that call.
    qm::publish::History::Cost cost;
    const auto releases = qm::publish::RestorableReleases(folder, cost);
    std::printf("%-8s %-16s %-20s %8s %12s\n", "revision", "channel", "time (UTC)", "files",
                "bytes");
    // A release with an empty channel name belongs to the live channel and is shown as "(live)".
    // Widths are minimums: a longer channel name pushes its row to the right and is not cut.
    for (const auto& r : releases)
        std::printf("%-8d %-16s %-20s %8zu %12llu\n", r.rev,
                    r.channel.empty() ? "(live)" : r.channel.c_str(), r.time.c_str(), r.files,
                    static_cast<unsigned long long>(r.bytes));
    PrintHistoryCost(folder, cost);
    return 0;
}

// Tells what a run did, from the summary alone; it changes nothing. Each block prints only where
// its part of the summary has something to say, and o.dryRun turns the wording into "would".
// `promote` is the channel named by --promote and is read only where s.promoted is set, so it may
// be empty otherwise.
void Report(const qm::publish::Options& o, const qm::publish::Summary& s,
            const std::string& promote) {
    // Left-out files and warnings go to stderr, so they stay visible when stdout is sent to a file
    // or a pipe.
    for (const std::string& path : s.leftOut)
        std::fprintf(stderr,
                     "%sleft out (a player's or the launcher's own; --include publishes "
                     "it): %s\n",
                     kProgram, path.c_str());
    for (const std::string& warning : s.warnings)
        std::fprintf(stderr, "%swarning: %s\n", kProgram, warning.c_str());
    if (s.nothingChanged) {
        std::printf("nothing changed, revision stays %d\n", s.rev);
    } else {
        PrintList(o.dryRun ? "would add" : "added", s.added);
        PrintList(o.dryRun ? "would change" : "changed", s.changed);
        PrintList(o.dryRun ? "would remove" : "removed", s.removed);
        // Objects never change content; a plain name that did is what a CDN
        // in front may still hold: these are to purge there. A staged
        // release, or a channel's, changes no plain name. Nothing is
        // deleted: the admin purges them from the CDN's cache.
        const bool plainNames = !s.staged && o.channel.empty();
        // The heading has the same condition as the loop below it, so it never stands without a
        // URL under it.
        if (plainNames && !s.changed.empty())
            std::printf("plain URLs that %s (a CDN in front serves the old content until they "
                        "are purged from its cache):\n",
                        o.dryRun ? "would change" : "changed");
        // One arm is a temporary, so the whole expression is a copy of the list or an empty
        // vector; the range-for keeps it alive until the loop ends.
        for (const std::string& path : plainNames ? s.changed : std::vector<std::string>()) {
            // Makes the served name out of the listed path, relative to OUT: "ui\map\a.png"
            // becomes "ui/map/a.png.bz2".
            std::string url = path + ".bz2";
            for (char& c : url)
                if (c == '\\')
                    c = '/';
            std::printf("  %s\n", url.c_str());
        }
    }
    // Stands outside the branch above, so stale files are told of even when the list did not
    // change.
    PrintList(s.pruned ? "pruned" : "stale (neither list names it; --prune deletes it)", s.stale);
    if (s.historyStarted)
        std::printf("history %s: %s by this publish; the next one makes patches from it\n",
                    o.history.c_str(), o.dryRun ? "would be started" : "started");
    // Tests the sum, so a publish whose patches were all dropped still says so: 0 made and 3 too
    // large gives 3 and prints the line.
    if (s.patches + s.patchesTooLarge + s.patchesChainCheaper > 0)
        std::printf("patches: %zu made, %zu not kept (larger than half the file's .bz2), %zu not "
                    "kept (the chain from their version costs less)\n",
                    s.patches, s.patchesTooLarge, s.patchesChainCheaper);
    if (s.listPatches > 0)
        std::printf("list patches: %zu made (from the lists before it)\n", s.listPatches);
    // stagedBefore is read through only after this test, as it may hold no value.
    if (s.stagedBefore && !s.nothingChanged) {
        // Four cases, by whether this run stages and whether its files are those staged before.
        // Staging the same again is "staged again as it was", publishing the same is "released",
        // and other files replace the earlier one in either case. With --dry-run "would be " goes
        // in front, which is why each text has to read on from it.
        const char* what = s.staged ? (s.sameAsStaged ? "staged again as it was" : "replaced")
                                    : (s.sameAsStaged ? "released" : "replaced by this release");
        std::printf("the release staged before (revision %d): %s%s\n", *s.stagedBefore,
                    o.dryRun ? "would be " : "", what);
    }
    // Two revisions are in play: the old one whose files come back and the new one they are
    // released under. With 42 published, going back to 40 gives a revision above 42, never 40
    // again.
    if (s.restored && !s.nothingChanged)
        std::printf("rolled back to revision %d, %s as revision %d: players update to its files\n",
                    *s.restored, o.dryRun ? "would be released" : "released", s.rev);
    // The target's name may be a temporary string; it lives until printf returns, so its c_str()
    // is good for this call but must not be kept in a variable.
    if (s.promoted && !s.nothingChanged)
        std::printf("revision %d of channel %s %s as revision %d of %s\n", *s.promoted,
                    promote.c_str(), o.dryRun ? "would be released" : "released", s.rev,
                    o.channel.empty() ? "the live channel" : ("channel " + o.channel).c_str());
    if (s.fromObjects > 0)
        std::printf("%zu changed files taken from their .bz2 under the name of their content, "
                    "not compressed again\n",
                    s.fromObjects);
    // Where nothing is published yet, publishedRev holds no value and 0 is printed in its place.
    if (s.staged && !o.dryRun)
        std::printf("staged: launchers fetch its files ahead and keep updating to revision %d "
                    "until it is published without --stage\n",
                    s.publishedRev ? *s.publishedRev : 0);
    if (!o.channel.empty())
        std::printf("channel %s: its players (Channel=%s in _settings.ini) take this release; "
                    "launchers without it, and of earlier releases, the live one\n",
                    o.channel.c_str(), o.channel.c_str());
    // s.history is the cost of the history folder as the summary carries it; a dry run leaves the
    // line out.
    if (!o.history.empty() && !o.dryRun)
        PrintHistoryCost(o.history, s.history);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f s", s.seconds);
    // The verb is chosen in this order: dry run, nothing changed, staged, published. The dry run
    // has to come first, or a trial run could be reported as a release. The counts of added,
    // changed and removed are the sizes of the lists printed above.
    std::printf("%s revision %d: %zu files, %zu added, %zu changed, %zu removed, %zu kept; "
                "read %s, wrote %s in %s\n",
                o.dryRun           ? (s.staged ? "would stage" : "would publish")
                : s.nothingChanged ? "kept"
                : s.staged         ? "staged"
                                   : "published",
                s.rev, s.files, s.added.size(), s.changed.size(), s.removed.size(), s.kept,
                qm::HumanBytes(static_cast<double>(s.bytesRead)).c_str(),
                qm::HumanBytes(static_cast<double>(s.bytesWritten)).c_str(), seconds);
}

// --report: the access log read line by line, however large, whatever it
// holds.
int UsageReportOf(const std::string& log, bool json, const std::string& html) {
    // "-" means standard input. A file is opened in binary mode, so its bytes arrive as they are
    // on every platform.
    std::FILE* in = log == "-" ? stdin : std::fopen(log.c_str(), "rb");
    if (!in) {
        std::fprintf(stderr, "%s--report: cannot read %s\n", kProgram, log.c_str());
        return 2;
    }
    // Takes one line at a time, so memory holds the current line and the counts, not the log.
    qm::publish::UsageCounter counter;
    // Lives outside the read loop because a line may begin in one piece and end in the next.
    std::string line;
    std::vector<char> buffer(1 << 16);
    // fread gives 0 both at the end and on an error; ferror tells them apart after the loop.
    for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0;) {
        // Splits one piece into lines. For "ab\ncd" the first pass finds the newline at 2, appends
        // "ab" and hands it on, then goes on at 3; the second finds none, appends "cd" and leaves
        // it in `line` for the next piece to complete.
        for (size_t at = 0; at < n;) {
            // The search is bounded by n, since what lies beyond it in the buffer is left from an
            // earlier, longer read. memchr also passes over zero bytes, where a string search
            // would stop.
            const char* end = static_cast<const char*>(std::memchr(&buffer[at], '\n', n - at));
            const size_t cut = end ? static_cast<size_t>(end - buffer.data()) : n;
            line.append(&buffer[at], cut - at);
            at = cut;
            if (end) {
                // The line comes without its newline; an empty line in the log is handed on as an
                // empty string.
                counter.Add(line);
                line.clear();
                // Steps over the newline. Without it the next search would find the same one again
                // and the loop would never end.
                ++at;
            }
        }
    }
    // A log whose last line has no newline, such as one still being written, would lose that line
    // here.
    if (!line.empty())
        counter.Add(line);
    // Must be asked before fclose, after which the stream may not be touched.
    const bool failed = std::ferror(in) != 0;
    // Standard input was not opened here, so it is not closed here.
    if (in != stdin)
        std::fclose(in);
    // A log read in part gives no report at all, since its counts would look complete.
    if (failed) {
        std::fprintf(stderr, "%s--report: reading %s failed\n", kProgram, log.c_str());
        return 1;
    }
    const qm::publish::UsageReport report = counter.Result();
    const std::string text =
        json ? qm::publish::ReportJson(report) : qm::publish::ReportText(report);
    // Written by length, not as a format, so a '%' in a name from the log stays a plain character.
    std::fwrite(text.data(), 1, text.size(), stdout);
    // The text has gone out by now: when the page cannot be written, the status is 1 although the
    // report was printed.
    if (!html.empty()) {
        const std::string page = qm::publish::ReportHtml(report);
        std::FILE* out = std::fopen(html.c_str(), "wb");
        const bool written = out && std::fwrite(page.data(), 1, page.size(), out) == page.size();
        // The order matters. A null `out` ends the test before fclose could get it, and an opened
        // file is closed even after a short write. The result of fclose counts too, because
        // buffered bytes may reach the disk only there, where a full disk then shows.
        if (!out || std::fclose(out) != 0 || !written) {
            std::fprintf(stderr, "%s--html: cannot write %s\n", kProgram, html.c_str());
            return 1;
        }
    }
    return 0;
}

} // namespace

// Parses first, then takes the modes that need no publish, in this order: --keygen, --report,
// --releases. Each returns by itself, so an earlier one wins over a later one. What is left is a
// publish, a rollback or a promotion, whose arguments are checked before any work starts.
int main(int argc, char** argv) {
    // A pipe or a log gets each line as it is said, not all at the end.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    CLI::App app{"Turns a game client folder into what the update server serves: OUT/files.lst.bz2 "
                 "and one OUT/<path>.bz2 per file. Unchanged files are not compressed again; new "
                 ".bz2 files go in place all at once, the list last.",
                 "quillmark-publish"};
    // The parser writes through references into these variables, so they must be declared before
    // the options and outlive the parse.
    qm::publish::Options o;
    std::vector<std::string> criticalFiles, excludeFiles;
    std::string hostsFile;
    int rev = 0;
    // Set before --jobs is declared: its help text quotes this value, and it stays in force when
    // the option is not given.
    o.jobs = qm::platform::UsableCores();
    // Neither folder is marked as required for the parser, since several modes do without one or
    // both; the check comes after the parse.
    auto* sourceArg = app.add_option("SOURCE", o.source, "the client folder");
    auto* outArg = app.add_option("OUT", o.out, "the folder the update server serves");
    app.add_option("--critical", o.critical,
                   "a glob pattern ('*', '?') over paths with '/': matching files are checked on "
                   "every start (repeatable)");
    app.add_option("--critical-file", criticalFiles, "a file of such patterns, one per line");
    app.add_option("--exclude", o.excludes, "a pattern of files never to publish (repeatable)");
    app.add_option("--exclude-file", excludeFiles, "a file of such patterns, one per line");
    app.add_option("--include", o.includes,
                   "a pattern of files to publish although they are left out by default "
                   "(_settings.ini, system/option.ini, the launcher's own files) (repeatable)");
    app.add_option("--self", o.self, "the launcher's executable, published as the self entry");
    app.add_option("--hosts", hostsFile,
                   "host lines 'address host' or 'address|host', one per line");
    // The handle is kept because `rev` alone cannot tell "--rev 0" from no --rev at all.
    auto* revOption = app.add_option(
        "--rev", rev,
        "the list's revision (default: the published one + 1 when the list changes, else 1)");
    app.add_flag("--force", o.force, "publish a --rev not above the published one all the same");
    app.add_flag("--dry-run", o.dryRun,
                 "tell what would be added, changed and removed; write "
                 "nothing");
    app.add_flag("--prune", o.prune,
                 "delete .bz2 files that neither the new list nor the one it replaces names");
    app.add_flag("--mod-hosts", o.modHosts, "tell launchers to redirect the listed host names");
    std::string keygen;
    app.add_option("--keygen", keygen,
                   "make a new signing key pair into FILE (readable by you only; never "
                   "overwritten), print the public key for the players' _settings.ini, and stop");
    app.add_option("--sign-key", o.signKey,
                   "sign the list with the key file made by --keygen; entries carry SHA-256 "
                   "fields");
    app.add_flag("--change-key", o.changeKey,
                 "with --sign-key: sign with another key than the one that signed the published "
                 "list (give the players ListKey=<old> <new> first)");
    app.add_flag("--drop-signature", o.dropSignature,
                 "publish an unsigned list over a signed one all the same (players with ListKey "
                 "refuse it until a signed one comes)");
    app.add_option("--history", o.history,
                   "a folder outside OUT and SOURCE that keeps the versions published before: "
                   "each changed file gets zstd patches from its earlier versions");
    // A value outside the range fails the parse, so 0 or 17 ends the run with status 2 before any
    // file is touched.
    app.add_option(
           "--patched-versions", o.patchedVersions,
           "how many earlier versions of a file patches start from (default 10, as far back "
           "as --patch-chain reaches by default)")
        ->check(CLI::Range(1u, 16u));
    // Unlike --patched-versions, this range begins at 0, which turns the chains off.
    app.add_option("--patch-chain", o.patchChain,
                   "how many releases back players find a chain of patches, one a release, to "
                   "the new version (default 10; 0: patches from the last versions only)")
        ->check(CLI::Range(0u, 64u));
    // Kept out of the publish options because main itself runs the upload, after the publish has
    // returned.
    std::string upload;
    app.add_option("--upload", upload,
                   "then copy OUT to this rclone remote (objects, plain names, the list last, "
                   "then what OUT no longer holds goes)");
    app.add_flag("--stage", o.stage,
                 "publish SOURCE as the next release without releasing it: its files go up, "
                 "launchers fetch them ahead, and a publish of the same SOURCE without --stage "
                 "releases it (nothing is compressed again)");
    app.add_option("--channel", o.channel,
                   "publish SOURCE as the release of channel NAME (letters, digits, '-', '_') "
                   "beside the live one in the same OUT: its own list and pointer under "
                   "channels/NAME/, the objects and the history shared; players follow it with "
                   "Channel=NAME in _settings.ini");
    // The -1 is never used: the value is read only when the option's handle says it was given.
    int rollbackTo = -1;
    auto* rollbackOption =
        app.add_option("--rollback-to", rollbackTo,
                       "re-release revision REV from the history alone (--history; no SOURCE) as a "
                       "new revision above the published one: nothing is compressed again, and "
                       "patches go from the release it replaces to its files");
    std::string promote;
    auto* promoteOption = app.add_option(
        "--promote", promote,
        "release the newest release of channel NAME on the live channel (or on --channel) from "
        "the history alone (--history; no SOURCE): nothing is compressed again");
    bool releases = false;
    app.add_flag(
        "--releases", releases,
        "list the releases the history (--history) can restore, and what it costs on disk");
    app.add_option("--keep-releases", o.keepReleases,
                   "how many releases back the history keeps what a rollback needs (default 10)")
        ->check(CLI::Range(1u, 1000u));
    app.add_option("--jobs", o.jobs,
                   "files compressed at once (default: the cores this process may use, here " +
                       std::to_string(o.jobs) + ")")
        ->check(CLI::Range(1u, 256u));
    std::string accessLog, htmlReport;
    bool jsonReport = false;
    auto* reportOption = app.add_option(
        "--report", accessLog,
        "read the update server's access log (nginx's or Apache's combined format; '-': "
        "standard input) and tell who has updated: starts per day by the revision held and the "
        "channel, the share on the newest, bytes served by kind, failures by name; no SOURCE");
    app.add_flag("--json", jsonReport, "with --report: print one JSON object instead");
    app.add_option("--html", htmlReport,
                   "with --report: also write a page with the share over time drawn (no network "
                   "needed to read it) into FILE");
    // --version, like --help, leaves the parse as an exception, so it ends in the handler below.
    app.set_version_flag("--version", std::string("quillmark-publish ") + qm::kVersion);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // app.exit prints the message or the help and returns 0 for --help and --version. The
        // library has many codes for errors; they all become 2, the status for refused options.
        return app.exit(e) == 0 ? 0 : 2;
    }
    if (!keygen.empty()) {
        try {
            // Only this line goes to stdout, so it can be redirected into a settings file; the
            // advice goes to stderr.
            std::printf("ListKey=%s\n", qm::publish::MakeKeyFile(keygen).c_str());
            std::fprintf(stderr,
                         "%sthe secret key is in %s: keep it safe, and only there; put the "
                         "line above into section [main] of every player's _settings.ini\n",
                         kProgram, keygen.c_str());
            return 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%srefused: %s\n", kProgram, e.what());
            return 2;
        }
    }
    // Testing SOURCE is enough: positional arguments fill in order, so OUT cannot be given without
    // it.
    if (*reportOption) {
        if (*sourceArg) {
            std::fprintf(stderr, "%s--report takes no SOURCE or OUT: the log tells\n", kProgram);
            return 2;
        }
        return UsageReportOf(accessLog, jsonReport, htmlReport);
    }
    // Reached only without --report, where these two options would otherwise be ignored in
    // silence.
    if (jsonReport || !htmlReport.empty()) {
        std::fprintf(stderr, "%s--json and --html: only with --report ACCESS_LOG\n", kProgram);
        return 2;
    }
    // A missing --history is a wrong command line (2); a history that cannot be read is a failure
    // (1).
    if (releases) {
        if (o.history.empty()) {
            std::fprintf(stderr, "%s--releases: needs --history DIR\n", kProgram);
            return 2;
        }
        try {
            return ListReleases(o.history);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s%s\n", kProgram, e.what());
            return 1;
        }
    }
    // A rollback takes no SOURCE: its one folder is OUT.
    const bool fromHistory = *rollbackOption || *promoteOption;
    if (*rollbackOption && *promoteOption) {
        std::fprintf(stderr, "%s--rollback-to and --promote: one at a time\n", kProgram);
        return 2;
    }
    if (fromHistory) {
        // The parser puts a lone folder into SOURCE, so a filled OUT means that two were given.
        if (*outArg) {
            std::fprintf(stderr, "%s%s takes no SOURCE: the history holds the files\n", kProgram,
                         *rollbackOption ? "--rollback-to" : "--promote");
            return 2;
        }
        // For "--rollback-to 40 served" the parser has set source to "served" and out to nothing.
        // They change places here, and source must end up empty, since the files come from the
        // history.
        o.out = o.source;
        o.source.clear();
    }
    // The two cases test different things. After the swap the handles still describe the command
    // line, where OUT was not given, so a rollback or promotion has to look at o.out itself.
    if (fromHistory ? o.out.empty() : (!*sourceArg || !*outArg)) {
        std::fprintf(stderr, "%sSOURCE and OUT are required\n%s", kProgram, app.help().c_str());
        return 2;
    }
    // Declared outside the try block because the handler at the end reads it, and tied to the
    // interrupt before the work begins, so that an early Ctrl-C is noticed too.
    qm::StopFlag cancel;
    qm::platform::CancelOnInterrupt(cancel.Flag());
    try {
        // Patterns from files are added after those given on the command line, neither replacing
        // the other. Reading them inside the try block turns an error there into a message and a
        // status.
        for (const std::string& file : criticalFiles)
            for (const std::string& pattern : qm::publish::ReadPatterns(file))
                o.critical.push_back(pattern);
        for (const std::string& file : excludeFiles)
            for (const std::string& pattern : qm::publish::ReadPatterns(file))
                o.excludes.push_back(pattern);
        if (!hostsFile.empty())
            o.hosts = qm::publish::ReadHostLines(hostsFile);
        // o.rev stays untouched without --rev, which leaves the choice of the next revision to the
        // publisher.
        if (*revOption)
            o.rev = rev;
        // The width is passed as a function, not as a number, so it can be asked for again when
        // the window is resized.
        qm::publish::ProgressOutput bar(stdout, qm::platform::StandardOutputIsTerminal(),
                                        qm::platform::TerminalColumns);
        // Holds `bar` by reference, so it must not be used after this block.
        const auto progress = [&](const qm::publish::Progress& p) { bar.Report(p); };
        // Exactly one of the three runs, all with the same progress callback and stop flag. Both
        // handles cannot be set here, as that was refused above.
        const auto summary = *rollbackOption
                                 ? qm::publish::Rollback(o, rollbackTo, progress, cancel)
                             : *promoteOption ? qm::publish::Promote(o, promote, progress, cancel)
                                              : qm::publish::Publish(o, progress, cancel);
        // The bar and the report share stdout, so the bar has to be finished before the report's
        // first line.
        bar.End();
        Report(o, summary, promote);
        // Not tied to whether anything changed: running the same publish again after a broken
        // upload still sends OUT. A publish that throws never gets here.
        if (!upload.empty() && !o.dryRun) {
            const auto size = qm::publish::WhatOutHolds(o.out);
            const std::string total = std::to_string(size.files) + " files, " +
                                      qm::HumanBytes(static_cast<double>(size.bytes)) + " in " +
                                      o.out;
            std::printf("upload of %s to %s (rclone copies what the remote lacks of them)\n",
                        total.c_str(), upload.c_str());
            // The steady clock is not moved when the system's time is set, so the duration cannot
            // come out negative.
            const auto began = std::chrono::steady_clock::now();
            qm::publish::Upload(o.out, upload, [](const std::string& step) {
                // Flushed by hand because Windows' C library treats line buffering as full
                // buffering, which would hold these lines back during a long upload.
                std::printf("uploading %s\n", step.c_str());
                std::fflush(stdout);
            });
            std::printf(
                "uploaded to %s in %.1f s (%s)\n", upload.c_str(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(),
                total.c_str());
        }
        return 0;
    } catch (const qm::publish::Refusal& e) {
        // Handlers are tried in order, so this one stands before the general one; a refusal gives
        // 2 even when Ctrl-C was pressed as well.
        std::fprintf(stderr, "%srefused: %s\n", kProgram, e.what());
        return 2;
    } catch (const std::exception& e) {
        // The flag decides, not the type of the exception: once a stop was asked for, whatever
        // error ends the work counts as that stop. 130 is the shells' convention for an interrupt,
        // 128 plus signal 2, and is used for SIGTERM as well.
        if (cancel) {
            std::fprintf(stderr, "%sstopped; the published files are as they were\n", kProgram);
            return 130;
        }
        std::fprintf(stderr, "%s%s\n", kProgram, e.what());
        return 1;
    }
}
