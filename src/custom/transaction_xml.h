// The bank's transaction messages, and the text that is shown for them:
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <T><D><M><k>Amount: </k><v>100.00</v></M>...</D>...</T>
//
// Each M is a line of its label k and its value v. Other children of the root are signed but not shown. A message that
// a reader could take in another way than it is shown is not signed at all: one with a k or a v twice in a line, text
// of a k or v that comments, CDATA or elements cut into pieces, a second element beside the root, anything behind the
// root, or a NUL.
#pragma once

#include "common/types.h"
#include "token/hash_record.h"

// Always 0: whatever is no such message is plain data, without a text, and an ambiguous one HASH_DATA_UNSIGNABLE.
u32 KV_API CustParseTransactionXml(u32 slot, u32 hashAlg, const u8* data, u32 dataLen, HashDisplayInfo* out);
