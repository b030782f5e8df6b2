// The client of one UI server instance.
//
// It starts the server when nobody answers, and asks it over the management channel for a session channel for each
// session key, that is for each calling thread. Requests of different threads therefore run side by side.
#pragma once

#include <atomic>
#include <map>

#include "common/ipc/channel_client.h"
#include "common/ipc/mutex_lock.h"
#include "ui/desktop.h"
#include "ui/records.h"
#include "ui/wide_ansi_string.h"

// The server answers a session request, a status query, an update and a close at once; this leaves room for a machine
// under load. Only a dialog's own answer waits for the user.
inline constexpr u32 kControlLimitMs = 10'000;

class CUIManagementClient : NonCopyable {
public:
    virtual ~CUIManagementClient();

    bool InitA(bool virtualDesktop, const char* baseName, const char* serverRelPath);
    bool Init(bool virtualDesktop, const std::u16string& baseName, const std::u16string& serverRelPath);

    bool StartServer();
    // Whether a live management channel is held afterwards.
    bool OpenManagementChannel();

    bool PrpareCommittingUICommand(UICommandRecord& rec);
    bool CommitUICommand(UICommandRecord& rec);
    bool CommitPreparedUICommand(UICommandRecord& rec);
    bool WaitUICommand(UICommandRecord& rec);
    bool UpdateUICommand(const UICommandRecord& rec);
    bool CloseUICommand(UICommandRecord& rec);

private:
    struct UISession {
        KvChannelHandle channel;
    };

    bool OpenManagementChannelRetry();
    // The session ladder: finds the key's session, or opens one, starting the server if need be.
    bool EnsureSession(u32 key);
    // The ladder for the record's key. Where it has to wait, the caller's messages flow meanwhile.
    bool AwaitSession(UICommandRecord& rec);
    bool IsSessionAlive(u32 key);
    // KV_E_TIMEOUT when the server took the request and did not answer it in time.
    u32 OpenSession(u32 key);
    // 0 when the key has no session.
    KvChannelHandle ChannelOf(u32 key);
    void DropSession(u32 key);
    void CloseAllSessions();

    // One exchange, which the server answers within `limitMs` (kWaitForever: as long as the user takes). When it
    // fails the record is as it was; when it timed out the session is dropped.
    bool CommitUICommandByID(u32 key, UICommandRecord& rec, u32 limitMs = kControlLimitMs);

    UIWideAnsiString sessionName_;
    std::u16string serverPath_;
    std::map<u32, UISession> sessions_;
    KvMutexLock mapMutex_;
    bool initialized_ = false;
    std::atomic<u32> serverPid_ = 0;
    std::atomic<KvChannelHandle> management_ = 0;
    UIDesktopContext desktop_{};
};
