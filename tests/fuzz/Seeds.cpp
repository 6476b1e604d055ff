// Writes the fuzz targets' seed corpora: a few valid inputs of each kind, so
// that the fuzzers start past the headers and signatures instead of
// searching for them.
//   fuzz_seeds FOLDER   makes FOLDER/<target>/*
#include "engine/content/Md5.h"
#include "platform/Signatures.h"
#include "support/Compress.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Fills one folder for each target with small inputs made in code. main builds each input from
// text constants, the helpers here and the shared compressors, then hands it to Put, which makes
// the folder if needed and writes in binary mode, so that CR LF, NUL and compressed bytes arrive
// unchanged. kList is shared by several groups, plain, compressed or behind a header. The groups
// do not depend on each other's files, and a second run overwrites files of the same name.
void Put(const fs::path& folder, const std::string& name, const std::string& bytes) {
    fs::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary) << bytes;
}

// File entries come in two shapes here: path, MD5 and size, or the same with one more field in
// front. A NUL must not be put into this text: it becomes a std::string only up to the first one.
const char* const kList =
    "[settings]\r\nRev|12\r\nModHosts|1\r\n[/settings]\r\n"
    "[hosts]\r\n10.0.0.1|login.example\r\n[/hosts]\r\n"
    "[self]\r\nquillmark.exe|0cc175b9c0f1b6a831c399e269772661|120\r\n[/self]\r\n"
    "[files_critical]\r\nsystem\\l2.exe|900150983cd24fb0d6963f7d28e17f72|5\r\n"
    "[/files_critical]\r\n[files_normal]\r\n"
    "x|textures\\sky.utx|d41d8cd98f00b204e9800998ecf8427e|0\r\n"
    "[/files_normal]\r\n";

// A list that names every smaller form: a file reached by a chain of two
// patches from a version the player may have, and by a zstd object; the
// chain's patches of the sizes given.
std::string FormsList(const std::string& first, const std::string& second) {
    // Repeated digits keep the chain readable: 1 leads to 2 and 2 to 3. The lengths matter: 64
    // digits for a SHA-256, 32 for an MD5.
    const std::string old(64, '1'), middle(64, '2'), wanted(64, '3'), other(64, '4');
    const std::string oldMd5(32, 'a'), middleMd5(32, 'b');
    // The separator is added only once text holds something, so {"a", "b"} gives "a|b", but an
    // empty first field would lose its separator.
    auto line = [](std::initializer_list<std::string> fields) {
        std::string text;
        for (const std::string& field : fields)
            text += (text.empty() ? "" : "|") + field;
        return text + "\r\n";
    };
    return "[settings]\r\nRev|9\r\nObjects|objects/\r\n[/settings]\r\n[files_critical]\r\n" +
           line({wanted, "system\\a.u", std::string(32, 'c'), "5000"}) +
           line({other, "system\\b.u", std::string(32, 'd'), "70"}) +
           "[/files_critical]\r\n[files_normal]\r\n" +
           line({"maps\\x.unr", std::string(32, 'e'), "12"}) + "[/files_normal]\r\n[zstd]\r\n" +
           line({wanted, "900"}) + line({other, "40"}) + "[/zstd]\r\n[patches]\r\n" +
           line({middle, old, oldMd5, first}) + line({wanted, middle, middleMd5, second}) +
           line({wanted, old, oldMd5, "400"}) + line({other, old, oldMd5, "10"}) + "[/patches]\r\n";
}

// The digest cache's text: its header, the MD5 of its lines, its lines.
std::string DigestCacheText(const std::string& folder, const std::string& lines) {
    // The MD5 covers the lines alone, so another folder keeps it valid, while a change to the
    // lines does not.
    return "quillmark digest cache 1\n" + folder + "\n" + qm::Md5Hex(lines) + "\n" + lines;
}

