// A fresh folder per test, removed with everything in it afterwards, and
// small helpers to put bytes in files and read them back.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace qm::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // The folder in the launcher's form, with the trailing "\" that `BaseDir`
    // carries.
    std::string BaseDir() const;
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void WriteBytes(const std::filesystem::path& file, const std::string& bytes);
std::string ReadBytes(const std::filesystem::path& file);
// All that was written to an open file (a tmpfile() in place of a terminal).
std::string WrittenTo(std::FILE* file);

// Makes the process's current directory `dir` for the life of the object.
class ChangeDir {
public:
    explicit ChangeDir(const std::filesystem::path& dir);
    ~ChangeDir();

private:
    std::filesystem::path previous_;
};

} // namespace qm::test
