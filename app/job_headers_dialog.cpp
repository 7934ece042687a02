/*
 * Builds the per-job headers dialog and checks its input on OK. The constructor fills the text box
 * and the referer field from the given strings and lays them out above a problem label and the OK
 * and Cancel buttons. accept checks the headers, then the referer, and only when both pass joins
 * the lines, raises OnAccepted and closes. A failed check writes the reason into the problem
 * label, moves focus to the field at fault and leaves the dialog open with the user's text kept.
 */
#include "app/job_headers_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "engine/manager/job_headers.h"

TJobHeadersDialog::TJobHeadersDialog(const std::string& AHeaders, const std::string& AReferer,
                                     QWidget* AParent)
    : QDialog(AParent) {
  setObjectName(QStringLiteral("JobHeadersDialog"));
  setWindowTitle(QStringLiteral("Request headers"));
  edtHeaders = new QPlainTextEdit(QString::fromStdString(AHeaders), this);
  edtHeaders->setObjectName(QStringLiteral("edtHeaders"));
  // Lines are not wrapped, so each visible line is one header line as the parser will see it.
  edtHeaders->setLineWrapMode(QPlainTextEdit::NoWrap);
  edtHeaders->setPlaceholderText(QStringLiteral("Name: value (one per line)"));
  edtHeaders->setAccessibleName(QStringLiteral("Request headers"));
  edtHeaders->setToolTip(
      QStringLiteral("Sent with each of this job's requests. Authorization and Cookie go only "
                     "to the link's own site, never after a redirect to another one."));
  edtReferer = new QLineEdit(QString::fromStdString(AReferer), this);
  edtReferer->setObjectName(QStringLiteral("edtReferer"));
  edtReferer->setAccessibleName(QStringLiteral("Referer"));
  edtReferer->setPlaceholderText(QStringLiteral("https://..."));
  lblProblem = new QLabel(this);
  lblProblem->setObjectName(QStringLiteral("lblHeadersProblem"));
  lblProblem->setWordWrap(true);
  // Plain text, so a rejected line quoted in the label shows exactly as typed even if it looks
  // like markup.
  lblProblem->setTextFormat(Qt::PlainText);
  QPalette warning = lblProblem->palette();
  // Dark red window text marks the label as a warning; the rest of its palette is kept.
  warning.setColor(QPalette::WindowText, QColor(0xc0, 0x20, 0x20));
  lblProblem->setPalette(warning);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  // OK goes through the overridden accept, which may refuse; Cancel closes without any check.
  connect(buttons, &QDialogButtonBox::accepted, this, &TJobHeadersDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &TJobHeadersDialog::reject);

  auto* form = new QFormLayout();
  form->addRow(QStringLiteral("&Headers:"), edtHeaders);
  form->addRow(QStringLiteral("&Referer:"), edtReferer);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(lblProblem);
  layout->addWidget(buttons);
  resize(480, 260);
}

void TJobHeadersDialog::accept() {
  // Headers are checked first, so when both fields are wrong only the header problem is reported.
  const TJobHeaderLines headers = ParseJobHeaders(edtHeaders->toPlainText().toStdString());
  // Only the first bad line is named; the user fixes it and presses OK again to learn of the next.
  if (!headers.Bad.empty()) {
    lblProblem->setText(
        QStringLiteral("Not a header: \"%1\". Each line is \"Name: value\"; Range and If-Range "
                       "are the downloader's own.")
            .arg(QString::fromStdString(headers.Bad.front())));
    edtHeaders->setFocus();
    return;
  }
  const std::string referer = edtReferer->text().trimmed().toStdString();
  std::string refererLine;
  // Only whether the referer forms a header line matters here; OnAccepted receives the trimmed
  // referer text.
  if (!JobRefererLine(referer, refererLine)) {
    lblProblem->setText(QStringLiteral("The referer cannot be sent as a header."));
    edtReferer->setFocus();
    return;
  }
  std::string text;
  // Joins the parsed lines with line feeds and no trailing one: lines A and B give "A\nB".
  for (const std::string& line : headers.Lines) text += (text.empty() ? "" : "\n") + line;
  // OnAccepted is raised before the dialog closes; with none set, OK just closes.
  if (OnAccepted) OnAccepted(text, referer);
  QDialog::accept();
}
