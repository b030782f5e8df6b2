#include "uiserver/win32/server.h"

#include <algorithm>

#include "common/text.h"
#include "ui/wide_ansi_string.h"
#include "uiserver/core/session.h"
#include "uiserver/win32/dialog_thread.h"
#include "uiserver/win32/thread.h"

struct SessionChannel {
    KvChannelRecord channel;
    UniqueHandle caller;  // the calling thread; NULL when this account may not watch it
    UniqueHandle replaced;
};

namespace {

constexpr UINT kGb18030 = 54936;
constexpr UINT kGbk = 936;

// A session key is a thread id, which is a multiple of four, or one more than that.
constexpr u32 kThreadIdMask = ~3U;

// Systems without the GB18030 tables mostly have those of GBK, which is its two-byte half.
std::u16string DecodeGb18030(std::string_view text) {
    return Widen(text, IsValidCodePage(kGb18030) ? kGb18030 : kGbk);
}

// Takes the request that has been signalled. False when it is not one whole Message.
template <class Message>
bool Receive(const KvChannelRecord& channel, Message& message) {
    KvEventReset(channel.request.get());
    KvChannelHeader header{};
    return channel.Read(MutableBytesOf(message), header) == 0 && header.type == KV_CHANNEL_REQUEST &&
           header.length == sizeof(message);
}

void Respond(const KvChannelRecord& channel, ByteSpan answer) {
    // A client that has given up this exchange may have put its next request where the answer would go.
    if (KvEventWait(channel.request.get(), 0) == 0) return;
    if (channel.Write(KV_CHANNEL_ANSWER, answer) == 0) KvEventSet(channel.response.get());
}

// Waits for `event`, unless that is NULL, or the next request. False when the session is over instead.
bool AwaitCaller(const SessionChannel& session, KvHandle event) {
    std::vector<HANDLE> handles = {session.replaced.get(), session.caller.get(), session.channel.request.get(), event};
    std::erase(handles, nullptr);
    const DWORD signalled = WaitForMultipleObjects(Size32(handles), handles.data(), FALSE, INFINITE) - WAIT_OBJECT_0;
    return signalled < handles.size() && signalled >= (session.caller ? 2 : 1);
}

class SessionScreen final : public Screen {
public:
    explicit SessionScreen(const SessionChannel& session) : session_(session) {}

    std::unique_ptr<Dialog> Show(const Form& form, i64 ownerWindow) override {
        std::unique_ptr<DialogThread> dialog = DialogThread::Start(form, ownerWindow);
        ended_ = dialog ? dialog->EndedEvent() : nullptr;
        return dialog;
    }
    void AwaitEnd() override { AwaitCaller(session_, ended_); }

private:
    const SessionChannel& session_;
    KvHandle ended_ = nullptr;
};

// Whichever way this ends, the dialog goes with it.
void ServeRequests(const SessionChannel& link, Languages& languages, Heartbeat& heartbeat) {
    SessionScreen screen(link);
    Session session(screen, languages, DecodeGb18030);
    while (!session.IsClosed() && AwaitCaller(link, nullptr)) {
        heartbeat.Quicken();
        Secret<UICommandRecord> rec;
        if (!Receive(link.channel, rec.Get())) rec.Get() = {};
        session.Serve(rec);
        Respond(link.channel, BytesOf(rec.Get()));
    }
}

}  // namespace

u32 Server::Run(const std::string& sessionName) {
    KV_TRY(languages_.Load());
    KV_TRY(management_.Create(sessionName.c_str(), kUiChannelCapacity));
    if (!heartbeat_.Start()) return KV_E_FAIL;
    // Clients keep the objects of a server that has died, with the last request that they sent to it.
    KV_TRY(KvEventReset(management_.request.get()));
    const auto beating = heartbeat_.Serve(management_.connected.get());

    while (true) {
        KV_TRY(KvEventWait(management_.request.get(), kWaitForever));
        heartbeat_.Quicken();
        UISessionRequest message{};
        const bool asked = Receive(management_, message) && message.code == kUiOpenSession;
        const bool opened = asked && CatchNoMemory(KV_E_NO_MEMORY, [&] { return OpenSession(message); }) == 0;
        message.status = opened ? UI_STATUS_DONE : UI_STATUS_PENDING;
        message.serverPid = GetCurrentProcessId();
        Respond(management_, BytesOf(message));
    }
}

u32 Server::OpenSession(UISessionRequest& message) {
    const auto session = std::make_shared<SessionChannel>();
    session->caller.reset(OpenThread(SYNCHRONIZE, FALSE, message.sessionKey & kThreadIdMask));
    if (!session->caller && GetLastError() != ERROR_ACCESS_DENIED) return KV_E_NOT_FOUND;
    session->replaced.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!session->replaced) return LastError();

    // No name comes twice, so a session never meets the remains of an earlier one.
    char name[std::size(message.channelName)];
    if (!KvSnPrintfA(name, sizeof(name), "%s_%X_%X", management_.name.c_str(), KvGetCurrentProcessId(),
                     ++sessionCount_)) {
        return KV_E_BAD_LENGTH;
    }
    KV_TRY(session->channel.Create(name, kUiChannelCapacity));
    KvStrCpyW(message.channelName, Size32(message.channelName), UIWideAnsiString(name).Wide().c_str());

    // A library that is unloaded does not say goodbye, and its thread may come again with a new one.
    std::erase_if(sessions_, [](const auto& entry) { return entry.second.expired(); });
    if (const auto older = std::exchange(sessions_[message.sessionKey], session).lock()) {
        KvEventSet(older->replaced.get());
    }

    const bool started = RunDetached([this, session] {
        const auto beating = heartbeat_.Serve(session->channel.connected.get());
        ServeRequests(*session, languages_, heartbeat_);
        // The client looks for one more beat before it reads the last answer.
        KvSleep(2 * kChannelHeartbeatLimitMs);
    });
    return started ? 0 : KV_E_FAIL;
}
