// The library's dialog requests, carried over a channel to the server's session and back. The input spoils each
// record in the clear on both sides, its envelope, and the header of the channel.
//
// This file takes the place of the UI client, whose real one needs Windows.
#include "common/ipc/channel.h"
#include "common/text.h"
#include "tests/fuzz/spoiler.h"
#include "ui/client.h"
#include "ui/hidden_dialog.h"
#include "ui/payload_cipher.h"
#include "ui/requests.h"
#include "uiserver/core/session.h"

namespace {

// Caps the entry length taken from a form's minimum, so that a spoiled limit cannot ask for a huge
// string.
constexpr u32 kLongestEntry = 4096;

// Has been answered as soon as it is shown, with the shortest entries that it takes.
class AnsweredDialog : public Dialog {
public:
    // Decides the reply at once. A field whose minimum is 6 gets "777777", and if FindFaultyField
    // objects to any entry, the whole reply becomes a cancellation.
    explicit AnsweredDialog(const Form& form) {
        // A notice leaves reply_ empty, so TakeReply has nothing to return for it.
        if (form.notice) return;
        FormReply reply{.status = UI_STATUS_DONE};
        for (const FormField& field : form.fields) {
            reply.entries[field.id].assign(std::min(+field.limits.min, kLongestEntry), '7');
        }
        if (FindFaultyField(form, reply.entries)) reply = {.status = UI_STATUS_CANCELLED};
        reply_ = std::move(reply);
    }

    void Replace(const Form& /*form*/) override {}
    // Hands the reply out once; a second call returns nullopt.
    std::optional<FormReply> TakeReply() override { return std::exchange(reply_, std::nullopt); }

private:
    std::optional<FormReply> reply_;
};

class QuickUser : public Screen {
public:
    std::unique_ptr<Dialog> Show(const Form& form, i64 /*ownerWindow*/) override {
        return std::make_unique<AnsweredDialog>(form);
    }
    void AwaitEnd() override {}
};

// Turns each byte into one UTF-16 unit without decoding, so a character of several bytes becomes
// several units.
std::u16string Widen(std::string_view text) {
    return {text.begin(), text.end()};
}

// Loads the texts once per process but chooses language 0 on every call, because one scenario sets
// another language and the next run must not start with it.
Languages& LoadedLanguages() {
    static Languages languages;
    static const u32 loaded = languages.Load();
    Insist(loaded == 0, "the texts load");
    languages.Choose(0);
    return languages;
}

// The server's end for a single run. It puts itself in `running`, through which the UI functions
// at the end of the file find it, so only one may live at a time.
class Server : NonCopyable {
public:
    explicit Server(Spoiler& spoiler) : spoiler_(spoiler) {
        Insist(channel_.Create("FuzzChannel", kUiChannelCapacity) == 0, "the channel opens");
        running = this;
        SlotNoUiMode = 0;
    }
    ~Server() {
        running = nullptr;
        SlotNoUiMode = 1;
    }

    // Makes a full round trip and takes three messages from the spoiler: the request in the clear,
    // the envelope in the channel, and the reply in the clear. The second round trip therefore
    // begins at the fourth message.
    bool Exchange(UICommandRecord& rec, u32 command) {
        // The real user would end a dialog that the library watches in vain.
        if (exchangesLeft_-- <= 0) return false;
        // Works on a copy, so the caller's record stays as it was when any step fails.
        UICommandRecord sent = rec;
        sent.command = command;
        // Spoiled before sealing, so that the edit arrives under a valid seal and reaches the
        // session's own checks.
        spoiler_.Memory(MutableBytesOf(sent));
        Insist(UISealRequest(sent), "a request can be sealed");
        if (!Carry(sent)) return false;
        session_.Serve(sent);
        // A reply counts only if it came back encrypted and can be decrypted.
        if (sent.encryptedFlag == 0 || !UIDecryptPayload(sent)) return false;
        std::ranges::fill(sent.proof, u8{0});
        // The caller's record keeps its own command even when a control code such as UI_CTL_CLOSE
        // was sent in its place.
        sent.command = rec.command;
        spoiler_.Memory(MutableBytesOf(sent));
        rec = sent;
        return true;
    }

