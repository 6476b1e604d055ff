// The publisher's rules: what it refuses, what it leaves out, what it keeps,
// how its patterns match, and what the served folder holds at every moment;
// against real folders.
#include "tools/publish/Publisher.h"
#include "common/TextRoutines.h"
#include "engine/content/Md5.h"
#include "engine/content/Validator.h"
#include "engine/delivery/ZstdUnpack.h"
#include "engine/list/ChunkIndex.h"
#include "engine/list/ListEntry.h"
#include "engine/list/ListPointer.h"
#include "engine/list/ListSignature.h"
#include "engine/list/UpdateList.h"
#include "platform/Files.h"
#include "platform/Signatures.h"
#include "support/Compress.h"
#include "support/TempDir.h"
#include "tools/publish/SigningKey.h"
#include "tools/publish/ZstdWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bzlib.h>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

namespace qm::publish {
namespace {

using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;
namespace fs = std::filesystem;

class Publishing : public ::testing::Test {
protected:
    // Where content is published under its own name.
    static std::string Object(const std::string& content) {
        return ObjectPath(platform::Sha256Hex(content.data(), content.size()));
    }
    // Where it is published as a zstd object.
    static std::string ZstdOf(const std::string& content) {
        return std::string(kObjectsFolder) + "/" +
               ZstdObjectName(platform::Sha256Hex(content.data(), content.size()));
    }
    // Version `v` of an archive: each rewrites one more run of it.
    static std::string Version(int v) {
        std::string content = test::RandomBytes(200000, 1) + test::TextLike(100000, 2);
        for (int i = 1; i <= v; ++i)
            content.replace(static_cast<size_t>(i) * 20000, 64, std::string(64, 'A' + i));
        return content;
    }
    static std::string Sha(const std::string& c) { return platform::Sha256Hex(c.data(), c.size()); }
    // Where the patch from one version of it to another is published.
    static std::string PatchBetween(int from, int to) {
        return std::string(kObjectsFolder) + "/" + PatchName(Sha(Version(from)), Sha(Version(to)));
    }
    // The list's object that the pointer in OUT names.
    std::string PointedList() const {
        return ListObjectPath(
            ListPointer::Parse(ReadBytes(dir_ / "out" / kPointerFile)).listSha256);
    }
    Options Defaults() const {
        Options o;
        o.source = (dir_ / "src").string();
        o.out = (dir_ / "out").string();
        o.jobs = 2;
        return o;
    }
    void Source(const std::vector<std::pair<std::string, std::string>>& files) {
        fs::remove_all(dir_ / "src");
        fs::create_directories(dir_ / "src");
        for (const auto& [path, content] : files) {
            fs::create_directories((dir_ / "src" / path).parent_path());
            WriteBytes(dir_ / "src" / path, content);
        }
    }
    Summary Run(const Options& o) { return Publish(o, nullptr, cancel_); }
    // The published list, unpacked.
    std::string List() const { return Decompressed(ReadBytes(dir_ / "out" / "files.lst.bz2")); }
    static std::string Decompressed(const std::string& packed) {
        std::string text(1 << 20, '\0');
        unsigned length = static_cast<unsigned>(text.size());
        BZ2_bzBuffToBuffDecompress(text.data(), &length, const_cast<char*>(packed.data()),
                                   static_cast<unsigned>(packed.size()), 0, 0);
        text.resize(length);
        return text;
    }
    // Every path in the served folder.
    // Every file in the served folder and its bytes.
    std::map<std::string, std::string> ServedBytes() const {
        std::map<std::string, std::string> bytes;
        for (const std::string& path : Served())
            bytes[path] = ReadBytes(dir_ / "out" / path);
        return bytes;
    }
    std::vector<std::string> Served() const {
        std::vector<std::string> paths;
        if (fs::exists(dir_ / "out"))
            for (auto& e : fs::recursive_directory_iterator(dir_ / "out"))
                if (e.is_regular_file())
                    paths.push_back(fs::relative(e.path(), dir_ / "out").generic_string());
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    TempDir dir_;
    StopFlag cancel_;
};

TEST_F(Publishing, RefusalsNameTheFileOrOptionAndWriteNothing) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::function<void(Options&)> options;
        const char* message;
    } cases[] = {
        {"letter case", {{"Data/a.txt", "x"}, {"data/a.txt", "x"}}, nullptr, "only in letter case"},
        {"a colon", {{"a:b.txt", "x"}}, nullptr, "a:b.txt"},
        {"a bar", {{"a|b.txt", "x"}}, nullptr, "a|b.txt"},
        {"a character Windows refuses", {{"a<U+041F>.txt", "x"}}, nullptr, "Windows refuses"},
        {"a name outside printable ASCII",
         {{"caf\xc3\xa9.txt", "x"}},
         nullptr,
         "outside printable ASCII"},
        {"a self name with a blank",
         {{"x.txt", "x"}},
         [this](Options& o) {
             WriteBytes(dir_ / "my launcher.exe", "exe");
             o.self = (dir_ / "my launcher.exe").string();
         },
         "bare file name"},
        {"a self name that launchers keep as their own",
         {{"x.txt", "x"}},
         [this](Options& o) {
             WriteBytes(dir_ / "_settings.ini", "[main]");
             o.self = (dir_ / "_settings.ini").string();
         },
         "keep as their own"},
        {"a negative --rev", {{"x.txt", "x"}}, [](Options& o) { o.rev = -1; }, "--rev -1"},
        {"a host line launchers would skip",
         {{"x.txt", "x"}},
         [](Options& o) {
             o.hosts = {"1.2.3.4|a.example", "10.0.0.1|b.example\tc.example"};
         },
         "b.example\tc.example"},
        {"a host line without an IP address",
         {{"x.txt", "x"}},
         [](Options& o) { o.hosts = {"login|a.example"}; },
         "IP address"},
        {"OUT inside SOURCE",
         {{"x.txt", "x"}},
         [this](Options& o) { o.out = (dir_ / "src" / "server").string(); },
         "lies inside SOURCE"},
        {"OUT the same folder",
         {{"x.txt", "x"}},
         [](Options& o) { o.out = o.source; },
         "source folder"},
        {"--drop-signature with a key",
         {{"x.txt", "x"}},
         [](Options& o) {
             o.dropSignature = true;
             o.signKey = "list.key";
         },
         "either signed or not"},
        {"--change-key without a key",
         {{"x.txt", "x"}},
         [](Options& o) { o.changeKey = true; },
         "needs --sign-key"},
    };
    for (const Case& c : cases) {
        Source(c.files);
        fs::remove_all(dir_ / "out");
        Options o = Defaults();
        if (c.options)
            c.options(o);
        try {
            Run(o);
            ADD_FAILURE() << c.name << ": published";
        } catch (const Refusal& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.name << ": " << e.what();
        }
        EXPECT_TRUE(Served().empty()) << c.name;
    }
}

// Every offending name in one refusal, not one a run, with the --exclude
// options that leave them out: a folder whose own name is refused by its
// files' pattern. Published with those, the rest goes out.
TEST_F(Publishing, EveryRefusedNameAtOnceWithTheExcludesThatLeaveThemOut) {
    Source({{"a:b.txt", "x"},
            {"caf\xc3\xa9.txt", "x"},
            {"bad|folder/one.txt", "x"},
            {"bad|folder/two.txt", "x"},
            {"Data/a.txt", "x"},
            {"data/a.txt", "x"},
            {"good.txt", "g"}});
    Options o = Defaults();
    std::string refusal;
    try {
        Run(o);
        ADD_FAILURE() << "published";
    } catch (const Refusal& e) {
        refusal = e.what();
    }
    for (const char* named : {"\n  a:b.txt: ", "\n  caf\xc3\xa9.txt: ", "\n  bad|folder/one.txt: ",
                              "\n  bad|folder/two.txt: ",
                              "\n  Data/a.txt: differs from data/a.txt only in letter case"})
        EXPECT_NE(refusal.find(named), std::string::npos) << named << "\n" << refusal;
    // Of the two that collide, the one met second.
    const std::string clash =
        refusal.find("\n  Data/a.txt: ") != std::string::npos ? "Data/a.txt" : "data/a.txt";
    EXPECT_NE(refusal.find("rename them, or leave them out with --exclude '" + clash +
                           "' --exclude 'a:b.txt' --exclude 'bad|folder/*' --exclude 'caf??.txt'"),
              std::string::npos)
        << refusal;
    EXPECT_TRUE(Served().empty());
    o.excludes = {clash, "a:b.txt", "bad|folder/*", "caf??.txt"};
    const Summary s = Run(o);
    EXPECT_EQ(s.files, 2u);
}

// Host lines without --mod-hosts are published with ModHosts|0, which no
// launcher applies: said, not published in silence.
TEST_F(Publishing, HostLinesThatNoLauncherAppliesAreSaid) {
    Source({{"a.txt", "a"}});
    for (const bool modHosts : {false, true}) {
        fs::remove_all(dir_ / "out");
        Options o = Defaults();
        o.hosts = {"127.0.0.1|login.example"};
        o.modHosts = modHosts;
        const Summary s = Run(o);
        const bool said =
            std::any_of(s.warnings.begin(), s.warnings.end(), [](const std::string& w) {
                return w.find("--hosts without --mod-hosts") != std::string::npos;
            });
        EXPECT_EQ(said, !modHosts) << modHosts;
        EXPECT_NE(List().find(modHosts ? "ModHosts|1" : "ModHosts|0"), std::string::npos);
    }
}

TEST_F(Publishing, WhatIsLeftOutExcludedOrIncluded) {
    Source({{"system/l2.exe", "game"},
            {"system/option.ini", "player's options"},
            {"_settings.ini", "player's settings"},
            {".quillmark/quillmark.log", "log"},
            {"files.lst", "working list"},
            {"Update.bat", "script"},
            {"data/a.utx", "a"},
            {"data/notes.tmp", "scratch"},
            {"data/b.utx.qm-a1B2c3", "temporary"}});
    struct Case {
        const char* name;
        std::vector<std::string> excludes, includes;
        std::vector<std::string> published;
        std::vector<std::string> warnings;
    } cases[] = {
        {"by default", {}, {}, {"data\\a.utx", "data\\notes.tmp", "system\\l2.exe"}, {}},
        {"--exclude",
         {"*.tmp", "nothing/*"},
         {},
         {"data\\a.utx", "system\\l2.exe"},
         {"--exclude 'nothing/*' matches no file"}},
        {"--include",
         {"*.tmp"},
         {"system/option.ini"},
         {"data\\a.utx", "system\\l2.exe", "system\\option.ini"},
         {}},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir_ / "out");
        Options o = Defaults();
        o.excludes = c.excludes;
        o.includes = c.includes;
        const Summary s = Run(o);
        EXPECT_EQ(s.added, c.published) << c.name;
        EXPECT_EQ(s.warnings, c.warnings) << c.name;
        const std::string list = List();
        for (const char* never :
             {"_settings.ini", "quillmark.log", "files.lst|", "Update.bat", "qm-a1B2c3"})
            EXPECT_EQ(list.find(never), std::string::npos) << c.name << ": " << never;
    }
    Options o = Defaults();
    const Summary s = Run(o);
    EXPECT_NE(std::find(s.leftOut.begin(), s.leftOut.end(), "_settings.ini"), s.leftOut.end());
    EXPECT_NE(std::find(s.leftOut.begin(), s.leftOut.end(), "system/option.ini"), s.leftOut.end());
}

