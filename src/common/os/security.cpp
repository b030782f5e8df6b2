#include "common/os/security.h"

#include <aclapi.h>
#include <sddl.h>

OpenTrustees::OpenTrustees() {
    for (const WELL_KNOWN_SID_TYPE type : {WinWorldSid, WinBuiltinAnyPackageSid}) {
        DWORD size = SECURITY_MAX_SID_SIZE;
        if (!CreateWellKnownSid(type, nullptr, storage_[count_], &size)) break;
        sids_[count_] = storage_[count_];
        ++count_;
    }
}

bool KvBuildOpenDacl(SECURITY_DESCRIPTOR* sd, ACL** aclOut) {
    const OpenTrustees trustees;
    if (!sd || !aclOut || trustees.Sids().empty()) return false;

    // An entry's last field is the first word of its SID, and SIDs are whole words.
    DWORD size = sizeof(ACL);
    for (const PSID sid : trustees.Sids()) size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid);
    auto* acl = static_cast<ACL*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size));
    if (!acl) return false;
    ScopeExit freeAcl([acl] { HeapFree(GetProcessHeap(), 0, acl); });

    if (!InitializeAcl(acl, size, ACL_REVISION)) return false;
    for (const PSID sid : trustees.Sids()) {
        if (!AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid)) return false;
    }
    if (!InitializeSecurityDescriptor(sd, SECURITY_DESCRIPTOR_REVISION)) return false;
    if (!SetSecurityDescriptorDacl(sd, TRUE, acl, FALSE)) return false;
    freeAcl.Dismiss();
    *aclOut = acl;
    return true;
}

OpenSecurity::OpenSecurity(Inherit inherit) {
    attributes_.nLength = sizeof(attributes_);
    attributes_.bInheritHandle = inherit == Inherit::Yes;
    if (KvBuildOpenDacl(&descriptor_, &acl_)) attributes_.lpSecurityDescriptor = &descriptor_;
}

OpenSecurity::~OpenSecurity() {
    const DWORD error = GetLastError();
    if (acl_) HeapFree(GetProcessHeap(), 0, acl_);
    SetLastError(error);
}

bool KvSetLowIntegrityLabel(HANDLE object) {
    const ScopeExit keepError([error = GetLastError()] { SetLastError(error); });
    const auto convert = FindRoutine<decltype(&ConvertStringSecurityDescriptorToSecurityDescriptorW)>(
        L"Advapi32.dll", "ConvertStringSecurityDescriptorToSecurityDescriptorW");
    Owned<void, LocalFree> descriptor;
    if (!convert || !convert(L"S:(ML;;NW;;;LW)", SDDL_REVISION_1, Out(descriptor), nullptr)) return false;

    ACL* label = nullptr;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    return GetSecurityDescriptorSacl(descriptor.get(), &present, &label, &defaulted) &&
           SetSecurityInfo(object, SE_KERNEL_OBJECT, LABEL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, label) ==
               ERROR_SUCCESS;
}
