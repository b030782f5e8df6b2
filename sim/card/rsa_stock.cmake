# The primes of the RSA pairs that simulated keys hand out, made once for all checkouts. They protect nothing.
set(KV_RSA_STOCK_DIR "${KV_CACHE_DIR}/rsa-stock-1")

# Sets OUT to the hexadecimal number DIGITS modulo 65537.
function(kv_modulo_exponent out digits)
    set(rest 0)
    string(REGEX MATCHALL "........" words "${digits}")
    foreach(word IN LISTS words)
        math(EXPR rest "((${rest} << 32) + 0x${word}) % 65537")
    endforeach()
    set(${out} ${rest} PARENT_SCOPE)
endfunction()

function(kv_stock_primes modulus_bits pairs)
    set(file "${KV_RSA_STOCK_DIR}/primes_${modulus_bits}.inc")
    file(LOCK "${KV_RSA_STOCK_DIR}" DIRECTORY GUARD FUNCTION)
    if(EXISTS "${file}")
        return()
    endif()
    message(STATUS "Making ${pairs} RSA pairs of ${modulus_bits} bits for the simulated key")
    math(EXPR count "2 * ${pairs}")
    math(EXPR bits "${modulus_bits} / 2")
    cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
    execute_process(COMMAND seq ${count}
                    COMMAND xargs -P ${cores} -I{} "${KV_OPENSSL}" prime -generate -bits ${bits} -hex
                    OUTPUT_VARIABLE output COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "[0-9A-F]+" primes "${output}")
    set(text "")
    foreach(prime IN LISTS primes)
        kv_modulo_exponent(rest ${prime})
        if(NOT rest EQUAL 1) # else the public exponent would have no inverse
            string(APPEND text "\"${prime}\",\n")
        endif()
    endforeach()
    file(WRITE "${file}.new" "${text}")
    file(RENAME "${file}.new" "${file}")
endfunction()

kv_stock_primes(1024 66)
kv_stock_primes(2048 48)
kv_stock_primes(4096 4)
