// An ordered list of byte strings whose indexed access is checked, so that a
// list line with too few fields fails with the list index error instead of
// reading past the end.
#pragma once

#include <string>
#include <vector>

namespace qm {

class StringList {
public:
    StringList() = default;
    StringList(std::initializer_list<std::string> items) : items_(items) {}

    int Count() const { return static_cast<int>(items_.size()); }
    bool Empty() const { return items_.empty(); }
    void Add(std::string item) { items_.push_back(std::move(item)); }
    void Clear() { items_.clear(); }

    // Raises EListError for an index outside 0 .. Count()-1.
    const std::string& operator[](int index) const;
    std::string& operator[](int index);

    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

    friend bool operator==(const StringList&, const StringList&) = default;

private:
    std::vector<std::string> items_;
};

} // namespace qm
