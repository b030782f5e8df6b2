// The real UI client against a server that this file plays, so that its answers can carry anything.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "common/ipc/channel.h"
#include "common/library.h"
#include "common/os/sync.h"
#include "common/os/win32.h"
#include "common/text.h"
#include "config/profile_config.h"
#include "device/device_manager.h"
#include "tests/ui/start_ui.h"
#include "ui/client.h"
#include "ui/hidden_dialog.h"
#include "ui/payload_cipher.h"
#include "ui/requests.h"
#include "ui/run_request.h"
#include "ui/server_instance.h"
#include "ui/wide_ansi_string.h"

// All that the UI asks of the device layer.
u32 DevMgrGetPresence(u32 /*slot*/, u32* state) {
    *state = DEV_STATE_PRESENT;
    return 0;
}

namespace {

constexpr u32 kBeatMs = 50;

// Opens a session for whoever asks, and answers each record on it with `answer`, sealed as a server seals it.
class FakeServer {
public:
    explicit FakeServer(const UICommandRecord& answer) : answer_(answer) {}
    ~FakeServer() { stop_ = true; }

    u32 Start(const std::string& name) {
        KV_TRY(management_.Create(name.c_str(), kUiChannelCapacity));
        KV_TRY(session_.Create((name + "_Fake").c_str(), kUiChannelCapacity));
        threads_.emplace_back([this] { Beat(); });
        threads_.emplace_back([this] { Serve(); });
        return 0;
    }

private:
    void Beat() const {
        while (!stop_) {
            KvEventSet(management_.connected.get());
            KvEventSet(session_.connected.get());
            KvSleep(kBeatMs);
        }
    }

    template <class Message>
    static bool Receive(const KvChannelRecord& channel, Message& message) {
        if (KvEventWait(channel.request.get(), 0) != 0) return false;
        KvEventReset(channel.request.get());
        KvChannelHeader header{};
        return channel.Read(MutableBytesOf(message), header) == 0;
    }

    static void Respond(const KvChannelRecord& channel, ByteSpan answer) {
        if (channel.Write(KV_CHANNEL_ANSWER, answer) == 0) KvEventSet(channel.response.get());
    }

    void Serve() {
        while (!stop_) {
            UISessionRequest open{};
            if (Receive(management_, open)) {
                open.status = UI_STATUS_DONE;
                KvStrCpyW(open.channelName, Size32(open.channelName), UIWideAnsiString(session_.name).Wide().c_str());
                Respond(management_, BytesOf(open));
            }
            UICommandRecord request{};
            if (Receive(session_, request)) {
                UICommandRecord answer = answer_;
                std::ranges::copy(request.nonce, answer.nonce);
                if (UIEncryptPayload(answer)) Respond(session_, BytesOf(answer));
            }
            KvSleep(1);
        }
    }

    UICommandRecord answer_;
    KvChannelRecord management_;
    KvChannelRecord session_;
    std::atomic<bool> stop_ = false;
    std::vector<std::jthread> threads_;  // last, so that they end before the channels go
};

TEST(UiClient, TakesFromAnAnswerOnlyItsStatusAndPayload) {
    // Hidden, so that the client does not choose it as the owner of its dialogs.
    HWND elsewhere = CreateWindowW(L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    UICommandRecord answer{.status = UI_STATUS_DONE,
                           .command = UI_CMD_SET_LANG,
                           .asyncFlag = 0,
                           .sessionKey = 4,
                           .threadId = 4,
                           .privateDesktopFlag = 1,
                           .parentWindow = HandleToLong(elsewhere),
                           .fromDialogThread = 1,
                           .tokenBlobLen = 2};
    answer.payload.pin.pin = {"246810", 6};
    FakeServer server(answer);
    ASSERT_EQ(server.Start(UIWideAnsiString(UIMakeSessionName(u"F3BE131C", false)).Ansi()), 0U);

    ASSERT_TRUE(StartUiWithTheProfilesServer());

    const UiInfoRecord info{.slot = 1, .promptMode = 1, .userPin = {6, 8}};
    UICommandRecord rec{};
    ASSERT_EQ(UiInitRequest(rec, UI_KIND_GET_PIN, info), 0U);
    ASSERT_TRUE(UIPrepareCommand(&rec));
    const UICommandRecord asked = rec;
    ASSERT_TRUE(UICommitCommand(&rec));

    EXPECT_EQ(rec.status, UI_STATUS_DONE);
    EXPECT_STREQ(rec.payload.pin.pin.text, "246810");
    EXPECT_EQ(rec.command, asked.command);
    EXPECT_EQ(rec.asyncFlag, asked.asyncFlag);
    EXPECT_EQ(rec.sessionKey, asked.sessionKey);
    EXPECT_EQ(rec.threadId, asked.threadId);
    EXPECT_EQ(rec.privateDesktopFlag, asked.privateDesktopFlag);
    EXPECT_EQ(rec.parentWindow, asked.parentWindow);
    EXPECT_EQ(rec.fromDialogThread, asked.fromDialogThread);
    EXPECT_EQ(rec.tokenBlobLen, asked.tokenBlobLen);

    // A status query is about the request that the record still is.
    EXPECT_TRUE(UIWaitCommand(&rec));
    EXPECT_EQ(rec.command, asked.command);
    // Nor does the answer choose the window that the caller's next wait disables.
    EXPECT_EQ(UIRunWithHiddenDialog(rec, [&] { return IsWindowEnabled(elsewhere) ? 0U : 1U; }), 0U);

    UIFinal();
    DestroyWindow(elsewhere);
}

}  // namespace

int main(int argc, char** argv) {
    KvLibInit();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
