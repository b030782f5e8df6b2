// dialog_shots.exe FOLDER: photographs every kind of dialog of the UI server in each language, as LANGUAGE-KIND.bmp.
// The real client asks for each one, the real server shows it, and the picture is what the screen holds.
#include <cstdio>
#include <functional>
#include <string>

#include <kvtoken/slot.h>

#include "common/byte_cursor.h"
#include "common/library.h"
#include "common/os/system.h"
#include "common/os/win32.h"
#include "common/text.h"
#include "config/profile_config.h"
#include "device/device_manager.h"
#include "sim/user/user.h"
#include "tests/ui/start_ui.h"
#include "ui/client.h"
#include "ui/requests.h"

using sim::Dialog;

// The key stays plugged in.
u32 DevMgrGetPresence(u32 /*slot*/, u32* state) {
    *state = DEV_STATE_PRESENT;
    return 0;
}

namespace {

// A window paints itself when its thread is idle; this is longer than that takes, even when emulated.
constexpr DWORD kPaintMs = 500;
constexpr DWORD kGlanceMs = 20;

struct Language {
    u32 code;
    const char* name;
};
constexpr Language kLanguages[] = {
    {SLOT_LANG_ENGLISH, "en"}, {SLOT_LANG_SIMPLIFIED_CHINESE, "zh_hans"}, {SLOT_LANG_TRADITIONAL_CHINESE, "zh_hant"}};

std::string folder;
std::string language;

UiInfoRecord KeyInfo() {
    UiInfoRecord info{.slot = 1, .promptMode = 1, .userPin = {6, 8}, .soPin = {6, 16}, .label = {2, 16}};
    ByteWriter tlv(info.tlv);
    tlv.U16Le(UI_TAG_SERIAL).U16Le(8).Put(TextBytes("SN424242"));
    tlv.U16Le(UI_TAG_LABEL).U16Le(7).Put(TextBytes("Savings"));
    info.tlvLen = static_cast<u16>(tlv.U16Le(UI_TAG_TRIES_LEFT).U16Le(4).U32Le(6).Size());
    return info;
}

// A bottom-up BMP of 24 bits, the form that the screen gives.
bool WriteBitmap(const std::string& path, HDC canvas, HBITMAP picture, int width, int height) {
    BITMAPINFO format{.bmiHeader = {.biSize = sizeof(BITMAPINFOHEADER),
                                    .biWidth = width,
                                    .biHeight = height,
                                    .biPlanes = 1,
                                    .biBitCount = 24,
                                    .biCompression = BI_RGB}};
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
    std::vector<u8> pixels(stride * static_cast<size_t>(height));
    if (GetDIBits(canvas, picture, 0, static_cast<UINT>(height), pixels.data(), &format, DIB_RGB_COLORS) != height) {
        return false;
    }
    const BITMAPFILEHEADER file{
        .bfType = 0x4D42,
        .bfSize = static_cast<DWORD>(sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) + pixels.size()),
        .bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER)};
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    const bool written = std::fwrite(&file, sizeof(file), 1, out) == 1 &&
                         std::fwrite(&format.bmiHeader, sizeof(format.bmiHeader), 1, out) == 1 &&
                         std::fwrite(pixels.data(), pixels.size(), 1, out) == 1;
    return std::fclose(out) == 0 && written;
}

