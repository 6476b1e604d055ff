// Arbitrary bytes as the value of a response's Content-Range and of its
// Retry-After, as a server or anything on the way may send them: what is
// read is either nothing (-1) or a range that holds together, and a wait
// that is never negative nor beyond what a number of seconds is read up to.
// Both in one target: each is a few lines over the same kind of input.
#include "fuzz/Require.h"
#include "platform/Http.h"

#include <cstdint>
#include <string>

namespace {

using qm::fuzz::Require;

void CheckContentRange(const std::string& value) {
    const qm::platform::ContentRange range = qm::platform::ParseContentRange(value);
    Require(range.start >= -1 && range.last >= -1 && range.whole >= -1);
    // A part's end is only told after its start, and a whole's length only
    // with a part that lies inside it.
    Require(range.last == -1 || (range.start >= 0 && range.start <= range.last));
    Require(range.whole == -1 || (range.last >= 0 && range.last < range.whole));
    if (range.last == -1)
        return;
    // What was read, written back plainly, reads the same.
    const std::string whole = range.whole == -1 ? "*" : std::to_string(range.whole);
    const qm::platform::ContentRange again = qm::platform::ParseContentRange(
        "bytes " + std::to_string(range.start) + "-" + std::to_string(range.last) + "/" + whole);
    Require(again.start == range.start && again.last == range.last && again.whole == range.whole);
}

void CheckRetryAfter(const std::string& value) {
    const int seconds = qm::platform::ParseRetryAfter(value);
    const bool blank = value.find_first_not_of(" \t") == std::string::npos;
    Require((seconds == -1) == blank && seconds >= -1 && seconds < 10'000'000);
    if (seconds >= 0 && seconds < 1'000'000)
        Require(qm::platform::ParseRetryAfter(std::to_string(seconds)) == seconds);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string value(reinterpret_cast<const char*>(data), size);
    CheckContentRange(value);
    CheckRetryAfter(value);
    return 0;
}
