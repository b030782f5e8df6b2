// The system's half of common/os, between real processes.
#include <gtest/gtest.h>

#include <map>

#include "common/os/object_name.h"
#include "common/os/private_namespace.h"
#include "common/os/shared_memory.h"
#include "common/text.h"
#include "tests/support/child_process.h"
#include "tests/support/import_patch.h"

#include <aclapi.h>
#include <winternl.h>
#include <wtsapi32.h>

extern "C" NTSTATUS WINAPI NtCreateDirectoryObject(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*);

namespace {

struct Meeting {
    Meeting() {
        EXPECT_EQ(KvShmCreateOrOpenLocal("Meeting", 16, Out(memory)), 0u);
        EXPECT_EQ(KvMutexCreateNamed(KvScope::Local, "Meeting", &mutexIsNew, Out(mutex)), 0u);
        EXPECT_EQ(KvEventCreate(KvScope::Local, "Meeting", &eventIsNew, Out(event)), 0u);
    }

    KvShmPtr memory;
    UniqueHandle mutex;
    UniqueHandle event;
    bool mutexIsNew = false;
    bool eventIsNew = false;
};

TEST(Peer, DISABLED_WritesAndKeepsTheMutex) {
    const Meeting meeting;
    ASSERT_FALSE(meeting.mutexIsNew || meeting.eventIsNew);
    ASSERT_EQ(KvHandleWait(meeting.mutex.get(), 0) | KvShmWrite(meeting.memory.get(), 0, "hello", 6), 0u);
    KvEventSet(meeting.event.get());
    KvSleep(kPatienceMs);
}

TEST(KernelObjects, AreSharedBetweenProcessesAndOutliveAKilledOwner) {
    const Meeting meeting;
    EXPECT_TRUE(meeting.mutexIsNew && meeting.eventIsNew);
    EXPECT_EQ(KvEventWait(meeting.event.get(), 0), KV_E_TIMEOUT);
    const ChildProcess peer("Peer.DISABLED_WritesAndKeepsTheMutex");
    ASSERT_EQ(KvEventWait(meeting.event.get(), kPatienceMs), 0u);

    char text[6] = {};
    EXPECT_EQ(KvShmRead(meeting.memory.get(), 0, text, sizeof(text)), 0u);
    EXPECT_STREQ(text, "hello");
    EXPECT_EQ(KvHandleWait(meeting.mutex.get(), 0), KV_E_TIMEOUT);
    EXPECT_EQ(KvMutexRelease(meeting.mutex.get()), u32{ERROR_NOT_OWNER});
    peer.Kill();
    EXPECT_EQ(KvHandleWait(meeting.mutex.get(), kPatienceMs), 0u);
    EXPECT_EQ(KvMutexRelease(meeting.mutex.get()), 0u);
}

TEST(KernelObjects, AreGlobalBeforeVistaAndOpenToEveryone) {
    ASSERT_EQ(KvGetOsVersionCode(), KV_OS_XP);
    const Meeting meeting;
    EXPECT_TRUE(UniqueHandle(OpenEventA(SYNCHRONIZE, FALSE, "Global\\EventMeeting")));
    EXPECT_TRUE(UniqueHandle(
        OpenFileMappingA(FILE_MAP_READ, FALSE, "Global\\SHARE_MEMORY_D1F14A9F-D7A0-4a22-9EE9-19DC2078C280Meeting")));
    char cut[10];
    EXPECT_EQ(KvBuildMutexName(KvScope::Local, "Meeting", cut, sizeof(cut)), 0u);
    EXPECT_STREQ(cut, "Global\\Mu");

    ACL* acl = nullptr;
    Owned<void, LocalFree> descriptor;
    ASSERT_EQ(GetSecurityInfo(meeting.mutex.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl,
                              nullptr, Out(descriptor)),
              0u);
    void* entry = nullptr;
    ASSERT_TRUE(acl && GetAce(acl, 0, &entry));
    EXPECT_TRUE(IsWellKnownSid(&static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart, WinWorldSid));
}

const OSVERSIONINFOEXW& Version(DWORD major, DWORD minor, BYTE product) {
    static OSVERSIONINFOEXW version;
    version = {.dwMajorVersion = major, .dwMinorVersion = minor, .dwPlatformId = 2, .wProductType = product};
    return version;
}

TEST(System, VersionsHaveTheirCodes) {
    EXPECT_EQ(KvOsVersionCodeOf(Version(4, 0, VER_NT_SERVER)), 0x104u);
    EXPECT_EQ(KvOsVersionCodeOf(Version(5, 2, VER_NT_DOMAIN_CONTROLLER)), 0x123u);
    EXPECT_EQ(KvOsVersionCodeOf(Version(6, 0, VER_NT_WORKSTATION)), 0x225u);
    EXPECT_EQ(KvOsVersionCodeOf(Version(11, 0, VER_NT_WORKSTATION)), 0xFFFFFFFFu);
}

TEST(System, WideTextsAreCutAndTerminated) {
    char16_t wide[5];
    EXPECT_TRUE(KvSnPrintfW(wide, 5, u"%ls%d", u"ab", 345));
    char narrow[5];
    EXPECT_FALSE(KvWideToAnsi(wide, narrow, 4));
    ASSERT_TRUE(KvWideToAnsi(wide, narrow, 5));
    EXPECT_STREQ(narrow, "ab34");
}

// Poses as another Windows, by handing the library's run-time look-ups routines of this test.
class OtherWindows : public testing::Test {
protected:
    OtherWindows() { routines = {}; }

