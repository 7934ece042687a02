/*
 * Stores the window's cookie-file choice under the program's registry key, describes a file by
 * parsing it as cookies.txt, and wires the choice into the Options page. TCookiesOptions holds the
 * current choice in FSettings. Load reads it from the registry; the button opens a TCookiesDialog
 * seeded with it, and the dialog's OK goes to Apply, which stores it. Both Load and Apply end in
 * ApplyToEngine, which hands the paths to the engine and updates the button through ShowState. The
 * engine's own cookie messages also reach ShowState, so the button shows whichever report came
 * last.
 */
#include "app/cookies_options.h"

#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/window_dialogs.h"
#include "engine/manager/multi_downloader.h"
#include "engine/manager/registry_persistence.h"
#include "platform/internet/cookie_file.h"
#include "platform/registry/registry.h"

namespace {

// Beyond this a file is not a cookies.txt the window reads for its report.
constexpr std::uintmax_t MaxDescribedSize = 64u << 20;

// Read and Write both use this key, so the two values sit in a Window subkey under the program's
// path.
std::string SettingsKey() {
  return std::string(QuilletRegistryPath) + "\\Window";
}

}  // namespace

TCookiesWindowSettings TCookiesWindowSettings::Read() {
  TCookiesWindowSettings result;
  // Read never throws. A missing key, a value of another type or a damaged value leaves the
  // defaults: an empty file and saving back off.
  try {
    TRegistry registry(KEY_READ);
    if (!registry.OpenKeyReadOnly(SettingsKey())) return result;
    if (registry.GetDataType("CookiesFile") == TRegDataType::rdString)
      result.File = registry.ReadString("CookiesFile");
    if (registry.GetDataType("SaveCookiesBack") == TRegDataType::rdInteger)
      result.SaveBack = registry.ReadInteger("SaveCookiesBack") != 0;
  } catch (const std::exception&) {
    // A damaged value is read as none: no cookie file.
  }
  return result;
}

void TCookiesWindowSettings::Write() const {
  TRegistry registry;
  // Unlike Read, a failure here throws; Apply catches it.
  if (!registry.OpenKey(SettingsKey(), true))
    throw ERegistryException("Failed to open key '" + SettingsKey() + "'");
  registry.WriteString("CookiesFile", File);
  registry.WriteInteger("SaveCookiesBack", SaveBack ? 1 : 0);
}

QString DescribeCookiesFile(const std::string& AFile, bool& AProblem) {
  // AProblem starts true so that every early return below reports a problem; only a parse with no
  // warnings clears it.
  AProblem = true;
  std::error_code error;
  const std::filesystem::path path(AFile);
  if (!std::filesystem::exists(path, error)) return QStringLiteral("The file does not exist.");
  if (!std::filesystem::is_regular_file(path, error)) return QStringLiteral("Not a file.");
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  // A file_size error or a size above 64 MiB stops before reading, so an unrelated large file is
  // never loaded into memory.
  if (error || size > MaxDescribedSize) return QStringLiteral("Not a cookies file (too large).");
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (!in) return QStringLiteral("The file cannot be read.");
  // An empty file leaves the stream's failure flag set without being unreadable.
  if (size > 0 && !(text << in.rdbuf())) return QStringLiteral("The file cannot be read.");
  // The parser gets the present time, against which it counts the expired cookies shown below.
  const TCookieFileParse parse = ParseCookieFile(text.str(), std::time(nullptr));
  QString result = QStringLiteral("%1 cookies").arg(parse.Cookies.size());
  if (parse.Expired > 0) result += QStringLiteral(", %1 expired").arg(parse.Expired);
  AProblem = !parse.Warnings.empty();
  if (AProblem) {
    result += QStringLiteral("; %1 lines are not cookies and are skipped (the first: line %2, %3)")
                  .arg(parse.Warnings.size())
                  .arg(parse.Warnings.front().Line)
                  .arg(QString::fromStdString(parse.Warnings.front().Reason));
  }
  return result + QLatin1Char('.');
}

TCookiesDialog::TCookiesDialog(const TCookiesWindowSettings& ASettings,
                               const TWindowDialogs* ADialogs, QWidget* AParent)
    : QDialog(AParent), FDialogs(ADialogs) {
  setObjectName(QStringLiteral("CookiesDialog"));
  setWindowTitle(QStringLiteral("Cookies file"));
  auto* fileLabel = new QLabel(QStringLiteral("Cookies &file (cookies.txt):"), this);
  edtFile = new QLineEdit(QString::fromStdString(ASettings.File), this);
  edtFile->setObjectName(QStringLiteral("edtCookiesFile"));
  edtFile->setAccessibleName(QStringLiteral("Cookies file"));
  fileLabel->setBuddy(edtFile);
  btnBrowse = new QPushButton(QStringLiteral("B&rowse\u2026"), this);
  btnBrowse->setObjectName(QStringLiteral("btnBrowseCookies"));
  btnBrowse->setAccessibleName(QStringLiteral("Browse for the cookies file"));
  chkSaveBack = new QCheckBox(QStringLiteral("&Save cookies back to the file"), this);
  chkSaveBack->setObjectName(QStringLiteral("chkSaveCookiesBack"));
  chkSaveBack->setChecked(ASettings.SaveBack);
  chkSaveBack->setToolTip(
      QStringLiteral("When downloads end, write the cookies (with those the servers set) to the "
                     "file, readable by you only"));
  lblState = new QLabel(this);
  lblState->setObjectName(QStringLiteral("lblCookiesState"));
  lblState->setWordWrap(true);
  // Plain text keeps reasons taken from the file from being read as rich text.
  lblState->setTextFormat(Qt::PlainText);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* row = new QHBoxLayout();
  row->addWidget(edtFile, 1);
  row->addWidget(btnBrowse);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(fileLabel);
  layout->addLayout(row);
  layout->addWidget(chkSaveBack);
  layout->addWidget(lblState);
  layout->addWidget(buttons);
  resize(520, 170);

  // The state is re-read only when editing finishes (Enter or focus leaving), not on each
  // keystroke, because each read parses the whole file.
  connect(edtFile, &QLineEdit::editingFinished, this, [this] { ShowFileState(); });
  connect(btnBrowse, &QPushButton::clicked, this, [this] {
    // Without a chooser in ADialogs, Browse does nothing. An empty answer keeps the current path
    // and its state.
    const QString chosen = FDialogs && FDialogs->ChooseCookiesFile
                               ? FDialogs->ChooseCookiesFile(this, edtFile->text())
                               : QString();
    if (chosen.isEmpty()) return;
    edtFile->setText(chosen);
    ShowFileState();
  });
  // Shows the state of the starting path as soon as the dialog is built.
  ShowFileState();
}