// A client folder as admins keep one: links into it and out of it, a linked
// folder, a link to nothing. Each is published under its own name, as the
// player's client must hold it, with the content it points to.
TEST_F(Publishing, LinksArePublishedUnderTheirOwnNames) {
    Source({{"a.txt", "alpha"}, {"data/b.txt", "beta"}});
    WriteBytes(dir_ / "font.ttf", "system font");
    fs::create_directories(dir_ / "shared" / "sub");
    WriteBytes(dir_ / "shared" / "x.dat", "x");
    WriteBytes(dir_ / "shared" / "sub" / "y.dat", "y");
    const fs::path src = dir_ / "src";
    fs::create_symlink("../a.txt", src / "data" / "inside.txt");
    fs::create_symlink(dir_ / "font.ttf", src / "data" / "font.ttf");
    fs::create_symlink("../../shared", src / "data" / "shared");
    fs::create_symlink("missing.ttf", src / "data" / "gone.ttf");
    fs::create_symlink("dangling-folder", src / "gone-folder");
    Options o = Defaults();
    const Summary s = Run(o);
    EXPECT_EQ(s.added, (std::vector<std::string>{"a.txt", "data\\b.txt", "data\\font.ttf",
                                                 "data\\inside.txt", "data\\shared\\sub\\y.dat",
                                                 "data\\shared\\x.dat"}));
    const std::string list = List();
    for (const auto& [path, content] :
         std::vector<std::pair<std::string, std::string>>{{"data\\inside.txt", "alpha"},
                                                          {"data\\font.ttf", "system font"},
                                                          {"data\\shared\\sub\\y.dat", "y"}})
        EXPECT_NE(list.find(path + "|" + Md5Hex(content)), std::string::npos) << path;
    // What a link to nothing was, named, never dropped in silence.
    std::vector<std::string> warnings = s.warnings;
    std::sort(warnings.begin(), warnings.end());
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].rfind("data/gone.ttf: a link to missing.ttf", 0), 0u) << warnings[0];
    EXPECT_EQ(warnings[1].rfind("gone-folder: a link to dangling-folder", 0), 0u) << warnings[1];
    // A folder linked into itself could never be a client's.
    fs::create_symlink("..", src / "data" / "loop");
    fs::remove_all(dir_ / "out");
    try {
        Run(o);
        ADD_FAILURE() << "a loop was published";
    } catch (const Refusal& e) {
        EXPECT_EQ(std::string(e.what()).rfind("data/loop: a link to", 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find("a loop"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(dir_ / "out" / "files.lst.bz2"));
}

TEST_F(Publishing, OutInsideSourceIsSkippedWhenExcluded) {
    Source({{"a.txt", "a"}});
    Options o = Defaults();
    o.out = (dir_ / "src" / "server").string();
    o.excludes = {"server/*"};
    EXPECT_EQ(Run(o).added, std::vector<std::string>{"a.txt"});
    // The second run does not publish the first one's output either.
    const Summary again = Run(o);
    EXPECT_TRUE(again.nothingChanged);
    EXPECT_EQ(again.files, 1u);
}

TEST_F(Publishing, RevisionsGoUpOnlyWhenTheListChanges) {
    Source({{"a.txt", "a"}, {"b.txt", "b"}});
    Options o = Defaults();
    EXPECT_EQ(Run(o).rev, 1);
    const auto written = fs::last_write_time(dir_ / "out" / "files.lst.bz2");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const Summary again = Run(o);
    EXPECT_TRUE(again.nothingChanged);
    EXPECT_EQ(again.rev, 1);
    EXPECT_EQ(fs::last_write_time(dir_ / "out" / "files.lst.bz2"), written); // nothing rewritten

    WriteBytes(dir_ / "src" / "b.txt", "b, changed");
    const Summary changed = Run(o);
    EXPECT_EQ(changed.rev, 2);
    EXPECT_EQ(changed.changed, std::vector<std::string>{"b.txt"});
    EXPECT_EQ(changed.kept, 1u);

    struct Case {
        int rev;
        bool force;
        bool refused;
    } cases[] = {{1, false, true}, {2, false, true}, {1, true, false}, {7, false, false}};
    for (const Case& c : cases) {
        o.rev = c.rev;
        o.force = c.force;
        if (c.refused) {
            EXPECT_THROW(Run(o), Refusal) << c.rev;
        } else {
            EXPECT_EQ(Run(o).rev, c.rev);
            EXPECT_NE(List().find("Rev|" + std::to_string(c.rev)), std::string::npos);
        }
    }
}

TEST_F(Publishing, DryRunTellsAndWritesNothing) {
    Source({{"a.txt", "a"}, {"b.txt", "b"}});
    Options o = Defaults();
    Run(o);
    const std::vector<std::string> before = Served();
    const std::string list = List();
    WriteBytes(dir_ / "src" / "a.txt", "a changed");
    fs::remove(dir_ / "src" / "b.txt");
    WriteBytes(dir_ / "src" / "c.txt", "c");
    o.dryRun = true;
    const Summary plan = Run(o);
    EXPECT_EQ(plan.added, std::vector<std::string>{"c.txt"});
    EXPECT_EQ(plan.changed, std::vector<std::string>{"a.txt"});
    EXPECT_EQ(plan.removed, std::vector<std::string>{"b.txt"});
    EXPECT_EQ(plan.rev, 2);
    EXPECT_EQ(Served(), before);
    EXPECT_EQ(List(), list);
}

// Players working from the previous list still find its files: pruning
// deletes only what neither list names.
TEST_F(Publishing, PruningKeepsThePreviousGeneration) {
    Source({{"a.txt", "a"}, {"b.txt", "b"}});
    Options o = Defaults();
    Run(o);
    const std::string firstList = PointedList();
    fs::remove(dir_ / "src" / "b.txt");
    o.prune = true;
    Summary second = Run(o);
    EXPECT_TRUE(second.stale.empty());
    EXPECT_TRUE(fs::exists(dir_ / "out" / "b.txt.bz2")); // the previous list names it
    WriteBytes(dir_ / "src" / "a.txt", "a changed");
    o.prune = false;
    Summary third = Run(o);
    // told, not deleted: b.txt's plain name and its objects, and the first
    // list's object, which neither pointer names
    std::vector<std::string> stale = {"b.txt.bz2", Object("b"), ZstdOf("b"), firstList};
    std::sort(stale.begin(), stale.end());
    EXPECT_EQ(third.stale, stale);
    EXPECT_TRUE(fs::exists(dir_ / "out" / "b.txt.bz2"));
    o.prune = true;
    WriteBytes(dir_ / "src" / "a.txt", "a changed again");
    Run(o);
    EXPECT_FALSE(fs::exists(dir_ / "out" / "b.txt.bz2"));
    EXPECT_FALSE(fs::exists(dir_ / "out" / Object("b")));
    EXPECT_FALSE(fs::exists(dir_ / "out" / Object("a"))); // named by neither list
    EXPECT_FALSE(fs::exists(dir_ / "out" / ZstdOf("a")));
    EXPECT_TRUE(fs::exists(dir_ / "out" / Object("a changed"))); // the previous list's
    EXPECT_TRUE(fs::exists(dir_ / "out" / Object("a changed again")));
}

// Every file is published under the name of its content as well, a URL that
// no cache can serve stale, and announced so that launchers before this one
// read the list as they always did.
TEST_F(Publishing, EveryFileAlsoUnderTheNameOfItsContent) {
    Source({{"system/l2.exe", "game"}, {"readme.txt", "hi"}});
    Run(Defaults());
    const std::string list = List();
    EXPECT_NE(list.find("\r\nObjects|objects/\r\n"), std::string::npos) << list;
    TListFile reader = TListFile::FromText(list);
    for (const auto& [path, content] :
         {std::pair<std::string, std::string>{"readme.txt", "hi"}, {"system/l2.exe", "game"}}) {
        const fs::path object = dir_ / "out" / Object(content);
        EXPECT_EQ(fs::hard_link_count(object), 2u) << path; // another name of the .bz2
        EXPECT_TRUE(fs::equivalent(object, dir_ / "out" / (path + ".bz2"))) << path;
    }
    // Read as a launcher of the plain form reads it: fields from the end.
    for (const std::string& line : reader.GetSection("files_normal")) {
        const StringList fields = SplitFields(line, "|");
        ASSERT_EQ(fields.Count(), 4);
        EXPECT_TRUE(fields[2] == "readme.txt" || fields[2] == "system\\l2.exe") << line;
        EXPECT_EQ(fields[3], platform::Sha256Hex(fields[2] == "readme.txt" ? "hi" : "game",
                                                 fields[2] == "readme.txt" ? 2 : 4));
    }
}

// A file of 1 MiB or more is described by its chunks: the description
// names the file and every chunk, each chunk's frame in the parts makes it,
// both are named by their own bytes and announced; an unchanged source
// makes nothing again (and makes the parts again only where OUT lost them),
// and a prune takes those of a version neither list names.
TEST_F(Publishing, LargeFilesAreDescribedByTheirChunks) {
    const std::string big = test::RandomBytes(1 << 20, 8) + test::TextLike(1 << 20, 9);
    Source({{"big.pak", big}, {"small.txt", "small"}});
    Options o = Defaults();
    Run(o);
    TListFile reader = TListFile::FromText(List());
    const StringList lines = reader.GetSection(kChunksSection);
    ASSERT_EQ(lines.Count(), 1) << List();
    const std::optional<ChunksEntry> entry = ChunksEntry::Parse(lines[0]);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->sha256, Sha(big));
    const std::string objects = std::string(kObjectsFolder) + "/";
    const std::string indexBytes =
        ReadBytes(dir_ / "out" / (objects + ChunkIndexName(entry->indexSha256)));
    const std::string parts =
        ReadBytes(dir_ / "out" / (objects + ChunkPartsName(entry->partsSha256)));
    EXPECT_EQ(Sha(indexBytes), entry->indexSha256);
    EXPECT_EQ(Sha(parts), entry->partsSha256);
    EXPECT_EQ(static_cast<int64_t>(indexBytes.size()), entry->indexSize);
    const ChunkIndex index = ChunkIndex::Parse(indexBytes);
    EXPECT_EQ(index.fileSha256, Sha(big));
    EXPECT_EQ(index.fileSize, big.size());
    EXPECT_EQ(index.sizes.average, ChunkSizesFor(big.size()).average);
    EXPECT_GT(index.chunks.size(), 20u);
    std::string made;
    for (const ChunkIndex::Chunk& chunk : index.chunks) {
        const std::string piece = UnpackZstdInMemory(
            std::string_view(parts).substr(chunk.frameOffset, chunk.frameLength), {}, chunk.length);
        EXPECT_EQ(DigestOfChunk(piece.data(), piece.size()), chunk.digest);
        made += piece;
    }
    EXPECT_EQ(made, big);

    const std::map<std::string, std::string> served = ServedBytes();
    EXPECT_TRUE(Run(o).nothingChanged);
    EXPECT_EQ(ServedBytes(), served);
    fs::remove(dir_ / "out" / (objects + ChunkPartsName(entry->partsSha256)));
    Run(o);
    EXPECT_EQ(ReadBytes(dir_ / "out" / (objects + ChunkPartsName(entry->partsSha256))), parts);

    Source({{"big.pak", big + "more"}, {"small.txt", "small"}});
    Run(o);
    Source({{"big.pak", big + "more and more"}, {"small.txt", "small"}});
    o.prune = true;
    Run(o);
    EXPECT_FALSE(fs::exists(dir_ / "out" / (objects + ChunkIndexName(entry->indexSha256))));
    EXPECT_FALSE(fs::exists(dir_ / "out" / (objects + ChunkPartsName(entry->partsSha256))));
    EXPECT_EQ(TListFile::FromText(List()).GetSection(kChunksSection).Count(), 1);
}

// Stopped half-way, the served folder is as it was: no new .bz2 went in
// place before all of them were complete, no temporary file is left.
// A first publish reads each file once for its digests, its .bz2 and its
// zstd object; a republish reads each once for its digests, and a changed
// file once more. Objects of data compressed already and of text alike
// unpack to the file.
TEST_F(Publishing, EachFileIsReadOnceAndItsObjectsUnpackToIt) {
    const std::string noise = test::RandomBytes(300000, 7), text = test::TextLike(200000, 3);
    Source({{"noise.png", noise}, {"text.xml", text}, {"copy.xml", text}});
    Options o = Defaults();
    Summary s = Run(o);
    const uint64_t total = noise.size() + 2 * text.size();
    EXPECT_EQ(s.bytesRead, total);
    for (const std::string& content : {noise, text}) {
        const fs::path object = dir_ / "out" / ZstdOf(content);
        ContentValidator validator(
            {Md5Hex(content), platform::Sha256Hex(content.data(), content.size())}, Judging::Every);
        UnpackZstdIntoReplacement(
            {object.string(), "", (dir_ / "made").string(), kLargestPatchedFile}, validator,
            [](int64_t) {})
            ->Commit(false);
        EXPECT_FALSE(validator.Judge());
        EXPECT_LT(fs::file_size(object), content.size() + 100);
    }
    EXPECT_EQ(Run(o).bytesRead, total);
    Source({{"noise.png", noise}, {"text.xml", text + "!"}, {"copy.xml", text}});
    s = Run(o);
    EXPECT_EQ(s.changed, std::vector<std::string>{"text.xml"});
    EXPECT_EQ(s.bytesRead, total + 1 + text.size() + 1);
}

TEST_F(Publishing, AStoppedPublishChangesNothing) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 40; ++i)
        files.push_back({"f" + std::to_string(i) + ".dat", test::RandomBytes(200000, i)});
    Source(files);
    Options o = Defaults();
    Run(o);
    const std::string list = List();
    std::map<std::string, std::string> served;
    for (const std::string& path : Served())
        served[path] = ReadBytes(dir_ / "out" / path);
    for (auto& [path, content] : files)
        WriteBytes(dir_ / "src" / path, content + "more");
    // Stopped once the first changed file has been read through, while its
    // new forms are being written and the next file is read.
    size_t done = 0;
    EXPECT_ANY_THROW(Publish(
        o,
        [&](const Progress& progress) {
            done = progress.filesDone;
            if (progress.filesDone == 1)
                cancel_.Stop();
        },
        cancel_));
    EXPECT_LT(done, files.size());
    std::map<std::string, std::string> after;
    for (const std::string& path : Served())
        after[path] = ReadBytes(dir_ / "out" / path);
    EXPECT_TRUE(after == served);
    EXPECT_EQ(List(), list);
}