std::string KeptListText(const std::string& list) {
    return "quillmark kept list 1 " + qm::platform::Sha256Hex(list.data(), list.size()) + "\n" +
           list;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    // Every folder below is named after the target that reads it.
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
    // The \x1a, the old DOS end-of-file mark, stands before the closing tag. The bracket after it
    // is no hex digit, so the escape ends there.
    Put(list, "eof.lst", std::string("[settings]\r\nRev|1\r\n\x1a[/settings]\r\n"));
    // In Base64, 43 characters and "=" decode to 32 bytes, and 86 with "==" to 64: the lengths of
    // an Ed25519 key and signature. The block is well formed, yet signs nothing.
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
    // This loop must stay the same as the one in the zstd target's Folder(), since a patch decodes
    // only against the very bytes it was made from. For i = 1 the line is "item 919 sword castle".
    for (int i = 0; i < 4000; ++i)
        base += "item " + std::to_string(i * 7919 % 1000) + " sword castle\n";
    std::string next = base;
    // The new piece is 20 characters like the one it replaces, so everything after it keeps its
    // place.
    next.replace(1000, 20, "a changed piece here");
    const fs::path zstd = out / "fuzz_zstd_patch";
    Put(zstd, "patch.zst", qm::test::Zstd(next, base));
    Put(zstd, "object.zst", qm::test::Zstd("hello hello hello"));
    // Announces 2^40 bytes, far above the 1 << 20 the target allows. The ull is needed, as an int
    // cannot be shifted that far.
    Put(zstd, "bomb.zst", qm::test::ZstdAnnouncing(1ull << 40));

    const fs::path ini = out / "fuzz_profile";
    Put(ini, "settings.ini",
        "[main]\r\nUpdatesUrl=http://example.org/\r\nInstalled=1\r\n"
        "CreateBackup=0\r\nAtRevision=7\r\n");
    // Has no [main] section, so the target's reads find no such section and its edit starts
    // without one.
    Put(ini, "options.ini", "[Video]\r\nGamePlayViewportX=1024\r\n[Game]\r\nPartyLooting=2\r\n");
    Put(ini, "quoted.ini", "; comment\n[ main ]\nUpdatesUrl = \"http://x/\"\nkey without value\n");

    // Each header value as servers send them, and a few as they must not.
    const fs::path http = out / "fuzz_http_headers";
    // Names follow the order of the values, from value0 on, so a value put in the middle renames
    // those after it.
    int n = 0;
    for (const char* value :
         {"bytes 100-199/200", "bytes 0-0/1", "bytes 5-9/*", "bytes */200", "bytes 10-5/20",
          "bytes 0-99/50", "bytes  7-8/9",
          "bytes 123456789012345678-123456789012345679/"
          "123456789012345680",
          "120", " \t30", "0", "99999999999", "Wed, 21 Oct 2015 07:28:00 GMT", "", "-5"})
        Put(http, "value" + std::to_string(n++), value);

    const fs::path entries = out / "fuzz_list_entries";
    // The chain costs 100 + 120 = 220, less than the direct patch of 400, the zstd object of 900
    // and the plain 5000.
    Put(entries, "forms.lst", FormsList("100", "120"));
    // Each size fits an int64_t, and their sum of 8e18 only just does. Both are far above the
    // object's 900, which is the ceiling the target holds patches to.
    Put(entries, "large.lst", FormsList("4000000000000000000", "4000000000000000000"));
    Put(entries, "plain.lst", kList);
    // No section headers, so only the target's line-by-line check reads these: a file entry, a
    // zstd entry, a patch entry, then empty fields and a path leading upwards.
    Put(entries, "lines.lst",
        "a.txt|" + std::string(32, 'f') + "|1\n" + std::string(64, 'f') + "|7\n" +
            std::string(64, 'e') + "|" + std::string(64, 'f') + "|" + std::string(32, 'f') +
            "|3\n|x||y|z|\n..\\up.txt|" + std::string(32, 'f') + "|1\n");
    Put(entries, "outside.lst",
        "[settings]\nObjects|../objects\n[/settings]\n[files_normal]\nC:\\boot.ini|" +
            std::string(32, '0') + "|-1\n\\root.txt|x|0x10\n[/files_normal]\n");

    // A hosts file, two NULs, the list's host lines, two NULs, HostsAllowed.
    const fs::path hosts = out / "fuzz_hosts";
    // Built by count, because a literal of NULs would be taken as an empty string.
    const std::string nul(2, '\0');
    Put(hosts, "plain",
        "127.0.0.1 localhost\n9.9.9.9 login.example\n" + nul +
            "1.2.3.4|login.example\n5.6.7.8|game.example\n" + nul);
    Put(hosts, "allowed",
        "# comment\r\n  5.5.5.5\tlogin.game.example  # old\r\n" + nul +
            "x|1.2.3.4|login.game.example\n::1|v6.example\n" + nul + "*.game.example, v6.example");
    Put(hosts, "again",
        "1.2.3.4 a.example\n#-------- Added by Quillmark --------\n1.2.3.4\ta.example\n"
        "#-----------------\n" +
            nul + "1.2.3.4|a.example\n6.6.6.6|a.example\n" + nul);
    Put(hosts, "refused",
        "" + nul + "6.6.6|h.example\n6.6.6.6|h_x\n6.6.6.6|localhost\nnoaddress\n");

    // The digest cache of a client, whole (first byte even: as it is; odd:
    // the lines alone, framed by the target) and damaged.
    const std::string folder = "C:\\Games\\client\\";
    const std::string cacheLines =
        "system\\a.u\t1024\t1700000000123456789\t1700000000123456789\t2049\t131\t" +
        std::string(32, 'a') + "\nsystem\\b.u\t0\t0\t0\t-1\t-9223372036854775808\t" +
        std::string(64, 'b') + "\n";
    const fs::path cache = out / "fuzz_digest_cache";
    Put(cache, "whole", DigestCacheText(folder, cacheLines));
    Put(cache, "framed", "\x01" + cacheLines);
    Put(cache, "other-folder", DigestCacheText("D:\\other\\", cacheLines));
    // The first 75 bytes are header, folder and MD5, so the cut falls inside the first line's
    // digest, and the MD5 noted is still that of the whole lines.
    Put(cache, "cut-short", DigestCacheText(folder, cacheLines).substr(0, 150));
    // Six fields instead of seven. The literal is split after \x01 because the "a" that follows is
    // a hex digit and would join the escape.
    Put(cache, "short-line",
        "\x01"
        "a\t1\t2\t3\t4\t" +
            std::string(32, 'c') + "\n");
    Put(cache, "unsorted",
        "\x03z\t1\t2\t3\t4\t5\t" + std::string(32, 'c') + "\na\t1\t2\t3\t4\t5\t" +
            std::string(32, 'c') + "\na\t9\t2\t3\t4\t5\t" + std::string(32, 'c') + "\n");

    const fs::path kept = out / "fuzz_kept_list";
    Put(kept, "whole", KeptListText(kList));
    // The odd first byte makes the target drop it and put a matching header before the rest.
    Put(kept, "framed", "\x01" + std::string(kList));
    std::string damaged = KeptListText(kList);
    // Third from the end is the "]" before the last CR LF. Flipping its lowest bit makes it a
    // backslash, and the text no longer matches the SHA-256 in its header.
    damaged[damaged.size() - 3] ^= 1;
    Put(kept, "damaged", damaged);
    Put(kept, "empty", KeptListText(""));

    const fs::path notes = out / "fuzz_backups_note";
    Put(notes, "notes", "7\tsystem\\a.u\n7\tsystem\\b.u\n6\told.u\n");
    Put(notes, "cut-short", "7\tsystem\\a.u\n7\tsys");
    Put(notes, "zeros", "7\tsystem\\a.u\n" + std::string(16, '\0'));
    Put(notes, "crlf", "7\tsystem\\a.u\r\n$7\tb.u\n +7\tc.u\n7\t\n\t\n");
    const fs::path log = out / "fuzz_access_log";
    Put(log, "nginx",
        "127.0.0.1 - - [03/Jan/2027:22:13:01 +0000] \"GET "
        "/files.lst.ptr?fresh=0123456789abcdef&rev=3&channel= HTTP/1.1\" 200 530 \"-\" "
        "\"Quillmark\"\n"
        "::1 - - [04/Jan/2027:01:00:00 +0100] \"GET "
        "/u/channels/test/files.lst.ptr?fresh=00&rev=1&channel=test HTTP/1.1\" 200 530 \"-\" "
        "\"-\"\n"
        "10.0.0.2 - - [04/Jan/2027:01:00:01 +0100] \"GET /objects/ab-cd.zst HTTP/1.1\" 206 99 "
        "\"-\" \"-\"\n");
    // With its offset of -0500 this time is already 04:59:59 on 1 January 2027 in UTC, so day,
    // month and year all change. The size is "-" and the agent holds escaped quotes.
    Put(log, "apache",
        "127.0.0.1 - bob [31/Dec/2026:23:59:59 -0500] \"GET /a/b.bz2 HTTP/1.0\" 404 - "
        "\"http://x/\" \"agent \\\"q\\\"\"\r\n"
        "127.0.0.1 - - [31/Dec/2026:23:59:59 -0500] \"GET /<b>\\x22.bz2 HTTP/1.1\" 503 12 "
        "\"-\" \"-\"\n");
    return 0;
}
