#include "common/StringList.h"

#include "common/Errors.h"

namespace qm {

const std::string& StringList::operator[](int index) const {
    if (index < 0 || index >= Count())
        throw EListError(index);
    return items_[static_cast<size_t>(index)];
}

std::string& StringList::operator[](int index) {
    if (index < 0 || index >= Count())
        throw EListError(index);
    return items_[static_cast<size_t>(index)];
}

} // namespace qm
