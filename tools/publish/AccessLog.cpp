/*
 * Reads a web server's access log line by line and picks out the requests by which a launcher
 * starts. ParseAccessLine cuts a line into day, method, path, query, status and bytes, moving one
 * position along from field to field. KindOf then sorts a path by its file name and folder, and
 * StartOf uses that and the query to recognise a start with its revision and channel. Nothing is
 * kept between calls, and a line that doesn't fit gives an empty result, not an error.
 */
#include "tools/publish/AccessLog.h"

#include <array>
#include <charconv>

#include "engine/list/ListPointer.h"

namespace qm::publish {

namespace {

// Empty text is no number, and neither is one with a sign or a space.
bool Digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Accepts only text that is a number from end to end. Digits keeps out the minus sign that
// from_chars would take for a signed type, and a number too large for T fails with value left as
// it was.
template <typename T> bool Number(std::string_view text, T& value) {
    if (!Digits(text))
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// "03/Jan/2027:22:13:01 +0000" into "2027-01-03".
std::optional<std::string> Day(std::string_view time) {
    static constexpr std::array<std::string_view, 12> kMonths = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The date takes the first 11 characters, so the length has to be checked before the slashes
    // at 2 and 6 are looked at. The time of day and the zone after it are ignored.
    if (time.size() < 11 || time[2] != '/' || time[6] != '/' || !Digits(time.substr(0, 2)) ||
        !Digits(time.substr(7, 4)))
        return std::nullopt;
    for (size_t m = 0; m < kMonths.size(); ++m)
        if (time.substr(3, 3) == kMonths[m]) {
            // The month is written with two digits, so that days sort as text: m = 0 gives "01"
            // and m = 11 gives "12". The zero at the end makes it a C string for the + below.
            const char month[3] = {static_cast<char>('0' + (m + 1) / 10),
                                   static_cast<char>('0' + (m + 1) % 10), 0};
            return std::string(time.substr(7, 4)) + "-" + month + "-" +
                   std::string(time.substr(0, 2));
        }
    return std::nullopt;
}

// The quoted field at `at` (a '"'), its escapes (nginx's \x22, Apache's \")
// left as they are; `at` moves past its closing quote.
std::optional<std::string_view> Quoted(std::string_view line, size_t& at) {
    if (at >= line.size() || line[at] != '"')
        return std::nullopt;
    for (size_t i = at + 1; i < line.size(); ++i) {
        // Steps over the character after a backslash, so an escaped quote doesn't end the field.
        if (line[i] == '\\') {
            ++i;
        } else if (line[i] == '"') {
            const std::string_view field = line.substr(at + 1, i - at - 1);
            at = i + 1;
            return field;
        }
    }
    // Without a closing quote there is no field, and the position stays where it was.
    return std::nullopt;
}

// Takes the next word from the position on and leaves the position right behind it, so that calls
// in a row give the words in order. At the end of the line the word is empty, which callers treat
// as a missing field.
std::string_view Word(std::string_view line, size_t& at) {
    while (at < line.size() && line[at] == ' ')
        ++at;
    const size_t start = at;
    while (at < line.size() && line[at] != ' ')
        ++at;
    return line.substr(start, at - start);
}

// Small letters only; a name with capitals in it doesn't count as hex.
bool IsHex(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// "/base/channels/NAME/files.lst.ptr": NAME; any other pointer's: empty.
std::string ChannelOfPointer(std::string_view path) {
    // Works from the back: for the example above, rest is first "/base/channels/NAME", and the
    // next cut splits it into NAME and "/base/channels".
    std::string_view rest = path.substr(0, path.rfind('/'));
    const size_t cut = rest.rfind('/');
    if (cut == std::string_view::npos)
        return "";
    const std::string channel(rest.substr(cut + 1));
    rest = rest.substr(0, cut);
    const std::string_view folder = kChannelsFolder;
    // The folder has to be a whole path element, so a slash must stand before it; a longer name
    // with the same ending doesn't count. The comparison of sizes comes first, because it keeps
    // the index of that slash inside the text.
    if (!rest.ends_with(folder) || rest.size() <= folder.size() ||
        rest[rest.size() - folder.size() - 1] != '/')
        return "";
    return IsChannelName(channel) ? channel : "";
}

} // namespace

std::optional<AccessLine> ParseAccessLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    const size_t open = line.find(" [");
    if (open == std::string_view::npos)
        return std::nullopt;
    // Looks for the bracket together with the quote that opens the request, so the two fields are
    // known to adjoin.
    const size_t close = line.find("] \"", open);
    if (close == std::string_view::npos)
        return std::nullopt;
    AccessLine out;
    const std::optional<std::string> day = Day(line.substr(open + 2, close - open - 2));
    if (!day)
        return std::nullopt;
    out.day = *day;
    // Skips the bracket and the space, which puts the position on the opening quote, where Quoted
    // expects it.
    size_t at = close + 2;
    const std::optional<std::string_view> request = Quoted(line, at);
    if (!request)
        return std::nullopt;
    // The request has a position of its own; the one in the line already stands behind the closing
    // quote, at the status.
    size_t r = 0;
    out.method = Word(*request, r);
    const std::string_view target = Word(*request, r);
    // Only a target that is a path is taken, so "*" or a full address makes the line unreadable.
    if (out.method.empty() || target.empty() || target[0] != '/')
        return std::nullopt;
    const size_t question = target.find('?');
    out.path = target.substr(0, question);
    if (question != std::string_view::npos)
        out.query = target.substr(question + 1);
    if (!Number(Word(line, at), out.status) || out.status < 100 || out.status > 999)
        return std::nullopt;
    // A server writes "-" when it sent no body; the count then keeps its initial value. Anything
    // after this field is not looked at.
    const std::string_view bytes = Word(line, at);
    if (bytes != "-" && !Number(bytes, out.bytes))
        return std::nullopt;
    return out;
}

// The first pair with the key wins, and its value is returned as written, without decoding. A key
// that is there without a value gives an empty string, which StartOf has to tell from a missing
// key.
std::optional<std::string> QueryValue(std::string_view query, std::string_view key) {
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const size_t eq = pair.find('=');
        if (pair.substr(0, eq) == key)
            return std::string(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

ServedKind KindOf(std::string_view path) {
    const size_t slash = path.rfind('/');
    const std::string_view name = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
    if (name == kPointerFile)
        return ServedKind::Pointer;
    if (name == kListFile)
        return ServedKind::List;
    const size_t objects = path.rfind("/objects/");
    // "/objects/" has 9 characters, so objects + 8 is its closing slash. That being the last slash
    // of the path means the file lies directly in the folder.
    if (objects != std::string_view::npos && objects + 8 == slash) {
        // A patch is named by two hex words, as in "12ab-34cd.zst". The 5 taken off are the dash
        // and ".zst", which here leaves 13 - 4 - 5 = 4 characters for "34cd". Any other name in
        // the folder counts as an object, so this comes before the check for .bz2.
        const size_t dash = name.find('-');
        if (name.ends_with(".zst") && dash != std::string_view::npos &&
            IsHex(name.substr(0, dash)) && IsHex(name.substr(dash + 1, name.size() - dash - 5)))
            return ServedKind::Patch;
        return ServedKind::Object;
    }
    if (name.ends_with(".bz2"))
        return ServedKind::Plain;
    return ServedKind::Other;
}

const char* KindName(ServedKind kind) {
    switch (kind) {
    case ServedKind::Pointer:
        return "pointer";
    case ServedKind::List:
        return "lists";
    case ServedKind::Patch:
        return "patches";
    case ServedKind::Object:
        return "objects";
    case ServedKind::Plain:
        return "plain names";
    default:
        return "other";
    }
}

// Both keys must be in the query, though the channel may be empty: "rev=3&channel=" on a pointer
// outside the channels folder is a start without a channel. The same query on a channel's pointer
// is refused, since path and query must agree.
std::optional<Start> StartOf(const AccessLine& line) {
    if (line.method != "GET" || KindOf(line.path) != ServedKind::Pointer)
        return std::nullopt;
    const std::optional<std::string> rev = QueryValue(line.query, "rev");
    const std::optional<std::string> channel = QueryValue(line.query, "channel");
    Start start;
    if (!rev || !channel || !Number(std::string_view(*rev), start.revision) ||
        !(channel->empty() || IsChannelName(*channel)))
        return std::nullopt;
    // The pointer's own place says the channel too; one that disagrees
    // with its query is no launcher's.
    if (ChannelOfPointer(line.path) != *channel)
        return std::nullopt;
    start.channel = *channel;
    return start;
}

} // namespace qm::publish
