// quillet-shots DIR: writes PNG pictures of the main window's pages, with sample jobs in
// several states, into DIR. Runs on the offscreen platform unless QT_QPA_PLATFORM says
// otherwise; the window's stored settings go to a temporary folder, never the user's.
#include <QApplication>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <exception>

#include "app/downloader_window.h"
#include "app/shots/screenshot_scenes.h"
#include "app/skin.h"

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir settings;
  qputenv("XDG_CONFIG_HOME", settings.path().toUtf8());
  qputenv("XDG_DATA_HOME", settings.path().toUtf8());

  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quillet"));
  QApplication::setApplicationVersion(QStringLiteral(QUILLET_VERSION));
  ApplySkin(application);
  try {
    TWindowDialogs quiet;  // no box may stop the tool
    TDownLoaderTest window(quiet);
    window.show();
    FillSampleJobs(window);
    for (const QString& file : WritePagePictures(window, QString::fromLocal8Bit(argv[1]))) {
      QTextStream(stdout) << file << '\n';
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quillet-shots: %s\n", e.what());
    return 1;
  }
  return 0;
}
