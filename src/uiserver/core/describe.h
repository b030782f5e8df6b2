// What each request looks like on the screen, and where the user's reply goes in it.
#pragma once

#include "uiserver/core/form.h"
#include "uiserver/core/outside_text.h"
#include "uiserver/core/texts.h"

// Nothing when the record, whose payload is in the clear, is malformed or asks for no dialog.
std::optional<Form> DescribeRequest(const UICommandRecord& rec, const Texts& texts, LegacyDecoder legacy);

// For a record that DescribeRequest made `form` of, and an accepted reply in which no field is faulty.
void WriteReply(const Form& form, const FormReply& reply, UICommandRecord& rec);
