# Third-party libraries of the Windows build: static libraries and headers in the prefix that
# scripts/build-windows-deps.sh fills (TARVIX_WINDOWS_DEPS), plus the system's own DLLs. The
# targets carry the names the rest of the build links against.
find_package(Threads REQUIRED)
if(NOT TARVIX_WINDOWS_DEPS)
  message(FATAL_ERROR "TARVIX_WINDOWS_DEPS must name the prefix of the Windows dependencies")
endif()
set(_deps_include ${TARVIX_WINDOWS_DEPS}/include)
set(_deps_lib ${TARVIX_WINDOWS_DEPS}/lib)

function(tarvix_windows_library target file)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${_deps_lib}/${file})
  target_include_directories(${target} SYSTEM INTERFACE ${_deps_include})
  target_link_libraries(${target} INTERFACE ${ARGN})
endfunction()

tarvix_windows_library(SQLite::SQLite3 libsqlite3.a)
tarvix_windows_library(CURL::libcurl libcurl.a ws2_32 crypt32 secur32 bcrypt advapi32 iphlpapi)
target_compile_definitions(CURL::libcurl INTERFACE CURL_STATICLIB)
tarvix_windows_library(ICU::uc libicuuc.a)
target_compile_definitions(ICU::uc INTERFACE U_STATIC_IMPLEMENTATION)
tarvix_windows_library(PkgConfig::PLIST libplist-2.0.a)
target_compile_definitions(PkgConfig::PLIST INTERFACE LIBPLIST_STATIC)
tarvix_windows_library(tarvix_mstch libmstch.a)

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${_deps_include})

# cpp-httplib as its full single header, without TLS (the dashboard serves loopback HTTP only).
add_library(tarvix_httplib INTERFACE)
target_include_directories(tarvix_httplib SYSTEM INTERFACE ${_deps_include})
target_link_libraries(tarvix_httplib INTERFACE ws2_32 crypt32 Threads::Threads)

add_library(tarvix_asio INTERFACE)
target_include_directories(tarvix_asio SYSTEM INTERFACE ${_deps_include})
target_compile_definitions(tarvix_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(tarvix_asio INTERFACE ws2_32 mswsock)

# Hashes, message authentication and random bytes come from the system (BCrypt).
add_library(tarvix_crypto INTERFACE)
target_link_libraries(tarvix_crypto INTERFACE bcrypt)

# OpenSSL for the TLS servers of the test programs only (see scripts/build-windows-deps.sh); the
# application never links it.
set(_test_openssl ${TARVIX_WINDOWS_DEPS}/test-openssl)
add_library(tarvix_test_openssl INTERFACE IMPORTED GLOBAL)
target_include_directories(tarvix_test_openssl SYSTEM INTERFACE ${_test_openssl}/include)
target_link_libraries(tarvix_test_openssl INTERFACE ${_test_openssl}/lib/libssl.a
                      ${_test_openssl}/lib/libcrypto.a ws2_32 crypt32 user32 advapi32)
