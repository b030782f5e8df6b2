// Compares certificates as Windows reads them, which knows more of them than the common library's parser.
#pragma once

#include "common/types.h"

// Byte for byte. False when either cannot be parsed.
bool HaveSameIssuerAndSubject(ByteSpan first, ByteSpan second);
