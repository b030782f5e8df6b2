// Serves the management channel, and starts a thread for each session that is asked for on it.
#pragma once

#include <map>
#include <memory>

#include "common/ipc/channel.h"
#include "ui/records.h"
#include "uiserver/core/texts.h"
#include "uiserver/win32/heartbeat.h"

struct SessionChannel;

class Server : NonCopyable {
public:
    // Returns only when it fails. The server's threads go on using the object, so the process must end then.
    u32 Run(const std::string& sessionName);

private:
    u32 OpenSession(UISessionRequest& message);

    Languages languages_;
    Heartbeat heartbeat_;
    KvChannelRecord management_;
    std::map<u32, std::weak_ptr<SessionChannel>> sessions_;  // by session key
    u32 sessionCount_ = 0;
};