    static inline Server* running = nullptr;

private:
    // Writes the record to the channel, lets the input edit the shared memory directly, and reads
    // the record back from there.
    bool Carry(UICommandRecord& rec) {
        u8* memory = nullptr;
        KvChannelHeader header;
        if (channel_.Write(KV_CHANNEL_REQUEST, BytesOf(rec)) != 0) return false;
        KvShmGetPointer(channel_.memory.get(), &memory);
        // Covers the channel header and the record up to its payload. The sealed payload is left
        // out, as Exchange spoils it in the clear.
        spoiler_.Memory({memory, sizeof(header) + offsetof(UICommandRecord, payload)});
        return channel_.Read(MutableBytesOf(rec), header) == 0;
    }

    Spoiler& spoiler_;
    // Calls one to eight find 8 down to 1 here and go through; the ninth finds 0 and fails, which
    // ends any loop that keeps asking.
    int exchangesLeft_ = 8;
    KvChannelRecord channel_;
    QuickUser user_;
    // Must stay below user_, which it refers to and which has to be constructed first.
    Session session_{user_, LoadedLanguages(), Widen};
};

bool Exchange(UICommandRecord* rec, u32 command) {
    return Server::running && Server::running->Exchange(*rec, command);
}

UiInfoRecord KeyInfo(u32 promptMode) {
    using namespace std::string_view_literals;
    // The sv suffix keeps the whole literal: it contains zero bytes, at which a plain C string
    // would end.
    constexpr std::string_view kTlv = "\1\0\4\0K001\2\0\6\0张三\3\0\4\0\2\0\0\0\10\0\4\0\1\0\0\0"sv;
    UiInfoRecord info{.slot = 1,
                      .promptMode = promptMode,
                      .tlvLen = kTlv.size(),
                      .userPin = {6, 30},
                      .soPin = {8, 32},
                      .label = {1, 32}};
    std::ranges::copy(TextBytes(kTlv), info.tlv);
    return info;
}

// Zeroed from the start, since CheckAnswer looks at all three answers, also those that a scenario
// does not fill.
struct Answers {
    UIPinAnswer pin{};
    UIPinAnswer newPin{};
    UILabelAnswer label{};
};

u32 AskRemoteUnblock(const UiInfoRecord& info, Answers& answers) {
    Bytes code(64);
    u32 length = Size32(code);
    return UiRequestRemoteUnblockPin(&info, &length, &answers.newPin, code.data());
}

// Both OK and RETRY are good answers to this prompt and become 0; any other answer is passed on as
// the error.
u32 Prompt(const UiInfoRecord& info, Answers& /*answers*/) {
    const UIPromptPayload prompt{.code = SLOT_PROMPT_PIN_ERROR, .value = 3};
    const u32 answer = UiRequestPrompt(&prompt, &info);
    return answer == SLOT_ANSWER_OK || answer == SLOT_ANSWER_RETRY ? 0 : answer;
}

u32 SelectToken(const UiInfoRecord& /*info*/, Answers& /*answers*/) {
    // With the terminator that the literal adds itself, the list ends in two zero bytes.
    UITokenListPayload tokens{.list = "first\0second\0"};
    return UiRequestSelectToken(&tokens);
}

u32 ShowNotices(const UiInfoRecord& info, Answers& /*answers*/) {
    // The two escaped bytes in the text are not valid UTF-8, so the text mixes encodings on
    // purpose of the conversion code's input.
    const UIConfirmPayload confirm{.operation = UI_OP_SIGN,
                                   .deadlineMs = 1,
                                   .value = 1,
                                   .text = "收款人:\xD5\xC5<BR>Amount:1.00<BR>",
                                   .timeoutSec = 60};
    UiSessionPtr notice;
    KV_TRY(UiOpenConfirmSession(&info, &confirm, Out(notice)));
    KV_TRY(UiUpdateConfirmSession(notice.get(), &confirm));
    // The session is itself a UICommandRecord, so one more update can be sent directly, without a
    // new payload.
    return UIUpdateCommand(notice.get()) ? 0 : SLOT_E_UI_FAILED;
}

u32 ShowProgress(const UiInfoRecord& info, Answers& /*answers*/) {
    const u32 progress = 1;
    UiSessionPtr notice;
    KV_TRY(UiOpenProgressSession(&info, &progress, Out(notice)));
    return UiUpdateProgressSession(notice.get(), &progress);
}

// The position of an entry is its scenario number, with which every input begins. Add new entries
// at the end, or stored inputs will play a different dialog.
const struct {
    u32 promptMode;
    u32 (*ask)(const UiInfoRecord& info, Answers& a);
} kDialogs[] = {
    {0, [](const UiInfoRecord& info, Answers& a) { return UiRequestGetPin(UI_PIN_USER, &info, 1, &a.pin); }},
    {kUiAsync, [](const UiInfoRecord& info, Answers& a) { return UiRequestGetNewPin(&info, &a.newPin); }},
    {0,
     [](const UiInfoRecord& info, Answers& a) { return UiRequestChangePin(&info, UI_PIN_ADMIN, &a.pin, &a.newPin); }},
    {0, [](const UiInfoRecord& info, Answers& a) { return UiRequestUnblockPin(&info, &a.pin, &a.newPin); }},
    {0, [](const UiInfoRecord& info, Answers& a) { return UiRequestChangeLabel(&info, &a.pin, &a.label); }},
    {0, [](const UiInfoRecord& /*info*/, Answers& /*a*/) { return UiRequestSetLang(1); }},
    {0, AskRemoteUnblock},
    {0, Prompt},
    {0, SelectToken},
    {kUiAsync, ShowNotices},
    {kUiAsync, ShowProgress},
};

template <size_t Capacity>
void CheckAnswer(const UITextAnswer<Capacity>& answer) {
    // The length is compared first because it then serves as the index.
    Insist(answer.length <= Capacity && answer.text[answer.length] == '\0', "an answer is as long as it says");
}

// The server has to exist before the request is made, or each UI call fails. The answers are
// checked after a failed request too, since a caller may look at them then.
bool Play(size_t scenario, Spoiler& spoiler) {
    const Server server(spoiler);
    Answers answers;
    const u32 result = kDialogs[scenario].ask(KeyInfo(kDialogs[scenario].promptMode), answers);
    CheckAnswer(answers.pin);
    CheckAnswer(answers.newPin);
    CheckAnswer(answers.label);
    return result == 0;
}

}  // namespace

bool UIInit(u32 /*customerId*/, const char* /*serverRelPath*/) {
    return true;
}

bool UIFinal() {
    return true;
}

// Fails when no Server is alive, so a request made outside a scenario gets no further.
bool UIPrepareCommand(UICommandRecord* rec) {
    rec->status = UI_STATUS_PREPARED;
    return Server::running != nullptr;
}

// Commit sends the record's own command; wait, update and close send a control code through the
// same round trip.
bool UICommitCommand(UICommandRecord* rec) {
    return Exchange(rec, rec->command);
}

bool UIWaitCommand(UICommandRecord* rec) {
    return Exchange(rec, UI_CTL_QUERY_STATUS);
}

bool UIUpdateCommand(UICommandRecord* rec) {
    return Exchange(rec, UI_CTL_UPDATE);
}

bool UICloseCommand(UICommandRecord* rec) {
    return Exchange(rec, UI_CTL_CLOSE);
}

// Shows no dialog: the worker runs on the calling thread, and its result is returned unchanged.
u32 UIRunWithHiddenDialog(const UICommandRecord& /*rec*/, const std::function<u32()>& worker) {
    return worker();
}

extern const FuzzTarget kUiRecordsTarget = Conversation<Play, std::size(kDialogs)>("ui_records");
