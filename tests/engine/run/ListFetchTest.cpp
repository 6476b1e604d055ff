// The list's road against a real HTTP server on 127.0.0.1: a start with
// nothing new asks for the pointer alone, a new list comes as a patch from
// the one kept, every way that fails gives way to the next, and a pointer
// and a list that disagree end the run before a file is asked for. What
// crosses the wire is counted on the server's side.
#include "common/TextRoutines.h"
#include "engine/list/ListPointer.h"
#include "engine/worker/UpdateThread.h"
#include "platform/Signatures.h"
#include "support/Compress.h"
#include "support/RunHarness.h"
#include "support/TempDir.h"
#include "support/UpdateServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>

namespace qm {
namespace {

using test::kFailed;
using test::kUpdated;
using test::ListText;
using test::ReadBytes;
using test::WriteBytes;
namespace fs = std::filesystem;

std::string Sha(const std::string& text) {
    return platform::Sha256Hex(text.data(), text.size());
}

class ListFetch : public ::testing::Test {
protected:
    std::string Run() {
        server_.Http().ClearRequests();
        report_.problems.clear();
        return harness_.Run([&](GFilesThread& run) {
            run.BaseDir = client_.BaseDir();
            run.UpdatesUrl = server_.Url();
            run.AtRevision = atRevision_;
        });
    }
    // A list of `files` small files at revision `rev`, the last of them
    // with content `last`.
    std::string List(int rev, int files, const std::string& last) {
        ListText list;
        list.rev = std::to_string(rev);
        for (int i = 0; i < files; ++i)
            list.normal.push_back(
                server_.Publish("data\\f" + std::to_string(i) + ".dat",
                                i + 1 == files ? last : "file " + std::to_string(i)));
        return test::UpdateServer::TextOf(list);
    }
    // The first run: revision 1 published with its pointer, and the client
    // brought up to it.
    std::string Installed() {
        const std::string first = List(1, 20, "first");
        Pointed(first);
        EXPECT_EQ(Run(), kUpdated) << Told();
        atRevision_ = 1;
        return first;
    }
    std::string Told() const {
        std::string all;
        for (const std::string& line : report_.problems)
            all += line + "\n";
        return all;
    }
    std::vector<std::string> Asked() { return server_.Http().Requests(); }
    // Requests for client files, not for the list or its pointer.
    int FileRequests() {
        int n = 0;
        for (const std::string& path : Asked())
            n += path.rfind("/data/", 0) == 0 ||
                 (path.rfind("/objects/", 0) == 0 && !IsListObject(path));
        return n;
    }
    bool IsListObject(const std::string& path) const {
        return lists_.count(path.substr(std::string("/objects/").size(), 64)) > 0;
    }
    std::string Pointed(const std::string& text, const std::vector<std::string>& earlier = {}) {
        lists_.insert(Sha(text));
        for (const std::string& e : earlier)
            lists_.insert(Sha(e));
        return server_.WritePointedList(text, earlier);
    }

