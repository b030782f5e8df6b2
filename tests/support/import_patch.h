// Makes a loaded module call a test's function in place of one that it imports, until the scope ends.
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>

#include "common/guard.h"
#include "common/os/win32.h"

class ImportPatch : NonCopyable {
public:
    template <class Function>
    ImportPatch(HMODULE module, const char* name, Function* replacement)
        : entry_(FindEntry(reinterpret_cast<u8*>(module), name)), original_(*entry_) {
        Write(reinterpret_cast<void*>(replacement));
    }
    ~ImportPatch() { Write(original_); }

private:
    static void** FindEntry(u8* base, const char* name) {
        const auto* headers =
            reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
        const DWORD imports = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
        for (auto* dll = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports); dll->Name != 0; ++dll) {
            const auto* names = reinterpret_cast<DWORD*>(base + dll->OriginalFirstThunk);
            for (size_t i = 0; names[i] != 0; ++i) {
                if (IMAGE_SNAP_BY_ORDINAL32(names[i])) continue;
                const auto* imported = reinterpret_cast<char*>(base + names[i] + offsetof(IMAGE_IMPORT_BY_NAME, Name));
                if (std::strcmp(imported, name) == 0) return reinterpret_cast<void**>(base + dll->FirstThunk) + i;
            }
        }
        throw std::runtime_error(std::string("the module does not import ") + name);
    }

    void Write(void* function) const {
        DWORD protection = 0;
        VirtualProtect(entry_, sizeof(*entry_), PAGE_READWRITE, &protection);
        *entry_ = function;
        VirtualProtect(entry_, sizeof(*entry_), protection, &protection);
    }

    void** entry_;
    void* original_;
};
