/*
 * Plays the user on a thread of its own. Watch polls for dialogs, and Meet records the text of
 * each new one and then runs a Step on it. The factories here build those steps from Dialog's
 * actions. The mutex guards the two lists of texts, which other threads may read at any time;
 * after End they no longer change.
 */
#include "sim/user/user.h"

#include <set>

namespace sim {
namespace {

constexpr std::chrono::milliseconds kGlance{25};

void Decline(const Dialog& dialog) {
    dialog.Press(dialog.Has(DialogButton::Cancel) ? DialogButton::Cancel : DialogButton::Ok);
}

Step Follows(std::vector<Step> script) {
    // The position in the script lives in the closure and moves on once per dialog: after two
    // steps, the third dialog is declined.
    return [script = std::move(script), next = size_t{0}](const Dialog& dialog) mutable {
        if (next == script.size()) return Decline(dialog);
        script[next++](dialog);
    };
}

}  // namespace

Step Presses(DialogButton button) {
    return [button](const Dialog& dialog) { dialog.Press(button); };
}

Step Enters(std::vector<std::pair<Field, std::string>> entries) {
    return [entries = std::move(entries)](const Dialog& dialog) {
        for (const auto& entry : entries) dialog.Type(entry.first, entry.second);
        dialog.Press(DialogButton::Ok);
        // Press has waited for the server, so a dialog that is still open has refused the entries.
        if (dialog.IsOpen()) Decline(dialog);
    };
}

Step EntersPin(const std::string& pin) {
    return Enters({{Field::Pin, pin}});
}

Step EntersNewPin(const std::string& pin) {
    return Enters({{Field::NewPin, pin}, {Field::RepeatPin, pin}});
}

Step ChangesPin(const std::string& oldPin, const std::string& newPin) {
    return Enters({{Field::Pin, oldPin}, {Field::NewPin, newPin}, {Field::RepeatPin, newPin}});
}

Step ChoosesKey(size_t row) {
    return [row](const Dialog& dialog) {
        dialog.Choose(row);
        dialog.Press(DialogButton::Ok);
    };
}

Step KnowsPin(const std::string& pin) {
    return [pin](const Dialog& dialog) {
        if (dialog.Has(Field::KeyList)) return ChoosesKey(0)(dialog);
        // A PIN field beside a new PIN or a label belongs to a larger question, which the PIN
        // alone does not answer.
        if (!dialog.Has(Field::Pin) || dialog.Has(Field::NewPin) || dialog.Has(Field::Label)) return Decline(dialog);
        EntersPin(pin)(dialog);
    };
}

// The thread starts in the last member, when the steps, the mutex and the lists exist, and is
// stopped and joined before they are destroyed.
User::User(Step always, Step onNotice)
    : onDialog_(std::move(always)), onNotice_(std::move(onNotice)), thread_(std::bind_front(&User::Watch, this)) {}

User::User(std::vector<Step> script, Step onNotice) : User(Follows(std::move(script)), std::move(onNotice)) {}

// May be called twice, but not from a step, where the thread would join itself.
void User::End() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

std::vector<std::string> User::Dialogs() const {
    const std::scoped_lock lock(mutex_);
    return dialogs_;
}

std::vector<std::string> User::Notices() const {
    const std::scoped_lock lock(mutex_);
    return notices_;
}

void User::Watch(const std::stop_token& stop) {
    std::set<HWND> met;
    while (!stop.stop_requested()) {
        // Windows reuses handles; a new dialog with the handle of a gone one would otherwise pass
        // for met.
        std::erase_if(met, [](HWND window) { return !IsWindow(window); });
        for (const Dialog& dialog : Dialog::All()) {
            // A window is met once, even if its step leaves it open.
            if (met.insert(dialog.Window()).second) Meet(dialog);
        }
        std::this_thread::sleep_for(kGlance);
    }
}

void User::Meet(const Dialog& dialog) {
    const bool notice = dialog.IsNotice();
    std::string text = dialog.Text();
    if (!dialog.IsOpen()) return;  // it went while it was being read
    {
        // The lock ends before the step runs, so a slow step does not hold up readers.
        const std::scoped_lock lock(mutex_);
        (notice ? notices_ : dialogs_).push_back(std::move(text));
    }
    if (const Step& step = notice ? onNotice_ : onDialog_) step(dialog);
}

}  // namespace sim
