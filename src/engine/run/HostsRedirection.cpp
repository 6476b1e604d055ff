#include "engine/run/HostsRedirection.h"

#include "common/Errors.h"
#include "common/TextRoutines.h"
#include "engine/list/UpdateList.h"
#include "engine/run/RunContext.h"
#include "engine/run/StatusTexts.h"
#include "platform/Files.h"
#include "platform/HostNames.h"
#include "platform/SystemFolders.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace qm {

namespace {

const char* const kMarker = "#-------- Added by Quillmark --------";
const char* const kClosing = "#-----------------";

// One trimmed line per text line (LF or CR LF); empty lines stay.
std::vector<std::string> HostsLines(const std::string& text) {
    std::vector<std::string> lines = SplitLines(text);
    for (std::string& line : lines)
        line = TrimControl(line);
    return lines;
}

// The fields of a live hosts line: the address, then the names, up to a
// comment; none for a comment line.
std::vector<std::string> LiveWords(const std::string& line) {
    return SplitWords(line.substr(0, line.find('#')), " \t");
}

// One of the line's names is the host itself, in any letter case; a name
// that merely contains it does not count.
bool NamesHost(const std::vector<std::string>& words, const std::string& host) {
    const std::string wanted = AsciiLower(host);
    return std::any_of(words.begin() + 1, words.end(),
                       [&](const std::string& name) { return AsciiLower(name) == wanted; });
}

// What a list may redirect: a real address and a plain host name, never
// this machine's own names, and only the names the admin allowed.
class HostsRules {
public:
    explicit HostsRules(const std::string& allowed) : own_(platform::MachineNames()) {
        own_.push_back("localhost");
        for (std::string& name : own_)
            name = AsciiLower(name);
        for (const std::string& pattern : SplitWords(allowed, " \t,"))
            allowed_.push_back(AsciiLower(pattern));
    }

    // Empty when the line may be applied; else why not.
    std::string Refusal(const std::string& address, const std::string& host) const {
        if (!platform::IsIpAddress(address))
            return "\"" + EscapeControl(address) + "\" is not an IP address";
        if (!IsPlainHostName(host))
            return "\"" + EscapeControl(host) + "\" is not a host name";
        const std::string name = AsciiLower(host);
        if (std::find(own_.begin(), own_.end(), name) != own_.end() ||
            (name.size() > 10 && name.compare(name.size() - 10, 10, ".localhost") == 0))
            return "this machine's own names are never redirected";
        if (!allowed_.empty() &&
            std::none_of(allowed_.begin(), allowed_.end(),
                         [&](const std::string& pattern) { return GlobMatches(pattern, name); }))
            return "HostsAllowed does not name it";
        return {};
    }

private:
    std::vector<std::string> own_;
    std::vector<std::string> allowed_;
};

} // namespace

std::optional<std::string> RedirectedHosts(const std::string& hostsText, const StringList& section,
                                           const std::string& allowed,
                                           const std::function<void(const std::string&)>& skipped) {
    std::vector<std::string> lines = HostsLines(hostsText);
    const HostsRules rules(allowed);
    StringList added;
    added.Add(kMarker);
    for (const std::string& entry : section) {
        const StringList fields = SplitFields(entry, "|");
        const std::string& host = fields[0];
        const std::string& address = fields[1];
        if (const std::string refusal = rules.Refusal(address, host); !refusal.empty()) {
            skipped("hosts line skipped: " + EscapeControl(entry) + ": " + refusal);
            continue;
        }
        int outcome = 0;
        for (std::string& line : lines) {
            const std::vector<std::string> words = LiveWords(line);
            if (words.size() < 2 || !NamesHost(words, host))
                continue;
            if (words[0] == address) {
                outcome = 2;
            } else {
                line = "#" + line;
                outcome = 1;
            }
        }
        if (outcome != 2)
            added.Add(address + "\t" + host);
    }
    added.Add(kClosing);
    if (added.Count() <= 2)
        return std::nullopt;
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    for (const std::string& line : added)
        text += line + "\r\n";
    return text;
}

void PatchHosts(RunContext& c, const StringList& section) {
    if (section[0] == kMissingSection)
        return;
    const std::string folder = platform::HostsFolder();
    if (folder.empty())
        return;
    std::string fileName = folder + "\\hosts.msn";
    if (!platform::FileExists(fileName))
        fileName = folder + "\\hosts";
    const std::optional<std::string> text =
        RedirectedHosts(platform::ReadWholeFile(fileName), section, c.inputs.hostsAllowed,
                        [&](const std::string& why) { c.Tell(why); });
    if (!text)
        return; // nothing to add: the file stays exactly as it was

    // Hosts are the player's system, not the client: a file the player may
    // not write (no administrator rights) is said so, and the update of the
    // client's files goes on.
    c.Status(status::kApplyingHosts);
    try {
        platform::RewriteFile(fileName, *text);
    } catch (const EInOutError& e) {
        c.result.hostsRefused = true;
        c.Status(status::kHostsNotChanged);
        c.Tell(std::string("the hosts file could not be changed: ") + e.what());
        return;
    }
    c.Status(status::kHostsChanged);
}

} // namespace qm
