// Scope ends what scope began: guards for owned objects, for clean-up steps and for exceptions.
#pragma once

#include <memory>
#include <utility>

#include "common/types.h"

// The base of whatever holds a lock or a resource that cannot be shared.
struct NonCopyable {
    NonCopyable() = default;
    NonCopyable(const NonCopyable&) = delete;
    NonCopyable& operator=(const NonCopyable&) = delete;
};

template <auto Release>
struct Releaser {
    template <class T>
    void operator()(T* object) const {
        Release(object);
    }
};

// Owns an object that a plain function releases: `Owned<KvList, KvListDestroy>`.
template <class T, auto Release>
using Owned = std::unique_ptr<T, Releaser<Release>>;

// Lets a function with a `T** out` argument fill an owner: `KV_TRY(KvListCreate(Out(list), ...))`.
// The owner is set when the full expression ends.
template <class Owner>
class Out : NonCopyable {
public:
    explicit Out(Owner& owner) : owner_(owner) {}
    ~Out() { owner_.reset(object_); }
    operator typename Owner::pointer *() { return &object_; }

private:
    Owner& owner_;
    typename Owner::pointer object_ = nullptr;
};

// Runs a step when the scope ends, unless it was dismissed.
template <class Step>
class [[nodiscard]] ScopeExit : NonCopyable {
public:
    explicit ScopeExit(Step step) : step_(std::move(step)) {}
    ~ScopeExit() {
        if (armed_) step_();
    }
    void Dismiss() { armed_ = false; }

private:
    Step step_;
    bool armed_ = true;
};

// Runs `body` and returns its result. The library throws nothing itself, so an exception is a container that could
// not grow; it becomes `noMemory`. Every export and thread procedure runs inside one of these.
template <class Body>
u32 CatchNoMemory(u32 noMemory, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return noMemory;
    }
}
