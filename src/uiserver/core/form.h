// What a dialog shows and what it gives back, apart from any window.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "common/secret.h"
#include "ui/records.h"

// The ids of the controls. Accessibility tools and the scripted user find them by these, so they do not change.
enum class FieldId { Pin = 100, NewPin = 101, RepeatPin = 102, Label = 103, UnblockCode = 104 };

struct FormField {
    FieldId id;
    std::u16string label;
    UILengthLimits limits;     // in bytes of UTF-8
    std::u16string complaint;  // when the entry is outside the limits or, for RepeatPin, is not the new PIN

    [[nodiscard]] bool IsMasked() const { return id != FieldId::Label && id != FieldId::UnblockCode; }
};

enum class FormIcon { Key, Information, Warning, Error };

struct Form {
    std::u16string title;
    FormIcon icon = FormIcon::Key;
    std::u16string heading;
    std::u16string message;
    std::u16string keyName;
    std::u16string triesLeft;
    bool fewTriesLeft = false;

    std::vector<FormField> fields;
    std::u16string listLabel;  // of the choices or the transaction
    std::vector<std::u16string> choices;
    std::vector<std::u16string> transaction;

    // A notice asks nothing: it stays until its caller closes it.
    bool notice = false;
    u32 timeoutSec = 0;
    std::u16string countdown;  // "%1" stands for the time left

    // An empty caption leaves its button out.
    std::u16string accept;
    UIPromptAnswer acceptMeans = UI_PROMPT_OK;
    std::u16string cancel;
    // Enter presses Cancel where going on is the risky answer.
    bool cancelByDefault = false;
};

// What was typed into each field, as UTF-8.
using FormEntries = std::map<FieldId, SecretBytes>;

struct FormReply {
    UIStatus status = UI_STATUS_ENDED;
    FormEntries entries;
    size_t choice = 0;
};

// The first field whose entry cannot be accepted, or NULL.
const FormField* FindFaultyField(const Form& form, const FormEntries& entries);
