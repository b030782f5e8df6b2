#include "csp/container_path.h"

namespace {

// A device's path, unlike a card reader's name, has backslashes of its own: in its prefix, and before a USB id.
size_t SkipOwnBackslashes(std::string_view reader) {
    constexpr size_t kDevicePrefixLen = 4;  // "\\?\" or "\\.\"
    if (!reader.starts_with(R"(\\)")) return 0;
    const size_t usbId = reader.find("#vid_");
    return usbId != std::string_view::npos ? usbId : kDevicePrefixLen;
}

}  // namespace

ContainerPath CspSplitContainerPath(std::string_view input) {
    constexpr std::string_view kReaderPrefix = R"(\\.\)";
    std::string_view reader;
    if (input.starts_with(kReaderPrefix)) {
        input.remove_prefix(kReaderPrefix.size());
        const size_t end = input.find('\\', SkipOwnBackslashes(input));
        reader = input.substr(0, end);
        input = end == std::string_view::npos ? "" : input.substr(end + 1);
    }
    for (const std::string_view suffix : {"-EXC", "-SIG"}) input = input.substr(0, input.find(suffix));
    return {std::string(reader), std::string(input)};
}
