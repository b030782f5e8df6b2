// The access that every shared object grants: all rights to everyone, sandboxed browsers included.
#pragma once

#include "common/guard.h"
#include "common/os/win32.h"

// Everyone, and ALL APPLICATION PACKAGES where the system knows them.
class OpenTrustees : NonCopyable {
public:
    OpenTrustees();
    [[nodiscard]] std::span<const PSID> Sids() const { return {sids_, count_}; }

private:
    alignas(SID) u8 storage_[2][SECURITY_MAX_SID_SIZE] = {};
    PSID sids_[2] = {};
    size_t count_ = 0;
};

// Gives `sd` the open access list, which the caller frees from the process heap.
bool KvBuildOpenDacl(SECURITY_DESCRIPTOR* sd, ACL** aclOut);

// Attributes with the open access list, or with the default one when that cannot be built.
class OpenSecurity : NonCopyable {
public:
    enum class Inherit { No, Yes };

    explicit OpenSecurity(Inherit inherit);
    ~OpenSecurity();
    SECURITY_ATTRIBUTES* Attributes() { return &attributes_; }

private:
    SECURITY_DESCRIPTOR descriptor_{};
    ACL* acl_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

// Lets low-integrity processes write to a kernel object. Keeps the thread's last error.
bool KvSetLowIntegrityLabel(HANDLE object);
