// A main window for tests: its registry root and download folder in a temporary folder, its
// dialogs answered by the test (errors recorded, the close question and the batch file given
// in advance), shown on the offscreen platform.
#pragma once

#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "app/details_page.h"
#include "app/download_combo_box.h"
#include "app/downloader_window.h"
#include "app/options_page.h"
#include "app/tasks_page.h"
#include "engine/manager/multi_downloader.h"
#include "platform/messages/message_queue.h"
#include "support/user_store_sandbox.h"

// The per-user folders of a test: the key store (where a window keeps its settings and jobs
// when it goes) and the download folder. Reset gives the next test empty ones.
class TTestUserFolders {
 public:
  TTestUserFolders() { Reset(); }
  void Reset() {
    FStore.reset();
    FStore = std::make_unique<TUserStoreSandbox>();
    FDownloads = std::make_unique<QTemporaryDir>();
    qputenv("XDG_DOWNLOAD_DIR", FDownloads->path().toUtf8());
  }
  QString Downloads() const { return FDownloads->path(); }

 private:
  std::unique_ptr<TUserStoreSandbox> FStore;
  std::unique_ptr<QTemporaryDir> FDownloads;
};

struct TDialogAnswers {
  QStringList Errors;        // every error box shown
  int Questions = 0;         // how often the close question was asked
  bool StopOnClose = false;  // the answer to it
  QString BatchFile;         // the file "chosen" in the open dialog; empty cancels
  QStringList OpenedDocuments;
  bool RemoveOnDelete = true;     // the answer to the delete question
  QList<QStringList> Deletions;   // the names each delete question gave
  QList<bool> PartialFilesAsked;  // whether each delete question offered the partial files
  bool RemovePartialFiles = false;
  TFileExistsAnswer FileExists = TFileExistsAnswer::Rename;
  QStringList ExistingFiles;                    // the file each existing-file question named
  std::function<void()> WhileAskingFileExists;  // runs while the question is open
  QList<QVariantList> Notifications;            // the arguments of each Notify call on the fake bus
  QList<QStringList> KnownLinks;  // the links each "already in the list" message named
  bool SelectKnownLinks = false;  // the answer to it
  QString ChosenFolder;           // the folder "chosen" in the folder dialog; empty cancels
};

inline TWindowDialogs AnsweringDialogs(TDialogAnswers& AAnswers) {
  TWindowDialogs dialogs;
  dialogs.ShowError = [&AAnswers](QWidget*, const QString& AText) { AAnswers.Errors << AText; };
  dialogs.AskStopDownloads = [&AAnswers](QWidget*) {
    ++AAnswers.Questions;
    return AAnswers.StopOnClose;
  };
  dialogs.OpenBatchFile = [&AAnswers](QWidget*) { return AAnswers.BatchFile; };
  dialogs.AskSelectExisting = [&AAnswers](QWidget*, const QStringList& AUrls) {
    AAnswers.KnownLinks << AUrls;
    return AAnswers.SelectKnownLinks;
  };
  dialogs.ChooseFolder = [&AAnswers](QWidget*, const QString&) { return AAnswers.ChosenFolder; };
  dialogs.OpenDocument = [&AAnswers](const QString& AFile) { AAnswers.OpenedDocuments << AFile; };
  dialogs.NotificationBus = [&AAnswers](const QString& AMethod, const QVariantList& AArgs) {
    if (AMethod == QLatin1String("Notify")) AAnswers.Notifications << AArgs;
  };
  dialogs.AskDelete = [&AAnswers](QWidget*, const TDeleteQuestion& AQuestion) {
    AAnswers.Deletions << AQuestion.Names;
    AAnswers.PartialFilesAsked << AQuestion.HasPartialFiles;
    TDeleteAnswer answer;
    answer.Remove = AAnswers.RemoveOnDelete;
    answer.RemovePartialFiles = AAnswers.RemovePartialFiles;
    return answer;
  };
  dialogs.AskFileExists = [&AAnswers](QWidget*, const QString& AFileName) {
    AAnswers.ExistingFiles << AFileName;
    if (AAnswers.WhileAskingFileExists) AAnswers.WhileAskingFileExists();
    return AAnswers.FileExists;
  };
  return dialogs;
}

inline std::unique_ptr<TDownLoaderTest> ShowWindow(TDialogAnswers& AAnswers) {
  // "Add New..." takes a link from the clipboard; a test starts with none there.
  QGuiApplication::clipboard()->clear();
  auto window = std::make_unique<TDownLoaderTest>(AnsweringDialogs(AAnswers));
  window->show();
  return window;
}

template <class T = QWidget>
T* Control(const TDownLoaderTest& AWindow, const char* AName) {
  T* control = AWindow.findChild<T*>(QLatin1String(AName));
  if (control == nullptr) qFatal("no control %s", AName);
  return control;
}

inline void Click(const TDownLoaderTest& AWindow, const char* AButton) {
  QTest::mouseClick(Control<QPushButton>(AWindow, AButton), Qt::LeftButton);
}

// Serves the engine's messages and Qt's events until the condition holds or the time is up.
template <class F>
bool WaitUntil(F&& ACondition, int ATimeoutMs = 30000) {
  QDeadlineTimer deadline(ATimeoutMs);
  while (!ACondition()) {
    if (deadline.hasExpired()) return false;
    ProcessMessages();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    WaitMessage(5);
  }
  return true;
}
