// The server's threads end by themselves, and nobody waits for them.
#pragma once

#include <process.h>

#include <functional>
#include <memory>

#include "common/guard.h"
#include "common/os/win32.h"

// False when the thread could not be started.
inline bool RunDetached(std::function<void()> body) {
    using Body = std::function<void()>;
    const auto run = [](void* context) __stdcall->unsigned {
        const std::unique_ptr<Body> owned(static_cast<Body*>(context));
        return CatchNoMemory(KV_E_NO_MEMORY, [&] {
            (*owned)();
            return 0U;
        });
    };
    Body* context = new Body(std::move(body));
    const uintptr_t thread = _beginthreadex(nullptr, 0, run, context, 0, nullptr);
    if (thread == 0) delete context;
    return thread != 0 && CloseHandle(reinterpret_cast<HANDLE>(thread));
}
