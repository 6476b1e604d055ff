/*
 * Reads the list's text once, when the model is built, and keeps its file entries and self entry;
 * the settings are converted anew at each call.
 */
#include "engine/list/ListModel.h"

#include "common/TextToNumber.h"

namespace qm {

// text_ is declared before reader_, so it is already filled when the reader is made from it.
ListModel::ListModel(std::string text)
    : text_(std::move(text)), reader_(TListFile::FromText(text_)) {
    // Critical entries go first, and try_emplace keeps the first entry of a path.
    for (const char* section : {"files_critical", "files_normal"})
        for (const std::string& line : reader_.GetSection(section))
            if (std::optional<ListEntry> entry = ListEntry::TryParse(line))
                entries_.try_emplace(entry->path, std::move(*entry));
    self_ = ListEntry::TryParse(reader_.GetSection("self")[0]);
}

int32_t ListModel::Revision() const {
    return StrToInt(reader_.GetValue("settings", "Rev"));
}

std::optional<int32_t> ListModel::TryRevision() const {
    int32_t revision = 0;
    if (!TryStrToInt(reader_.GetValue("settings", "Rev"), revision))
        return std::nullopt;
    return revision;
}

bool ListModel::ModHosts() const {
    return StrToInt(reader_.GetValue("settings", "ModHosts")) == 1;
}

StringList ListModel::Section(const std::string& name) const {
    return reader_.GetSection(name);
}

} // namespace qm
