// The program: the application object and the main window, until the window closes.
#include <QApplication>

#include "app/downloader_window.h"
#include "app/skin.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quillet"));
  QApplication::setApplicationVersion(QStringLiteral(QUILLET_VERSION));
  ApplySkin(application);
  TDownLoaderTest window;
  window.show();
  return QApplication::exec();
}
