# Third-party libraries, all from the system. Their headers are SYSTEM includes so that their
# warnings never mix with ours.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/dependencies_windows.cmake)
  return()
endif()
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0 libplist++-2.0)

# Debian ships cpp-httplib split into a header and a compiled library; the header must be seen
# with the same feature switches the library was built with (pkg-config carries them).
find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(tarvix_httplib INTERFACE)
target_include_directories(tarvix_httplib SYSTEM INTERFACE ${HTTPLIB_INCLUDE_DIR})
target_link_libraries(tarvix_httplib INTERFACE PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto
                      Threads::Threads)

find_path(MSTCH_INCLUDE_DIR mstch/mstch.hpp REQUIRED)
find_library(MSTCH_LIBRARY mstch REQUIRED)
add_library(tarvix_mstch INTERFACE)
target_include_directories(tarvix_mstch SYSTEM INTERFACE ${MSTCH_INCLUDE_DIR})
target_link_libraries(tarvix_mstch INTERFACE ${MSTCH_LIBRARY})

find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(tarvix_asio INTERFACE)
target_include_directories(tarvix_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(tarvix_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)

# The Linux tray facility is optional: without GTK and the indicator library the tray counts as
# unavailable and the tray role falls back to the dashboard alone.
pkg_check_modules(TRAY_GTK IMPORTED_TARGET gtk+-3.0 ayatana-appindicator3-0.1)