TCookiesWindowSettings TCookiesDialog::Settings() const {
  // The path is trimmed, so a field of blanks counts as no file.
  return {edtFile->text().trimmed().toStdString(), chkSaveBack->isChecked()};
}

void TCookiesDialog::ShowFileState() {
  const std::string file = Settings().File;
  if (file.empty()) {
    lblState->setText(QStringLiteral("No cookies file: no cookies are sent but the servers'."));
    return;
  }
  // The dialog shows only the text; the problem flag is not used here.
  bool problem = false;
  lblState->setText(DescribeCookiesFile(file, problem));
}

TCookiesOptions::TCookiesOptions(TclMultiDownLoader* AEngine, const TWindowDialogs* ADialogs,
                                 QWidget* APage, const QRect& AGeometry)
    : QObject(APage), FEngine(AEngine), FDialogs(ADialogs) {
  btnCookies = new QPushButton(APage);
  btnCookies->setObjectName(QStringLiteral("btnCookies"));
  btnCookies->setGeometry(AGeometry);
  btnCookies->setAccessibleName(QStringLiteral("Cookies file"));
  connect(btnCookies, &QPushButton::clicked, this, [this] { btnCookiesClick(); });
  // The engine reports what reading or writing the file found when a download begins or
  // ends; the last report stays on the button.
  FEngine->SetOnCookiesMessage([this](TclMultiDownLoader*, const std::string& AMessage) {
    ShowState(QString::fromStdString(AMessage), true);
  });
  // Gives the button its caption before any Load; FSettings is still empty, so the plain caption
  // shows.
  ShowState(QString(), false);
}

void TCookiesOptions::Load() {
  // Applying here as well makes the stored file take effect at start.
  FSettings = TCookiesWindowSettings::Read();
  ApplyToEngine();
}

void TCookiesOptions::Apply(const TCookiesWindowSettings& ASettings) {
  FSettings = ASettings;
  try {
    FSettings.Write();
  } catch (const std::exception&) {
    // The choice holds for this run; the next one starts with the stored one.
  }
  // The engine gets the new choice whether or not storing it succeeded.
  ApplyToEngine();
}

void TCookiesOptions::ApplyToEngine() {
  FEngine->SetCookiesFile(FSettings.File);
  // The save-back path is the read path when SaveBack is on, and empty otherwise.
  FEngine->SetSaveCookiesFile(FSettings.SaveBack ? FSettings.File : std::string());
  if (FSettings.File.empty()) {
    // With no file, the engine gets empty paths and the button returns to its plain caption.
    ShowState(QString(), false);
    return;
  }
  bool problem = false;
  const QString state = DescribeCookiesFile(FSettings.File, problem);
  // A file that saving back is yet to make is not a problem.
  std::error_code error;
  // For example, a missing file with saving back on still shows "The file does not exist." but
  // without the (!) mark.
  ShowState(state,
            problem && !(FSettings.SaveBack && !std::filesystem::exists(FSettings.File, error)));
}

void TCookiesOptions::ShowState(const QString& AText, bool AProblem) {
  FState = AText;
  // The caption follows FSettings, not AText. An engine message while no file is chosen is kept in
  // FState, but the button stays plain.
  if (FSettings.File.empty()) {
    btnCookies->setText(QStringLiteral("Coo&kies\u2026"));
    btnCookies->setToolTip(QStringLiteral("A cookies.txt file whose cookies downloads send"));
    return;
  }
  btnCookies->setText(AProblem ? QStringLiteral("Coo&kies (!)\u2026")
                               : QStringLiteral("Coo&kies: on\u2026"));
  btnCookies->setToolTip(QString::fromStdString(FSettings.File) + QLatin1Char('\n') + AText);
  btnCookies->setAccessibleDescription(AText);
}

void TCookiesOptions::btnCookiesClick() {
  // open returns at once and WA_DeleteOnClose frees the dialog when it closes. Only its accepted
  // signal applies the settings, so Cancel changes nothing.
  auto* dialog = new TCookiesDialog(FSettings, FDialogs, btnCookies->window());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QDialog::accepted, this, [this, dialog] { Apply(dialog->Settings()); });
  dialog->open();
}