// The progress tells of the start before a byte is read, and of the bytes
// of a large file as they are read, before the file is done: a publish of
// one large file is not silent until its end. On a republish the making
// pass reads the changed file again, and tells of that as well.
TEST_F(Publishing, ProgressGoesThroughTheLargestFileInBytes) {
    const std::string large = test::RandomBytes(5 << 20, 7);
    Source({{"archive.dat", large}, {"small.txt", "s"}});
    Options o = Defaults();
    for (int publish = 0; publish < 2; ++publish) {
        std::vector<Progress> told;
        Publish(
            o, [&](const Progress& p) { told.push_back(p); }, cancel_);
        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told.front().bytesDone, 0u) << publish;
        EXPECT_EQ(told.front().filesDone, 0u) << publish;
        const bool midway = std::any_of(told.begin(), told.end(), [&](const Progress& p) {
            return p.filesDone == 0 && p.bytesDone > 0 && p.bytesDone < large.size();
        });
        EXPECT_TRUE(midway) << publish;
        EXPECT_EQ(told.back().bytesDone, told.back().bytesTotal) << publish;
        EXPECT_EQ(told.back().filesDone, told.back().filesTotal) << publish;
        WriteBytes(dir_ / "src" / "archive.dat", large + "more");
    }
}

TEST_F(Publishing, ASecondPublisherOnTheSameFolderRefuses) {
    Source({{"a.txt", "a"}});
    fs::create_directories(dir_ / "out");
    auto held =
        platform::ExclusiveLock::TryAcquire((dir_ / "out" / ".quillmark-publish.lock").string());
    ASSERT_TRUE(held);
    held->WriteHolder("process 4242 since noon");
    try {
        Run(Defaults());
        ADD_FAILURE() << "published";
    } catch (const Refusal& e) {
        EXPECT_NE(std::string(e.what()).find("process 4242"), std::string::npos) << e.what();
    }
}

