// A tiny Windows program for the tests of the machine and of ./dev with-key.
//
//   echo CODE ARGS...  prints its arguments, its folder and its input, complains on standard error, exits with CODE
//   send HEX...        prints a line for each key, with its answers to these commands
//   hammer             sends commands to the first key until it is killed
//   leave              starts a program that never ends
#include <fcntl.h>
#include <io.h>
#include <process.h>

#include <cstdio>
#include <span>

#include "tests/sim/hid_client.h"

namespace {

int Echo(std::span<char*> arguments) {
    for (const char* argument : arguments.subspan(1)) std::printf("[%s]", argument);
    char folder[MAX_PATH];
    GetCurrentDirectoryA(sizeof folder, folder);
    std::printf("\n%s\n", folder);
    for (int each = 0; (each = std::getchar()) != EOF;) std::putchar(each);
    std::fputs("complaint\n", stderr);
    return std::stoi(arguments[0]);
}

int Send(std::span<char*> commands) {
    for (const HidInterface& key : ListHidInterfaces()) {
        const sim::OwnedHandle device = OpenHidInterface(key.path);
        for (const std::string hex : commands) {
            sim::Bytes command;
            for (size_t at = 0; at < hex.size(); at += 2) {
                command.push_back(static_cast<uint8_t>(std::stoi(hex.substr(at, 2), nullptr, 16)));
            }
            for (const uint8_t byte : ExchangeOverHid(device.get(), command)) std::printf("%02X", byte);
            std::putchar(';');
        }
        std::putchar('\n');
    }
    return 0;
}

int Hammer() {
    const sim::OwnedHandle device = OpenHidInterface(ListHidInterfaces().at(0).path);
    while (!ExchangeOverHid(device.get(), {0x00, 0x84, 0x00, 0x00, 0x08}).empty()) {
    }
    return 1;
}

}  // namespace

int main(int count, char** arguments) {
    for (FILE* stream : {stdin, stdout, stderr}) _setmode(_fileno(stream), _O_BINARY);
    const std::span all(arguments, static_cast<size_t>(count));
    const std::string mode = all[1];
    if (mode == "echo") return Echo(all.subspan(2));
    if (mode == "send") return Send(all.subspan(2));
    if (mode == "hammer") return Hammer();
    if (mode == "leave") return _spawnl(_P_NOWAIT, all[0], "probe", "stay", nullptr) == -1;
    Sleep(INFINITE);
}
