// The window's cookie file: a cookies.txt file (platform/internet/cookie_file.h) whose cookies
// the window's downloads send where they match, and, only when the user ticks it, the file the
// cookies are written back to when the downloads end. The choice is the window's own stored
// setting (the command line's one-run --load-cookies never touches it) and is applied to the
// engine at start and at every change.
//
// The Options page carries a "Cookies…" button; its dialog holds the path, Browse…, "Save
// cookies back to the file" and what reading the file found. A file that is missing or has
// lines that are not cookies is reported there, on the button (its caption and tooltip) and,
// when the engine reads it for a download, the same way; it never stops the window.
//
// Main thread only.
#pragma once

#include <functional>
#include <string>

#include <QDialog>
#include <QObject>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class TclMultiDownLoader;
struct TWindowDialogs;

// The window's stored cookie-file choice.
struct TCookiesWindowSettings {
  std::string File;       // empty: none
  bool SaveBack = false;  // write the cookies back to File when downloads end

  static TCookiesWindowSettings Read();
  void Write() const;
};

// What reading AFile finds: "N cookies" with the number of skipped lines, or why it cannot be
// read. AProblem is set when the file is missing, unreadable or has skipped lines.
QString DescribeCookiesFile(const std::string& AFile, bool& AProblem);

class TCookiesDialog : public QDialog {
 public:
  TCookiesDialog(const TCookiesWindowSettings& ASettings, const TWindowDialogs* ADialogs,
                 QWidget* AParent);

  QLineEdit* edtFile;
  QPushButton* btnBrowse;
  QCheckBox* chkSaveBack;
  QLabel* lblState;  // what reading the file finds

  TCookiesWindowSettings Settings() const;
  void ShowFileState();

 private:
  const TWindowDialogs* FDialogs;
};

class TCookiesOptions : public QObject {
 public:
  // Places its button on APage at AGeometry; AEngine outlives the page's controls' use of it.
  TCookiesOptions(TclMultiDownLoader* AEngine, const TWindowDialogs* ADialogs, QWidget* APage,
                  const QRect& AGeometry);

  QPushButton* btnCookies;

  // Reads the stored choice and applies it.
  void Load();
  // Applies, stores and reports a choice (what the dialog's OK does).
  void Apply(const TCookiesWindowSettings& ASettings);
  const TCookiesWindowSettings& Settings() const { return FSettings; }
  // The last report: the file's state or the engine's last message about it.
  const QString& State() const { return FState; }

  void btnCookiesClick();

 private:
  // Sets the engine's files from FSettings and reports the file's state.
  void ApplyToEngine();
  void ShowState(const QString& AText, bool AProblem);

  TclMultiDownLoader* FEngine;
  const TWindowDialogs* FDialogs;
  TCookiesWindowSettings FSettings;
  QString FState;
};
