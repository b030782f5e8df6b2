#include "token/driver/unsupported.h"

u32 KV_API DrvSetParamDword(u32 /*slot*/, u32 /*value*/) {
    return SLOT_E_NOT_SUPPORTED;
}

u32 KV_API DrvSetParamBuffer(u32 /*slot*/, const u8* /*data*/, u32 /*len*/) {
    return SLOT_E_NOT_SUPPORTED;
}

u32 KV_API DrvSetParamTrigger(u32 /*slot*/) {
    return SLOT_E_NOT_SUPPORTED;
}

u32 KV_API DrvFpRegister(u32 /*slot*/, u32 /*app*/, PinType /*type*/, u32 /*index*/, u32 /*arg*/,
                         const char* /*name*/) {
    return SLOT_E_NOT_SUPPORTED;
}

u32 KV_API DrvFpUnregister(u32 /*slot*/, u32 /*app*/, PinType /*type*/, u32 /*index*/) {
    return SLOT_E_NOT_SUPPORTED;
}

u32 KV_API DrvFpEnum(u32 /*slot*/, u32 /*app*/, PinType /*type*/, u8* /*indexes*/, u32* /*count*/) {
    return SLOT_E_NOT_SUPPORTED;
}

u32 KV_API DrvFpGetAlias(u32 /*slot*/, u32 /*app*/, PinType /*type*/, u32 /*index*/, char* /*out*/, u32* /*len*/) {
    return SLOT_E_NOT_SUPPORTED;
}

u32 KV_API DrvFpEnumAlias(u32 /*slot*/, u32 /*app*/, PinType /*type*/, u8* /*out*/) {
    return SLOT_E_NOT_SUPPORTED;
}

u32 KV_API DrvFpVerify(u32 /*slot*/, u32 /*app*/, PinType /*type*/, u32 /*value*/, u8* /*digest*/, u32* /*digestLen*/) {
    return SLOT_E_NOT_SUPPORTED;
}

u32 KV_API DrvFpVerifyCached(u32 /*slot*/, u32 /*app*/, PinType /*type*/, const u8* /*digest*/, u32 /*digestLen*/) {
    return SLOT_E_NOT_SUPPORTED;
}

u32 KV_API DrvFpReserved(u32 /*slot*/, u32 /*a*/, u32 /*b*/, u32 /*c*/, u32 /*d*/) {
    return SLOT_E_NOT_SUPPORTED;
}

u32 KV_API DrvChangeMediaId(u32 /*slot*/, const u8* /*id*/, u32 /*len*/) {
    return SLOT_E_NOT_SUPPORTED;
}
