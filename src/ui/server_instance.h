// Which UI server serves this process, and where its program lies.
#pragma once

#include <string>

// One server runs for each Windows session, kind of account and integrity level, so that it can own its caller's
// windows: "F3BE131C_Session1_User_IntegrityLevel00002000".
std::u16string UIMakeSessionName(const std::u16string& baseName, bool virtualDesktop);

// Under the system drive's Program Files folder for 32-bit programs; empty when it is too long for a path.
std::u16string UIMakeServerPath(const std::u16string& relativePath);
