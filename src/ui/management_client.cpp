#include "ui/management_client.h"

#include <algorithm>

#include "common/secret.h"
#include "common/text.h"
#include "ui/debug_print.h"
#include "ui/hidden_dialog.h"
#include "ui/parent_window.h"
#include "ui/payload_cipher.h"
#include "ui/server_instance.h"

namespace {

constexpr size_t kMaxBaseName = 128;
constexpr u32 kConnectMs = 500;
constexpr u32 kAttempts = 10;
constexpr u32 kRetryPauseMs = 500;

// 0 when nobody serves the name.
KvChannelHandle Connect(const std::string& name) {
    KvChannelDesc desc{.kind = kChannelKindUi, .spec = {.capacity = kUiChannelCapacity}};
    KvChannelHandle channel = 0;
    if (!KvStrCpyA(desc.spec.name, sizeof(desc.spec.name), name.c_str())) return 0;
    return KvIpcConnect(&desc, kConnectMs, &channel) == 0 ? channel : 0;
}

bool IsAlive(KvChannelHandle channel) {
    u32 alive = 0;
    return KvIpcIsAlive(channel, &alive) == 0 && alive;
}

// Replaces the message by its answer, which must be as long.
template <class Message>
u32 Transact(KvChannelHandle channel, Message& message, u32 limitMs) {
    u32 length = 0;
    KV_TRY(KvIpcTransact(channel, &message, sizeof(message), &message, sizeof(message), &length, limitMs));
    return length == sizeof(message) ? 0 : KV_E_BAD_DATA;
}

// Tries again while the server is not there yet. One that is there and has not answered in time is stuck: it is not
// asked again.
template <class Attempt>
bool Retry(Attempt attempt) {
    for (u32 i = 0; i < kAttempts; ++i) {
        const u32 result = attempt();
        if (result == 0) return true;
        if (result == KV_E_TIMEOUT) return false;
        KvSleep(kRetryPauseMs);
    }
    return false;
}

// An answer carries the dialog's status and the fields that the user filled in, sealed under its nonce. All else in the
// record is the caller's request, and stays as the caller made it.
void TakeAnswer(const UICommandRecord& answer, UICommandRecord& rec) {
    rec.status = answer.status;
    std::ranges::copy(answer.nonce, rec.nonce);
    rec.encryptedFlag = answer.encryptedFlag;
    rec.payload = answer.payload;
}

// Returns the handle, for the log.
u32 ChooseParentWindow(UICommandRecord& rec) {
    HWND parent = nullptr;
    UIFindParentWindow(&parent);
    rec.parentWindow = HandleToLong(parent);
    return HandleToULong(parent);
}

}  // namespace

CUIManagementClient::~CUIManagementClient() {
    CloseAllSessions();
    KvIpcDisconnect(management_);
    UIDesktopClose(&desktop_);
}

bool CUIManagementClient::InitA(bool virtualDesktop, const char* baseName, const char* serverRelPath) {
    initialized_ = false;
    if (!baseName || !serverRelPath) return false;
    return Init(virtualDesktop, UIWideAnsiString(baseName).Wide(), UIWideAnsiString(serverRelPath).Wide());
}

bool CUIManagementClient::Init(bool virtualDesktop, const std::u16string& baseName,
                               const std::u16string& serverRelPath) {
    initialized_ = false;
    if (baseName.size() > kMaxBaseName || !mapMutex_.Exists()) return false;
    serverPath_ = UIMakeServerPath(serverRelPath);
    sessionName_ = UIWideAnsiString(UIMakeSessionName(baseName, virtualDesktop));
    if (virtualDesktop) {
        UIDesktopSetName(sessionName_.Wide().c_str(), &desktop_);
        UIDesktopOpenOrCreate(&desktop_);
    }
    initialized_ = true;
    return true;
}

