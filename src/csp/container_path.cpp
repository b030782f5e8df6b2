#include "csp/container_path.h"

ContainerPath CspSplitContainerPath(std::string_view input) {
    constexpr std::string_view kReaderPrefix = R"(\\.\)";
    std::string_view reader;
    if (input.starts_with(kReaderPrefix)) {
        input.remove_prefix(kReaderPrefix.size());
        // The path of a HID device, unlike the name of a card reader, begins with backslashes of its own.
        const size_t end = input.starts_with(R"(\\)") ? input.rfind('\\') : input.find('\\');
        reader = input.substr(0, end);
        input = end == std::string_view::npos ? "" : input.substr(end + 1);
    }
    for (const std::string_view suffix : {"-EXC", "-SIG"}) input = input.substr(0, input.find(suffix));
    return {std::string(reader), std::string(input)};
}
