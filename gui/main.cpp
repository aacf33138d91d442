// Entry of the desktop tool.
//
// Hidden option: --screenshot FILE. Once the window has been shown and painted the program
// grabs it into FILE (PNG) and quits; exit code 0 when the file was written. scripts/run uses
// it to show the window on machines without a display.
#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QStringList>
#include <QTextCodec>
#include <QTimer>
#include <QWindow>
#include <cstdio>

#include "mainwindow.h"

namespace {

constexpr int kScreenshotDelayMs = 1500;

// The file named after --screenshot, or an empty string.
QString ScreenshotFile(const QStringList& args) {
  int i = args.indexOf("--screenshot");
  if (i >= 0 && i + 1 < args.size()) return args.at(i + 1);
  return QString();
}

bool GrabWindow(QWidget& window, const QString& file) {
  QPixmap shot;
  QScreen* screen = window.windowHandle() ? window.windowHandle()->screen() : nullptr;
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (screen) shot = screen->grabWindow(window.winId());
  if (shot.isNull()) shot = window.grab();  // platforms that cannot read the screen back
  return !shot.isNull() && shot.save(file, "PNG");
}

}  // namespace

int main(int argc, char* argv[]) {
  QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
  QApplication app(argc, argv);
  const QString screenshot = ScreenshotFile(QCoreApplication::arguments());

  MainWindow w;
  w.setFixedSize(582, 438);
  w.OnInitDialog();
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
