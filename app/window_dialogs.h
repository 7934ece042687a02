// The modal questions and boxes the window shows, as replaceable functions, so tests can
// answer them without a modal loop. The defaults show Qt's standard dialogs.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include <QString>
#include <QStringList>
#include <QVariantList>

#include "engine/manager/multi_downloader.h"

class QUrl;
class QWidget;

// What "Delete" asks before it removes jobs: the jobs' names, one for each job, and whether
// any of them has the partial file of an unfinished download.
struct TDeleteQuestion {
  QStringList Names;
  bool HasPartialFiles = false;
};

// The user's answer to the delete question.
struct TDeleteAnswer {
  bool Remove = false;
  // Also remove the jobs' partial files (asked only when there are any).
  bool RemovePartialFiles = false;
};

// The answers to "the target file exists".
enum class TFileExistsAnswer { Replace, Rename, Skip };

struct TWindowDialogs {
  // An error box (an engine or conversion error the user should see).
  std::function<void(QWidget* AParent, const QString& AText)> ShowError;
  // "Downloading is in progress. Do you wish to stop the process?"; true for OK.
  std::function<bool(QWidget* AParent)> AskStopDownloads;
  // The text file of links for the batch add; empty when the user cancels.
  std::function<QString(QWidget* AParent)> OpenBatchFile;
  // "These links are in the list already"; true when the user wants their jobs selected.
  std::function<bool(QWidget* AParent, const QStringList& AUrls)> AskSelectExisting;
  // A folder for the downloads, starting from ACurrent; empty when the user cancels.
  std::function<QString(QWidget* AParent, const QString& ACurrent)> ChooseFolder;
  // A cookies.txt file, starting from ACurrent; empty when the user cancels.
  std::function<QString(QWidget* AParent, const QString& ACurrent)> ChooseCookiesFile;
  // Opens a local document (the credits link) with the desktop's default program.
  std::function<void(const QString& AFileName)> OpenDocument;
  // "Delete the job "NAME"?" (or "Delete N jobs?"); Remove is true when the user agrees.
  std::function<TDeleteAnswer(QWidget* AParent, const TDeleteQuestion& AQuestion)> AskDelete;
  // "FILE exists": replace it when the download is complete, save under another name, or
  // skip the download.
  std::function<TFileExistsAnswer(QWidget* AParent, const QString& AFileName)> AskFileExists;
  // Calls a method of the desktop's notification service (see TDesktopNotifier); the
  // standard one uses the session bus when the service runs there.
  std::function<void(const QString& AMethod, const QVariantList& AArgs)> NotificationBus;

  static TWindowDialogs Standard();
};

// Asks "FILE exists" (no dialog answers Skip) and gives the engine's action for the answer;
// for a rename ANewName is the first free name beside AFileName.
TclFileExistsAction AskFileExistsAction(const TWindowDialogs& ADialogs, QWidget* AParent,
                                        const std::string& AFileName, std::string& ANewName);

// The delete question's text: the job's name for one job, the count for several.
QString DeleteQuestionText(const TDeleteQuestion& AQuestion);

// Runs a handler of the window and shows an exception it raises in the error box, so that a
// failed action (an engine refusal, an unreadable file) is reported to the user and never
// escapes into Qt's event loop.
template <class F>
void RunHandler(const TWindowDialogs& ADialogs, QWidget* AParent, F&& AHandler) {
  try {
    AHandler();
  } catch (const std::exception& e) {
    if (ADialogs.ShowError) ADialogs.ShowError(AParent, QString::fromUtf8(e.what()));
  }
}