    test::UpdateServer server_;
    test::TempDir client_;
    test::RunHarness harness_;
    test::RecordingReport& report_ = harness_.report;
    int32_t atRevision_ = 0;
    std::set<std::string> lists_;
};

TEST_F(ListFetch, AStartWithNothingNewAsksForThePointerAlone) {
    Installed();
    EXPECT_EQ(Run(), "") << Told();
    EXPECT_EQ(Asked(), std::vector<std::string>{"/files.lst.ptr"});
    EXPECT_LT(server_.BytesSent(kPointerFile), 1024);
    EXPECT_TRUE(report_.problems.empty()) << Told();
}

// Each start names, beside the never-seen query, the revision it holds
// before it updates and the channel it follows, for the server's access
// log; the live channel's name is empty.
TEST_F(ListFetch, AStartsPointerRequestNamesTheRevisionHeldAndTheChannel) {
    Pointed(List(1, 2, "one"));
    const struct {
        int32_t held;
        std::string channel, pointer, query;
    } cases[] = {
        {0, "", "files.lst.ptr", "&rev=0&channel="},
        {41, "", "files.lst.ptr", "&rev=41&channel="},
        {7, "test-2_b", "channels/test-2_b/files.lst.ptr", "&rev=7&channel=test-2_b"},
    };
    for (const auto& c : cases) {
        server_.Http().ClearRequests();
        harness_.Run([&](GFilesThread& run) {
            run.BaseDir = client_.BaseDir();
            run.UpdatesUrl = server_.Url();
            run.AtRevision = c.held;
            run.Channel = run.AtChannel = c.channel;
        });
        const std::vector<std::string> targets = server_.TargetsAsked(c.pointer);
        ASSERT_FALSE(targets.empty()) << c.pointer;
        const std::string& target = targets.back();
        EXPECT_TRUE(std::regex_match(
            target, std::regex("/" + c.pointer + "\\?fresh=[0-9a-f]{16}" + c.query)))
            << target;
    }
}

// One file of twenty changed: the list comes as a patch from the one kept,
// and nothing but it, the pointer and the file is asked for.
TEST_F(ListFetch, ANewListComesAsAPatchFromTheOneKept) {
    const std::string first = Installed();
    const std::string second = List(2, 20, "second");
    Pointed(second, {first});
    EXPECT_EQ(Run(), kUpdated) << Told();
    EXPECT_EQ(ReadBytes(client_ / "data" / "f19.dat"), "second");
    const std::string patch = ListPatchPath(Sha(first), Sha(second));
    EXPECT_EQ(Asked(),
              (std::vector<std::string>{"/files.lst.ptr", "/" + patch, "/data/f19.dat.bz2"}));
    EXPECT_LT(server_.BytesSent(patch) * 5,
              static_cast<int64_t>(fs::file_size(server_.Folder() / ListObjectPath(Sha(second)))));
}

// A pointer that announces more than any list's object can be (what it
// announces is fetched into memory, from a server that may stream without
// end) is no pointer: refused before anything it names is asked for, and the
// list comes by the plain road.
TEST_F(ListFetch, APointerThatAnnouncesMoreThanAnyListCanBeIsNoPointer) {
    const std::string text = List(1, 3, "one");
    std::string pointer = Pointed(text);
    const std::string listLine = "List|" + Sha(text) + "|";
    const size_t at = pointer.find(listLine) + listLine.size();
    pointer.replace(at, pointer.find('\r', at) - at, "1000000000000000");
    server_.PutRaw(kPointerFile, pointer);
    EXPECT_EQ(Run(), kUpdated) << Told();
    EXPECT_NE(Told().find("announces 1000000000000000 bytes, more than any list's object"),
              std::string::npos)
        << Told();
    for (const std::string& path : Asked())
        EXPECT_FALSE(IsListObject(path)) << path;
    EXPECT_EQ(Asked()[1], "/files.lst.bz2");
}

// Each way that fails gives way to the next, said in the log, and the run
// completes by the list the pointer names.
TEST_F(ListFetch, AWayThatFailsGivesWayToTheNext) {
    struct Case {
        const char* what;
        std::function<void(const std::string& first, const std::string& second)> spoil;
        const char* told;
        const char* taken; // the list's form taken in the end: its object or the plain list
    } cases[] = {
        {"the kept list damaged on the disk",
         [&](const std::string&, const std::string&) {
             std::string kept = ReadBytes(client_ / ".quillmark" / "list");
             kept[kept.size() / 2] ^= 1;
             WriteBytes(client_ / ".quillmark" / "list", kept);
         },
         "the list kept from an earlier run was damaged on the disk", "object"},
        {"the patch missing",
         [&](const std::string& first, const std::string& second) {
             fs::remove(server_.Folder() / ListPatchPath(Sha(first), Sha(second)));
         },
         "the list's patch could not be fetched", "object"},
        {"the patch damaged",
         [&](const std::string& first, const std::string& second) {
             const std::string path = ListPatchPath(Sha(first), Sha(second));
             std::string patch = ReadBytes(server_.Folder() / path);
             patch[patch.size() / 2] ^= 0x20;
             server_.PutRaw(path, patch);
         },
         "the list's patch objects/", "object"},
        {"the object makes another list",
         [&](const std::string& first, const std::string& second) {
             fs::remove(server_.Folder() / ListPatchPath(Sha(first), Sha(second)));
             server_.PutRaw(ListObjectPath(Sha(second)),
                            test::Zstd("[settings]\r\nRev|2\r\nModHosts|0\r\n[/settings]\r\n"));
         },
         "makes another list than the pointer names", "plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(client_.Path());
        fs::create_directories(client_.Path());
        atRevision_ = 0;
        const std::string first = Installed();
        const std::string second = List(2, 20, c.what);
        Pointed(second, {first});
        c.spoil(first, second);
        EXPECT_EQ(Run(), kUpdated) << Told();
        EXPECT_EQ(ReadBytes(client_ / "data" / "f19.dat"), c.what);
        EXPECT_NE(Told().find(c.told), std::string::npos) << Told();
        const std::vector<std::string> asked = Asked();
        auto was = [&](const std::string& path) {
            return std::find(asked.begin(), asked.end(), "/" + path) != asked.end();
        };
        EXPECT_TRUE(was(ListObjectPath(Sha(second))));
        EXPECT_EQ(was(kListFile), std::string(c.taken) == "plain");
        // The list taken is kept for the next start.
        EXPECT_EQ(Run(), "") << Told();
        EXPECT_EQ(Asked(), std::vector<std::string>{"/files.lst.ptr"});
    }
}

// Where the pointer and the list it leads to disagree, the run ends on
// "Update Failed" with the reason before it asks for a single file.
TEST_F(ListFetch, APointerAndAListThatDisagreeFetchNoFile) {
    struct Case {
        const char* what;
        std::function<void(const std::string& second)> spoil;
        const char* told;
    } cases[] = {
        {"the plain list is another",
         [&](const std::string& second) {
             fs::remove(server_.Folder() / ListObjectPath(Sha(second)));
             server_.WriteRawList(List(2, 20, "other"));
         },
         "the pointer and the list disagree: files.lst.ptr names the list "},
        {"the pointer names another revision",
         [&](const std::string&) {
             ListPointer pointer = ListPointer::Parse(ReadBytes(server_.Folder() / kPointerFile));
             pointer.revision = 9;
             server_.PutRaw(kPointerFile, pointer.Format());
         },
         "the pointer and the list disagree: files.lst.ptr says revision 9, the list it names "
         "is revision 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(client_.Path());
        fs::create_directories(client_.Path());
        atRevision_ = 0;
        Installed();
        const std::string second = List(2, 20, c.what);
        Pointed(second);
        c.spoil(second);
        EXPECT_EQ(Run(), kFailed);
        EXPECT_NE(Told().find(c.told), std::string::npos) << Told();
        EXPECT_EQ(FileRequests(), 0) << Told();
        EXPECT_EQ(ReadBytes(client_ / "data" / "f19.dat"), "first");
    }
}

// A server without a pointer, or with something else at its name (a page a
// host serves for any name), gets the list as ever.
TEST_F(ListFetch, WithoutAPointerTheListComesAsEver) {
    const std::string list = List(1, 3, "plain");
    for (const char* answer : {"", "<html><body>Welcome to our server</body></html>"}) {
        SCOPED_TRACE(answer);
        fs::remove_all(client_.Path());
        fs::create_directories(client_.Path());
        fs::remove(server_.Folder() / kPointerFile);
        if (*answer)
            server_.PutRaw(kPointerFile, answer);
        server_.WriteRawList(list);
        EXPECT_EQ(Run(), kUpdated) << Told();
        EXPECT_EQ(ReadBytes(client_ / "data" / "f2.dat"), "plain");
        const std::vector<std::string> asked = Asked();
        EXPECT_EQ(std::vector<std::string>(asked.begin(), asked.begin() + 2),
                  (std::vector<std::string>{"/files.lst.ptr", "/files.lst.bz2"}));
        EXPECT_EQ(Told().find("is no pointer") != std::string::npos, *answer != '\0') << Told();
    }
}

// The summary of an update is told once the buttons are back, before a
// staged release is fetched ahead, which may take long: the window says
// what the update did while the next release arrives.
TEST_F(ListFetch, TheSummaryIsToldBeforeAStagedReleaseIsFetchedAhead) {
    const std::string text = List(1, 2, "last");
    const std::string pointer = Pointed(text);
    const std::string staged = "Staged|2|" + Sha("a list the server does not have") + "|100\r\n";
    server_.PutRaw(kPointerFile, ReplaceAll(pointer, "[/pointer]", staged + "[/pointer]"));
    struct Ordered : RunReport {
        std::vector<std::string> told;
        void Problem(const std::string& line) override { told.push_back(line); }
        void Bytes(int64_t, int64_t) override {}
        void Finished(const RunSummary& summary) override {
            told.push_back("finished: " + std::to_string(summary.fetched));
        }
    } ordered;
    const std::string status = harness_.Run([&](GFilesThread& run) {
        run.BaseDir = client_.BaseDir();
        run.UpdatesUrl = server_.Url();
        run.Report = &ordered;
    });
    EXPECT_EQ(status, kUpdated);
    const auto finished = std::find(ordered.told.begin(), ordered.told.end(), "finished: 2");
    const auto ahead = std::find_if(ordered.told.begin(), ordered.told.end(), [](const auto& l) {
        return l.find("staged, is not fetched ahead") != std::string::npos;
    });
    ASSERT_NE(finished, ordered.told.end());
    ASSERT_NE(ahead, ordered.told.end());
    EXPECT_LT(finished - ordered.told.begin(), ahead - ordered.told.begin());
    EXPECT_EQ(std::count_if(ordered.told.begin(), ordered.told.end(),
                            [](const auto& l) { return l.rfind("finished", 0) == 0; }),
              1);
}

} // namespace
} // namespace qm
