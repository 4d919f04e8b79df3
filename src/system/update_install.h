// Installing an update that the feed offers: the package is downloaded, its SHA-256 compared with
// the feed's value, and then handed to the platform (the Windows installer, the macOS installer
// package, or a detached script that copies a verified application in place).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/command_runner.h"
#include "platform/os.h"
#include "system/update_result.h"

namespace tarvix::system {

inline constexpr const char* INSTALL_BUSY = "Uma atualização já está sendo preparada. Aguarde.";
inline constexpr const char* INSTALL_PENDING =
    "O instalador já foi iniciado. Aguarde; se cancelou, tente novamente em dois minutos.";
inline constexpr const char* INSTALL_WINDOWS_NOT_INSTALLED =
    "Teste a atualização a partir do Tarvix instalado no Windows.";
inline constexpr const char* INSTALL_UNSUPPORTED =
    "A instalação automática não está disponível neste sistema.";
inline constexpr const char* INSTALL_MACOS_NOT_INSTALLED =
    "Teste a atualização automática a partir do Tarvix instalado em Aplicativos.";
inline constexpr const char* INSTALL_NOT_SECURE =
    "A atualização publicada não possui download seguro e assinatura SHA-256.";
inline constexpr const char* INSTALL_DIGEST_MISMATCH =
    "O arquivo baixado não passou na verificação de segurança.";
inline constexpr const char* INSTALL_NO_VOLUME = "O instalador não conseguiu abrir a atualização.";
inline constexpr const char* INSTALL_NO_APPLICATION = "O pacote baixado não contém o aplicativo Tarvix.";
inline constexpr const char* INSTALL_WRONG_IDENTITY = "A identidade do aplicativo baixado é inválida.";
inline constexpr const char* INSTALL_FAILED = "Não foi possível instalar a atualização. Tente novamente.";
inline constexpr const char* INSTALL_PACKAGE_OPENED =
    "Instalador aberto. Clique em Continuar e Instalar; ele fechará e reabrirá o Tarvix, "
    "preservando seus dados.";

// The fixed User-Agent texts of package downloads; they do not follow the running version.
inline constexpr const char* WINDOWS_DOWNLOAD_AGENT = "Tarvix/2.5.22 (Updater)";
inline constexpr const char* MACOS_DOWNLOAD_AGENT = "Tarvix/2.5.4 (Installer)";

inline constexpr std::chrono::seconds INSTALL_PENDING_PERIOD{120};

// Everything the installation reads from the machine.
struct InstallSystem {
  platform::Os os = platform::build_os();
  bool installed_build = false;
  std::filesystem::path executable;  // the running executable
  std::filesystem::path temp_root;   // where work folders are made
  std::filesystem::path ca_bundle;   // the only roots trusted for downloads
  std::string app_id;                // the bundle identifier a macOS application must carry
  std::shared_ptr<platform::CommandRunner> runner;
};

// This process: the build's OS and kind, the running executable, the system's temporary folder,
// the resource CA bundle, APP_ID and the real command runner.
InstallSystem default_install_system();

// The nearest folder ending in ".app" that contains the executable (links resolved), or nothing.
std::optional<std::filesystem::path> installed_app(const std::filesystem::path& executable);

// The platform steps without the guard. Throws UpdateError with a message for the user.
std::string install_update_unguarded(const UpdateResult& result, const InstallSystem& system);

// One installation at a time per process, and none for 120 s after a successful hand-over
// (measured on the monotonic clock, so wall-clock changes neither shorten nor extend it).
class InstallGuard {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit InstallGuard(Clock clock = [] { return std::chrono::steady_clock::now(); })
      : clock_(std::move(clock)) {}

  // Runs `steps` unless another installation holds the guard (fails at once, no waiting) or a
  // hand-over is pending. A failed attempt leaves the pending time unchanged.
  std::string install(const UpdateResult& result,
                      const std::function<std::string(const UpdateResult&)>& steps);

 private:
  Clock clock_;
  std::mutex lock_;
  std::optional<std::chrono::steady_clock::time_point> pending_until_;
};

// install_update of this dashboard process: its one guard around the steps on this system.
std::string install_update(const UpdateResult& result);

}  // namespace tarvix::system
