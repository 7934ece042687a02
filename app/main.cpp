// The program: the application object and the main window, until the window closes. Links
// given on the command line (`quillet URL...`, as the desktop passes them) are added as jobs,
// to the window already running in the session when there is one.
#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>

#include "app/desktop_integration.h"
#include "app/downloader_window.h"
#include "app/link_input.h"
#include "app/single_instance.h"
#include "app/skin.h"
#include "platform/rtl/thread.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quillet"));
  QApplication::setApplicationVersion(QStringLiteral(QUILLET_VERSION));
  QApplication::setDesktopFileName(QStringLiteral("quillet"));

  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("File downloader. Each http://, https:// or ftp:// URL given is added to "
                     "the job list (not started)."));
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addPositionalArgument(QStringLiteral("URL"), QStringLiteral("links to add as jobs"),
                               QStringLiteral("[URL...]"));
  parser.process(application);
  // A window already running takes the links (and comes to the front) instead.
  TSingleInstance instance;
  if (instance.HandOver(parser.positionalArguments())) return 0;

  std::vector<TBatchLink> links;
  for (const QString& argument : parser.positionalArguments()) {
    std::vector<TBatchLink> found = LinksInText(argument);
    if (found.empty()) {
      std::fprintf(stderr, "quillet: not an http, https or ftp link: %s\n",
                   argument.toLocal8Bit().constData());
    }
    for (TBatchLink& link : found) links.push_back(std::move(link));
  }

  ApplySkin(application);
  int status = 0;
  {
    TDownLoaderTest window;
    window.AddLinks(links);
    window.show();
    window.Desktop()->ServeHandOvers(instance, [&window](const QStringList& ATexts) {
      for (const QString& text : ATexts) window.AddLinks(LinksInText(text));
    });
    status = QApplication::exec();
  }
  // Worker threads free themselves after their last event; the exit's library cleanup must
  // not run under one still closing its connection.
  TThread::WaitForAllThreads(10000);
  return status;
}
