// Arbitrary bytes as the launcher's digest cache, as a damaged disk or an
// interrupted write may leave it: read straight from memory, or (first byte
// odd) framed as a whole cache of this client, so that its lines are reached
// past the checksum. It never throws; a cache it cannot trust is empty; one
// it reads finds each file it tells of at its stamp, and writes back as the
// same cache.
#include "engine/client/DigestCache.h"
#include "engine/content/Md5.h"
#include "fuzz/Require.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using qm::fuzz::Require;

const std::string kBaseDir = "C:\\Games\\client\\";
const std::string kHeader = "quillmark digest cache 1\n";

std::string Framed(const std::string& body) {
    return kHeader + kBaseDir + "\n" + qm::Md5Hex(body) + "\n" + body;
}

// What follows the three lines of the header.
std::string Body(const std::string& text) {
    size_t at = 0;
    for (int line = 0; line < 3; ++line) {
        at = text.find('\n', at);
        if (at == std::string::npos)
            return {};
        ++at;
    }
    return text.substr(at);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

std::vector<std::string> Tabbed(const std::string& line, int count) {
    std::vector<std::string> fields;
    size_t at = 0;
    for (int f = 0; f + 1 < count; ++f) {
        const size_t tab = line.find('\t', at);
        fields.push_back(line.substr(at, tab - at));
        at = tab + 1;
    }
    fields.push_back(line.substr(at));
    return fields;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = size > 0 && (data[0] & 1) ? Framed(bytes.substr(1)) : bytes;
    const std::string written = qm::DigestCache::FromText(kBaseDir, text)->Text();
    const std::vector<std::string> lines = Lines(Body(written));
    Require(written == Framed(Body(written)));
    Require(lines.size() <= Lines(Body(text)).size());
    // As read, so written: the same cache again.
    const std::unique_ptr<qm::DigestCache> again = qm::DigestCache::FromText(kBaseDir, written);
    Require(again->Text() == written);
    // Each file it tells of is found at its stamp, with its digest.
    for (const std::string& line : lines) {
        const std::vector<std::string> f = Tabbed(line, 7);
        qm::platform::FileStamp stamp;
        stamp.size = std::stoll(f[1]);
        stamp.modifiedNs = std::stoll(f[2]);
        stamp.changedNs = std::stoll(f[3]);
        stamp.device = static_cast<uint64_t>(std::stoll(f[4]));
        stamp.fileId = static_cast<uint64_t>(std::stoll(f[5]));
        Require(again->Find(f[0], stamp) == f[6]);
        stamp.size ^= 1;
        Require(!again->Find(f[0], stamp));
    }
    // Nor is a cache taken for another client's folder.
    const std::string other = kBaseDir + "x\\";
    if (text.find(other) == std::string::npos)
        Require(Body(qm::DigestCache::FromText(other, text)->Text()).empty());
    return 0;
}