TEST_F(Publishing, NothingButWhatPlayersFetchIsLeftInOut) {
    Source({{"system/l2.exe", "game"}, {"readme.txt", "hi"}});
    fs::create_directories(dir_ / "out" / "system");
    WriteBytes(dir_ / "out" / "system" / "l2.exe.bz2.qm-Zz9Yy8", "a killed run's");
    Run(Defaults());
    std::vector<std::string> served = {"files.lst.bz2",     kPointerFile,   "readme.txt.bz2",
                                       "system/l2.exe.bz2", Object("game"), Object("hi"),
                                       ZstdOf("game"),      ZstdOf("hi"),   PointedList()};
    std::sort(served.begin(), served.end());
    EXPECT_EQ(Served(), served);
}

TEST_F(Publishing, KeygenMakesAPrivateKeyFileOnceAndTheListKeyForPlayers) {
    const std::string file = (dir_ / "list.key").string();
    const std::string listKey = MakeKeyFile(file);
    EXPECT_EQ(ParseListKeys(listKey).size(), 1u);
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    const std::string made = ReadBytes(file);
    EXPECT_THROW(MakeKeyFile(file), Refusal);
    EXPECT_EQ(ReadBytes(file), made);
    EXPECT_EQ(FormatPublicKey(platform::PublicKeyOf(LoadSecretKey(file))), listKey);
}

