/*
 * Reads and writes the list's pointer and builds the names that belong to it: channel files, list
 * objects and list patches. Parse goes through the section line by line, checks each line of a
 * known key in full, and only at the end asks whether a revision and a list were named. Format
 * writes the same lines, without a signature.
 */
#include "engine/list/ListPointer.h"

#include "common/TextRoutines.h"
#include "common/TextToNumber.h"
#include "engine/list/ListEntry.h"
#include "engine/list/UpdateList.h"

namespace qm {

// The length is at most 64 bytes, and the ranges admit no "/", "." or blank, so a name stays a
// single path component.
bool IsChannelName(const std::string& name) {
    if (name.empty() || name.size() > 64)
        return false;
    for (const char c : name)
        if (!(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9') &&
            c != '-' && c != '_')
            return false;
    return true;
}

std::string ChannelNameRefusal(const std::string& name) {
    // Cut at 80, beyond the 64 allowed, so that a name that is too long still shows as such while
    // the message stays short.
    return "channel \"" + EscapeControl(name.substr(0, 80)) +
           "\": a channel's name is 1 to 64 letters, digits, '-' and '_' only";
}

std::string ChannelFile(const std::string& channel, const std::string& file) {
    if (channel.empty())
        return file;
    return std::string(kChannelsFolder) + "/" + channel + "/" + file;
}

ListPointer ListPointer::Parse(const std::string& text) {
    TListFile reader = TListFile::FromText(text);
    const StringList lines = reader.GetSection(kPointerSection);
    // A missing section comes back as one marker line, not as an empty list.
    if (lines[0] == kMissingSection)
        throw EListPointer("it holds no [pointer] section");
    ListPointer pointer;
    // A flag of its own, since 0 is a revision like any other and cannot mean "none".
    bool revision = false;
    for (int i = 0; i < lines.Count(); ++i) {
        const StringList fields = SplitFields(lines[i], "|");
        // Fields count from the end, so the key, first on the line, has the highest index:
        // "List|h|500" gives 500, h, List.
        const std::string key = fields.Count() > 0 ? fields[fields.Count() - 1] : "";
        // Throws, so the code after a call to it runs only for a line that passed.
        auto refuse = [&] { throw EListPointer("line \"" + EscapeControl(lines[i]) + "\""); };
        // What a pointer announces is fetched into memory: no more than
        // any list's object can be.
        auto size = [&](const std::string& field, int64_t& out) {
            if (!ParseSize(field, out))
                refuse();
            // A size equal to the limit still passes.
            if (out > kLargestListObject)
                throw EListPointer("line \"" + EscapeControl(lines[i]) + "\" announces " +
                                   std::to_string(out) + " bytes, more than any list's object (" +
                                   std::to_string(kLargestListObject) + ")");
        };
        // A second Rev, List or Staged line replaces the one before it, while Patch lines add up.
        if (key == "Rev") {
            if (fields.Count() != 2 || !TryStrToInt(fields[0], pointer.revision))
                refuse();
            revision = true;
        } else if (key == "List") {
            if (fields.Count() != 3 || !IsSha256Hex(fields[1]))
                refuse();
            size(fields[0], pointer.listSize);
            pointer.listSha256 = fields[1];
        } else if (key == "Patch") {
            Patch patch;
            if (fields.Count() != 3 || !IsSha256Hex(fields[1]))
                refuse();
            size(fields[0], patch.size);
            patch.baseSha256 = fields[1];
            pointer.patches.push_back(std::move(patch));
        } else if (key == "Staged") {
            Staged staged;
            if (fields.Count() != 4 || !TryStrToInt(fields[2], staged.revision) ||
                !IsSha256Hex(fields[1]))
                refuse();
            size(fields[0], staged.listSize);
            staged.listSha256 = fields[1];
            pointer.staged = std::move(staged);
        }
    }
    if (!revision)
        throw EListPointer("it names no revision");
    // IsSha256Hex lets no empty digest through, so an empty one here means that no List line was
    // read.
    if (pointer.listSha256.empty())
        throw EListPointer("it names no list");
    return pointer;
}

// The fields stand in the order Parse expects, sizes last. The order of the lines themselves does
// not matter to it.
std::string ListPointer::Format(const std::string& lineEnd) const {
    std::string text = std::string("[") + kPointerSection + "]" + lineEnd;
    text += "Rev|" + std::to_string(revision) + lineEnd;
    text += "List|" + listSha256 + "|" + std::to_string(listSize) + lineEnd;
    for (const Patch& patch : patches)
        text += "Patch|" + patch.baseSha256 + "|" + std::to_string(patch.size) + lineEnd;
    if (staged)
        text += "Staged|" + std::to_string(staged->revision) + "|" + staged->listSha256 + "|" +
                std::to_string(staged->listSize) + lineEnd;
    text += std::string("[/") + kPointerSection + "]" + lineEnd;
    return text;
}

std::string ListObjectPath(const std::string& sha256) {
    return std::string(kObjectsFolder) + "/" + ZstdObjectName(sha256);
}

std::string ListPatchPath(const std::string& baseSha256, const std::string& sha256) {
    return std::string(kObjectsFolder) + "/" + PatchName(baseSha256, sha256);
}

} // namespace qm
