// Applications: the driver's own on tokens that have them, else made of marker files or fixed by the configuration.
#include <algorithm>

#include "slot/app_marker.h"
#include "slot/call.h"
#include "slot/name_list.h"
#include "slot/pin_rules.h"

namespace {

// ProfileConfig.appMode
constexpr u32 kAppModeMarkers = 0;
constexpr u32 kAppModeFixed = 2;

// Room for 256 names of full length, each with its NUL, and for the NUL that ends the list.
constexpr u32 kAppListSize = 256 * (SLOT_MAX_APP_NAME_LEN + 1) + 1;

enum class AppKind { Markers, Fixed, Driver };

// A token that is held, and the way in which it has applications.
struct Applications {
    // The configured mode matters only on a token with a single application; elsewhere `kind`
    // stays Driver and the mode is not even checked. The lease is taken first and belongs to this
    // struct, so an entry point with a local Applications holds the token until it returns.
    u32 Open(SlotId slot) {
        KV_TRY(token.Acquire(slot));
        KV_TRY(GetConfig(&config));
        if (!IsSingleApp(*token)) return 0;
        if (config->appMode != kAppModeMarkers && config->appMode != kAppModeFixed) return SLOT_E_INVALID_PARAM;
        kind = config->appMode == kAppModeMarkers ? AppKind::Markers : AppKind::Fixed;
        return 0;
    }
    // The list in the result is empty until Read is called on it.
    [[nodiscard]] AppMarkers Markers() const { return {token->slotId, config->appNamePrefix}; }
    [[nodiscard]] bool IsDefault(std::string_view name) const { return name == config->appName; }

    TokenLease token;
    const ProfileConfig* config = nullptr;
    AppKind kind = AppKind::Driver;
};

// Borrows the caller's text, which may be null; IsWithin is false then, whatever the length says.
struct NewPin {
    const char* text;
    u32 len;
    u32 retries;

