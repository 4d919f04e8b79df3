# Values fixed when the application is built. No user setting, environment variable or input of
# the running application changes them.
option(TARVIX_INSTALLED_BUILD "Build the packaged application (installed folders, release.json)" OFF)

set(TARVIX_APP_ID "br.com.tarvix.desktop" CACHE STRING "Application identifier (reverse DNS)")
set(TARVIX_DEFAULT_PORT "8765" CACHE STRING "Default dashboard port")
set(TARVIX_UPDATE_FEED_STABLE "https://updates.tarvix.com.br/api/updates/latest" CACHE STRING "Update feed of the stable channel")
set(TARVIX_UPDATE_FEED_TEST "https://updates-teste.tarvix.com.br/api/updates/latest" CACHE STRING "Update feed of the test channel")
set(TARVIX_BOT_API_BASE "https://api.telegram.org" CACHE STRING "Telegram Bot API base address")
set(TARVIX_TELEGRAM_LINK_HOST "t.me" CACHE STRING "Telegram public link host")
set(TARVIX_TELEGRAM_WEB_HOST "telegram.org" CACHE STRING "Telegram main web host")
set(TARVIX_TELEGRAM_DESKTOP_HOST "desktop.telegram.org" CACHE STRING "Telegram desktop download host")
set(TARVIX_WHATSAPP_HOST "wa.me" CACHE STRING "WhatsApp short-link host")
set(TARVIX_YOUTUBE_HOST "www.youtube.com" CACHE STRING "YouTube main host")
set(TARVIX_YOUTUBE_SHORT_HOST "youtu.be" CACHE STRING "YouTube short-link host")
set(TARVIX_YOUTUBE_EMBED_HOST "www.youtube-nocookie.com" CACHE STRING "YouTube privacy-enhanced embed host")
set(TARVIX_BOT_TUTORIAL_VIDEO "" CACHE STRING "Default bot tutorial video (empty: the bot section shows none)")
set(TARVIX_SUPPORT_CHAT_LINK "https://wa.me/5511999999999?text=Ol%C3%A1%21%20Preciso%20de%20suporte%20com%20o%20Tarvix." CACHE STRING "Support chat link")
set(TARVIX_BACKUP_SECRET "tarvix-backup-account-binding-v1-k9" CACHE STRING "Application secret the backup signing keys derive from (35 ASCII bytes)")

string(LENGTH "${TARVIX_BACKUP_SECRET}" _tarvix_secret_length)
if(NOT _tarvix_secret_length EQUAL 35)
  message(FATAL_ERROR "TARVIX_BACKUP_SECRET must be 35 ASCII bytes (got ${_tarvix_secret_length})")
endif()

if(TARVIX_INSTALLED_BUILD)
  set(TARVIX_INSTALLED_BUILD_FLAG 1)
else()
  set(TARVIX_INSTALLED_BUILD_FLAG 0)
endif()
set(TARVIX_SOURCE_RESOURCE_DIR "${CMAKE_SOURCE_DIR}/resources")
set(TARVIX_DEV_DATA_DIR "${CMAKE_SOURCE_DIR}/var")
set(TARVIX_BUILD_RESOURCE_DIR "${CMAKE_BINARY_DIR}/resources")
set(TARVIX_DEV_EXECUTABLE "${CMAKE_BINARY_DIR}/tarvix${CMAKE_EXECUTABLE_SUFFIX}")
# The TDLib JSON library as each system names it.
if(WIN32)
  set(TARVIX_TDJSON_FILE "tdjson.dll")
elseif(APPLE)
  set(TARVIX_TDJSON_FILE "libtdjson.dylib")
else()
  set(TARVIX_TDJSON_FILE "libtdjson.so")
endif()
# A Windows development build runs under Wine on the build machine, which shows the machine's
# root folder as drive Z:.
set(TARVIX_BUILD_MACHINE_ROOT "")
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(TARVIX_BUILD_MACHINE_ROOT "Z:")
endif()

configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/tarvix/build_settings.h @ONLY)
