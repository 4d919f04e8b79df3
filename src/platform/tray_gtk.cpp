// The GTK 3 tray facility. Every GTK call runs on the thread of the GTK main loop: calls from
// other threads are handed to it as idle tasks. The indicator shows images from files, so each
// distinct image is written once as a PNG named after its content into the user's cache folder,
// and the indicator is given the file's full path (an icon theme folder would be scanned once
// and miss files added later).
#include "platform/tray_gtk.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <stdexcept>
#include <system_error>

namespace tarvix::platform {
namespace {

using Task = std::function<void()>;

// Runs the task on the GTK main loop's thread (queued even when called from that thread).
void on_main_loop(Task task) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Task*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Task(std::move(task)), [](gpointer data) { delete static_cast<Task*>(data); });
}

std::string take_error(GError* error) {
  std::string message = error != nullptr ? error->message : "erro desconhecido";
  if (error != nullptr) g_error_free(error);
  return message;
}

// A name that depends only on the image's content (FNV-1a over its size and pixels).
std::string image_name(const RgbaImage& image) {
  std::uint64_t hash = 1469598103934665603ull;
  auto mix = [&hash](std::uint8_t byte) {
    hash ^= byte;
    hash *= 1099511628211ull;
  };
  for (int value : {image.width, image.height}) {
    for (int shift = 0; shift < 32; shift += 8) mix(static_cast<std::uint8_t>(value >> shift));
  }
  for (std::uint8_t byte : image.pixels) mix(byte);
  char name[32];
  std::snprintf(name, sizeof name, "tarvix-%016llx", static_cast<unsigned long long>(hash));
  return name;
}

// Writes the image as "<name>.png" in the folder unless that file is already there; its path.
std::filesystem::path write_image_file(const std::filesystem::path& folder,
                                       const RgbaImage& image) {
  const std::string name = image_name(image);
  const auto file = folder / (name + ".png");
  if (std::filesystem::exists(file)) return file;
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(const_cast<guchar*>(image.pixels.data()), GDK_COLORSPACE_RGB, TRUE,
                               8, image.width, image.height, image.width * 4, nullptr, nullptr);
  const auto partial = folder / (name + ".png.part");
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf, partial.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) throw std::runtime_error(take_error(error));
  std::filesystem::rename(partial, file);
  return file;
}

class GtkTrayIcon final : public TrayIcon {
 public:
  GtkTrayIcon(AppIndicator* indicator, std::filesystem::path image_folder)
      : shared_(std::make_shared<Shared>()) {
    shared_->indicator = indicator;
    shared_->image_folder = std::move(image_folder);
  }

  // The indicator lives until the process ends: the last owner of the icon may be a background
  // thread, where no GTK call is allowed.
  ~GtkTrayIcon() override = default;

  void set_image(const RgbaImage& image) override {
    on_main_loop([shared = shared_, image] { shared->show_image(image); });
  }

  void set_title(const std::string& title) override {
    on_main_loop(
        [shared = shared_, title] { app_indicator_set_title(shared->indicator, title.c_str()); });
  }

  void set_menu(std::vector<MenuEntry> menu) override {
    on_main_loop([shared = shared_, menu = std::move(menu)]() mutable {
      shared->build_menu(std::move(menu));
    });
  }

  void run() override { gtk_main(); }

  void stop() override {
    on_main_loop([] { gtk_main_quit(); });
  }

  // Called on the main loop's thread only.
  struct Shared {
    AppIndicator* indicator = nullptr;
    std::filesystem::path image_folder;
    std::vector<std::unique_ptr<Task>> actions;  // the callbacks of the current menu

    void show_image(const RgbaImage& image) {
      std::filesystem::path file;
      try {
        file = write_image_file(image_folder, image);
      } catch (const std::exception&) {
        return;  // the icon keeps its previous image
      }
      app_indicator_set_icon_full(indicator, file.c_str(), "Tarvix");
    }

    void build_menu(std::vector<MenuEntry> entries) {
      GtkWidget* menu = gtk_menu_new();
      std::vector<std::unique_ptr<Task>> callbacks;
      GtkWidget* default_item = nullptr;
      for (auto& entry : entries) {
        if (entry.separator) {
          gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
          continue;
        }
        GtkWidget* item = gtk_menu_item_new_with_label(entry.label.c_str());
        gtk_widget_set_sensitive(item, entry.enabled);
        if (entry.action) {
          callbacks.push_back(std::make_unique<Task>(std::move(entry.action)));
          g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                             (*static_cast<Task*>(data))();
                           }),
                           callbacks.back().get());
        }
        if (entry.is_default) {
          default_item = item;
          gchar* markup = g_markup_printf_escaped("<b>%s</b>", entry.label.c_str());
          gtk_label_set_markup(GTK_LABEL(gtk_bin_get_child(GTK_BIN(item))), markup);
          g_free(markup);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
      }
      gtk_widget_show_all(menu);
      app_indicator_set_menu(indicator, GTK_MENU(menu));
      if (default_item != nullptr) {
        app_indicator_set_secondary_activate_target(indicator, default_item);
      }
      // The previous menu's callbacks are kept: a replaced menu may still be shown.
      for (auto& callback : callbacks) actions.push_back(std::move(callback));
    }
  };

 private:
  std::shared_ptr<Shared> shared_;
};

class GtkTrayFacility final : public TrayFacility {
 public:
  RgbaImage load_image(const std::filesystem::path& file) override {
    GError* error = nullptr;
    GdkPixbuf* loaded = gdk_pixbuf_new_from_file(file.c_str(), &error);
    if (loaded == nullptr) {
      throw std::runtime_error("Não foi possível carregar a imagem " + file.string() + ": " +
                               take_error(error));
    }
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);  // a copy, always with alpha
    g_object_unref(loaded);
    RgbaImage image;
    image.width = gdk_pixbuf_get_width(rgba);
    image.height = gdk_pixbuf_get_height(rgba);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* rows = gdk_pixbuf_read_pixels(rgba);
    image.pixels.reserve(static_cast<size_t>(image.width) * image.height * 4);
    for (int y = 0; y < image.height; ++y) {
      const guchar* row = rows + static_cast<size_t>(y) * stride;
      image.pixels.insert(image.pixels.end(), row, row + image.width * 4);
    }
    g_object_unref(rgba);
    return image;
  }

  std::unique_ptr<TrayIcon> create_icon(const std::string& id, const RgbaImage& image,
                                        const std::string& title) override {
    const std::filesystem::path folder =
        std::filesystem::path(g_get_user_cache_dir()) / "tarvix" / "tray";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    std::filesystem::path file;
    try {
      file = write_image_file(folder, image);
    } catch (const std::exception&) {
      return nullptr;
    }
    AppIndicator* indicator =
        app_indicator_new(id.c_str(), file.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (indicator == nullptr) return nullptr;
    app_indicator_set_title(indicator, title.c_str());
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    return std::make_unique<GtkTrayIcon>(indicator, folder);
  }
};

}  // namespace

std::unique_ptr<TrayFacility> open_gtk_tray_facility() {
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return std::make_unique<GtkTrayFacility>();
}

}  // namespace tarvix::platform