bool CUIManagementClient::StartServer() {
    if (!initialized_ || sessionName_.Wide().empty()) return false;
    const bool redirectionOff = KvIsOs64Bit() && KvDisableWow64FsRedirection(true);
    const ScopeExit restore([&] {
        if (redirectionOff) KvDisableWow64FsRedirection(false);
    });
    if (GetFileAttributesW(AsWide(serverPath_.c_str())) == INVALID_FILE_ATTRIBUTES) return false;
    UIDebugPrintW(L"CUIManagementClient::StartServer()->UI server file path = %s.", serverPath_.c_str());
    UIDebugPrintW(L"CUIManagementClient::StartServer()->SessionName = %s.", sessionName_.Wide().c_str());

    std::u16string commandLine = u'"' + serverPath_ + u"\" /SessionName " + sessionName_.Wide();
    STARTUPINFOW startup{.cb = sizeof(startup)};
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, AsWide(commandLine.data()), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started)) {
        return false;
    }
    serverPid_ = started.dwProcessId;
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return true;
}

bool CUIManagementClient::OpenManagementChannel() {
    if (!initialized_) return false;
    if (const KvChannelHandle held = management_; held != 0) {
        if (IsAlive(held)) return true;
        KvIpcDisconnect(held);
    }
    const KvChannelHandle connected = Connect(sessionName_.Ansi());
    if (connected != 0) management_ = connected;
    return connected != 0;
}

bool CUIManagementClient::OpenManagementChannelRetry() {
    return Retry([this] { return OpenManagementChannel() ? 0 : KV_E_CHANNEL_NOT_FOUND; });
}

bool CUIManagementClient::EnsureSession(u32 key) {
    if (IsSessionAlive(key)) return true;
    const u32 first = OpenSession(key);
    if (first == 0) return true;
    // Without a program to start, no server is coming, and a server that is stuck keeps its name from another one.
    // Should one be on its way up already, the one started here finds that out and leaves.
    if (first == KV_E_TIMEOUT || !StartServer()) return false;
    OpenManagementChannelRetry();
    return Retry([&] { return OpenSession(key); });
}

bool CUIManagementClient::AwaitSession(UICommandRecord& rec) {
    if (IsSessionAlive(rec.sessionKey)) return true;
    return UIRunWithHiddenDialog(rec, [&] { return EnsureSession(rec.sessionKey) ? 0 : SLOT_E_UI_FAILED; }) == 0;
}

bool CUIManagementClient::IsSessionAlive(u32 key) {
    if (IsAlive(ChannelOf(key))) return true;
    DropSession(key);
    return false;
}

u32 CUIManagementClient::OpenSession(u32 key) {
    UISessionRequest message{.code = kUiOpenSession, .sessionKey = key};
    if (!OpenManagementChannel()) return KV_E_CHANNEL_NOT_FOUND;
    if (const u32 result = Transact(management_, message, kControlLimitMs); result != 0) {
        // Its answer may still come, and must not be taken for the next one's.
        if (result == KV_E_TIMEOUT) KvIpcDisconnect(management_.exchange(0));
        return result;
    }
    serverPid_ = message.serverPid;
    AllowSetForegroundWindow(message.serverPid);

    const char16_t* name = message.channelName;
    const bool terminated = std::ranges::count(message.channelName, u'\0') != 0;
    if (message.status != UI_STATUS_DONE || !terminated) return KV_E_BAD_DATA;
    const KvChannelHandle channel = Connect(UIWideAnsiString(name).Ansi());
    if (channel == 0) return KV_E_CHANNEL_NOT_FOUND;

    const auto lock = mapMutex_.Hold();
    sessions_[key] = {channel};
    return 0;
}

KvChannelHandle CUIManagementClient::ChannelOf(u32 key) {
    const auto lock = mapMutex_.Hold();
    const auto session = sessions_.find(key);
    return session == sessions_.end() ? 0 : session->second.channel;
}

void CUIManagementClient::DropSession(u32 key) {
    const auto lock = mapMutex_.Hold();
    KvIpcDisconnect(ChannelOf(key));
    sessions_.erase(key);
}

void CUIManagementClient::CloseAllSessions() {
    const auto lock = mapMutex_.Hold();
    while (!sessions_.empty()) DropSession(sessions_.begin()->first);
}

