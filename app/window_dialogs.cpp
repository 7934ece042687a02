/*
 * Supplies the default dialog functions as Qt message boxes and file dialogs, plus two helpers
 * that turn answers into text or into engine actions. Standard fills each field of a
 * TWindowDialogs with a lambda that builds its dialog on the stack, runs it modally and maps the
 * clicked button to a return value. The window calls only these fields, so any one of them can be
 * replaced on its own. AskFileExistsAction connects the file-exists question to the engine's
 * TclFileExistsAction and picks the new name when the user chooses a rename.
 */
#include "app/window_dialogs.h"

#include "app/desktop_notifier.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include "engine/foundation/utils.h"

TWindowDialogs TWindowDialogs::Standard() {
  TWindowDialogs dialogs;
  dialogs.ShowError = [](QWidget* AParent, const QString& AText) {
    QMessageBox::critical(AParent, QStringLiteral("Quillet"), AText);
  };
  // The question has no owner window, no icon, and the buttons OK and Cancel.
  dialogs.AskStopDownloads = [](QWidget*) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Warning"),
                    QStringLiteral("Downloading is in progress. Do you wish to stop the process?"),
                    QMessageBox::Ok | QMessageBox::Cancel);
    // Escape maps to Cancel here, so dismissing the box that way answers false.
    return box.exec() == QMessageBox::Ok;
  };
  dialogs.OpenBatchFile = [](QWidget* AParent) {
    QFileDialog dialog(AParent);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // Lists of links come under many names: the text files are offered first, any file too.
    dialog.setNameFilters({QStringLiteral("Text files (*.txt)"), QStringLiteral("All files (*)")});
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    // Cancelling, or accepting with no file selected, gives the empty string the caller treats as
    // no choice.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return dialog.selectedFiles().first();
  };
  dialogs.AskSelectExisting = [](QWidget* AParent, const QStringList& AUrls) {
    QMessageBox box(QMessageBox::Information, QStringLiteral("Already in the list"),
                    AUrls.size() == 1
                        ? QStringLiteral("This link is in the list already:\n%1").arg(AUrls.first())
                        : QStringLiteral("%1 links are in the list already.").arg(AUrls.size()),
                    QMessageBox::NoButton, AParent);
    // The list of links goes into the detailed text only when there are several, because a single
    // link is already shown in the main text.
    box.setDetailedText(AUrls.size() > 1 ? AUrls.join(QLatin1Char('\n')) : QString());
    QPushButton* select = box.addButton(
        AUrls.size() == 1 ? QStringLiteral("&Select it") : QStringLiteral("&Select them"),
        QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Close);
    box.setDefaultButton(select);
    box.exec();
    // Any way of closing the box other than the Select button, including Close or Escape, answers
    // false.
    return box.clickedButton() == select;
  };
  dialogs.ChooseFolder = [](QWidget* AParent, const QString& ACurrent) {
    return QFileDialog::getExistingDirectory(AParent, QStringLiteral("Output Folder"), ACurrent);
  };
  dialogs.ChooseCookiesFile = [](QWidget* AParent, const QString& ACurrent) {
    return QFileDialog::getOpenFileName(AParent, QStringLiteral("Cookies File"), ACurrent,
                                        QStringLiteral("Cookie files (*.txt);;All files (*)"));
  };
  dialogs.OpenDocument = [](const QString& AFileName) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(AFileName));
  };
  dialogs.NotificationBus = TDesktopNotifier::SessionBusCall();
  dialogs.AskDelete = [](QWidget* AParent, const TDeleteQuestion& AQuestion) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Delete"), DeleteQuestionText(AQuestion),
                    QMessageBox::NoButton, AParent);
    QPushButton* remove = box.addButton(QStringLiteral("&Delete"), QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(remove);
    QCheckBox* partial = nullptr;
    if (AQuestion.HasPartialFiles) {
      // setCheckBox hands the check box to the box. It is made only when partial files exist, so a
      // null pointer means the option was never offered.
      partial = new QCheckBox(QStringLiteral("Also delete what was downloaded so far"));
      box.setCheckBox(partial);
    }
    box.exec();
    TDeleteAnswer answer;
    answer.Remove = box.clickedButton() == remove;
    // Partial files go only together with the jobs: a ticked box followed by Cancel leaves both
    // flags false.
    answer.RemovePartialFiles = answer.Remove && partial && partial->isChecked();
    return answer;
  };
  dialogs.AskFileExists = [](QWidget* AParent, const QString& AFileName) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("File exists"),
                    QStringLiteral("\u201c%1\u201d exists already.").arg(AFileName),
                    QMessageBox::NoButton, AParent);
    QPushButton* replace = box.addButton(QStringLiteral("&Replace"), QMessageBox::AcceptRole);
    QPushButton* rename = box.addButton(QStringLiteral("Re&name"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("&Skip"), QMessageBox::RejectRole);
    // Rename is the default button, so pressing Enter keeps both files instead of overwriting the
    // existing one.
    box.setDefaultButton(rename);
    box.exec();
    if (box.clickedButton() == replace) return TFileExistsAnswer::Replace;
    if (box.clickedButton() == rename) return TFileExistsAnswer::Rename;
    // The Skip button, and any other way of closing the box, ends up here.
    return TFileExistsAnswer::Skip;
  };
  return dialogs;
}

QString DeleteQuestionText(const TDeleteQuestion& AQuestion) {
  // For Names {"a.iso"} the text is "Delete the job “a.iso”?"; three names give "Delete 3 jobs?",
  // and an empty list gives "Delete 0 jobs?".
  if (AQuestion.Names.size() == 1) {
    return QStringLiteral("Delete the job \u201c%1\u201d?").arg(AQuestion.Names.first());
  }
  return QStringLiteral("Delete %1 jobs?").arg(AQuestion.Names.size());
}

TclFileExistsAction AskFileExistsAction(const TWindowDialogs& ADialogs, QWidget* AParent,
                                        const std::string& AFileName, std::string& ANewName) {
  // When no dialog is set the answer is Skip, so the engine leaves the existing file alone.
  const TFileExistsAnswer answer =
      ADialogs.AskFileExists ? ADialogs.AskFileExists(AParent, QString::fromStdString(AFileName))
                             : TFileExistsAnswer::Skip;
  switch (answer) {
    case TFileExistsAnswer::Replace:
      return faReplace;
    case TFileExistsAnswer::Rename:
      // ANewName is written only for a rename; for the other answers it stays as the caller passed
      // it.
      ANewName = FreeFileName(AFileName);
      return faRename;
    case TFileExistsAnswer::Skip:
      break;
  }
  return faSkip;
}
