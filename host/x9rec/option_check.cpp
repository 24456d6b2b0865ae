/*
 * Finds text in a driver string or a send that the drivers would accept and then ignore, and
 * returns one warning line for each. DriverStringWarnings cuts the string at every "/". Non-blank
 * text before the first slash is flagged unless it is the runtime word, and each slash-started
 * option is flagged when no known option name begins it. SendWarnings applies the same test to one
 * option without its slash, and lets REGISTER pass. Names match by prefix, ignoring case, and the
 * text driver knows four options beyond the two core ones.
 */
#include "x9rec/option_check.h"

#include <algorithm>
#include <cctype>

namespace x9rec {

namespace {

constexpr std::string_view kCoreOptions[] = {"FILEBUFFERS", "QUICKSCAN"};
constexpr std::string_view kTextOptions[] = {"ENDOFRECORD", "CTRLZISEOF", "CLIP", "TAB"};
// A word the runtime reads from a driver string itself, slash or not.
constexpr std::string_view kRuntimeWord = "ALLOWDETAILS";

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    // Here first exists, so find_last_not_of cannot fail: " CLIP " gives first 1 and last 4, and
    // so "CLIP".
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// As the drivers match an option: by the start of its upper-cased text.
bool known(std::string_view option, bool textDriver) {
    const std::string name = upper(option);
    // A prefix is enough, so "clip=1" and even "TABLE" count as known.
    auto startsIt = [&](std::string_view known) { return name.starts_with(known); };
    return std::any_of(std::begin(kCoreOptions), std::end(kCoreOptions), startsIt) ||
           (textDriver && std::any_of(std::begin(kTextOptions), std::end(kTextOptions), startsIt));
}

std::string knownList(bool textDriver) {
    // Kept in step with the two arrays above by hand.
    return textDriver ? "FILEBUFFERS, QUICKSCAN, ENDOFRECORD, CTRLZISEOF, CLIP and TAB"
                      : "FILEBUFFERS and QUICKSCAN";
}

std::string unknownOption(std::string_view shown, bool textDriver) {
    return "warning: the " + std::string(textDriver ? "ASCII" : "DOS") +
           " driver knows no option \"" + std::string(shown) +
           "\"; it is ignored (options: " + knownList(textDriver) + ")";
}

}  // namespace

std::vector<std::string> DriverStringWarnings(std::string_view driverString, bool textDriver) {
    std::vector<std::string> warnings;
    const auto slash = driverString.find('/');
    // With no slash, substr(0, npos) takes the whole string, so "ENDOFRECORD=1,10" written without
    // its slash is warned about.
    const std::string_view before = trimmed(driverString.substr(0, slash));
    if (!before.empty() && upper(before) != kRuntimeWord) {
        warnings.push_back("warning: driver options start with \"/\": \"" + std::string(before) +
                           "\" before the first \"/\" is ignored (write /" + std::string(before) +
                           ")");
    }
    for (auto at = slash; at != std::string_view::npos;) {
        // For the last option next is npos, so the length below is huge and substr stops at the
        // end. An empty piece, as in "//", passes without a warning.
        const auto next = driverString.find('/', at + 1);
        const std::string_view option = trimmed(driverString.substr(at + 1, next - at - 1));
        if (!option.empty() && upper(option) != kRuntimeWord && !known(option, textDriver))
            warnings.push_back(unknownOption("/" + std::string(option), textDriver));
        at = next;
    }
    return warnings;
}

std::vector<std::string> SendWarnings(std::string_view text, bool textDriver) {
    const std::string_view option = trimmed(text);
    if (option.empty() || upper(option) == "REGISTER" || known(option, textDriver)) return {};
    return {unknownOption(option, textDriver)};
}

}  // namespace x9rec
