#include "app/window_dialogs.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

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
    return box.exec() == QMessageBox::Ok;
  };
  dialogs.OpenBatchFile = [](QWidget* AParent) {
    QFileDialog dialog(AParent);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(QStringLiteral("*.txt"));
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return dialog.selectedFiles().first();
  };
  dialogs.OpenDocument = [](const QString& AFileName) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(AFileName));
  };
  return dialogs;
}
