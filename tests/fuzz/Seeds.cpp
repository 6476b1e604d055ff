// Writes the fuzz targets' seed corpora: a few valid inputs of each kind, so
// that the fuzzers start past the headers and signatures instead of
// searching for them.
//   fuzz_seeds FOLDER   makes FOLDER/<target>/*
#include "support/Compress.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

void Put(const fs::path& folder, const std::string& name, const std::string& bytes) {
    fs::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary) << bytes;
}

const char* const kList =
    "[settings]\r\nRev|12\r\nModHosts|1\r\n[/settings]\r\n"
    "[hosts]\r\n10.0.0.1|login.example\r\n[/hosts]\r\n"
    "[self]\r\nquillmark.exe|0cc175b9c0f1b6a831c399e269772661|120\r\n[/self]\r\n"
    "[files_critical]\r\nsystem\\l2.exe|900150983cd24fb0d6963f7d28e17f72|5\r\n"
    "[/files_critical]\r\n[files_normal]\r\n"
    "x|textures\\sky.utx|d41d8cd98f00b204e9800998ecf8427e|0\r\n"
    "[/files_normal]\r\n";

} // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    const fs::path out = argv[1];
    using qm::test::Bzip2;
    const fs::path bz = out / "fuzz_bzip2_stream";
    // Small blocks mostly: the decoder's tables grow with the block size.
    Put(bz, "hello.bz2", Bzip2("hello", 1));
    Put(bz, "empty.bz2", Bzip2("", 1));
    Put(bz, "text.bz2", Bzip2(qm::test::TextLike(20000, 1), 1));
    Put(bz, "random.bz2", Bzip2(qm::test::RandomBytes(3000, 2), 1));
    Put(bz, "runs.bz2", Bzip2(std::string(5000, 'a') + std::string(5000, '\0'), 1));
    Put(bz, "list.bz2", Bzip2(kList, 9));

    const fs::path list = out / "fuzz_list_reader";
    Put(list, "full.lst", kList);
    Put(list, "lf.lst", "[settings]\nRev|3\nModHosts|0\n[/settings]\n[files_normal]\na|b|c\n");
    Put(list, "eof.lst", std::string("[settings]\r\nRev|1\r\n\x1a[/settings]\r\n"));
    Put(list, "signed.lst",
        "[settings]\r\nRev|3\r\nModHosts|0\r\n[/settings]\r\n[files_critical]\r\n" +
            std::string(64, 'e') +
            "|a.txt|d41d8cd98f00b204e9800998ecf8427e|1\r\n"
            "[/files_critical]\r\n[signature]\r\ned25519|" +
            std::string(43, 'A') + "=|" + std::string(86, 'B') + "==\r\n[/signature]\r\n");
    Put(list, "unclosed.lst",
        "[files_critical]\r\n  a.txt|d41d8cd98f00b204e9800998ecf8427e|1  \r\n");

    // The fuzz target's own base, and patches from it; objects too.
    std::string base;
    for (int i = 0; i < 4000; ++i)
        base += "item " + std::to_string(i * 7919 % 1000) + " sword castle\n";
    std::string next = base;
    next.replace(1000, 20, "a changed piece here");
    const fs::path zstd = out / "fuzz_zstd_patch";
    Put(zstd, "patch.zst", qm::test::Zstd(next, base));
    Put(zstd, "object.zst", qm::test::Zstd("hello hello hello"));
    Put(zstd, "bomb.zst", qm::test::ZstdAnnouncing(1ull << 40));

    const fs::path ini = out / "fuzz_profile";
    Put(ini, "settings.ini",
        "[main]\r\nUpdatesUrl=http://example.org/\r\nInstalled=1\r\n"
        "CreateBackup=0\r\nAtRevision=7\r\n");
    Put(ini, "options.ini", "[Video]\r\nGamePlayViewportX=1024\r\n[Game]\r\nPartyLooting=2\r\n");
    Put(ini, "quoted.ini", "; comment\n[ main ]\nUpdatesUrl = \"http://x/\"\nkey without value\n");
    return 0;
}
