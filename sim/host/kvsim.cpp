// The keys behind ./dev with-key. scripts/with-key checks the options and gives them all, in this order:
//
//   kvsim KEYS COS BUTTON PIN STATE_FOLDER TRACE_FILE      (the last three may be empty)
//
// It prints "ready" once the keys are plugged in, and serves them until its standard input ends.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "sim/host/machine.h"
#include "sim/user/user.h"

namespace {

namespace fs = std::filesystem;

enum Argument { kKeys = 1, kCos, kButton, kPin, kState, kTrace, kArgumentCount };

std::string Utf8(const wchar_t* text) {
    const std::u8string utf8 = fs::path(text).u8string();
    return {utf8.begin(), utf8.end()};
}

sim::CardOptions CardOptionsFrom(wchar_t** arguments) {
    const std::map<std::wstring, sim::Button> buttons{
        {L"approve", sim::Button::Approve}, {L"refuse", sim::Button::Refuse}, {L"timeout", sim::Button::Timeout}};
    sim::CardOptions options;
    options.cosVersion = static_cast<uint16_t>(std::stoul(arguments[kCos], nullptr, 16));
    options.button = buttons.at(arguments[kButton]);
    options.userPin = Utf8(arguments[kPin]);
    return options;
}

fs::path StateFile(const fs::path& folder, size_t port) {
    return folder / ("key" + std::to_string(port + 1));
}

void Load(sim::Card& card, const fs::path& file) {
    if (!fs::exists(file)) return;
    std::ifstream in(file, std::ios::binary);
    if (!card.Load(sim::Bytes(std::istreambuf_iterator<char>(in), {}))) {
        throw std::runtime_error(file.filename().string() + " in the state folder is not a saved key");
    }
}

// The old contents stay until the new ones are whole.
void Save(const sim::Card& card, const fs::path& file) {
    const fs::path draft = fs::path(file) += ".new";
    const sim::Bytes contents = card.Save();
    std::ofstream out(draft, std::ios::binary);
    out.write(reinterpret_cast<const char*>(contents.data()), static_cast<std::streamsize>(contents.size()));
    out.close();
    if (!out || !MoveFileExW(draft.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        throw std::runtime_error("cannot write " + file.filename().string() + " in the state folder");
    }
}

void ShowScreen(size_t port, const std::string& text) {
    const std::string lines = "--- screen of key " + std::to_string(port + 1) + " ---\n" + text +
                              (text.ends_with('\n') ? "" : "\n") + "---\n";
    std::fputs(lines.c_str(), stderr);
    std::fflush(stderr);
}

// Appends a line of hex for each command. The keys of a machine share it.
class Trace {
public:
    explicit Trace(const fs::path& file) {
        if (file.empty()) return;
        out_.open(file, std::ios::binary | std::ios::app);
        if (!out_) throw std::runtime_error("cannot open the trace file");
    }

    void Append(sim::ByteView command) {
        constexpr std::string_view kDigits = "0123456789ABCDEF";
        if (!out_.is_open()) return;
        std::string line;
        for (const uint8_t byte : command) line += {kDigits[byte / 16], kDigits[byte % 16]};
        const std::lock_guard lock(mutex_);
        out_ << line << '\n' << std::flush;
    }

private:
    std::mutex mutex_;
    std::ofstream out_;
};

void Run(wchar_t** arguments) {
    const size_t keys = std::stoul(arguments[kKeys]);
    const fs::path state = arguments[kState];
    sim::CardOptions options = CardOptionsFrom(arguments);
    Trace trace(arguments[kTrace]);
    sim::Machine machine;

    for (size_t port = 0; port < keys; ++port) {
        options.serial = port + 1;
        sim::Card& card = machine.AddKey(options).card();
        if (!state.empty()) Load(card, StateFile(state, port));
        // A kept key that has this PIN already also keeps its count of wrong tries.
        if (!options.userPin.empty() && !card.IsUserPin(options.userPin)) card.SetUserPin(options.userPin);
        card.OnScreen([port](const std::string& text) { ShowScreen(port, text); });
        card.OnTrace([&trace](const sim::Exchange& exchange) { trace.Append(exchange.command); });
    }
    std::optional<sim::User> user;
    if (!options.userPin.empty()) user.emplace(sim::KnowsPin(options.userPin));

    std::puts("ready");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }

    for (size_t port = 0; port < keys; ++port) {
        machine.key(port).Pull();
        if (!state.empty()) Save(machine.key(port).card(), StateFile(state, port));
    }
}

}  // namespace

int wmain(int count, wchar_t** arguments) {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    try {
        if (count != kArgumentCount) throw std::runtime_error("run this through ./dev with-key");
        Run(arguments);
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "kvsim: %s\n", failure.what());
        return 1;
    }
}
