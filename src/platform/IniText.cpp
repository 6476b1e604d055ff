// Our own reading and writing of INI text, with the conventions of the
// Windows profile functions (see IniFiles.h). Used for the files on Linux,
// and on every system by the tests and the fuzzer, straight from memory.
#include "platform/IniFiles.h"

#include <cctype>
#include <optional>
#include <string_view>
#include <vector>

namespace qm::platform {

namespace {

// The profile functions treat Ctrl-Z as a blank too (DOS end-of-file mark).
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == 26;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x != y && !(x < 128 && y < 128 && std::tolower(x) == std::tolower(y)))
            return false;
    }
    return true;
}

// "[ main ]" names the section "main"; what follows the last "]" is
// ignored.
std::optional<std::string_view> SectionName(std::string_view line) {
    line = Trim(line);
    if (line.empty() || line.front() != '[')
        return std::nullopt;
    size_t close = line.rfind(']');
    if (close == 0 || close == std::string_view::npos)
        return std::nullopt;
    return Trim(line.substr(1, close - 1));
}

struct KeyLine {
    std::string_view key;
    std::optional<std::string_view> value;
};

// A line inside a section that is not empty is a key. Without "=" it has no
// value: reading it gives the default, writing it gives it one.
std::optional<KeyLine> ParseKeyLine(std::string_view line) {
    line = Trim(line);
    if (line.empty())
        return std::nullopt;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return KeyLine{line, std::nullopt};
    return KeyLine{Trim(line.substr(0, eq)), Trim(line.substr(eq + 1))};
}

// One line of the file: [begin, end) is its text, [end, next) its line end.
struct Line {
    size_t begin, end, next;
};

// A line ends at LF, CR LF or a lone CR. A UTF-8 byte-order mark before the
// first line is not part of it (and stays in the file).
std::vector<Line> SplitLines(const std::string& text) {
    std::vector<Line> lines;
    size_t pos = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (pos < text.size()) {
        size_t cut = text.find_first_of("\r\n", pos);
        if (cut == std::string::npos) {
            lines.push_back({pos, text.size(), text.size()});
            break;
        }
        size_t next = cut + 1;
        if (text[cut] == '\r' && next < text.size() && text[next] == '\n')
            ++next;
        lines.push_back({pos, cut, next});
        pos = next;
    }
    return lines;
}

// One pair of matching quotes, double or single.
std::string StripQuotes(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

} // namespace

std::optional<std::string> ReadProfileText(const std::string& text, const std::string& section,
                                           const std::string& key) {
    // Keys before the first header belong to a section without a name.
    bool inSection = section.empty();
    for (const Line& l : SplitLines(text)) {
        std::string_view line = std::string_view(text).substr(l.begin, l.end - l.begin);
        if (auto name = SectionName(line)) {
            if (inSection)
                break; // only the first occurrence of a section counts
            inSection = SameName(*name, section);
            continue;
        }
        if (!inSection)
            continue;
        if (auto entry = ParseKeyLine(line); entry && SameName(entry->key, key))
            return entry->value ? std::optional(StripQuotes(*entry->value)) : std::nullopt;
    }
    return std::nullopt;
}

std::string EditProfileText(const std::string& text, const std::string& section,
                            const std::string& key, const std::string& value) {
    const std::vector<Line> lines = SplitLines(text);
    std::string eol = "\r\n";
    if (!lines.empty() && lines.front().next > lines.front().end)
        eol = text.substr(lines.front().end, lines.front().next - lines.front().end);
    auto lineText = [&](const Line& l) {
        return std::string_view(text).substr(l.begin, l.end - l.begin);
    };

    size_t headerIndex = lines.size();
    for (size_t i = 0; i < lines.size() && headerIndex == lines.size(); ++i)
        if (auto name = SectionName(lineText(lines[i])); name && SameName(*name, section))
            headerIndex = i;

    if (headerIndex == lines.size()) {
        std::string result = text;
        if (!result.empty() && result.back() != '\n')
            result += eol;
        if (!lines.empty() && !Trim(lineText(lines.back())).empty())
            result += eol; // a blank line between sections
        return result + "[" + section + "]" + eol + key + "=" + value + eol;
    }

    size_t lastContent = headerIndex;
    for (size_t i = headerIndex + 1; i < lines.size(); ++i) {
        std::string_view line = lineText(lines[i]);
        if (SectionName(line))
            break;
        if (auto entry = ParseKeyLine(line)) {
            if (SameName(entry->key, key)) {
                // Keep the key's own spelling and the line's own line end.
                return text.substr(0, lines[i].begin) + std::string(entry->key) + "=" + value +
                       text.substr(lines[i].end);
            }
            lastContent = i;
        }
    }
    const Line& after = lines[lastContent];
    std::string result = text.substr(0, after.next);
    if (after.next == after.end)
        result += eol; // the file's last line had no line end
    return result + key + "=" + value + eol + text.substr(after.next);
}

} // namespace qm::platform
