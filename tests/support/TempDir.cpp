/*
 * Creates temporary folders, reads and writes whole files, and switches the current directory for
 * a scope. Constructors and file helpers throw on failure, so a test stops there, while the
 * destructors swallow file system errors, because throwing from them would end the process.
 */
#include "support/TempDir.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qm::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    // The counter separates folders made within one clock tick.
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::ostringstream name;
        name << "qm-test-" << stamp << "-" << counter++;
        fs::path candidate = fs::temp_directory_path() / name.str();
        // False means the name is already taken, so the next attempt uses a new number.
        if (fs::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Tests may leave read-only files behind; make them deletable first.
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

std::string TempDir::BaseDir() const {
    return path_.string() + "\\";
}

void WriteBytes(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

std::string WrittenTo(std::FILE* file) {
    // Flushing and rewinding let the text be read from its start; the file must be open for
    // reading too.
    std::fflush(file);
    std::rewind(file);
    std::string text;
    // An int keeps EOF distinct from the byte 0xFF.
    for (int c; (c = std::fgetc(file)) != EOF;)
        text += static_cast<char>(c);
    return text;
}

std::string ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + file.string());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The old directory is saved in the initialiser, before the body changes it.
ChangeDir::ChangeDir(const fs::path& dir) : previous_(fs::current_path()) {
    fs::current_path(dir);
}

ChangeDir::~ChangeDir() {
    std::error_code ignored;
    fs::current_path(previous_, ignored);
}

} // namespace qm::test