    template <class Routine>
    static void Offer(const char* name, Routine* routine) {
        routines[name] = reinterpret_cast<FARPROC>(reinterpret_cast<void*>(routine));
    }

    static void WINAPI Windows10(DWORD* major, DWORD* minor, DWORD* build) {
        *major = 10;
        *minor = 0;
        *build = 0xF0004A61;
    }

    static inline const HMODULE self = GetModuleHandleW(nullptr);

private:
    static FARPROC WINAPI LookUp(HMODULE module, const char* name) {
        return routines.contains(name) ? routines[name] : realLookUp(module, name);
    }

    static inline std::map<std::string, FARPROC> routines;
    static inline const auto realLookUp = FindRoutine<decltype(&GetProcAddress)>(L"kernel32.dll", "GetProcAddress");
    const ImportPatch patch_{self, "GetProcAddress", LookUp};
};

// A namespace is a directory of the object manager, in which ALIAS\Name then resolves.
struct FakeNamespace {
    static inline int boundaries = 0;
    static inline int created = 0;
    static inline bool admitsEveryone = false;

    static HANDLE WINAPI CreateBoundary(const char* name, ULONG) {
        EXPECT_STREQ(name, "BOUNDARY_D1F14A9F-D7A0-4a22-9EE9-19DC2078C280");
        ++boundaries;
        return &boundaries;
    }
    static void WINAPI DeleteBoundary(HANDLE) { --boundaries; }
    static BOOL WINAPI AddSid(HANDLE*, PSID sid) {
        admitsEveryone |= IsWellKnownSid(sid, WinWorldSid) != FALSE;
        return TRUE;
    }
    static HANDLE WINAPI Open(void*, const char*) { return nullptr; }
    static HANDLE WINAPI Create(SECURITY_ATTRIBUTES*, void*, const char* alias) {
        const std::u16string path = u"\\Sessions\\1\\BaseNamedObjects\\" + *KvUtf8ToUtf16(alias);
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, AsWide(path.c_str()));
        OBJECT_ATTRIBUTES attributes{.Length = sizeof(attributes), .ObjectName = &name};
        HANDLE directory = nullptr;
        created += NtCreateDirectoryObject(&directory, GENERIC_ALL, &attributes) == 0;
        return directory;
    }
    static BOOLEAN WINAPI Close(HANDLE directory, ULONG) { return CloseHandle(directory) != FALSE; }
};

