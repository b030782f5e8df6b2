if(NOT "$ENV{KV_INSTALL_DEVELOPMENT_BUILD}" STREQUAL "1")
    message(FATAL_ERROR "This build trusts a development issuer, whose private keys lie in the build folder, and it "
                        "accepts no real key. Give the issuer's root keys (cmake/settings.cmake), or set "
                        "KV_INSTALL_DEVELOPMENT_BUILD=1 in the environment if this is meant.")
endif()