    [[nodiscard]] bool IsWithin(u32 minLen, u32 maxLen) const { return text && len >= minLen && len <= maxLen; }
    [[nodiscard]] const u8* Data() const { return reinterpret_cast<const u8*>(text); }
};

// Reads the markers, and finds the application among them.
u32 FindApplication(const Applications& apps, const char* name, AppMarkers& markers) {
    if (!markers.Fits(name)) return SLOT_E_INVALID_PARAM;
    KV_TRY(markers.Read());
    const AppMarkers::Marker* marker = markers.Find(name);
    // The list includes deleted markers, so the default application exists without a marker only
    // while there is no marker at all. Its own deleted marker keeps it from coming back, and a
    // marker of another application hides it too.
    const bool exists = marker ? !marker->deleted : markers.All().empty() && apps.IsDefault(name);
    return exists ? 0 : SLOT_E_NOT_FOUND;
}

u32 EraseAndSetPins(SlotId slot, const ProfileConfig& config, const NewPin& so, const NewPin& user) {
    TokenInfo token;
    KV_TRY(ReadTokenInfo(slot, token));
    SlotInitInfo init{};
    init.initType = SLOT_INIT_PLAIN;
    // The reported length is capped at the size of the field, so the copy cannot read past the
    // array.
    init.text1Len = std::min(token.serialLen, Size32(token.serial));
    std::ranges::copy(TextBytes({token.serial, init.text1Len}), init.text1);
    init.retryCount = static_cast<u8>(user.retries);
    KV_TRY(SlotInitToken(slot, &init));

    if (so.text) {
        // The initialisation leaves the PINs at the configured defaults, which is why those are
        // given as the old ones. Without `so.text` this step is skipped and the administrator PIN
        // stays as the initialisation left it.
        KV_TRY(SlotChangePin(slot, SLOT_PIN_ADMIN, config.defaultSoPin, config.defaultSoPinLen, so.Data(), so.len));
    }
    return SlotChangePin(slot, SLOT_PIN_USER, config.defaultUserPin, config.defaultUserPinLen, user.Data(), user.len);
}

// Before anything is erased. With markers, an application may keep the administrator PIN that it has.
u32 CheckNewPins(const Applications& apps, const NewPin& so, const NewPin& user) {
    // Nothing is created or erased for a fixed application, so its PINs are not judged.
    if (apps.kind == AppKind::Fixed) return 0;
    const ProfileConfig& config = *apps.config;
    const bool soMayBeKept = apps.kind == AppKind::Markers && !so.text;
    if (!soMayBeKept && (!so.text || !IsAllowedNewPin(config, SLOT_PIN_ADMIN, so.len))) return SLOT_E_INVALID_PARAM;
    return IsAllowedNewPin(config, SLOT_PIN_USER, user.len) ? 0 : SLOT_E_INVALID_PARAM;
}

// Creating an application initialises the whole token, so the checks of PIN length, name length
// and existing name all come before EraseAndSetPins. A null name gets the new PINs but no marker.
u32 CreateWithMarker(const Applications& apps, const char* name, const NewPin& so, const NewPin& user) {
    // Found out any later, a bad PIN would cost the token's contents.
    if (so.text && !so.IsWithin(1, SLOT_MAX_PIN_LEN)) return SLOT_E_INVALID_PARAM;
    const SlotId slot = apps.token->slotId;
    if (!name) return EraseAndSetPins(slot, *apps.config, so, user);

    AppMarkers markers = apps.Markers();
    if (!markers.Fits(name)) return SLOT_E_INVALID_PARAM;
    KV_TRY(markers.Read());
    // A marker with the deleted flag does not block its name, which can be created again.
    if (const auto* marker = markers.Find(name); marker && !marker->deleted) return SLOT_E_EXISTS;
    KV_TRY(EraseAndSetPins(slot, *apps.config, so, user));

    // The ids read earlier date from before the initialisation. If the name had a deleted marker,
    // Write would try to delete a file by such an id, so the list is read afresh.
    KV_TRY(markers.Read());
    AppMarkerFile content{};
    content.soRetries = static_cast<u8>(so.retries);
    content.created = 1;
    return markers.Write(name, content);
}

// Every name with its NUL, and one more.
u32 ListNames(const Applications& apps, std::string& names) {
    if (apps.kind == AppKind::Driver) {
        names.resize(kAppListSize);
        // Goes in as the room and comes back as the length, to which the string is then cut.
        u32 used = Size32(names);
        KV_TRY(apps.token->driver.AppEnum(apps.token->slotId, names.data(), &used));
        names.resize(used);
        return 0;
    }
    AppMarkers markers = apps.Markers();
    if (apps.kind == AppKind::Markers) KV_TRY(markers.Read());
    // For a fixed application the markers are never read, so the list is empty and the configured
    // name is added. With markers A and B the result is A, NUL, B, NUL, NUL; when all markers are
    // deleted it is a single NUL, without the default name.
    if (markers.All().empty()) names.append(apps.config->appName).push_back('\0');
    for (const AppMarkers::Marker& marker : markers.All()) {
        if (marker.deleted) continue;
        // The 2 stands for the NUL of this name and the one that closes the list.
        if (names.size() + marker.appName.size() + 2 > kAppListSize) return SLOT_E_NO_SPACE;
        names.append(marker.appName).push_back('\0');
    }
    names.push_back('\0');
    return 0;
}

// The containers go first: when the user refuses that on the key, the application is still there to reach them by.
u32 DeleteWithMarker(const Applications& apps, const char* name) {
    AppMarkers markers = apps.Markers();
    KV_TRY(FindApplication(apps, name, markers));
    IdList containers{};
    u32 count = Size32(containers);
    // The list is of the token's containers, not of one application's, so all of them go. A
    // failure stops the loop with the marker untouched, and the call can be repeated for those
    // that are left.
    KV_TRY(SlotCntList(apps.token->slotId, containers.data(), &count));
    for (const SlotCntHandle cnt : std::span(containers).first(count))
        KV_TRY(SlotCntDelete(cnt, SLOT_DELETE_CONTAINER));
    // The default application may have no marker yet. MarkDeleted then writes one, and from there
    // on FindApplication answers SLOT_E_NOT_FOUND.
    return markers.MarkDeleted(name);
}

u32 DeleteByDriver(const TokenContext& token, const char* name) {
    u32 app = 0;
    // A name that the driver cannot open ends the call with the driver's error, before the delete
    // is tried.
    KV_TRY(token.driver.AppOpen(token.slotId, name, &app));
    return token.driver.AppDelete(token.slotId, name);
}

}  // namespace

