// The macOS tray facility: a status item in the menu bar. Its image keeps its own colours: after
// the image is set, template rendering is turned off so the menu bar does not tint it. AppKit is
// used on the main thread only; calls from other threads are queued to it. Built with ARC.
#import <AppKit/AppKit.h>
#include <dispatch/dispatch.h>

#include <cstring>
#include <stdexcept>

#include "platform/tray_native.h"

@interface TarvixMenuTarget : NSObject
- (instancetype)initWithAction:(std::function<void()>)action;
- (void)run:(id)sender;
@end

@implementation TarvixMenuTarget {
  std::function<void()> action_;
}
- (instancetype)initWithAction:(std::function<void()>)action {
  if ((self = [super init])) action_ = std::move(action);
  return self;
}
- (void)run:(id)sender {
  if (action_) action_();
}
@end

namespace tarvix::platform {
namespace {

void on_main(void (^task)(void)) { dispatch_async(dispatch_get_main_queue(), task); }

NSString* ns(const std::string& text) {
  return [NSString stringWithUTF8String:text.c_str()] ?: @"";
}

NSImage* to_image(const RgbaImage& image) {
  NSBitmapImageRep* rep =
      [[NSBitmapImageRep alloc] initWithBitmapDataPlanes:nullptr
                                              pixelsWide:image.width
                                              pixelsHigh:image.height
                                           bitsPerSample:8
                                         samplesPerPixel:4
                                                hasAlpha:YES
                                                isPlanar:NO
                                          colorSpaceName:NSDeviceRGBColorSpace
                                            bitmapFormat:NSBitmapFormatAlphaNonpremultiplied
                                             bytesPerRow:image.width * 4
                                            bitsPerPixel:32];
  std::memcpy(rep.bitmapData, image.pixels.data(), image.pixels.size());
  NSImage* result = [[NSImage alloc] initWithSize:NSMakeSize(18, 18)];  // menu-bar points
  [result addRepresentation:rep];
  return result;
}

class StatusItemIcon final : public TrayIcon {
 public:
  StatusItemIcon(const RgbaImage& image, const std::string& title) {
    item_ = [[NSStatusBar systemStatusBar] statusItemWithLength:NSSquareStatusItemLength];
    targets_ = [NSMutableArray array];
    show_image(image);
    item_.button.toolTip = ns(title);
  }

  void set_image(const RgbaImage& image) override {
    RgbaImage copy = image;
    StatusItemIcon* self = this;
    on_main(^{
      self->show_image(copy);
    });
  }

  void set_title(const std::string& title) override {
    NSString* text = ns(title);
    NSStatusItem* item = item_;
    on_main(^{
      item.button.toolTip = text;
    });
  }

  void set_menu(std::vector<MenuEntry> entries) override {
    __block std::vector<MenuEntry> held = std::move(entries);
    StatusItemIcon* self = this;
    on_main(^{
      self->build_menu(held);
    });
  }

  void run() override { [NSApp run]; }

  void stop() override {
    on_main(^{
      [NSApp stop:nil];
      // stop: takes effect after the next event; post one so the loop returns at once.
      NSEvent* wake = [NSEvent otherEventWithType:NSEventTypeApplicationDefined
                                         location:NSZeroPoint
                                    modifierFlags:0
                                        timestamp:0
                                     windowNumber:0
                                          context:nil
                                          subtype:0
                                            data1:0
                                            data2:0];
      [NSApp postEvent:wake atStart:YES];
    });
  }

 private:
  void show_image(const RgbaImage& image) {
    item_.button.image = to_image(image);
    [item_.button.image setTemplate:NO];
  }

  void build_menu(std::vector<MenuEntry>& entries) {
    NSMenu* menu = [[NSMenu alloc] init];
    menu.autoenablesItems = NO;
    for (auto& entry : entries) {
      if (entry.separator) {
        [menu addItem:[NSMenuItem separatorItem]];
        continue;
      }
      NSMenuItem* item = [[NSMenuItem alloc] initWithTitle:ns(entry.label)
                                                    action:@selector(run:)
                                             keyEquivalent:@""];
      TarvixMenuTarget* target = [[TarvixMenuTarget alloc] initWithAction:entry.action];
      [targets_ addObject:target];  // menu items hold their target weakly
      item.target = target;
      item.enabled = entry.enabled;
      if (entry.is_default) {
        item.attributedTitle = [[NSAttributedString alloc]
            initWithString:ns(entry.label)
                attributes:@{NSFontAttributeName : [NSFont boldSystemFontOfSize:0]}];
      }
      [menu addItem:item];
    }
    item_.menu = menu;
  }

  NSStatusItem* item_;
  NSMutableArray* targets_;
};

class StatusBarFacility final : public TrayFacility {
 public:
  RgbaImage load_image(const std::filesystem::path& file) override {
    NSData* data = [NSData dataWithContentsOfFile:ns(file.string())];
    NSBitmapImageRep* source = data ? [NSBitmapImageRep imageRepWithData:data] : nil;
    if (source == nil)
      throw std::runtime_error("Não foi possível carregar a imagem " + file.string());
    RgbaImage image;
    image.width = static_cast<int>(source.pixelsWide);
    image.height = static_cast<int>(source.pixelsHigh);
    image.pixels.resize(static_cast<size_t>(image.width) * image.height * 4);
    // Redraw into a non-premultiplied RGBA buffer, whatever the file's own layout.
    unsigned char* planes[1] = {image.pixels.data()};
    NSBitmapImageRep* target =
        [[NSBitmapImageRep alloc] initWithBitmapDataPlanes:planes
                                                pixelsWide:image.width
                                                pixelsHigh:image.height
                                             bitsPerSample:8
                                           samplesPerPixel:4
                                                  hasAlpha:YES
                                                  isPlanar:NO
                                            colorSpaceName:NSDeviceRGBColorSpace
                                              bitmapFormat:NSBitmapFormatAlphaNonpremultiplied
                                               bytesPerRow:image.width * 4
                                              bitsPerPixel:32];
    [NSGraphicsContext saveGraphicsState];
    [NSGraphicsContext
        setCurrentContext:[NSGraphicsContext graphicsContextWithBitmapImageRep:target]];
    [source drawInRect:NSMakeRect(0, 0, image.width, image.height)];
    [NSGraphicsContext restoreGraphicsState];
    return image;
  }

  std::unique_ptr<TrayIcon> create_icon(const std::string&, const RgbaImage& image,
                                        const std::string& title) override {
    [NSApplication sharedApplication];
    [NSApp setActivationPolicy:NSApplicationActivationPolicyAccessory];
    return std::make_unique<StatusItemIcon>(image, title);
  }
};

}  // namespace

std::unique_ptr<TrayFacility> open_native_tray_facility() {
  return std::make_unique<StatusBarFacility>();
}

}  // namespace tarvix::platform