bool CUIManagementClient::CommitUICommandByID(u32 key, UICommandRecord& rec, u32 limitMs) {
    const KvChannelHandle channel = ChannelOf(key);
    if (channel == 0) return false;
    AllowSetForegroundWindow(serverPid_);

    Secret<UICommandRecord> copy(rec);
    if (!UISealRequest(copy)) return false;
    if (const u32 result = Transact(channel, copy.Get(), limitMs); result != 0) {
        // A session thread of the server that is stuck gets no more requests: its late answer must not be taken for
        // the next one's.
        if (result == KV_E_TIMEOUT) DropSession(key);
        return false;
    }
    if (!UIDecryptPayload(copy)) return false;
    // A record that came back as prepared would never be asked about again.
    if (copy.status == UI_STATUS_PENDING || copy.status == UI_STATUS_PREPARED) return false;
    TakeAnswer(copy.Get(), rec);
    return true;
}

bool CUIManagementClient::PrpareCommittingUICommand(UICommandRecord& rec) {
    if (!initialized_) return false;
    UIDebugPrintW(L"CUIManagementClient::PrpareCommittingUICommand()->Parent window handle = 0x%x.",
                  ChooseParentWindow(rec));
    const bool ready = AwaitSession(rec);
    rec.status = ready ? UI_STATUS_PREPARED : UI_STATUS_PREPARE_FAILED;
    return ready;
}

bool CUIManagementClient::CommitUICommand(UICommandRecord& rec) {
    if (!initialized_) return false;
    if (rec.status != UI_STATUS_PREPARED) {
        UIDebugPrintW(L"CUIManagementClient::CommitUICommand()->Parent window handle = 0x%x.", ChooseParentWindow(rec));
    }
    if (!AwaitSession(rec)) return false;

    const DWORD caller = GetCurrentThreadId();
    return UIRunWithHiddenDialog(rec, [&] {
               rec.fromDialogThread = GetCurrentThreadId() != caller;
               return CommitUICommandByID(rec.sessionKey, rec, kWaitForever) ? 0 : SLOT_E_UI_FAILED;
           }) == 0;
}

bool CUIManagementClient::CommitPreparedUICommand(UICommandRecord& rec) {
    return rec.status == UI_STATUS_PREPARED && AwaitSession(rec) && CommitUICommandByID(rec.sessionKey, rec);
}

bool CUIManagementClient::WaitUICommand(UICommandRecord& rec) {
    if (!initialized_) return false;
    if (rec.status == UI_STATUS_PREPARED) return true;
    if (ChannelOf(rec.sessionKey) == 0) {
        rec.status = UI_STATUS_NO_SESSION;
        return false;
    }
    // The question goes in a copy: the record stays the request that it is about.
    rec.status = UI_STATUS_PENDING;
    Secret<UICommandRecord> query(rec);
    query.command = UI_CTL_QUERY_STATUS;
    query.asyncFlag = kUiAsync;
    UIDebugPrintA("CUIManagementClient::WaitUICommand()->Get ui status, before CommitUICommandByID!");
    const bool answered = CommitUICommandByID(rec.sessionKey, query.Get());
    UIDebugPrintA("CUIManagementClient::WaitUICommand()->Get ui status, After CommitUICommandByID!");
    if (answered) TakeAnswer(query.Get(), rec);
    return answered;
}

bool CUIManagementClient::UpdateUICommand(const UICommandRecord& rec) {
    Secret<UICommandRecord> copy(rec);
    copy.command = UI_CTL_UPDATE;
    return initialized_ && CommitUICommandByID(rec.sessionKey, copy);
}

bool CUIManagementClient::CloseUICommand(UICommandRecord& rec) {
    const u32 key = rec.sessionKey;
    if (!initialized_ || ChannelOf(key) == 0) return false;
    rec.command = UI_CTL_CLOSE;
    rec.asyncFlag = kUiAsync;
    CommitUICommandByID(key, rec);  // a server that does not answer has no dialog left either
    DropSession(key);
    return true;
}
