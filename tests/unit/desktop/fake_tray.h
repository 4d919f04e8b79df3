// A tray facility that records what the tray does to its icon, and whose event loop runs posted
// tasks (menu clicks) on the thread that called run(), like a real one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/tray.h"

namespace tarvix::test {

class FakeTrayIcon : public platform::TrayIcon {
 public:
  void set_image(const platform::RgbaImage& image) override {
    std::lock_guard lock(mutex_);
    images_.push_back(image);
    changed_.notify_all();
  }
  void set_title(const std::string& title) override {
    std::lock_guard lock(mutex_);
    titles_.push_back(title);
  }
  void set_menu(std::vector<platform::MenuEntry> menu) override {
    std::lock_guard lock(mutex_);
    menu_ = std::move(menu);
    changed_.notify_all();
  }
  void run() override {
    std::unique_lock lock(mutex_);
    while (!stopped_) {
      changed_.wait(lock, [this] { return stopped_ || !tasks_.empty(); });
      while (!tasks_.empty()) {
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        lock.lock();
      }
    }
  }
  void stop() override {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }
  void show_balloon(const platform::BalloonFields& fields) override {
    std::lock_guard lock(mutex_);
    balloons_.push_back(fields);
    changed_.notify_all();
  }
  void on_balloon_click(std::function<void()> action) override {
    std::lock_guard lock(mutex_);
    balloon_click_ = std::move(action);
  }

  // Runs the action of the menu entry with this label on the event loop, as a click would.
  void click(const std::string& label) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [this] { return !menu_.empty(); });
    for (const auto& entry : menu_) {
      if (entry.label == label && entry.action) {
        tasks_.push_back(entry.action);
        changed_.notify_all();
        return;
      }
    }
    throw std::logic_error("no menu entry " + label);
  }
  void click_balloon() {
    std::lock_guard lock(mutex_);
    tasks_.push_back(balloon_click_);
    changed_.notify_all();
  }

  // Waits until the predicate over this icon holds (at most 10 s); false on time-out.
  template <class Predicate>
  bool wait_until(Predicate predicate) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return predicate(*this); });
  }

  std::vector<platform::RgbaImage> images() const {
    std::lock_guard lock(mutex_);
    return images_;
  }
  std::vector<std::string> titles() const {
    std::lock_guard lock(mutex_);
    return titles_;
  }
  std::vector<platform::MenuEntry> menu() const {
    std::lock_guard lock(mutex_);
    return menu_;
  }
  std::vector<platform::BalloonFields> balloons() const {
    std::lock_guard lock(mutex_);
    return balloons_;
  }

  // Unlocked views for wait_until predicates.
  const std::vector<platform::RgbaImage>& images_unlocked() const { return images_; }
  const std::vector<platform::BalloonFields>& balloons_unlocked() const { return balloons_; }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  bool stopped_ = false;
  std::vector<platform::RgbaImage> images_;
  std::vector<std::string> titles_;
  std::vector<platform::MenuEntry> menu_;
  std::vector<platform::BalloonFields> balloons_;
  std::function<void()> balloon_click_;
};

// An image that names its file, so tests can tell which one the icon shows.
inline platform::RgbaImage image_named(const std::string& file_name) {
  platform::RgbaImage image;
  image.width = 1;
  image.height = 1;
  image.pixels.assign(file_name.begin(), file_name.end());
  return image;
}

class FakeTrayFacility : public platform::TrayFacility {
 public:
  platform::RgbaImage load_image(const std::filesystem::path& file) override {
    if (!std::filesystem::exists(file)) throw std::runtime_error("missing " + file.string());
    return image_named(file.filename().string());
  }
  std::unique_ptr<platform::TrayIcon> create_icon(const std::string& id,
                                                  const platform::RgbaImage& image,
                                                  const std::string& title) override {
    created_id = id;
    created_title = title;
    created_image = image;
    auto icon = std::make_unique<FakeTrayIcon>();
    icon_ = icon.get();
    return icon;
  }
  // The icon once the tray has created it (waits up to 10 s), or null.
  FakeTrayIcon* wait_for_icon() const {
    for (int i = 0; i < 1000 && icon_ == nullptr; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return icon_;
  }

  std::string created_id;
  std::string created_title;
  platform::RgbaImage created_image;

 private:
  std::atomic<FakeTrayIcon*> icon_{nullptr};
};

}  // namespace tarvix::test
