// Arbitrary bytes as a hosts file, the list's host lines and HostsAllowed
// (three parts, two NULs between them: a NUL alone may stand in a line).
// The only failure is the list index error of a line without an address; a
// rewritten file keeps every line it had, in its place, and appends only
// plain names at real addresses; what it was rewritten to has nothing more
// to take of the same lines.
#include "common/Errors.h"
#include "common/TextRoutines.h"
#include "engine/run/HostsRedirection.h"
#include "fuzz/Require.h"
#include "platform/HostNames.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using qm::fuzz::Require;

const std::string kMarker = "#-------- Added by Quillmark --------";
const std::string kClosing = "#-----------------";

// The part of `text` from `from` to the next two NULs, and where the next
// begins.
std::string Part(const std::string& text, size_t& from) {
    if (from > text.size())
        return {};
    const size_t end = std::min(text.find(std::string(2, '\0'), from), text.size());
    std::string part = text.substr(from, end - from);
    from = end + 2;
    return part;
}

// An address as the system's parser writes one: digits, hexadecimal
// letters, "." and ":" only.
bool PlainAddress(const std::string& address) {
    return !address.empty() &&
           address.find_first_not_of("0123456789abcdefABCDEF.:") == std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    const std::string hosts = Part(input, at);
    const std::string lines = Part(input, at);
    const std::string allowed = Part(input, at);
    // The section as the list reader gives it: trimmed lines, none empty.
    qm::StringList section;
    bool withoutAddress = false;
    std::map<std::string, std::string> addressOf; // by the host's name in lower case
    bool oneAddressEach = true;
    for (const std::string& line : qm::SplitLines(lines)) {
        const std::string entry = qm::TrimControl(line);
        if (entry.empty() || section.Count() == 32)
            continue;
        section.Add(entry);
        const qm::StringList fields = qm::SplitFields(entry, "|");
        if (fields.Count() < 2) {
            withoutAddress = true;
            continue;
        }
        const auto [it, first] = addressOf.try_emplace(qm::AsciiLower(fields[0]), fields[1]);
        oneAddressEach = oneAddressEach && (first || it->second == fields[1]);
    }
    if (section.Empty())
        return 0;

    int skipped = 0;
    std::optional<std::string> rewritten;
    try {
        rewritten =
            qm::RedirectedHosts(hosts, section, allowed, [&](const std::string&) { ++skipped; });
    } catch (const qm::EListError&) {
        Require(withoutAddress);
        return 0;
    }
    Require(!withoutAddress);
    Require(skipped <= section.Count());
    if (!rewritten)
        return 0;

    // Every line read, trimmed, in its place (some made comments); then the
    // block, one line per entry at most.
    const std::vector<std::string> before = qm::SplitLines(hosts);
    const std::vector<std::string> after = qm::SplitLines(*rewritten);
    Require(rewritten->size() >= 2 && rewritten->compare(rewritten->size() - 2, 2, "\r\n") == 0);
    Require(after.size() >= before.size() + 3 &&
            after.size() <= before.size() + 2 + static_cast<size_t>(section.Count()));
    for (size_t i = 0; i < before.size(); ++i) {
        const std::string line = qm::TrimControl(before[i]);
        Require(after[i] == line + "\r" || after[i] == "#" + line + "\r");
    }
    Require(after[before.size()] == kMarker + "\r" && after.back() == kClosing + "\r");
    for (size_t i = before.size() + 1; i + 1 < after.size(); ++i) {
        const std::string& line = after[i];
        const size_t tab = line.find('\t');
        Require(tab != std::string::npos && line.back() == '\r');
        const std::string address = line.substr(0, tab);
        const std::string host = line.substr(tab + 1, line.size() - tab - 2);
        Require(PlainAddress(address) && qm::platform::IsIpAddress(address) &&
                qm::IsPlainHostName(host));
        const auto named = addressOf.find(qm::AsciiLower(host));
        Require(named != addressOf.end() && (!oneAddressEach || named->second == address));
    }
    // A second run with the same lines finds each at its address, unless the
    // list itself gives one name two addresses.
    if (oneAddressEach)
        Require(!qm::RedirectedHosts(*rewritten, section, allowed, [](const std::string&) {}));
    return 0;
}
