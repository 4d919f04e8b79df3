// The update package download as the installation runs it: a 200 MiB package streamed from a
// local HTTPS feed (TLS with a CA made for the run, trusted as the only CA bundle), digested with
// SHA-256 and written to disk a mebibyte at a time. Reports the throughput and the growth of the
// peak resident memory during one download (targets: at least 200 MB/s, at most 8 MB growth).
// The server runs in this process, so its memory and processor time count as well. Besides the
// wall-clock rate, the rate per second of processor time (client and server together) is printed,
// which does not depend on how busy the machine is.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "system/update_download.h"
#include "system/update_install.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t PACKAGE_BYTES = 200ull * 1024 * 1024;
constexpr std::size_t PATTERN_BYTES = 1 << 20;

void run_openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  tarvix::platform::SpawnOptions options;
  options.discard_output = true;
  if (tarvix::platform::spawn(argv, options).wait() != 0) throw std::runtime_error("openssl failed");
}

// A CA and a certificate for 127.0.0.1 signed by it, in `dir`.
void make_certificates(const fs::path& dir) {
  run_openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
               "-keyout", (dir / "ca.key").string(), "-out", (dir / "ca-bundle.pem").string(),
               "-days", "1", "-subj", "/CN=bench-ca", "-addext", "basicConstraints=critical,CA:TRUE",
               "-addext", "keyUsage=critical,keyCertSign"});
  std::ofstream(dir / "server.ext") << "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n";
  run_openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
               "-keyout", (dir / "server.key").string(), "-out", (dir / "server.csr").string(),
               "-subj", "/CN=127.0.0.1"});
  run_openssl({"x509", "-req", "-in", (dir / "server.csr").string(), "-CA",
               (dir / "ca-bundle.pem").string(), "-CAkey", (dir / "ca.key").string(),
               "-CAcreateserial", "-out", (dir / "server.pem").string(), "-days", "1", "-extfile",
               (dir / "server.ext").string()});
}

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field)) return std::stol(line.substr(std::string(field).size()));
  }
  return -1;
}

double process_cpu_seconds() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Lets VmHWM start again from the current resident size.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

class LocalFeed {
 public:
  LocalFeed() {
    char pattern[] = "/tmp/tarvix-bench-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    make_certificates(dir_);
    std::mt19937_64 random(42);
    block_.resize(PATTERN_BYTES);
    for (auto& byte : block_) byte = static_cast<char>(random());
    expected_ = digest_of_package();

    server_ = std::make_unique<httplib::SSLServer>((dir_ / "server.pem").c_str(),
                                                   (dir_ / "server.key").c_str());
    server_->Get("/Tarvix-update.dmg", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(
          PACKAGE_BYTES, "application/octet-stream",
          [this](size_t offset, size_t length, httplib::DataSink& sink) {
            size_t start = offset % PATTERN_BYTES;
            size_t piece = std::min(length, PATTERN_BYTES - start);
            return sink.write(block_.data() + start, piece);
          });
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
  }
  ~LocalFeed() {
    server_->stop();
    thread_.join();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/Tarvix-update.dmg"; }
  fs::path ca_bundle() const { return dir_ / "ca-bundle.pem"; }
  fs::path target() const { return dir_ / "Tarvix-update.dmg"; }
  const std::string& expected_digest() const { return expected_; }

 private:
  std::string digest_of_package() const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    for (std::size_t done = 0; done < PACKAGE_BYTES; done += PATTERN_BYTES) {
      EVP_DigestUpdate(context, block_.data(), std::min(PATTERN_BYTES, PACKAGE_BYTES - done));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    std::string hex;
    char piece[3];
    for (unsigned int i = 0; i < length; ++i) {
      std::snprintf(piece, sizeof piece, "%02x", digest[i]);
      hex += piece;
    }
    return hex;
  }

  fs::path dir_;
  std::vector<char> block_;
  std::string expected_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};

double g_best_mb_per_s = 0;
double g_worst_rss_growth_mb = 0;
double g_best_cpu_mb_per_s = 0;

void BM_DownloadAndVerify(benchmark::State& state) {
  LocalFeed feed;
  tarvix::system::PackageDownload download{feed.url(), tarvix::system::MACOS_DOWNLOAD_AGENT,
                                           std::chrono::seconds(60), feed.ca_bundle()};
  // One small warm-up transfer loads the TLS library and its roots before memory is measured.
  tarvix::system::download_with_sha256(download, feed.target());
  double growth_mb = 0;
  for (auto _ : state) {
    reset_peak_rss();
    long before = status_kib("VmRSS:");
    auto start = std::chrono::steady_clock::now();
    double cpu_start = process_cpu_seconds();
    std::string digest = tarvix::system::download_with_sha256(download, feed.target());
    double cpu_seconds = process_cpu_seconds() - cpu_start;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    g_best_cpu_mb_per_s = std::max(g_best_cpu_mb_per_s, PACKAGE_BYTES / 1e6 / cpu_seconds);
    long peak = status_kib("VmHWM:");
    if (digest != feed.expected_digest()) state.SkipWithError("digest mismatch");
    growth_mb = std::max(growth_mb, (peak - before) / 1024.0);
    g_best_mb_per_s = std::max(g_best_mb_per_s, PACKAGE_BYTES / 1e6 / seconds);
    state.SetIterationTime(seconds);
  }
  g_worst_rss_growth_mb = std::max(g_worst_rss_growth_mb, growth_mb);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * PACKAGE_BYTES));
  state.counters["peak_rss_growth_MB"] = growth_mb;
}
BENCHMARK(BM_DownloadAndVerify)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nupdate download (200 MiB, HTTPS on loopback, SHA-256, written to disk):\n");
  std::printf("  best throughput  %.0f MB/s   (target >= 200 MB/s)\n", g_best_mb_per_s);
  std::printf("  per CPU second   %.0f MB     (client and server together)\n", g_best_cpu_mb_per_s);
  std::printf("  peak RSS growth  %.1f MB     (target <= 8 MB)\n", g_worst_rss_growth_mb);
  return 0;
}
