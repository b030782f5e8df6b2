// The scripted user: a thread that watches the screen for the UI server's dialogs, for as long as the object lives.
//
//     sim::User user(sim::KnowsPin("246810"));
//     sim::User user({sim::EntersPin("000000"), sim::Presses(sim::DialogButton::Retry), sim::EntersPin("246810")});
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/user/dialog.h"

namespace sim {

// What the user does with one dialog, on the user's thread.
using Step = std::function<void(const Dialog&)>;

Step Presses(DialogButton button);
// Fills in the fields and presses OK. A dialog that does not take them is cancelled.
Step Enters(std::vector<std::pair<Field, std::string>> entries);
Step EntersPin(const std::string& pin);
Step EntersNewPin(const std::string& pin);
// For the dialog that changes a PIN and, with the administrator's PIN first, for the one that unblocks it.
Step ChangesPin(const std::string& oldPin, const std::string& newPin);
Step ChoosesKey(size_t row);
// Enters the PIN wherever that alone is asked for, takes the first of several keys, and declines everything else.
Step KnowsPin(const std::string& pin);

class User {
public:
    // Does the same with every dialog but the notices, which get `onNotice` or are left alone.
    explicit User(Step always, Step onNotice = {});
    // Takes one step for each dialog but the notices. Dialogs beyond the script are declined, so that nothing hangs.
    explicit User(std::vector<Step> script, Step onNotice = {});
    User(std::initializer_list<Step> script) : User(std::vector<Step>(script)) {}

    // Waits for the step that the user is taking, and takes no more: what it did can then be read.
    void End();

    // The Text() of each dialog so far, in order, as it was before the user touched it.
    [[nodiscard]] std::vector<std::string> Dialogs() const;
    // The same for notices. One that the key's answer ends within an instant may be missed.
    [[nodiscard]] std::vector<std::string> Notices() const;

private:
    void Watch(const std::stop_token& stop);
    void Meet(const Dialog& dialog);

    Step onDialog_;
    Step onNotice_;
    mutable std::mutex mutex_;
    std::vector<std::string> dialogs_;
    std::vector<std::string> notices_;
    std::jthread thread_;
};

}  // namespace sim
