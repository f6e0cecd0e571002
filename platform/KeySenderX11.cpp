// Keys held through the X server's XTEST extension, on the Xlib display Qt's xcb
// connection comes with. libXtst is loaded when first wanted: a machine without X, or
// without the library, still runs the board (the key field then says why).

#include <QGuiApplication>
#include <string>

#include "audio/SharedLibrary.h"
#include "platform/KeySenderBackend.h"

// Last: Xlib's macros (Bool, Status, None, ...) would break Qt's headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

struct XtstLibrary {
  decltype(&::XTestQueryExtension) QueryExtension;
  decltype(&::XTestFakeKeyEvent) FakeKeyEvent;
};

struct XlibLibrary {
  decltype(&::XFlush) Flush;
};

const XtstLibrary* xtstLibrary(std::string* why) {
  static const auto loaded =
      SharedLibrary::load<XtstLibrary>("libXtst.so.6", [](SharedLibrary& library, XtstLibrary& f) {
        library.take("XTestQueryExtension", f.QueryExtension);
        library.take("XTestFakeKeyEvent", f.FakeKeyEvent);
      });
  return loaded.get(why);
}

// Qt's xcb platform has loaded it already; opening it again only takes a reference.
const XlibLibrary* xlibLibrary(std::string* why) {
  static const auto loaded = SharedLibrary::load<XlibLibrary>(
      "libX11.so.6",
      [](SharedLibrary& library, XlibLibrary& f) { library.take("XFlush", f.Flush); });
  return loaded.get(why);
}

// X keycodes are the evdev codes shifted by 8.
constexpr std::uint32_t kXKeycodeOffset = 8;

class X11KeySender final : public KeySender::Backend {
 public:
  X11KeySender(Display* display, const XtstLibrary& xtst, const XlibLibrary& xlib)
      : display(display), xtst(xtst), xlib(xlib) {}

  bool send(std::uint32_t evdevCode, bool down) override {
    if (evdevCode + kXKeycodeOffset > 255) return false;
    if (!xtst.FakeKeyEvent(display, evdevCode + kXKeycodeOffset, down ? True : False, CurrentTime))
      return false;
    // Out at once: the key must reach the server even if the program ends next.
    xlib.Flush(display);
    return true;
  }

 private:
  Display* display;
  const XtstLibrary& xtst;
  const XlibLibrary& xlib;
};

}  // namespace

std::unique_ptr<KeySender::Backend> makeX11KeySender(QString* why) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  Display* display = x11 ? x11->display() : nullptr;
  if (!display) {
    *why = QStringLiteral("没有 X 连接");
    return nullptr;
  }
  std::string problem;
  const XtstLibrary* xtst = xtstLibrary(&problem);
  const XlibLibrary* xlib = xtst ? xlibLibrary(&problem) : nullptr;
  if (!xtst || !xlib) {
    *why = QString::fromStdString(problem);
    return nullptr;
  }
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (!xtst->QueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
    *why = QStringLiteral("X 服务器没有 XTEST 扩展");
    return nullptr;
  }
  return std::make_unique<X11KeySender>(display, *xtst, *xlib);
}
