// The program: the application object and the main window, until the window closes.
#include <QApplication>

#include "app/downloader_window.h"
#include "app/skin.h"
#include "platform/rtl/thread.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quillet"));
  QApplication::setApplicationVersion(QStringLiteral(QUILLET_VERSION));
  ApplySkin(application);
  int status = 0;
  {
    TDownLoaderTest window;
    window.show();
    status = QApplication::exec();
  }
  // Worker threads free themselves after their last event; the exit's library cleanup must
  // not run under one still closing its connection.
  TThread::WaitForAllThreads(10000);
  return status;
}
