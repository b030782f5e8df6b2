// Owners of Windows handles and views.
#pragma once

#include <windows.h>

#include <memory>

namespace sim {

// Deleters with which `std::unique_ptr` closes a handle or unmaps a view when its owner goes; for
// a null pointer it calls neither.
struct CloseWindowsHandle {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, CloseWindowsHandle>;

struct UnmapView {
    void operator()(const void* view) const { UnmapViewOfFile(view); }
};
// Letting go of a view unmaps the memory without running the destructor of `Record`.
template <typename Record>
using OwnedView = std::unique_ptr<Record, UnmapView>;

}  // namespace sim
