// The update list read once, into what every step of a run and the
// publisher ask of it: its revision and host switch (converted as the run
// converts them, in one place), its sections as the run reads them, and its
// file entries by path. The smaller forms it announces are the delivery's
// to read (ReadListForms), from the same reader.
#pragma once

#include "common/StringList.h"
#include "engine/list/ListEntry.h"
#include "engine/list/UpdateList.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace qm {

class ListModel {
public:
    explicit ListModel(std::string text);
    ListModel(ListModel&&) = default;

    const std::string& Text() const { return text_; }
    // "Rev" of the settings: raises the integer conversion error ("'...' is
    // not a valid integer value") where it is none, as a step of the run does.
    int32_t Revision() const;
    // The same, nothing where it is none (for what only looks at the list).
    std::optional<int32_t> TryRevision() const;
    // "ModHosts" is 1; raises as Revision does.
    bool ModHosts() const;
    // A section as GetSection gives it ("FAIL" where it is missing or empty).
    StringList Section(const std::string& name) const;
    // The entries of the file sections by path, the first of each; a line
    // of fewer than three fields is passed over.
    const std::map<std::string, ListEntry>& Entries() const { return entries_; }
    // The self section's entry, where it has one.
    const std::optional<ListEntry>& Self() const { return self_; }
    // The reader, for what reads the list's other sections.
    TListFile& Reader() const { return reader_; }

private:
    std::string text_;
    mutable TListFile reader_;
    std::map<std::string, ListEntry> entries_;
    std::optional<ListEntry> self_;
};

} // namespace qm
