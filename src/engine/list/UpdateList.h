// The reader of the update list `files.lst`: sections opened by "[name]" and
// closed by "[/name]", lines trimmed of bytes 0 to 32, LF or CR LF line ends,
// byte 26 ending the file. Every query reads the file again from its start
// and holds one line in memory at a time; a line longer than kLongestLine
// raises EListLineTooLong.
#pragma once

#include "common/Errors.h"
#include "common/StringList.h"
#include "platform/Files.h"

#include <optional>
#include <string>
#include <vector>

namespace qm {

// The one line that GetSection returns for a missing or empty section.
inline constexpr const char* kMissingSection = "FAIL";

// No real list has lines anywhere near this long; a longer one is refused
// rather than held in memory (and shown on the status line).
inline constexpr size_t kLongestLine = 64 * 1024;

// A list is unpacked no larger than this: the stale entries of a pass are
// held in memory, and so is the list.
inline constexpr int64_t kLargestList = 8ll * 1024 * 1024;
// No zstd frame of such a list, its object or a patch to it, is longer
// (zstd's bound for a frame of that size): the most a pointer may announce,
// since what it announces is what is fetched into memory.
inline constexpr int64_t kLargestListObject = kLargestList + kLargestList / 256;

class EListLineTooLong : public Exception {
public:
    explicit EListLineTooLong(size_t limit)
        : Exception("files.lst: a line is longer than " + std::to_string(limit) + " bytes") {}
};

class TListFile {
public:
    // Binds the reader to the path; the file is opened by the first query.
    explicit TListFile(std::string path);
    // A reader of a list already in memory, read by the same rules.
    static TListFile FromText(std::string text);
    TListFile(TListFile&&) = default;
    virtual ~TListFile();
    TListFile(const TListFile&) = delete;
    TListFile& operator=(const TListFile&) = delete;

    // The trimmed, non-empty lines of the first occurrence of the section, or
    // the single line "FAIL" when it is missing or holds no such line. An
    // unclosed section ends at the end of the file.
    StringList GetSection(const std::string& name);

    // The value (last field) of the first line of the section whose first
    // field is `key`, exactly; empty when the section or the key is missing.
    std::string GetValue(const std::string& section, const std::string& key);

private:
    void Rewind();
    size_t Fill();
    bool ReadLine(std::string& line);
    bool SkipToSection(const std::string& name);

    std::string path_;
    std::optional<std::string> text_; // the list itself, when read from memory
    size_t textPos_ = 0;
    std::optional<platform::File> file_;
    std::vector<char> buffer_;
    size_t bufferPos_ = 0;
    size_t bufferEnd_ = 0;
    bool ended_ = false;
};

} // namespace qm