bool Photograph(const Dialog& dialog, const std::string& kind) {
    RedrawWindow(dialog.Window(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
    Sleep(kPaintMs);
    RECT frame{};
    GetWindowRect(dialog.Window(), &frame);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    HDC screen = GetDC(nullptr);
    HDC canvas = CreateCompatibleDC(screen);
    HBITMAP picture = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ previous = SelectObject(canvas, picture);
    const bool copied = BitBlt(canvas, 0, 0, width, height, screen, frame.left, frame.top, SRCCOPY);
    SelectObject(canvas, previous);
    const std::string path = folder + "\\" + language + "-" + kind + ".bmp";
    const bool written = copied && WriteBitmap(path, canvas, picture, width, height);
    DeleteObject(picture);
    DeleteDC(canvas);
    ReleaseDC(nullptr, screen);
    if (!written) std::fprintf(stderr, "dialog_shots: no picture of %s\n", path.c_str());
    return written;
}

// Each picture shows one dialog, and the one before may still be on its way out.
void AwaitEmptyScreen() {
    const u64 end = GetTickCount64() + static_cast<u64>(std::chrono::milliseconds(sim::kPatience).count());
    while (!Dialog::All().empty() && GetTickCount64() < end) Sleep(kGlanceMs);
}

bool Missing(const std::string& kind, u32 result = 0) {
    std::fprintf(stderr, "dialog_shots: %s-%s did not show (0x%08X)\n", language.c_str(), kind.c_str(), result);
    return false;
}

template <class Payload>
u32 Open(u32 (*open)(const UiInfoRecord*, const Payload*, UICommandRecord**),
         u32 (*update)(UICommandRecord*, const Payload*), const UiInfoRecord& info, const Payload& payload,
         UiSessionPtr& notice) {
    KV_TRY(open(&info, &payload, Out(notice)));
    return update(notice.get(), &payload);
}

// Asks for a dialog, photographs it and declines it.
bool Shoot(const std::string& kind, const std::function<void()>& request) {
    AwaitEmptyScreen();
    bool taken = false;
    bool met = false;
    {
        const sim::User user([&](const Dialog& dialog) {
            met = true;
            taken = Photograph(dialog, kind);
            dialog.Press(dialog.Has(sim::DialogButton::Cancel) ? sim::DialogButton::Cancel : sim::DialogButton::Ok);
        });
        request();
    }
    return met ? taken : Missing(kind);
}

bool ShootPrompt(const std::string& kind, u32 code) {
    const UiInfoRecord info = KeyInfo();
    const UIPromptPayload prompt{.code = code};
    return Shoot(kind, [&] { UiRequestPrompt(&prompt, &info); });
}

bool ShootNotice(const std::string& kind, u32 operation, const char* transaction = "", u32 value = 0,
                 u32 timeoutSec = 300) {
    AwaitEmptyScreen();
    const UiInfoRecord info = KeyInfo();
    UIConfirmPayload payload{.operation = operation, .value = value, .timeoutSec = timeoutSec};
    KvStrCpyA(payload.text, sizeof(payload.text), transaction);
    UiSessionPtr notice;
    if (const u32 result = Open(UiOpenConfirmSession, UiUpdateConfirmSession, info, payload, notice); result != 0) {
        return Missing(kind, result);
    }
    const std::optional<Dialog> dialog = Dialog::Await();
    return dialog ? Photograph(*dialog, kind) : Missing(kind);
}

bool ShootKeygenNotice() {
    AwaitEmptyScreen();
    const UiInfoRecord info = KeyInfo();
    const u32 generating = 1;
    UiSessionPtr notice;
    if (const u32 result = Open(UiOpenProgressSession, UiUpdateProgressSession, info, generating, notice);
        result != 0) {
        return Missing("keygen", result);
    }
    const std::optional<Dialog> dialog = Dialog::Await();
    return dialog ? Photograph(*dialog, "keygen") : Missing("keygen");
}

bool ShootAll() {
    const UiInfoRecord info = KeyInfo();
    UiInfoRecord noTries = info;
    noTries.tlvLen -= 8;
    UIPinAnswer pin{};
    UIPinAnswer otherPin{};
    UILabelAnswer label{};
    u8 code[64];
    u32 codeLen = sizeof(code);
    UITokenListPayload keys{
        "SN: 3F00A1B2C3D4E5F6 Name: Savings of the Li family, Shanghai branch\0"
        "SN: 3F00A1B2C3D40007 Name: \0"
        "SN: 3F00A1B2C3D40008 Name: 工资卡\0"};
    bool all = true;
    all &= Shoot("pin", [&] { UiRequestGetPin(UI_PIN_USER, &info, 0, &pin); });
    all &= Shoot("admin-pin", [&] { UiRequestGetPin(UI_PIN_ADMIN, &info, 0, &pin); });
    all &= Shoot("new-pin", [&] { UiRequestGetNewPin(&noTries, &pin); });
    all &= Shoot("change-pin", [&] { UiRequestChangePin(&info, UI_PIN_USER, &pin, &otherPin); });
    all &= Shoot("change-admin-pin", [&] { UiRequestChangePin(&info, UI_PIN_ADMIN, &pin, &otherPin); });
    all &= Shoot("unblock-pin", [&] { UiRequestUnblockPin(&noTries, &pin, &otherPin); });
    all &= Shoot("remote-unblock", [&] { UiRequestRemoteUnblockPin(&noTries, &codeLen, &pin, code); });
    all &= Shoot("rename-with-pin", [&] { UiRequestChangeLabel(&info, &pin, &label); });
    all &= Shoot("rename", [&] { UiRequestGetLabel(&noTries, &label); });
    all &= Shoot("choose-key", [&] { UiRequestSelectToken(&keys); });
    all &= ShootPrompt("wrong-pin", 0xE06163C2);
    all &= ShootPrompt("last-try", 0xE06163C1);
    all &= ShootPrompt("blocked", SLOT_E_PIN_BLOCKED);
    all &= ShootPrompt("initial-pin", SLOT_PROMPT_INITIAL_PIN);
    all &= ShootPrompt("key-full", SLOT_E_NO_SPACE);
    all &= ShootPrompt("refused-on-key", SLOT_E_CANCELLED);
    all &= ShootPrompt("key-timed-out", SLOT_E_KEY_TIMEOUT);
    all &= ShootPrompt("key-absent", DEV_E_DEVICE_ABSENT);
    all &= ShootPrompt("other-failure", SLOT_E_INVALID_PARAM);
    all &= ShootPrompt("key-refused", 0xE0616A82);
    all &= ShootPrompt("key-filtered", DEV_E_FILTERED);
    all &= ShootPrompt("key-busy", SLOT_E_BAD_SLOT);
    all &= ShootPrompt("notice-ended", SLOT_E_UI_ENDED);
    all &= ShootPrompt("dialog-closed", SLOT_E_DIALOG_CLOSED);
    all &= ShootPrompt("not-initialised", SLOT_E_NOT_FORMATTED);
    all &= ShootPrompt("old-key-lost", SLOT_E_OLD_KEY_LOST);
    all &= ShootPrompt("remote-session", SLOT_E_REMOTE_SESSION);
    all &= ShootNotice("transaction", UI_OP_SIGN,
                       "Payee: Li Wei<BR>Account: 6222 0210 0112 3456<BR>Amount: 1,250.00 CNY<BR>");
    all &= ShootNotice("long-transaction", UI_OP_SIGN,
                       "Payee: Shanghai Li Family Trading Co., Ltd.<BR>Account: 6222 0210 0112 3456<BR>"
                       "Bank: Industrial Bank, Pudong branch<BR>Amount: 1,250,000.00 CNY<BR>Fee: 12.50 CNY<BR>"
                       "Date: 2026-12-29<BR>Purpose: invoice 2026-1187, second of three instalments<BR>"
                       "Reference: 7F3A-99C2-001<BR>From: 6222 0210 0998 7654<BR>Order: 000421<BR>"
                       "Channel: online banking<BR>Approver: Li Wei<BR>Note: none<BR>");
    all &= ShootNotice("sign", UI_OP_SIGN);
    all &= ShootNotice("sign-without-countdown", UI_OP_SIGN, "", 0, 0);
    all &= ShootNotice("verify-on-key", UI_OP_VERIFY_PIN, "", 5);
    all &= ShootNotice("initialise", UI_OP_INIT_TOKEN);
    all &= ShootNotice("initialise-as-erase", UI_OP_RELEASE_KEYS, "", 0);
    all &= ShootNotice("delete", UI_OP_RELEASE_KEYS, "", 2);
    all &= ShootNotice("change-pin-on-key", UI_OP_CHANGE_PIN);
    all &= ShootNotice("change-pin-few-tries", UI_OP_CHANGE_PIN_FEW_TRIES, "", 2);
    all &= ShootNotice("change-pin-typed-on-key", UI_OP_CHANGE_PIN_ON_KEY);
    all &= ShootNotice("unblock-on-key", UI_OP_UNBLOCK_PIN);
    all &= ShootNotice("generate", UI_OP_GENERATE_KEY);
    all &= ShootNotice("setting", UI_OP_SET_PARAM);
    all &= ShootNotice("sign-timeout", UI_OP_SET_SIGN_TIMEOUT);
    all &= ShootNotice("protect-key", UI_OP_UPDATE_PROTECT_KEY);
    all &= ShootKeygenNotice();
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: dialog_shots FOLDER\n");
        return 2;
    }
    folder = argv[1];
    KvLibInit();
    if (!StartUiWithTheProfilesServer()) return 1;

    bool all = true;
    for (const Language& each : kLanguages) {
        language = each.name;
        all &= UiRequestSetLang(each.code) == 0 && ShootAll();
    }
    UIFinal();
    return all ? 0 : 1;
}
