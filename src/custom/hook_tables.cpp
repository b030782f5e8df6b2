// Which of the bank's functions fills which slot, in the tables of the Slot API and the layers below it.
#include "config/profile_hooks.h"
#include "custom/housekeeping.h"
#include "custom/pin_dialogs.h"
#include "custom/pin_policy.h"
#include "custom/session.h"
#include "custom/token_tlv.h"
#include "custom/transaction_xml.h"
#include "slot/hooks.h"
#include "token/card/default_steps.h"
#include "token/driver_list.h"

namespace {

u32 KV_API ProfileGetDriverFunctionList(DriverFunctionList* list) {
    return DrvGetFunctionList(list);
}

}  // namespace

// constinit makes the compiler refuse a table that would need code at load time, so it is complete
// before DllMain or any constructor runs. The same holds for the two tables below.
constinit const ProfileHooks ProfileHookTable = {
    .size = sizeof(ProfileHooks),
    .GetConfig = GetProfileConfig,
    .GetDriverFunctionList = ProfileGetDriverFunctionList,
};

// Begins with the default steps and replaces a single one, so the others follow CosDefaultHooks.
// The lambda must stay computable at compile time.
constinit const CosHooks CosHookTable = [] {
    CosHooks hooks = CosDefaultHooks();
    hooks.GetCustomerTlv = CustGetTokenInfoTlv;
    return hooks;
}();

// A function pointer slot that is not named here is null unless SlotHooks gives it a default, so a
// slot added there has to be considered here too.
constinit const SlotHooks SlotHookTable = {
    .size = sizeof(SlotHooks),
    .OnLibInit = CustOnLibInit,
    .OnLibFinal = CustOnLibFinal,
    .BeforeCntCreate = CustBeforeCntCreate,
    .AfterCntWriteCert = CustAfterCntWriteCert,
    .ParseDisplayData = CustParseTransactionXml,
    .GetPinPolicy = CustGetPinPolicy,
    .GetPinCacheMode = CustGetPinCacheMode,
    .UiVerifyPin = CustUiVerifyPin,
    .UiChangePin = CustUiChangePin,
    .GetSignatureLength = CustGetSignatureLength,
    .CheckSession = CustCheckRemoteSession,
    .GetNoUiMode = CustGetNoUiMode,
};