TEST_F(Publishing, KeyFilesThatAreOpenOrNotOursAreRefused) {
    const std::string file = (dir_ / "list.key").string();
    MakeKeyFile(file);
    fs::permissions(file, fs::perms::group_read, fs::perm_options::add);
    EXPECT_THROW(LoadSecretKey(file), Refusal);
    const std::string wrong = (dir_ / "wrong.key").string();
    for (const std::string& text : {std::string("ed25519-secret:AAAA\n"), std::string("hello"),
                                    "ed25519:" + std::string(86, 'A') + "==\n"}) {
        fs::remove(wrong);
        platform::WritePrivateFile(wrong, text);
        try {
            LoadSecretKey(wrong);
            ADD_FAILURE() << text;
        } catch (const Refusal& e) {
            EXPECT_NE(std::string(e.what()).find("--keygen"), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(LoadSecretKey((dir_ / "missing.key").string()), Refusal);
}

// Signed, with a SHA-256 in front of every entry, and as stable as the list
// itself: publishing an unchanged source again changes nothing.
TEST_F(Publishing, ASignedListVerifiesAndStaysPutWhenNothingChanged) {
    Source({{"system/l2.exe", "game"}, {"readme.txt", "hello"}});
    const std::string key = (dir_ / "list.key").string();
    const std::string listKey = MakeKeyFile(key);
    Options o = Defaults();
    o.signKey = key;
    o.critical = {"system/*"};
    EXPECT_EQ(Run(o).rev, 1);
    const std::string list = List();
    EXPECT_NO_THROW(VerifyListSignature(list, ParseListKeys(listKey)));
    EXPECT_NE(list.find(platform::Sha256Hex("game", 4) + "|system\\l2.exe|" + Md5Hex("game")),
              std::string::npos);
    TListFile reader = TListFile::FromText(list);
    EXPECT_NO_THROW(RequireSha256Fields(reader));
    const Summary again = Run(o);
    EXPECT_TRUE(again.nothingChanged);
    EXPECT_EQ(List(), list);
    // Unsigned from here on: the list changes, and its revision goes up.
    o.signKey.clear();
    o.dropSignature = true;
    EXPECT_EQ(Run(o).rev, 2);
    EXPECT_EQ(List().find("[signature]"), std::string::npos);
}

// Over an OUT whose list is signed, a list that the players with ListKey
// would refuse, unsigned or signed with another key, is refused before
// anything in OUT changes (a dry run and a staged release alike), unless
// the admin says it is meant.
TEST_F(Publishing, AListThatPlayersWouldRefuseIsRefusedUnlessMeant) {
    const std::string a = (dir_ / "a.key").string(), b = (dir_ / "b.key").string();
    const std::string keyA = MakeKeyFile(a), keyB = MakeKeyFile(b);
    const std::string changeHow =
        "ListKey=" + keyA + " " + keyB + " first, then publish once with --change-key";
    const auto drop = [](Options& o) { o.dropSignature = true; };
    const auto change = [](Options& o) { o.changeKey = true; };
    struct Case {
        const char* name;
        std::string published; // the key file OUT's list is signed with; "": unsigned
        std::string staged;    // the key file of a release staged over it; "": none
        std::string signKey;
        std::function<void(Options&)> options;
        std::string refusal;  // a part of it; "": published
        std::string signedBy; // the ListKey the new list verifies with; "": unsigned
    } cases[] = {
        {"signed, no key", a, "", "", nullptr, "ListKey holds that key", ""},
        {"signed, another key", a, "", b, nullptr, changeHow, ""},
        {"signed, the same key", a, "", a, nullptr, "", keyA},
        {"signed, no key, --drop-signature", a, "", "", drop, "", ""},
        {"signed, another key, --change-key", a, "", b, change, "", keyB},
        {"unsigned, a key", "", "", a, nullptr, "", keyA},
        {"unsigned, no key", "", "", "", nullptr, "", ""},
        {"signed, a dry run without a key", a, "", "", [](Options& o) { o.dryRun = true; },
         "--drop-signature", ""},
        {"signed, staged without a key", a, "", "", [](Options& o) { o.stage = true; },
         "--drop-signature", ""},
        {"signed, staged with another key", a, "", b, [](Options& o) { o.stage = true; }, changeHow,
         ""},
        {"a signed staged release, released without a key", "", a, "", nullptr,
         std::string(kPointerFile) + " is signed with " + keyA, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_ / "out");
        Source({{"a.txt", "version 1"}});
        Options first = Defaults();
        first.signKey = c.published;
        Run(first);
        Source({{"a.txt", "version 2"}});
        if (!c.staged.empty()) {
            Options stage = Defaults();
            stage.signKey = c.staged;
            stage.stage = true;
            Run(stage);
        }
        Options o = Defaults();
        o.signKey = c.signKey;
        if (c.options)
            c.options(o);
        // What a killed run left stays as well: a refusal changes nothing.
        WriteBytes(dir_ / "out" / "a.txt.bz2.qm-Zz9Yy8", "a killed run's");
        const std::map<std::string, std::string> before = ServedBytes();
        if (!c.refusal.empty()) {
            try {
                Run(o);
                ADD_FAILURE() << "published";
            } catch (const Refusal& e) {
                EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
                EXPECT_NE(std::string(e.what()).find("stay at revision 1"), std::string::npos)
                    << e.what();
            }
            EXPECT_EQ(ServedBytes(), before);
            continue;
        }
        EXPECT_EQ(Run(o).rev, 2);
        const std::string pointer = ReadBytes(dir_ / "out" / kPointerFile);
        if (c.signedBy.empty()) {
            EXPECT_EQ(List().find("[signature]"), std::string::npos);
            EXPECT_EQ(pointer.find("[signature]"), std::string::npos);
        } else {
            EXPECT_NO_THROW(VerifyListSignature(List(), ParseListKeys(c.signedBy)));
            EXPECT_NO_THROW(VerifyListSignature(pointer, ParseListKeys(c.signedBy), "the pointer"));
        }
    }
}

// The pointer names the list by its content; the list's object makes it,
// and, with a history, a patch from each of the last lists makes it out of
// that one. Signed where the list is; an earlier publisher's folder gets one
// without a change of revision, and a pointer that stands is not rewritten.
TEST_F(Publishing, ThePointerNamesTheListAndPatchesFromTheListsBefore) {
    Options o = Defaults();
    const std::string key = (dir_ / "list.key").string();
    const std::string listKey = MakeKeyFile(key);
    o.signKey = key;
    o.history = (dir_ / "history").string();
    std::vector<std::string> lists;
    for (int v = 1; v <= 5; ++v) {
        SCOPED_TRACE("list " + std::to_string(v));
        // Patches pay where most of the list stays.
        std::vector<std::pair<std::string, std::string>> files = {
            {"a.txt", "version " + std::to_string(v)}};
        for (int i = 0; i < 40; ++i)
            files.push_back({"data/f" + std::to_string(i), "file " + std::to_string(i)});
        Source(files);
        const Summary s = Run(o);
        const std::string text = ReadBytes(dir_ / "out" / kPointerFile);
        EXPECT_NO_THROW(VerifyListSignature(text, ParseListKeys(listKey), "the pointer"));
        const ListPointer pointer = ListPointer::Parse(text);
        EXPECT_EQ(pointer.revision, v);
        lists.push_back(List());
        EXPECT_EQ(pointer.listSha256, platform::Sha256Hex(List().data(), List().size()));
        const std::string object = ReadBytes(dir_ / "out" / ListObjectPath(pointer.listSha256));
        EXPECT_EQ(static_cast<int64_t>(object.size()), pointer.listSize);
        EXPECT_EQ(UnpackZstdInMemory(object, {}, 1 << 20), List());
        // From each of the last three lists, the newest first.
        ASSERT_EQ(pointer.patches.size(), std::min<size_t>(v - 1, kListPatches));
        EXPECT_EQ(s.listPatches, pointer.patches.size());
        for (size_t i = 0; i < pointer.patches.size(); ++i) {
            const std::string& base = lists[lists.size() - 2 - i];
            EXPECT_EQ(pointer.patches[i].baseSha256, platform::Sha256Hex(base.data(), base.size()));
            const std::string patch = ReadBytes(
                dir_ / "out" / ListPatchPath(pointer.patches[i].baseSha256, pointer.listSha256));
            EXPECT_EQ(static_cast<int64_t>(patch.size()), pointer.patches[i].size);
            EXPECT_EQ(UnpackZstdInMemory(patch, base, 1 << 20), List());
        }
    }
    // An unchanged source: the pointer stands as it is.
    const auto stamp = fs::last_write_time(dir_ / "out" / kPointerFile);
    EXPECT_TRUE(Run(o).nothingChanged);
    EXPECT_EQ(fs::last_write_time(dir_ / "out" / kPointerFile), stamp);
    // A folder an earlier publisher made, without a pointer: it gets one,
    // and the list stays as it was.
    fs::remove(dir_ / "out" / kPointerFile);
    EXPECT_TRUE(Run(o).nothingChanged);
    EXPECT_EQ(ListPointer::Parse(ReadBytes(dir_ / "out" / kPointerFile)).revision, 5);
    EXPECT_EQ(List(), lists.back());
}

// With a history, each changed file gets patches from its last versions,
// each of which makes the new file out of that version; one larger than
// half the file's .bz2 is not kept. A version that drops out of the
// history takes its patches with it at the next --prune after the list
// that named them was replaced.
TEST_F(Publishing, HistoryGivesPatchesFromTheLastVersions) {
    auto version = Version;
    auto sha = Sha;
    auto patch = PatchBetween;
    Options o = Defaults();
    o.history = (dir_ / "history").string();
    o.patchedVersions = 2;
    o.patchChain = 0;
    for (int v = 1; v <= 5; ++v) {
        SCOPED_TRACE("version " + std::to_string(v));
        // "other.bin" is new through and through every time: no patch pays.
        Source({{"a.dat", version(v)}, {"other.bin", test::RandomBytes(5000, 10 + v)}});
        o.prune = v == 5;
        const Summary s = Run(o);
        EXPECT_EQ(s.patches, static_cast<size_t>(std::min(v - 1, 2)));
        EXPECT_EQ(s.patchesTooLarge, static_cast<size_t>(std::min(v - 1, 2)));
        TListFile list = TListFile::FromText(List());
        const StringList lines = list.GetSection(kPatchesSection);
        ASSERT_EQ(lines[0] == "FAIL" ? 0 : lines.Count(), std::min(v - 1, 2));
        for (int i = 0; i < std::min(v - 1, 2); ++i) {
            const std::optional<PatchEntry> entry = PatchEntry::Parse(lines[i]);
            ASSERT_TRUE(entry);
            const int from = v - 1 - i; // the newest base first
            EXPECT_EQ(entry->baseSha256, sha(version(from)));
            EXPECT_EQ(entry->baseMd5, Md5Hex(version(from)));
            const fs::path file = dir_ / "out" / patch(from, v);
            EXPECT_EQ(static_cast<int64_t>(fs::file_size(file)), entry->size);
            // The patch makes this version out of that one.
            WriteBytes(dir_ / "base", version(from));
            ContentValidator validator({Md5Hex(version(v)), sha(version(v))}, Judging::Every);
            UnpackZstdIntoReplacement({file.string(), (dir_ / "base").string(),
                                       (dir_ / "made").string(), kLargestPatchedFile},
                                      validator, [](int64_t) {})
                ->Commit(false);
            EXPECT_FALSE(validator.Judge());
            EXPECT_LT(entry->size * 50,
                      static_cast<int64_t>(fs::file_size(dir_ / "out" / Object(version(v)))));
        }
    }
    // Named by neither the last list nor the one before it: pruned.
    EXPECT_FALSE(fs::exists(dir_ / "out" / patch(1, 3)));
    EXPECT_FALSE(fs::exists(dir_ / "out" / patch(2, 3)));
    EXPECT_TRUE(fs::exists(dir_ / "out" / patch(2, 4)));
    EXPECT_TRUE(fs::exists(dir_ / "out" / patch(4, 5)));
}

// Beside the patches to the new version, the list announces the patches
// the releases before made, each from the version before it, as far back as
// --patch-chain: the links of a chain for players further behind. The
// history keeps the content of the bases only; what drops out of the chain
// goes at the next --prune once no list names it.
TEST_F(Publishing, TheListAnnouncesAChainOfPatchesReleasesBack) {
    auto version = Version;
    auto sha = Sha;
    auto name = PatchBetween;
    Options o = Defaults();
    o.history = (dir_ / "history").string();
    o.patchedVersions = 1;
    o.patchChain = 3;
    o.keepReleases = 1; // no rollback keeps an older version's content
    for (int v = 1; v <= 7; ++v) {
        Source({{"a.dat", version(v)}});
        o.prune = v == 7;
        EXPECT_EQ(Run(o).patches, v > 1 ? 1u : 0u);
    }
    std::vector<std::string> announced;
    for (const std::string& line : TListFile::FromText(List()).GetSection(kPatchesSection)) {
        const std::optional<PatchEntry> p = PatchEntry::Parse(line);
        ASSERT_TRUE(p) << line;
        announced.push_back(std::string(kObjectsFolder) + "/" +
                            PatchName(p->baseSha256, p->sha256));
    }
    // The new version's patch, then the releases before it, the newest first.
    EXPECT_EQ(announced,
              (std::vector<std::string>{name(6, 7), name(5, 6), name(4, 5), name(3, 4)}));
    EXPECT_TRUE(fs::exists(dir_ / "out" / name(2, 3))); // the list before names it
    EXPECT_FALSE(fs::exists(dir_ / "out" / name(1, 2)));
    // Of the versions, the content of the last two only.
    size_t kept = 0;
    for (auto& e : fs::directory_iterator(dir_ / "history" / "files"))
        kept += e.path().filename().string() != sha(List()) && e.file_size() == version(1).size();
    EXPECT_EQ(kept, 2u);
}

// The patch from the version just before, the one most players take, is as
// small as zstd's strongest level makes it with a window over the whole
// base (zstd -19 --long --patch-from); the cheap level alone falls short
// of it on such a release.
TEST_F(Publishing, ThePatchFromTheVersionBeforeIsAsSmallAsZstdMakesIt) {
    Options o = Defaults();
    o.history = (dir_ / "history").string();
    // A program's next release: the same again with many small changes
    // (addresses that moved), and some new code.
    const std::string v1 = test::TextLike(400000, 3);
    std::string v2 = v1;
    for (size_t i = 1000; i < v2.size(); i += 211)
        v2[i] = static_cast<char>(v2[i] ^ 0x20);
    v2.insert(200000, test::TextLike(20000, 4));
    const std::string strongest = test::Zstd(v2, v1, 19);
    ASSERT_LT(strongest.size() * 21 / 20, test::Zstd(v2, v1, kCheapPatchLevel).size());
    Source({{"game.exe", v1}});
    Run(o);
    Source({{"game.exe", v2}});
    EXPECT_EQ(Run(o).patches, 1u);
    const std::string patch =
        ReadBytes(dir_ / "out" / kObjectsFolder / PatchName(Sha(v1), Sha(v2)));
    EXPECT_LE(patch.size(), strongest.size());
    EXPECT_EQ(UnpackZstdInMemory(patch, v1, 1 << 20), v2);
}

// By default, patches to the new version start from as many earlier
// versions as the chain reaches back: a player many releases behind
// fetches one patch where that costs less than the chain.
TEST_F(Publishing, ByDefaultPatchesStartFromAsFarBackAsTheChainReaches) {
    Options o = Defaults();
    o.history = (dir_ / "history").string();
    const int last = 6;
    for (int v = 1; v <= last; ++v) {
        Source({{"a.dat", Version(v)}});
        Run(o);
    }
    std::vector<std::string> announced;
    for (const std::string& line : TListFile::FromText(List()).GetSection(kPatchesSection)) {
        const std::optional<PatchEntry> p = PatchEntry::Parse(line);
        ASSERT_TRUE(p) << line;
        if (p->sha256 == Sha(Version(last)))
            announced.push_back(std::string(kObjectsFolder) + "/" +
                                PatchName(p->baseSha256, p->sha256));
    }
    std::vector<std::string> expected;
    for (int from = last - 1; from >= 1; --from)
        expected.push_back(PatchBetween(from, last));
    EXPECT_EQ(announced, expected);
}

// A patch from an older version that costs more than the chain from there
// is not announced: a player there takes the chain. Here the release before
// brought new text, which its own patch, at the strong level, holds more
// tightly than the older version's patch at the cheap level does.
TEST_F(Publishing, AnOlderVersionsPatchThatCostsMoreThanTheChainIsNotAnnounced) {
    Options o = Defaults();
    o.history = (dir_ / "history").string();
    const std::string v1 = test::RandomBytes(100000, 5);
    const std::string v2 = v1 + test::TextLike(200000, 6);
    std::string v3 = v2;
    v3.replace(1000, 8, "released");
    for (const std::string& v : {v1, v2}) {
        Source({{"a.dat", v}});
        Run(o);
    }
    Source({{"a.dat", v3}});
    const Summary s = Run(o);
    EXPECT_EQ(s.patches, 1u);
    EXPECT_EQ(s.patchesChainCheaper, 1u);
    std::map<std::string, int64_t> announced; // by base
    for (const std::string& line : TListFile::FromText(List()).GetSection(kPatchesSection))
        if (const std::optional<PatchEntry> p = PatchEntry::Parse(line))
            announced[p->baseSha256 + ">" + p->sha256] = p->size;
    const std::string chain = Sha(v1) + ">" + Sha(v2), last = Sha(v2) + ">" + Sha(v3);
    ASSERT_TRUE(announced.count(chain) && announced.count(last));
    EXPECT_FALSE(announced.count(Sha(v1) + ">" + Sha(v3)));
    EXPECT_FALSE(fs::exists(dir_ / "out" / kObjectsFolder / PatchName(Sha(v1), Sha(v3))));
}

// A history that is missing, damaged or outside the rules: whole files are
// published and the publisher says why; inside OUT or SOURCE it is refused.
TEST_F(Publishing, AMissingOrDamagedHistoryPublishesWholeFiles) {
    Options o = Defaults();
    o.history = (dir_ / "history").string();
    Source({{"a.dat", test::TextLike(50000, 1) + "version 1"}});
    Summary s = Run(o);
    // The first history is no fault: said as started, never warned of.
    EXPECT_TRUE(s.historyStarted);
    EXPECT_EQ(s.warnings, std::vector<std::string>{});
    // A version whose content is not what was recorded.
    for (const auto& e : fs::directory_iterator(dir_ / "history" / "files"))
        WriteBytes(e.path(), "damaged");
    Source({{"a.dat", test::TextLike(50000, 1) + "version 2"}});
    s = Run(o);
    EXPECT_EQ(s.patches, 0u);
    ASSERT_EQ(s.warnings.size(), 1u);
    EXPECT_NE(s.warnings[0].find("is missing or damaged; no patch starts from it"),
              std::string::npos)
        << s.warnings[0];
    // An index that cannot be read as one: the history starts anew.
    WriteBytes(dir_ / "history" / "versions", "a.dat|not a digest\n");
    Source({{"a.dat", test::TextLike(50000, 1) + "version 3"}});
    s = Run(o);
    EXPECT_EQ(s.patches, 0u);
    ASSERT_EQ(s.warnings.size(), 1u);
    EXPECT_NE(s.warnings[0].find("damaged"), std::string::npos) << s.warnings[0];
    Source({{"a.dat", test::TextLike(50000, 1) + "version 4"}});
    EXPECT_EQ(Run(o).patches, 1u); // from the version recorded anew
    for (const fs::path& inside : {dir_ / "out" / "h", dir_ / "src" / "h", dir_ / "out"}) {
        o.history = inside.string();
        EXPECT_THROW(Run(o), Refusal) << inside;
    }
}

} // namespace
} // namespace qm::publish

namespace qm::publish {
namespace {

// The history keeps what a rollback of the last --keep-releases releases
// needs, beyond what patches need, and no more; a rollback restores such
// a release as a new revision, refuses one it no longer keeps, and reads
// no source folder.
TEST_F(Publishing, TheHistoryKeepsWhatARollbackOfTheLastReleasesNeeds) {
    Options o = Defaults();
    o.history = (dir_ / "history").string();
    o.patchedVersions = 1; // patches keep the content of two versions a path
    o.patchChain = 0;
    o.keepReleases = 3;
    auto content = [](int r) { return test::RandomBytes(20000, 100 + r); };
    for (int r = 1; r <= 4; ++r) {
        Source({{"a.dat", content(r)}, {"same.txt", "unchanged"}});
        Run(o);
    }
    const std::string history = o.history + "/files/";
    EXPECT_FALSE(fs::exists(history + Sha(content(1))));
    EXPECT_TRUE(fs::exists(history + Sha(content(2)))); // for a rollback alone
    History::Cost cost;
    const std::vector<History::Release> releases = RestorableReleases(o.history, cost);
    ASSERT_EQ(releases.size(), 3u);
    EXPECT_EQ(releases[0].rev, 2);
    EXPECT_EQ(releases[2].rev, 4);
    EXPECT_EQ(releases[2].files, 2u);
    EXPECT_EQ(releases[2].bytes, 20000u + 9u);
    EXPECT_EQ(cost.rollbackBytes, 20000u);
    EXPECT_GT(cost.bytes, 3 * 20000u);

    fs::remove_all(dir_ / "src");
    Options back = Defaults();
    back.source.clear();
    back.history = o.history;
    back.patchedVersions = 1;
    back.patchChain = 0;
    EXPECT_THROW(Rollback(back, 1, nullptr, cancel_), Refusal);
    const Summary s = Rollback(back, 2, nullptr, cancel_);
    EXPECT_EQ(s.rev, 5);
    EXPECT_EQ(s.restored, 2);
    EXPECT_EQ(s.fromObjects, 1u);
    EXPECT_EQ(ReadBytes(dir_ / "out" / "a.dat.bz2"), ReadBytes(dir_ / "out" / Object(content(2))));
    EXPECT_NE(List().find(Sha(content(2)) + "|a.dat|"), std::string::npos);
    // The patch from the release it replaced back to the restored version.
    EXPECT_TRUE(
        fs::exists(dir_ / "out" / kObjectsFolder / PatchName(Sha(content(4)), Sha(content(2)))) ||
        s.patchesTooLarge == 1);
    EXPECT_EQ(RestorableReleases(o.history, cost).back().rev, 5);
}

// A channel's rollback and a promotion each touch the channel they
// release on, and nothing of the other: the live names stay byte for byte
// under a rollback of the test channel.
TEST_F(Publishing, ARollbackOrAPromotionReleasesOnOneChannelOnly) {
    Options o = Defaults();
    o.history = (dir_ / "history").string();
    Source({{"a.dat", "live one"}});
    Run(o);
    o.channel = "test";
    Source({{"a.dat", "test one"}});
    Run(o);
    Source({{"a.dat", "test two, bad"}});
    Run(o);
    const std::string live = ReadBytes(dir_ / "out" / kListFile);
    const std::string livePointer = ReadBytes(dir_ / "out" / kPointerFile);
    Options back = Defaults();
    back.source.clear();
    back.history = o.history;
    back.channel = "test";
    // The test channel's revision 1, not the live one's.
    EXPECT_EQ(Rollback(back, 1, nullptr, cancel_).rev, 3);
    EXPECT_EQ(ReadBytes(dir_ / "out" / kListFile), live);
    EXPECT_EQ(ReadBytes(dir_ / "out" / kPointerFile), livePointer);
    const std::string test = ReadBytes(dir_ / "out" / ChannelFile("test", kListFile));
    EXPECT_NE(Decompressed(test).find(Sha("test one") + "|a.dat|"), std::string::npos);
    EXPECT_THROW(Rollback(back, 7, nullptr, cancel_), Refusal);
    EXPECT_THROW(Promote(back, "test", nullptr, cancel_), Refusal);       // onto itself
    EXPECT_THROW(Promote(Defaults(), "test", nullptr, cancel_), Refusal); // no history
    back.channel.clear();
    EXPECT_THROW(Promote(back, "../x", nullptr, cancel_), Refusal);
    const Summary promoted = Promote(back, "test", nullptr, cancel_);
    EXPECT_EQ(promoted.rev, 2);
    EXPECT_EQ(promoted.promoted, 3);
    EXPECT_EQ(ReadBytes(dir_ / "out" / "a.dat.bz2"), ReadBytes(dir_ / "out" / Object("test one")));
    EXPECT_EQ(ReadBytes(dir_ / "out" / ChannelFile("test", kListFile)), test);
}

// A channel's players hold the keys of the live channel's: its first
// release is held to the key that signs the live list, its later ones to
// its own.
TEST_F(Publishing, AChannelsFirstReleaseIsHeldToTheLiveChannelsKey) {
    const std::string a = (dir_ / "a.key").string(), b = (dir_ / "b.key").string();
    MakeKeyFile(a);
    MakeKeyFile(b);
    Options o = Defaults();
    o.signKey = a;
    Source({{"a.dat", "live"}});
    Run(o);
    Options test = Defaults();
    test.channel = "test";
    Source({{"a.dat", "test"}});
    EXPECT_THROW(Run(test), Refusal); // unsigned
    test.signKey = b;
    EXPECT_THROW(Run(test), Refusal); // another key
    EXPECT_FALSE(fs::exists(dir_ / "out" / kChannelsFolder));
    test.signKey = a;
    EXPECT_EQ(Run(test).rev, 1);
    Source({{"a.dat", "test 2"}});
    test.signKey.clear();
    EXPECT_THROW(Run(test), Refusal);
}

} // namespace
} // namespace qm::publish
