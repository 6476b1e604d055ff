// The self-update's refusals and failures. Its success ends the running
// process, so that path is run end to end with quillmark-update instead.
#include "engine/run/SelfUpdate.h"
#include "common/Errors.h"
#include "support/Compress.h"
#include "support/RunHarness.h"
#include "support/TempDir.h"
#include "support/UpdateServer.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qm {
namespace {

using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;
namespace fs = std::filesystem;

// Calls the self-update directly, on a harness whose worker points at a temporary client folder
// and a local server. The outcome is read from the events the view recorded, the files left in the
// folder and the requests the server saw. SetUp writes the launcher first, because its bytes
// decide whether an entry names something new. Each test gets a fresh fixture, but the cases in
// one test's loop share it, and only the view's events are cleared between them.
class SelfUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        WriteBytes(client_ / "launcher", "running version");
        thread_.BaseDir = client_.BaseDir();
        thread_.UpdatesUrl = server_.Url();
        thread_.OwnExecutable = "launcher";
    }
    void Update(const std::string& entry) {
        view_.events.clear();
        // The qualifier is needed: inside the fixture the bare name means the fixture class, not
        // the function under test.
        qm::SelfUpdate(harness_.Context(), entry);
    }
    // The client's files; the launcher's own folder aside.
    std::vector<std::string> ClientNames() const {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(client_.Path()))
            if (e.path().filename() != ".quillmark")
                names.push_back(e.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        return names;
    }

    test::UpdateServer server_;
    TempDir client_;
    test::RunHarness harness_;
    // These references bind into harness_, so they must stay declared after it.
    test::RecordingView& view_ = harness_.view;
    GFilesThread& thread_ = harness_.worker;
};

TEST_F(SelfUpdate, NothingToDoOrRefused) {
    struct Case {
        const char* name;
        std::string entry;
        std::vector<std::string> events;
    } cases[] = {
        {"empty entry", "", {}},
        {"same digest", "launcher|" + test::Md5Hex("running version") + "|10", {}},
        {"not a bare name", "..\\launcher|" + test::Md5Hex("x") + "|10", {"status:Update Failed"}},
        {"folder in name", "sub\\launcher|" + test::Md5Hex("x") + "|10", {"status:Update Failed"}},
        {"blank in name", "my launcher|" + test::Md5Hex("x") + "|10", {"status:Update Failed"}},
        // Only the running launcher's own file: the server's copy would
        // replace the player's settings and then be started.
        {"the settings file", "_settings.ini|" + test::Md5Hex("x") + "|10", {}},
        {"another program", "l2.exe|" + test::Md5Hex("x") + "|10", {}},
        {"dot", ".|" + test::Md5Hex("x") + "|10", {"status:Update Failed"}},
    };
    for (const Case& c : cases) {
        Update(c.entry);
        EXPECT_EQ(view_.events, c.events) << c.name;
    }
    // Requests pile up over the whole loop, so one check at the end shows that no case, silent or
    // refused, reached the server.
    EXPECT_TRUE(server_.Http().Requests().empty());
    EXPECT_EQ(ReadBytes(client_ / "launcher"), "running version");
}

TEST_F(SelfUpdate, EntryWithTooFewFieldsRaises) {
    // Two fields where the other entries have three: the error reaches the caller as an exception.
    EXPECT_THROW(Update("launcher|abc"), EListError);
}

TEST_F(SelfUpdate, AnAddressThatDoesNotOpenIsSkippedSilently) {
    thread_.UpdatesUrl = "http://127.0.0.1:" + std::to_string(test::ClosedPort()) + "/";
    Update("launcher|" + test::Md5Hex("new") + "|10");
    EXPECT_EQ(view_.Events("status:"), std::vector<std::string>{});
    EXPECT_EQ(ClientNames(), std::vector<std::string>{"launcher"});
}

TEST_F(SelfUpdate, ANewVersionThatIsNotWhatTheListNamesIsNeverStarted) {
    struct Case {
        const char* name;
        // Runs just before its case. What it puts on the server stays for the later ones, so the
        // case with nothing served has to come first.
        std::function<void()> serve;
        std::string digest;
    } cases[] = {
        {"not on the server (error page)", [] {}, test::Md5Hex("new")},
        {"content differs from the entry",
         [&] { server_.PutRaw("launcher.bz2", test::Bzip2("evil")); }, test::Md5Hex("new")},
        {"digest in capitals", [&] { server_.PutRaw("launcher.bz2", test::Bzip2("new")); },
         "22AF645D1859CB5CA6DA0C484F1F37EA"},
    };
    for (const Case& c : cases) {
        c.serve();
        Update("launcher|" + c.digest + "|10");
        // Only status events are compared here, where the refusals above compare the full event
        // list.
        EXPECT_EQ(view_.Events("status:"), std::vector<std::string>{"status:Update Failed"})
            << c.name;
        // The launcher alone in the folder means that no downloaded copy or helper file was left
        // beside it.
        EXPECT_EQ(ClientNames(), std::vector<std::string>{"launcher"}) << c.name;
        EXPECT_EQ(ReadBytes(client_ / "launcher"), "running version");
    }
}

} // namespace
} // namespace qm
