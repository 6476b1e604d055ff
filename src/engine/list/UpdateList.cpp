/*
 * Answers queries on a sectioned text list by scanning it from the start each time. SkipToSection
 * rewinds and reads up to the opening line, and GetSection or GetValue goes on from there until
 * the closing line. ReadLine cuts lines out of a buffer that Fill loads from the file or the text
 * in memory. The queries share that buffer and its position, so they cannot be interleaved on one
 * reader.
 */
#include "engine/list/UpdateList.h"

#include "common/TextRoutines.h"

#include <algorithm>

namespace qm {

namespace {
constexpr size_t kReadChunk = 64 * 1024;
constexpr char kEndOfFileMark = 26;
} // namespace

TListFile::TListFile(std::string path) : path_(std::move(path)) {}

TListFile TListFile::FromText(std::string text) {
    TListFile reader("");
    reader.text_ = std::move(text);
    return reader;
}

TListFile::~TListFile() = default;

void TListFile::Rewind() {
    if (text_) {
        textPos_ = 0;
    } else {
        file_.reset();
        file_.emplace(platform::File::Open(path_, platform::Access::Read, platform::Share::Read,
                                           platform::Disposition::OpenExisting));
    }
    buffer_.resize(kReadChunk);
    // An empty buffer makes the next ReadLine call Fill, so nothing of an earlier query is left
    // over.
    bufferPos_ = bufferEnd_ = 0;
    ended_ = false;
}

size_t TListFile::Fill() {
    if (!text_)
        return file_->Read(buffer_.data(), buffer_.size());
    // Gives 0 once the text is used up, which ReadLine takes as the end.
    const size_t n = std::min(buffer_.size(), text_->size() - textPos_);
    std::copy_n(text_->data() + textPos_, n, buffer_.data());
    textPos_ += n;
    return n;
}

// The next line, trimmed. False once the file (or its byte 26) is reached and
// nothing is left to return. A CR is never part of a line.
bool TListFile::ReadLine(std::string& line) {
    line.clear();
    bool any = false;
    while (!ended_) {
        if (bufferPos_ == bufferEnd_) {
            bufferEnd_ = Fill();
            bufferPos_ = 0;
            if (bufferEnd_ == 0) {
                ended_ = true;
                break;
            }
        }
        any = true;
        const char* begin = buffer_.data() + bufferPos_;
        const char* end = buffer_.data() + bufferEnd_;
        const char* p = begin;
        while (p != end && *p != '\n' && *p != kEndOfFileMark)
            ++p;
        // Copies the runs between CRs, so "a\rb" becomes "ab", even when a CR LF is split between
        // two buffers.
        for (const char* q = begin; q != p;) {
            const char* cr = std::find(q, p, '\r');
            line.append(q, cr);
            q = cr == p ? p : cr + 1;
        }
        // Checked per buffer and before trimming, so an endless line is refused early and blanks
        // at its ends count towards the limit.
        if (line.size() > kLongestLine)
            throw EListLineTooLong(kLongestLine);
        bufferPos_ += static_cast<size_t>(p - begin);
        if (p == end)
            continue;
        // The mark is not stepped over: ended_ stops every later read until Rewind.
        if (*p == kEndOfFileMark)
            ended_ = true;
        else
            ++bufferPos_;
        line = TrimControl(line);
        return true;
    }
    line = TrimControl(line);
    // A last line without LF still counts: "a\nb" gives "a", "b", then false.
    return any;
}

bool TListFile::SkipToSection(const std::string& name) {
    Rewind();
    const std::string opening = "[" + name + "]";
    std::string line;
    while (ReadLine(line))
        if (line == opening)
            return true;
    return false;
}

StringList TListFile::GetSection(const std::string& name) {
    StringList lines;
    if (SkipToSection(name)) {
        const std::string closing = "[/" + name + "]";
        std::string line;
        while (ReadLine(line) && line != closing)
            if (!line.empty())
                lines.Add(line);
    }
    if (lines.Empty())
        lines.Add(kMissingSection);
    return lines;
}

std::string TListFile::GetValue(const std::string& section, const std::string& key) {
    if (!SkipToSection(section))
        return {};
    const std::string closing = "[/" + section + "]";
    std::string line;
    while (ReadLine(line) && line != closing) {
        if (line.empty())
            continue;
        StringList fields = SplitFields(line, "|");
        if (fields[fields.Count() - 1] == key)
            return fields[0];
    }
    return {};
}

} // namespace qm
