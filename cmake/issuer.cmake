# The root keys that the library trusts (target kv_issuer, "issuer_keys.h"), and the development issuer that certifies
# simulated keys (target kv_development_issuer, "development_issuer.h"). Only sim/ and tests may link the latter.
find_program(KV_OPENSSL openssl REQUIRED)
set(issuer_dir "${PROJECT_BINARY_DIR}/issuer")

# Makes the key NAME unless it exists, and sets NAME_text to its numbers as openssl prints them.
function(kv_issuer_key name)
    set(file "${issuer_dir}/${name}.pem")
    if(NOT EXISTS "${file}")
        file(MAKE_DIRECTORY "${issuer_dir}")
        execute_process(COMMAND "${KV_OPENSSL}" genpkey -quiet ${ARGN} -out "${file}.new" COMMAND_ERROR_IS_FATAL ANY)
        file(RENAME "${file}.new" "${file}")
    endif()
    execute_process(COMMAND "${KV_OPENSSL}" pkey -in "${file}" -text -noout OUTPUT_VARIABLE text
                    COMMAND_ERROR_IS_FATAL ANY)
    set(${name}_text "${text}" PARENT_SCOPE)
endfunction()

# The number printed under LABEL, as the hexadecimal digits of its last SIZE bytes.
function(kv_issuer_number out text label size)
    if(NOT text MATCHES "\n${label}:((\n    [0-9a-f:]+)+)")
        message(FATAL_ERROR "openssl printed no ${label} for the development issuer")
    endif()
    string(REGEX REPLACE "[ :\n]" "" digits "${CMAKE_MATCH_1}")
    string(LENGTH "${digits}" length)
    string(REPEAT "00" ${size} zeros)
    string(SUBSTRING "${zeros}${digits}" ${length} -1 digits)
    set(${out} "${digits}" PARENT_SCOPE)
endfunction()

# The setting NAME, which must have SIZE bytes, as a C initialiser in NAME_BYTES.
function(kv_issuer_bytes name size)
    string(LENGTH "${${name}}" length)
    math(EXPR digits "2 * ${size}")
    if(NOT length EQUAL digits OR NOT ${name} MATCHES "^[0-9A-Fa-f]+$")
        message(FATAL_ERROR "${name} must be ${digits} hexadecimal digits: give all three root keys, or none")
    endif()
    string(REGEX REPLACE "(..)" "0x\\1, " bytes "${${name}}")
    set(${name}_BYTES "${bytes}" PARENT_SCOPE)
endfunction()

kv_issuer_key(rsa1024 -algorithm RSA -pkeyopt rsa_keygen_bits:1024)
kv_issuer_key(rsa2048 -algorithm RSA -pkeyopt rsa_keygen_bits:2048)
kv_issuer_key(sm2 -algorithm SM2)

kv_issuer_number(DEVELOPMENT_RSA_P "${rsa1024_text}" prime1 64)
kv_issuer_number(DEVELOPMENT_RSA_Q "${rsa1024_text}" prime2 64)
kv_issuer_number(DEVELOPMENT_SM2_D "${sm2_text}" priv 32)

set(KV_DEVELOPMENT_ISSUER FALSE)
if("${KV_ROOT_RSA_1024}${KV_ROOT_RSA_2048}${KV_ROOT_SM2}" STREQUAL "")
    set(KV_DEVELOPMENT_ISSUER TRUE)
    kv_issuer_number(KV_ROOT_RSA_1024 "${rsa1024_text}" modulus 128)
    kv_issuer_number(KV_ROOT_RSA_2048 "${rsa2048_text}" modulus 256)
    kv_issuer_number(KV_ROOT_SM2 "${sm2_text}" pub 64)
endif()
kv_issuer_bytes(KV_ROOT_RSA_1024 128)
kv_issuer_bytes(KV_ROOT_RSA_2048 256)
kv_issuer_bytes(KV_ROOT_SM2 64)

configure_file(cmake/issuer_keys.h.in "${issuer_dir}/public/issuer_keys.h" @ONLY)
add_library(kv_issuer INTERFACE)
target_include_directories(kv_issuer INTERFACE "${issuer_dir}/public")

configure_file(cmake/development_issuer.h.in "${issuer_dir}/private/development_issuer.h" @ONLY)
add_library(kv_development_issuer INTERFACE)
target_include_directories(kv_development_issuer INTERFACE "${issuer_dir}/private")