TEST_F(OtherWindows, FromVistaOnNamesLiveInThePrivateNamespace) {
    Offer("RtlGetNtVersionNumbers", Windows10);
    ASSERT_EQ(KvGetOsVersionCode(), KV_OS_10);
    UniqueHandle mutex;
    EXPECT_NE(KvMutexCreate("X", Out(mutex)), 0u) << "without the routines there is no namespace";

    Offer("CreateBoundaryDescriptorA", FakeNamespace::CreateBoundary);
    Offer("DeleteBoundaryDescriptor", FakeNamespace::DeleteBoundary);
    Offer("AddSIDToBoundaryDescriptor", FakeNamespace::AddSid);
    Offer("OpenPrivateNamespaceA", FakeNamespace::Open);
    Offer("CreatePrivateNamespaceA", FakeNamespace::Create);
    Offer("ClosePrivateNamespace", FakeNamespace::Close);
    KvLibInitPlatform();
    ASSERT_EQ(KvMutexCreate("X", Out(mutex)), 0u);
    EXPECT_TRUE(UniqueHandle(OpenMutexA(SYNCHRONIZE, FALSE, "NAMESPACE_D1F14A9F-D7A0-4a22-9EE9-19DC2078C280\\MutexX")));
    UniqueHandle global;
    EXPECT_EQ(KvMutexOpenNamed(KvScope::Global, "X", Out(global)), KV_E_MUTEX_NOT_FOUND);

    KvLibInitPlatform();  // as a second copy of the library would
    EXPECT_EQ(FakeNamespace::created, 1);
    EXPECT_TRUE(FakeNamespace::admitsEveryone);
    KvLibFinalPlatform();
    EXPECT_EQ(FakeNamespace::boundaries, 0);
}

TEST_F(OtherWindows, WithoutTheLongTickCountTheClockStillRuns) {
    Offer<void>("GetTickCount64", nullptr);
    KvForgetGetTickCount64();
    ASSERT_EQ(KvResolveGetTickCount64(), nullptr);
    const u64 before = KvGetTickCountMs();
    KvSleep(30);
    const u64 elapsed = KvGetTickCountMs() - before;
    EXPECT_TRUE(elapsed >= 20 && elapsed < kPatienceMs) << elapsed;
    KvForgetGetTickCount64();
}

BOOL WINAPI SessionZero(DWORD, DWORD* session) {
    *session = 0;
    return TRUE;
}

int WINAPI AlwaysRemote(int) {
    return 1;
}

TEST_F(OtherWindows, AServiceIsKnownByItsAccountOrSessionAndIsNeverRemote) {
    EXPECT_EQ(KvIsServiceContext("local service"), KV_SERVICE);
    EXPECT_FALSE(KvIsRemoteSession());
    const ImportPatch remote(self, "GetSystemMetrics", AlwaysRemote);
    const ImportPatch session(self, "ProcessIdToSessionId", SessionZero);
    EXPECT_TRUE(KvIsRemoteSession()) << "before Vista, session 0 is a user's";
    Offer("RtlGetNtVersionNumbers", Windows10);
    EXPECT_EQ(KvIsServiceContext(nullptr), KV_SERVICE);
    EXPECT_FALSE(KvIsRemoteSession());
}

BOOL WINAPI SomebodyElse(HANDLE, DWORD, WTS_INFO_CLASS, char** name, DWORD*) {
    *name = const_cast<char*>("somebody else");
    return TRUE;
}

void WINAPI FreeNothing(void*) {}

DWORD WINAPI NoSession() {
    return 0xFFFFFFFF;
}

TEST_F(OtherWindows, OnlyAnotherUserAtTheConsoleShutsThisOneOut) {
    EXPECT_TRUE(KvIsConsoleUser());
    const ImportPatch query(self, "WTSQuerySessionInformationA", SomebodyElse);
    const ImportPatch release(self, "WTSFreeMemory", FreeNothing);
    EXPECT_FALSE(KvIsConsoleUser());
    Offer("WTSGetActiveConsoleSessionId", NoSession);
    EXPECT_TRUE(KvIsConsoleUser());
}

}  // namespace
