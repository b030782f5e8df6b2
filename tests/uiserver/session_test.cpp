/*
 * Drives a Session in process, over a screen on which the test plays the user. The fixture's Send
 * seals a request, has it served and decrypts the result; Control sends a returned record again
 * under a control command, to query, update or close its dialog. Tests therefore look at both
 * ends, the status and payload in the record and the form on the screen. The last test needs no
 * session and compares the texts of the languages.
 */
#include "uiserver/core/session.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>
#include <kvtoken/dialogs.h>

#include "common/os/system.h"
#include "tests/uiserver/fake_screen.h"
#include "ui/payload_cipher.h"

namespace {

using Lines = std::vector<std::u16string>;

SecretBytes Typed(std::string_view text) {
    return {text.begin(), text.end()};
}

UICommandRecord Request(u32 command) {
    return {.command = command, .asyncFlag = kUiAsync};
}

UICommandRecord PinRequest() {
    UICommandRecord rec = Request(UI_CMD_GET_PIN);
    rec.payload.pin = {.limits = {6, 8}, .pinKind = UI_PIN_USER};
    return rec;
}

UICommandRecord SignRequest(std::string_view text) {
    UICommandRecord rec = Request(UI_CMD_CONFIRM_ON_KEY);
    rec.payload.confirm = {.operation = UI_OP_SIGN, .timeoutSec = 60};
    std::ranges::copy(text, rec.payload.confirm.text);
    return rec;
}

class ServerSession : public testing::Test {
protected:
    void SetUp() override {
        // Done here and not in a constructor, where the ASSERT macros cannot be used. English is
        // fixed because tests compare the texts shown.
        ASSERT_EQ(languages.Load(), 0U);
        languages.Choose(KV_LANG_ENGLISH);
    }

    // As the client does it; `inTransit` may spoil the sealed record.
    UICommandRecord Send(UICommandRecord rec, const std::function<void(UICommandRecord&)>& inTransit = {}) {
        EXPECT_TRUE(UISealRequest(rec));
        if (inTransit) inTransit(rec);
        session.Serve(rec);
        // A refused record stays pending and is not decrypted. One with another status must come
        // back encrypted, and the decryption inside this check is what makes its payload readable
        // to the caller.
        EXPECT_TRUE(rec.status == UI_STATUS_PENDING || (rec.encryptedFlag == 1 && UIDecryptPayload(rec)));
        return rec;
    }

    UICommandRecord Control(UICommandRecord rec, UICommand command) {
        rec.command = command;
        return Send(rec);
    }

