// Closing a handle closes all that it owns, and gives back what those held on the token.
#pragma once

#include "skf/handles.h"

// For a caller that holds the token and has deleted something there: closes every handle of this kind and this attach
// that `matches` chooses.
void SkfCloseMatching(SkfHandleTag tag, const SkfRecord& attach, const std::function<bool(const SkfRecord&)>& matches);

// For a caller that holds the token and has erased it: closes every application handle of this attach, and so every
// handle below them.
void SkfCloseApplications(const SkfRecord& attach);
