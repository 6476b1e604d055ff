#include "common/Errors.h"

namespace qm {

EInOutError::EInOutError(int errorCode, std::string fileName, const std::string& description)
    : Exception(description + " (error " + std::to_string(errorCode) + "): " + fileName),
      errorCode_(errorCode), fileName_(std::move(fileName)) {}

EListError::EListError(int index)
    : Exception("List index out of bounds (" + std::to_string(index) + ")") {}

EIniFileException::EIniFileException(const std::string& fileName)
    : Exception("Unable to write to " + fileName) {}

} // namespace qm