    // Declared before the session and so destroyed after it: a dialog still open at the end of a
    // test writes to `shown` when it goes.
    FakeScreen screen;
    Languages languages;
    Session session{screen, languages, MarkAsLegacy};
};

TEST_F(ServerSession, RefusesMalformedRecordsAndKeepsItsDialog) {
    const UICommandRecord open = Send(SignRequest("Amount: 1<BR>"));
    using Spoil = void (*)(UICommandRecord&);
    // Applied before sealing, so the seal matches and the content alone is the reason for the
    // refusal.
    const Spoil spoilers[] = {
        [](auto& rec) { rec.command = 0x10006; },
        [](auto& rec) { rec.command = 0; },
        [](auto& rec) { rec.tokenBlobLen = 513; },
        [](auto& rec) { rec.tokenBlobLen = 3; },
        [](auto& rec) { rec.tokenBlobLen = 5, std::memcpy(rec.tokenBlob, "\1\0\2\0x", 5); },
        [](auto& rec) { rec.tokenBlobLen = 5, std::memcpy(rec.tokenBlob, "\3\0\1\0x", 5); },
        [](auto& rec) {
            rec.payload.pin.limits = {9, 8};
        },
        [](auto& rec) {
            // The minimum does not exceed the maximum here, unlike in the case above, so it is the
            // size of the limits that is refused.
            rec.payload.pin.limits = {33, 64};
        },
        [](auto& rec) { rec.command = UI_CMD_PROMPT, rec.payload.prompt.dataLen = 1025; },
        [](auto& rec) { rec.command = UI_CMD_SELECT_TOKEN, rec.payload = {}; },
        [](auto& rec) { rec.command = UI_CMD_SELECT_TOKEN, std::memset(rec.payload.bytes, 'x', 260); },
    };
    for (const Spoil& spoil : spoilers) {
        UICommandRecord rec = PinRequest();
        spoil(rec);
        EXPECT_EQ(Send(rec).status, UI_STATUS_PENDING) << &spoil - spoilers;
    }
    // These two are spoiled after sealing: one changed bit of the proof, or a cleared encryption
    // flag, is enough for a refusal.
    EXPECT_EQ(Send(PinRequest(), [](auto& rec) { rec.proof[33] ^= 1; }).status, UI_STATUS_PENDING);
    EXPECT_EQ(Send(PinRequest(), [](auto& rec) { rec.encryptedFlag = 0; }).status, UI_STATUS_PENDING);

    EXPECT_EQ(Control(open, UI_CTL_QUERY_STATUS).status, UI_STATUS_OPEN);
}

TEST_F(ServerSession, GivesAPinOnlyToTheRequestThatAskedForIt) {
    const UICommandRecord outer = Send(PinRequest());
    const UICommandRecord inner = Send(PinRequest());
    // The reply is ready before the outer request asks, and that request asks first. It must learn
    // only that it has ended, and leave the reply for the inner one.
    screen.reply = {UI_STATUS_DONE, {{FieldId::Pin, Typed("246810")}}};

    const UICommandRecord toOuter = Control(outer, UI_CTL_QUERY_STATUS);
    EXPECT_EQ(toOuter.status, UI_STATUS_ENDED);
    EXPECT_STREQ(toOuter.payload.pin.pin.text, "");
    EXPECT_STREQ(Control(inner, UI_CTL_QUERY_STATUS).payload.pin.pin.text, "246810");

    EXPECT_STREQ(Control(inner, UI_CTL_CLOSE).payload.pin.pin.text, "");
    EXPECT_TRUE(session.IsClosed());
}

TEST_F(ServerSession, NoticeIsAnsweredAtOnceAndStaysUpdatable) {
    UICommandRecord rec = SignRequest("First<BR>");
    // A notice lacks the asynchronous flag, but the record that comes back must still serve for
    // queries, updates and the close.
    rec.asyncFlag = 0;
    rec = Control(Send(rec), UI_CTL_QUERY_STATUS);
    EXPECT_EQ(rec.status, UI_STATUS_OPEN);
    EXPECT_EQ(rec.command, UI_CMD_CONFIRM_ON_KEY) << "the token core updates only a record that still says so";

    std::strcpy(rec.payload.confirm.text, "Second<BR>");
    EXPECT_EQ(Control(rec, UI_CTL_UPDATE).status, UI_STATUS_OPEN);
    EXPECT_EQ(screen.shown.value().transaction, Lines{u"Second"});
    Control(rec, UI_CTL_CLOSE);
    EXPECT_FALSE(screen.shown);
}

TEST_F(ServerSession, ShowsATransactionLineByLineAndLetsNoValueForgeOne) {
    const std::string filler(2045, 'a');
    // A break at the end adds no line, but two in a row leave an empty one. Carriage return, line
    // feed and the direction override U+202E each become a space, so the forged amount stays on
    // the payee's line. Bytes that are not UTF-8 go to the legacy decoder, but a character cut off
    // at the end is just dropped.
    const std::pair<std::string, Lines> cases[] = {
        {"Payee: 张三<BR><BR>Amount: 5", {u"Payee: 张三", u"", u"Amount: 5"}},
        {"Payee: X\r\nAmount: 1\xE2\x80\xAE<BR>", {u"Payee: X  Amount: 1 "}},
        {"\xD5\xC5\xC8\xFD<BR>", {u"legacy"}},
        {filler + "\xE5\xBC", {std::u16string(filler.begin(), filler.end())}},  // cut by the library
        {std::string(2048, 'b'), {std::u16string(2048, u'b')}},
    };
    for (const auto& c : cases) {
        Send(SignRequest(c.first));
        EXPECT_EQ(screen.shown.value().transaction, c.second) << &c - cases;
    }
}

// The Slot API takes the answer OK to this prompt for a verified PIN.
TEST_F(ServerSession, WrongPinPromptCannotBeAnsweredOkInEitherForm) {
    UICommandRecord plain = Request(UI_CMD_PROMPT);
    plain.payload.prompt = {.code = 0xE06163C2};
    UICommandRecord wrapped = Request(UI_CMD_PROMPT);
    wrapped.payload.prompt = {.code = SLOT_PROMPT_PIN_ERROR, .dataLen = 28};
    // In this form the code sits at byte 12 of the 28 data bytes, and must be found there as well.
    std::memcpy(wrapped.payload.prompt.data + 12, &plain.payload.prompt.code, sizeof(u32));

    for (const UICommandRecord& request : {plain, wrapped}) {
        const UICommandRecord open = Send(request);
        // The 2 is the last digit of 0xE06163C2, which both forms carry.
        EXPECT_EQ(screen.shown.value().triesLeft, u"Tries left: 2");
        screen.reply = FormReply{UI_STATUS_DONE};
        EXPECT_EQ(Control(open, UI_CTL_QUERY_STATUS).payload.prompt.answer, UI_PROMPT_RETRY);
    }
}

TEST_F(ServerSession, EntriesAreCountedInBytesAndNeverOutgrowTheirAnswer) {
    UICommandRecord rec = Request(UI_CMD_CHANGE_LABEL);
    // The request would allow an empty label and up to 1000 bytes, but the server keeps tighter
    // bounds: 61 letters and a character of three bytes make 64 and pass, while 62 letters make 65
    // and fail.
    rec.payload.label = {.labelLimits = {0, 1000}};
    Send(rec);
    const Form& form = screen.shown.value();
    const auto accepts = [&](const std::string& label) {
        return !FindFaultyField(form, {{FieldId::Label, Typed(label)}});
    };
    EXPECT_TRUE(accepts(std::string(61, 'a') + "张"));
    EXPECT_FALSE(accepts(std::string(62, 'a') + "张"));
    EXPECT_FALSE(accepts(""));
}

// A translation that drops a number or an access key shows here.
TEST(ServerTexts, EveryLanguageTakesTheSameArguments) {
    Texts english;
    ASSERT_EQ(english.Load(KV_LANG_ENGLISH), 0U);
    EXPECT_EQ(english.Get(ProfileKey::kUiTitle), u"Tavro USB Key");
    // An argument that looks like a placeholder stays as it is: the %2 put in as the first
    // argument must not turn into 7.
    EXPECT_EQ(english.Get(ProfileKey::kUiKeyNameAndSerial, u"%2", u"7"), u"USB key: %2 (serial number 7)");

    for (const u32 language : {KV_LANG_SIMPLIFIED_CHINESE, KV_LANG_TRADITIONAL_CHINESE}) {
        Texts chinese;
        ASSERT_EQ(chinese.Load(language), 0U);
        for (const TextKeys& keys : kTextKeys) {
            for (ProfileItemKey key = keys.first; key <= keys.last; ++key) {
                // The brackets are the arguments themselves, so counting them shows whether a
                // translation uses each argument as often as the English text does; the ampersand
                // marks an access key.
                for (const char16_t mark : {u'<', u'>', u'&'}) {
                    EXPECT_EQ(std::ranges::count(chinese.Get(key, u"<", u">"), mark),
                              std::ranges::count(english.Get(key, u"<", u">"), mark))
                        << std::hex << key;
                }
            }
        }
    }
}

}  // namespace
