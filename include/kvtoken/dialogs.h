/* What a caller of the Slot API's dialog functions passes and gets back. */
#ifndef KVTOKEN_DIALOGS_H
#define KVTOKEN_DIALOGS_H

#include <stdint.h>

/* clang-format off */

/* The code of SlotUiPrompt whose data is a SlotPromptRecord. Any other code is shown as a message with one button. */
#define SLOT_PROMPT_PIN_ERROR        0xE0603010u
/* As a prompt, asks the user to change the initial PIN; as a result, says that it must be changed first. */
#define SLOT_PROMPT_INITIAL_PIN      0x60606001u

/* What SlotUiPrompt returns when the user has answered. A prompt that is cancelled gives SLOT_ANSWER_SWITCH_TO_PIN. */
#define SLOT_ANSWER_OK               0x60600001u
#define SLOT_ANSWER_RETRY            0x60600002u
#define SLOT_ANSWER_SWITCH_TO_PIN    0x60600003u
#define SLOT_ANSWER_CANCEL           0x60600004u

/* The languages of SlotUiSetLang. Any other value chooses English. */
#define SLOT_LANG_SIMPLIFIED_CHINESE  0u
#define SLOT_LANG_ENGLISH             1u
#define SLOT_LANG_TRADITIONAL_CHINESE 2u

/* The kind of a SlotPromptRecord whose prompt belongs to the key in `slot`, and ends when that key is pulled. */
#define SLOT_PROMPT_KIND_TOKEN       1u

/* clang-format on */

/* 28 bytes. */
typedef struct SlotPromptRecord {
    uint32_t cbSize;
    uint32_t kind;
    uint32_t slot;
    uint32_t error; /* a wrong-PIN result, 0xE06163Cx with x tries left, or SLOT_PROMPT_INITIAL_PIN */
    uint32_t flags;
    const uint8_t* data; /* may be NULL; at most 1024 bytes go to the UI server */
    uint32_t dataLen;
} SlotPromptRecord;

#endif
