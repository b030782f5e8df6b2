# The secrets of a build. Each can be given on the command line: cmake --preset win32 -DKV_INITIAL_USER_PIN=...
# They are compiled into the library and the UI server, so they keep nothing from someone who holds those files.

# What a key leaves the factory with. The profile takes these; the simulated key starts with them.
set(KV_INITIAL_USER_PIN "907150" CACHE STRING "Initial user PIN")
set(KV_INITIAL_SO_PIN "52719403" CACHE STRING "Initial administrator PIN")
set(KV_INITIAL_AUTH_KEY "1234567812345678" CACHE STRING "Initial device-authentication key, 16 characters")
set(KV_FIXED_CODE "40718263" CACHE STRING "The eight digits of the profile's fixed code")

# Every library that shares a PIN cache must be built with the same word.
set(KV_PIN_CACHE_WORD "n3Gy8RkW2fTz6QaJ" CACHE STRING "Mixed into the key of the PIN cache, 16 characters")

# The library and the UI server must be built with the same three words.
set(KV_IPC_CHANNEL_WORD "Tq7vLm2XcR9pe" CACHE STRING "Mixed into the key of every UI message, 13 characters")
set(KV_IPC_HELLO_KEY_WORD "h4Kd8Zw" CACHE STRING "Mixed into the key of the hello record, 7 characters")
set(KV_IPC_HELLO_TEXT_WORD "Vb6sN1y" CACHE STRING "The text inside the hello record, 7 characters")

# The root public keys of the keys' issuer, in hexadecimal: all three, or none. With none the build trusts a development
# issuer of its own making (cmake/issuer.cmake), which no real key knows.
set(KV_ROOT_RSA_1024 "" CACHE STRING "Modulus of the 1024-bit RSA root, 128 bytes")
set(KV_ROOT_RSA_2048 "" CACHE STRING "Modulus of the 2048-bit RSA root, 256 bytes")
set(KV_ROOT_SM2 "" CACHE STRING "Public key of the SM2 root, x and y, 64 bytes")
