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
    bool EnsureSession(u32 key);
    bool IsSessionAlive(u32 key);
    bool OpenSession(u32 key);
    // 0 when the key has no session.
    KvChannelHandle ChannelOf(u32 key);
    void DropSession(u32 key);
    void CloseAllSessions();

    // One exchange. When it fails the record is as it was.
    bool CommitUICommandByID(u32 key, UICommandRecord& rec);

    UIWideAnsiString sessionName_;
    std::u16string serverPath_;
    std::map<u32, UISession> sessions_;
    KvMutexLock mapMutex_;
    bool initialized_ = false;
    std::atomic<u32> serverPid_ = 0;
    std::atomic<KvChannelHandle> management_ = 0;
    UIDesktopContext desktop_{};
};