u32 KV_API SlotAppCreate(SlotId slot, const char* name, const char* soPin, u32 soPinLen, u32 soRetries,
                         const char* userPin, u32 userPinLen, u32 userRetries, u32 rights, SlotAppHandle* out) {
    KV_TRY(CheckSession());
    Applications apps;
    KV_TRY(apps.Open(slot));
    const NewPin so{soPin, soPinLen, soRetries};
    const NewPin user{userPin, userPinLen, userRetries};
    // The name may be null only with markers. The other kinds compare it or pass it to the driver,
    // so they insist on a real one.
    const bool named = IsName(name, SLOT_MAX_APP_NAME_LEN) || (!name && apps.kind == AppKind::Markers);
    if (!named || !out || !user.IsWithin(1, SLOT_MAX_PIN_LEN)) return SLOT_E_INVALID_PARAM;

    KV_TRY(CheckNewPins(apps, so, user));
    u32 app = SLOT_APP_DEFAULT;
    switch (apps.kind) {
        case AppKind::Markers: KV_TRY(CreateWithMarker(apps, name, so, user)); break;
        case AppKind::Fixed:
            // The fixed name succeeds without creating anything, and the PINs and rights given for
            // it go unused.
            if (!apps.IsDefault(name)) return SLOT_E_NOT_SUPPORTED;
            break;
        case AppKind::Driver:
            KV_TRY(apps.token->driver.AppCreate(slot, name, soPin, soPinLen, soRetries, userPin, userPinLen,
                                                userRetries, rights, &app));
            break;
    }
    *out = AppRef(slot, app).AppHandle();
    return 0;
}

u32 KV_API SlotAppEnum(SlotId slot, char* names, u32* len) {
    Applications apps;
    KV_TRY(apps.Open(slot));
    if (!len) return SLOT_E_INVALID_PARAM;
    std::string list;
    const u32 result = ListNames(apps, list);
    if (result == SLOT_E_NO_SPACE) *len = Size32(list);
    KV_TRY(result);
    return HandOutNameList(list, names, len);
}

u32 KV_API SlotAppOpen(SlotId slot, const char* name, SlotAppHandle* out) {
    Applications apps;
    KV_TRY(apps.Open(slot));
    if (!IsName(name, SLOT_MAX_APP_NAME_LEN) || !out) return SLOT_E_INVALID_PARAM;
    // Only the driver replaces this number. With markers or a fixed name, all applications of a
    // slot therefore share one handle value, and the name matters only for whether the call
    // succeeds.
    u32 app = SLOT_APP_DEFAULT;
    AppMarkers markers = apps.Markers();
    switch (apps.kind) {
        case AppKind::Markers: KV_TRY(FindApplication(apps, name, markers)); break;
        case AppKind::Fixed:
            if (!apps.IsDefault(name)) return SLOT_E_NOT_FOUND;
            break;
        case AppKind::Driver: KV_TRY(apps.token->driver.AppOpen(slot, name, &app)); break;
    }
    *out = AppRef(slot, app).AppHandle();
    return 0;
}

u32 KV_API SlotAppDelete(SlotId slot, const char* name) {
    Applications apps;
    KV_TRY(apps.Open(slot));
    if (!IsName(name, SLOT_MAX_APP_NAME_LEN)) return SLOT_E_INVALID_PARAM;
    // Succeeds without effect: the name is not compared with the fixed one, and no event is sent.
    if (apps.kind == AppKind::Fixed) return 0;
    KV_TRY(apps.kind == AppKind::Markers ? DeleteWithMarker(apps, name) : DeleteByDriver(*apps.token, name));
    apps.token->driver.NotifyChange(slot, SLOT_EVENT_APP_DELETED);
    return 0;
}

u32 KV_API SlotAppClose(SlotAppHandle app) {
    const AppRef ref(app);
    TokenLease token;
    KV_TRY(token.Acquire(ref.slot));
    // Reaches the driver for applications made of markers as well, with the number that the handle
    // carries.
    return token->driver.AppClose(ref.slot, ref.app);
}

u32 KV_API SlotClearSecureState(SlotAppHandle app) {
    const AppRef ref(app);
    TokenLease token;
    // Takes the token through AcquireInSession, where SlotAppClose and SlotAppGetInfo use the
    // plain Acquire.
    KV_TRY(AcquireInSession(token, ref.slot));
    return token->driver.ClearSecureState(ref.slot, ref.app);
}

u32 KV_API SlotAppGetInfo(SlotAppHandle app, void* info) {
    const AppRef ref(app);
    TokenLease token;
    KV_TRY(token.Acquire(ref.slot));
    if (!info) return SLOT_E_INVALID_PARAM;
    // `info` has neither type nor length here. The driver decides what it writes, and the caller
    // must have room for that.
    return token->driver.AppGetInfo(ref.slot, ref.app, info);
}
