// The program: the application object and the main window, until the window closes. Links
// given on the command line (`quillet URL...`, as the desktop passes them) are added as jobs,
// to the window already running in the session when there is one. --help, --version and
// arguments that are not links are answered on the terminal before anything needs a display.
#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>

#include <cstdio>

#include "app/desktop_integration.h"
#include "app/downloader_window.h"
#include "app/link_input.h"
#include "app/single_instance.h"
#include "app/skin.h"
#include "app/window_geometry.h"
#include "platform/internet/network_libraries.h"
#include "platform/rtl/thread.h"
#include "rpc/job_list_owner.h"

namespace {

void DescribeOptions(QCommandLineParser& AParser) {
  AParser.setApplicationDescription(
      QStringLiteral("File downloader. Each http://, https:// or ftp:// URL given is added to "
                     "the job list (not started)."));
  AParser.addHelpOption();
  AParser.addVersionOption();
  AParser.addPositionalArgument(QStringLiteral("URL"), QStringLiteral("links to add as jobs"),
                                QStringLiteral("[URL...]"));
}

// Answers --help and --version (and ends the program) with only a core application, which
// needs no display. Options of the window system (-platform, ...) are not known here and are
// left to the full parse.
void AnswerTerminalOptions(int argc, char* argv[]) {
  QCoreApplication core(argc, argv);
  QCommandLineParser parser;
  DescribeOptions(parser);
  parser.parse(QCoreApplication::arguments());
  if (parser.isSet(QStringLiteral("help"))) parser.showHelp(0);
  if (parser.isSet(QStringLiteral("version"))) parser.showVersion();
}

}  // namespace

int main(int argc, char* argv[]) {
  LoadNetworkLibrariesAhead();
  QCoreApplication::setApplicationName(QStringLiteral("Quillet"));
  QCoreApplication::setApplicationVersion(QStringLiteral(QUILLET_VERSION));
  AnswerTerminalOptions(argc, argv);

  QApplication application(argc, argv);
  QApplication::setDesktopFileName(QStringLiteral("quillet"));
  QCommandLineParser parser;
  DescribeOptions(parser);
  parser.process(application);

  // Every argument that is not a link is told here, whichever window takes the links.
  std::vector<TBatchLink> links;
  QStringList texts;
  bool rejected = false;
  for (const QString& argument : parser.positionalArguments()) {
    std::vector<TBatchLink> found = LinksInText(argument);
    if (found.empty()) {
      std::fprintf(stderr, "quillet: not an http, https or ftp link: %s\n",
                   argument.toLocal8Bit().constData());
      rejected = true;
      continue;
    }
    texts << argument;
    for (TBatchLink& link : found) links.push_back(std::move(link));
  }
  // A window already running takes the links (and comes to the front) instead.
  TSingleInstance instance;
  if (instance.HandOver(texts)) return rejected ? 1 : 0;
  // The window keeps the user's job list in memory and stores it back whole: it does not start
  // while a headless host serves that list (it would overwrite the host's changes).
  TJobListOwner owner;
  if (std::string why; !owner.Acquire(TJobListOwnerKind::Window, why)) {
    std::fprintf(stderr, "quillet: %s\n", why.c_str());
    QMessageBox::critical(nullptr, QStringLiteral("Quillet"),
                          QStringLiteral("%1.\n\nStop it (Ctrl-C in its terminal, or "
                                         "aria2.shutdown from a front end), then start Quillet "
                                         "again.")
                              .arg(QString::fromStdString(why)));
    return 1;
  }

  // The desktop's look, unless the user picked the skin.
  if (TWindowGeometry::Read().DarkSkin) ApplySkin(application);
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
