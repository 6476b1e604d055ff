// The exception types that every layer raises. Messages are the ones the
// launcher shows the player, so they are built here, in one place.
#pragma once

#include <stdexcept>
#include <string>

namespace qm {

class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file or folder operation failed. Carries the operating system's own error
// code (errno on Linux, GetLastError on Windows) and the file it concerned.
class EInOutError : public Exception {
public:
    EInOutError(int errorCode, std::string fileName, const std::string& description);
    int ErrorCode() const { return errorCode_; }
    const std::string& FileName() const { return fileName_; }

private:
    int errorCode_;
    std::string fileName_;
};

// "'%s' is not a valid integer value" and its relatives.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// An index outside a string list: "List index out of bounds (%d)".
class EListError : public Exception {
public:
    explicit EListError(int index);
};

// A profile (INI) write that did not happen: "Unable to write to %s".
class EIniFileException : public Exception {
public:
    explicit EIniFileException(const std::string& fileName);
};

} // namespace qm
