// The dialog of a job's own request headers and referer: a text box with one "Name: value"
// line each and a Referer field. OK takes them only when every line is a header the engine
// sends (the command line's rule: never Range or If-Range); otherwise the dialog stays open
// and names the first line that is not one. Blank lines are dropped.
//
// Main thread only.
#pragma once

#include <functional>
#include <string>

#include <QDialog>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

class TJobHeadersDialog : public QDialog {
 public:
  TJobHeadersDialog(const std::string& AHeaders, const std::string& AReferer, QWidget* AParent);

  QPlainTextEdit* edtHeaders;
  QLineEdit* edtReferer;
  QLabel* lblProblem;  // empty, or why OK was refused

  // Raised by OK with the checked lines (joined by line feeds) and the trimmed referer.
  std::function<void(const std::string& AHeaders, const std::string& AReferer)> OnAccepted;

  void accept() override;
};
