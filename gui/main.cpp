// Entry of the desktop tool.
//
//   karvel [--open FILE] [FILE...]
//                       opens each PKCS#12 file (".pfx", ".p12") as a software key: the
//                       window asks for its password and adds the key to the tree.
//   karvel --help | --version
//                       prints the usage or the version and exits, without a display.
//
// Hidden options:
//   --screenshot FILE   once the window has been shown and painted the program grabs it into
//                       FILE (PNG) and quits; exit code 0 when the file was written. scripts/run
//                       uses it to show the window on machines without a display.
//   --select-first-cert selects the tree's first certificate at start, as a press on it would.
//   --list-keys         prints the keys that enumeration finds, one name a line, and quits
//                       without opening a window (exit 0, or 1 when enumeration fails).
//                       scripts/run uses it to tell whether a real key is attached.
#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QStringList>
#include <QTextCodec>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cskfmodule.h"
#include "mainwindow.h"
#include "namelist.h"

namespace {

constexpr int kScreenshotDelayMs = 1500;

// The file named after --screenshot, or an empty string.
QString ScreenshotFile(const QStringList& args) {
  int i = args.indexOf("--screenshot");
  if (i >= 0 && i + 1 < args.size()) return args.at(i + 1);
  return QString();
}

// The files to open as software keys: each one named after --open, and each argument that is
// no option nor an option's value, in the order given.
QStringList SoftwareKeyFiles(const QStringList& args) {
  QStringList files;
  for (int i = 1; i < args.size(); ++i) {
    const QString& arg = args.at(i);
    if (arg == "--open" || arg == "--screenshot") {
      if (i + 1 < args.size() && arg == "--open") files << args.at(i + 1);
      ++i;
    } else if (!arg.startsWith("-")) {
      files << arg;
    }
  }
  return files;
}

bool GrabWindow(QWidget& window, const QString& file) {
  QPixmap shot;
  QScreen* screen = window.windowHandle() ? window.windowHandle()->screen() : nullptr;
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (screen) shot = screen->grabWindow(window.winId());
  if (shot.isNull()) shot = window.grab();  // platforms that cannot read the screen back
  return !shot.isNull() && shot.save(file, "PNG");
}

#ifndef KARVEL_VERSION
#define KARVEL_VERSION "unknown"
#endif

int PrintHelp() {
  std::printf(
      "Usage: karvel [--open FILE] [FILE]...\n"
      "Shows the USB security keys attached to this computer with their applications,\n"
      "containers and certificates; changes a user PIN; saves a certificate as DER or PEM.\n"
      "\n"
      "  --open FILE  open a PKCS#12 file (.pfx, .p12) as a software key; the window asks\n"
      "               for its password (a FILE without --open is opened the same way)\n"
      "  --help       print this help and exit\n"
      "  --version    print the version and exit\n");
  return 0;
}

int PrintVersion() {
  std::printf("karvel %s\n", KARVEL_VERSION);
  return 0;
}

int ListKeys() {
  CSKFModule* skf = CSKFModule::Instance();
  ULONG size = 0;
  if (skf->_SKF_EnumDev(TRUE, nullptr, &size) != SAR_OK) return 1;
  std::vector<char> list(static_cast<size_t>(size) + 1, '\0');
  if (size > 0 && skf->_SKF_EnumDev(TRUE, list.data(), &size) != SAR_OK) return 1;
  for (const QByteArray& name : SplitNameList(list)) std::printf("%s\n", name.constData());
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Options that print and exit need no display: they are handled before Qt starts.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return PrintHelp();
    if (std::strcmp(argv[i], "--version") == 0) return PrintVersion();
    if (std::strcmp(argv[i], "--list-keys") == 0) return ListKeys();
  }
  QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
  QApplication app(argc, argv);
  QGuiApplication::setDesktopFileName("org.karvel.Karvel");  // the icon under Wayland
  const QString screenshot = ScreenshotFile(QCoreApplication::arguments());

  MainWindow w;
  w.setFixedSize(582, 438);
  w.OnInitDialog();
  for (const QString& file : SoftwareKeyFiles(QCoreApplication::arguments())) w.OpenSoftwareKey(file);
  if (QCoreApplication::arguments().contains("--select-first-cert")) w.SelectFirstCertificate();
  w.show();

  if (!screenshot.isEmpty()) {
    QTimer::singleShot(kScreenshotDelayMs, &w, [&w, screenshot] {
      bool ok = GrabWindow(w, screenshot);
      if (!ok) std::fprintf(stderr, "karvel: cannot write the screenshot %s\n", qPrintable(screenshot));
      QCoreApplication::exit(ok ? 0 : 1);
    });
  }
  return app.exec();
}
