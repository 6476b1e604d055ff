#include "common/TextRoutines.h"

#include <algorithm>
#include <array>

namespace qm {

StringList SplitFields(const std::string& line, const std::string& delimiters) {
    StringList fields;
    size_t end = line.size(); // the rest is line[0, end)
    while (true) {
        size_t cut = end == 0 ? std::string::npos : line.find_last_of(delimiters, end - 1);
        if (cut == std::string::npos) {
            if (end > 0)
                fields.Add(line.substr(0, end));
            return fields;
        }
        if (end - cut > 1)
            fields.Add(line.substr(cut + 1, end - cut - 1));
        end = cut;
    }
}

std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to) {
    if (from.empty())
        return text;
    std::string result;
    result.reserve(text.size());
    size_t pos = 0;
    for (size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
        result.append(text, pos, hit - pos);
        result += to;
    }
    result.append(text, pos, std::string::npos);
    return result;
}

int PosFrom(int start, const std::string& text, const std::string& pattern) {
    const long m = static_cast<long>(pattern.size());
    const long n = static_cast<long>(text.size());
    if (m == 0 || start < 1)
        return 0;
    // 1-based accessors keep the arithmetic as the search is usually written.
    auto t = [&](long k) { return static_cast<unsigned char>(text[static_cast<size_t>(k - 1)]); };
    auto p = [&](long k) {
        return static_cast<unsigned char>(pattern[static_cast<size_t>(k - 1)]);
    };

    std::array<long, 256> skip;
    skip.fill(m);
    for (long k = m; k >= 1; --k)
        if (skip[p(k)] == m)
            skip[p(k)] = m - k;

    long i = start + m - 1;
    while (i <= n) {
        if (t(i) != p(m)) {
            i += skip[t(i)];
            continue;
        }
        if (m == 1)
            return static_cast<int>(i);
        long k = 1;
        while (k < m && p(m - k) == t(i - k))
            ++k;
        if (k == m)
            return static_cast<int>(i - m + 1);
        i += 1;
    }
    return 0;
}

std::string TrimControl(const std::string& text) {
    size_t first = 0, last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= 32)
        ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= 32)
        --last;
    return text.substr(first, last - first);
}

std::string EscapeControl(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 32 || byte == 127) {
            escaped += "\\x";
            escaped += digits[byte >> 4];
            escaped += digits[byte & 15];
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// The usual two-finger walk: on a mismatch after a "*", the star takes one
// more character and the rest is tried again from there; only the last star
// ever needs to be revisited.
bool GlobMatches(std::string_view pattern, std::string_view text) {
    size_t p = 0, t = 0;
    size_t star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

std::string EndingWith(std::string text, char end) {
    if (text.empty() || text.back() != end)
        text += end;
    return text;
}

std::vector<std::string> SplitWords(const std::string& text, const std::string& separators) {
    std::vector<std::string> words;
    size_t start = 0;
    while ((start = text.find_first_not_of(separators, start)) != std::string::npos) {
        const size_t end = std::min(text.find_first_of(separators, start), text.size());
        words.push_back(text.substr(start, end - start));
        start = end;
    }
    return words;
}

bool IsPlainHostName(const std::string& name) {
    return !name.empty() && name.size() <= 253 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.';
    });
}

std::string AsciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

} // namespace qm
