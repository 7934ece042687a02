/*
 * Keeps the remote-control allow lists: the origins of browser extensions and web pages that may
 * call, and extra folders callers may save into. Both lists live as newline-joined strings under
 * the window's settings key; Read parses and filters them, and Write replaces them whole.
 * NormalizeRpcOrigin brings each origin to one spelling, so stored and typed origins compare as
 * equal texts. TRpcAllowanceControls adds an "Allowed…" button beside the RPC state label; its
 * dialog checks the edits, and Apply stores them, refreshes the button's tool-tip summary and
 * relistens a listening host.
 */
#include "app/rpc_allowances.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <sstream>

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/rpc_hosting.h"
#include "app/window_dialogs.h"
#include "engine/manager/registry_persistence.h"
#include "platform/registry/registry.h"
#include "platform/rtl/ascii_case.h"
#include "platform/rtl/text_trim.h"
#include "rpc/rpc_host.h"

namespace {

std::string SettingsKey() {
  return std::string(QuilletRegistryPath) + "\\Window";
}

// Each line is trimmed and blank lines are dropped, so every returned line has at least one
// character; Read relies on that when it calls line.front().
std::vector<std::string> Lines(const std::string& AText) {
  std::vector<std::string> lines;
  std::istringstream text(AText);
  for (std::string line; std::getline(text, line);) {
    line = TrimBlanks(line);
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::string Joined(const std::vector<std::string>& ALines) {
  std::string text;
  // The opposite of Lines for storing: no trailing newline, and an empty list gives an empty
  // string.
  for (const std::string& line : ALines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

bool AllOf(const std::string& AText, const char* AExtra) {
  // False on empty text, so an empty host, port or extension id is rejected; otherwise each byte
  // must be a letter or digit by std::isalnum, or one of AExtra.
  if (AText.empty()) return false;
  for (unsigned char c : AText) {
    if (!std::isalnum(c) &&
        std::string_view(AExtra).find(static_cast<char>(c)) == std::string_view::npos)
      return false;
  }
  return true;
}

// A Firefox extension's id in its moz-extension origin: a UUID.
bool IsUuid(const std::string& AText) {
  // Exactly 36 characters, dashes at 8, 13, 18 and 23 and hex digits elsewhere; the caller lowers
  // the text first.
  if (AText.size() != 36) return false;
  for (std::size_t i = 0; i < AText.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? AText[i] != '-' : !std::isxdigit(static_cast<unsigned char>(AText[i]))) return false;
  }
  return true;
}

// A Chrome extension's id: 32 letters a to p.
bool IsChromeId(const std::string& AText) {
  if (AText.size() != 32) return false;
  for (char c : AText) {
    if (c < 'a' || c > 'p') return false;
  }
  return true;
}

}  // namespace

bool NormalizeRpcOrigin(const std::string& AText, std::string& AOrigin) {
  std::string text = TrimBlanks(AText);
  if (!text.empty() && text.back() == '/') text.pop_back();
  const auto separator = text.find("://");
  // With no scheme only a bare extension id passes: 36 characters in UUID form become
  // moz-extension, 32 letters a to p become chrome-extension, and anything else fails.
  if (separator == std::string::npos) {
    const std::string id = LowerAscii(text);
    if (IsUuid(id)) {
      AOrigin = "moz-extension://" + id;
      return true;
    }
    if (IsChromeId(id)) {
      AOrigin = "chrome-extension://" + id;
      return true;
    }
    return false;
  }
  const std::string scheme = LowerAscii(text.substr(0, separator));
  std::string rest = text.substr(separator + 3);
  if (scheme == "moz-extension" || scheme == "chrome-extension") {
    // Here the id need only be letters, digits and dashes; it is lowered.
    if (!AllOf(rest, "-")) return false;
    AOrigin = scheme + "://" + LowerAscii(rest);
    return true;
  }
  if (scheme != "http" && scheme != "https") return false;
  std::string host = rest;
  std::string port;
  const auto colon = rest.rfind(':');
  if (colon != std::string::npos && rest.find(']', colon) == std::string::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (port.empty() || port.size() > 5 || !AllOf(port, "") ||
        port.find_first_not_of("0123456789") != std::string::npos)
      return false;
    const int number = std::stoi(port);
    if (number < 1 || number > 65535) return false;
    port = std::to_string(number);
    if ((scheme == "http" && number == 80) || (scheme == "https" && number == 443)) port.clear();
  }
  host = LowerAscii(host);
  // A bracketed host may hold only letters, digits, colons and dots inside the brackets; any other
  // host takes letters, digits, dots and dashes and may not start with a dot or dash, so a path, a
  // user part or an empty host fails.
  const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
  if (bracketed ? !AllOf(host.substr(1, host.size() - 2), ":.")
                : !AllOf(host, ".-") || host.front() == '.' || host.front() == '-')
    return false;
  AOrigin = scheme + "://" + host + (port.empty() ? "" : ":" + port);
  return true;
}

TRpcAllowances TRpcAllowances::Read() {
  TRpcAllowances result;
  try {
    TRegistry registry(KEY_READ);
    // A missing key gives empty lists, and a value of a type other than string is skipped; origins
    // that do not normalize are dropped, and only folders starting with '/' are kept.
    if (!registry.OpenKeyReadOnly(SettingsKey())) return result;
    if (registry.GetDataType("RemoteControlOrigins") == TRegDataType::rdString) {
      for (const std::string& line : Lines(registry.ReadString("RemoteControlOrigins"))) {
        std::string origin;
        if (NormalizeRpcOrigin(line, origin)) result.Origins.push_back(origin);
      }
    }
    if (registry.GetDataType("RemoteControlFolders") == TRegDataType::rdString) {
      for (const std::string& line : Lines(registry.ReadString("RemoteControlFolders"))) {
        if (line.front() == '/') result.Folders.push_back(line);
      }
    }
  } catch (const std::exception&) {
    // A damaged value is read as none: only the download folder and no origin.
  }
  return result;
}

void TRpcAllowances::Write() const {
  TRegistry registry;
  // Throws when the settings key cannot be opened or created; otherwise both values are replaced
  // whole, even with an empty list.
  if (!registry.OpenKey(SettingsKey(), true))
    throw ERegistryException("Failed to open key '" + SettingsKey() + "'");
  registry.WriteString("RemoteControlOrigins", Joined(Origins));
  registry.WriteString("RemoteControlFolders", Joined(Folders));
}

void AddStoredRpcAllowances(TRpcHostConfig& AConfig) {
  const TRpcAllowances stored = TRpcAllowances::Read();
  // The stored lists are appended after whatever the config already holds, with no removal of
  // duplicates.
  AConfig.Server.AllowedOrigins.insert(AConfig.Server.AllowedOrigins.end(), stored.Origins.begin(),
                                       stored.Origins.end());
  AConfig.AllowedFolders.insert(AConfig.AllowedFolders.end(), stored.Folders.begin(),
                                stored.Folders.end());
}

TRpcAllowancesDialog::TRpcAllowancesDialog(const TRpcAllowances& AAllowances,
                                           const TWindowDialogs* ADialogs, QWidget* AParent)
    : QDialog(AParent), FDialogs(ADialogs) {
  setObjectName(QStringLiteral("RpcAllowancesDialog"));
  setWindowTitle(QStringLiteral("Remote control: allowed"));
  auto* originsLabel =
      new QLabel(QStringLiteral("Allowed &origins, one per line (an extension's id or "
                                "moz-extension://ID, chrome-extension://ID, or a web interface's "
                                "http://host:port):"),
                 this);
  originsLabel->setWordWrap(true);
  edtOrigins = new QPlainTextEdit(QString::fromStdString(Joined(AAllowances.Origins)), this);
  edtOrigins->setObjectName(QStringLiteral("edtRpcOrigins"));
  edtOrigins->setAccessibleName(QStringLiteral("Allowed origins"));
  edtOrigins->setLineWrapMode(QPlainTextEdit::NoWrap);
  originsLabel->setBuddy(edtOrigins);
  auto* foldersLabel = new QLabel(
      QStringLiteral("&Folders callers may save into, besides the output folder:"), this);
  lstFolders = new QListWidget(this);
  lstFolders->setObjectName(QStringLiteral("lstRpcFolders"));
  lstFolders->setAccessibleName(QStringLiteral("Allowed folders"));
  for (const std::string& folder : AAllowances.Folders)
    lstFolders->addItem(QString::fromStdString(folder));
  foldersLabel->setBuddy(lstFolders);
  btnAddFolder = new QPushButton(QStringLiteral("&Add\u2026"), this);
  btnAddFolder->setObjectName(QStringLiteral("btnAddRpcFolder"));
  btnAddFolder->setAccessibleName(QStringLiteral("Add an allowed folder"));
  btnRemoveFolder = new QPushButton(QStringLiteral("&Remove"), this);
  btnRemoveFolder->setObjectName(QStringLiteral("btnRemoveRpcFolder"));
  btnRemoveFolder->setAccessibleName(QStringLiteral("Remove the selected folder"));
  lblProblem = new QLabel(this);
  lblProblem->setObjectName(QStringLiteral("lblRpcAllowancesProblem"));
  lblProblem->setWordWrap(true);
  lblProblem->setTextFormat(Qt::PlainText);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &TRpcAllowancesDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &TRpcAllowancesDialog::reject);

  auto* folderButtons = new QVBoxLayout();
  folderButtons->addWidget(btnAddFolder);
  folderButtons->addWidget(btnRemoveFolder);
  folderButtons->addStretch();
  auto* folders = new QHBoxLayout();
  folders->addWidget(lstFolders, 1);
  folders->addLayout(folderButtons);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(originsLabel);
  layout->addWidget(edtOrigins);
  layout->addWidget(foldersLabel);
  layout->addLayout(folders);
  layout->addWidget(lblProblem);
  layout->addWidget(buttons);
  resize(540, 380);

  connect(btnAddFolder, &QPushButton::clicked, this, [this] {
    // The folder dialog starts at the home folder; the choice is cleaned by QDir::cleanPath
    // (trailing separator and "." parts removed) and added only if that exact text is not listed
    // yet.
    const QString chosen = FDialogs && FDialogs->ChooseFolder
                               ? FDialogs->ChooseFolder(this, QDir::homePath())
                               : QString();
    if (chosen.isEmpty()) return;
    const QString folder = QDir::cleanPath(chosen);
    if (lstFolders->findItems(folder, Qt::MatchExactly).isEmpty()) lstFolders->addItem(folder);
  });
  // With no current item currentItem is null and the delete does nothing.
  connect(btnRemoveFolder, &QPushButton::clicked, this,
          [this] { delete lstFolders->currentItem(); });
}

void TRpcAllowancesDialog::accept() {
  // Nothing is handed on while any entry fails: the first bad origin or non-absolute folder is
  // named in lblProblem and the dialog stays open. Origins are kept normalized and once each, in
  // the order first given, so an id typed beside its moz-extension form leaves one entry.
  TRpcAllowances result;
  for (const std::string& line : Lines(edtOrigins->toPlainText().toStdString())) {
    std::string origin;
    if (!NormalizeRpcOrigin(line, origin)) {
      lblProblem->setText(QStringLiteral("Not an origin: \"%1\". Give an extension's id, "
                                         "moz-extension://ID, chrome-extension://ID or "
                                         "http(s)://host[:port].")
                              .arg(QString::fromStdString(line)));
      edtOrigins->setFocus();
      return;
    }
    if (std::find(result.Origins.begin(), result.Origins.end(), origin) == result.Origins.end())
      result.Origins.push_back(origin);
  }
  for (int i = 0; i < lstFolders->count(); ++i) {
    const QString folder = lstFolders->item(i)->text();
    if (!QFileInfo(folder).isAbsolute()) {
      lblProblem->setText(QStringLiteral("Not an absolute folder: \"%1\".").arg(folder));
      return;
    }
    result.Folders.push_back(folder.toStdString());
  }
  // OnAccepted runs before QDialog::accept closes the dialog, while its widgets still exist.
  if (OnAccepted) OnAccepted(result);
  QDialog::accept();
}

TRpcAllowanceControls::TRpcAllowanceControls(TRpcHosting* ARpc, const TWindowDialogs* ADialogs)
    : QObject(ARpc), FRpc(ARpc), FDialogs(ADialogs) {
  QWidget* page = FRpc->lblState->parentWidget();
  // Makes room in the state label's row: the label loses 120 pixels and the 110-pixel button takes
  // its old right end. For a label at x 0, 400 wide, the label now ends at 279 and the button
  // spans 289 to 398.
  const QRect state = FRpc->lblState->geometry();
  FRpc->lblState->resize(state.width() - 120, state.height());
  btnAllowed = new QPushButton(QStringLiteral("Allo&wed\u2026"), page);
  btnAllowed->setObjectName(QStringLiteral("btnRpcAllowed"));
  btnAllowed->setGeometry(state.right() - 110, state.top() - 1, 110, 21);
  btnAllowed->setAccessibleName(QStringLiteral("Allowed origins and folders"));
  connect(btnAllowed, &QPushButton::clicked, this, [this] { btnAllowedClick(); });
  ShowSummary();
}

void TRpcAllowanceControls::ShowSummary() {
  // Reads the stored lists afresh, so the tool tip shows what is saved rather than what an open
  // dialog holds; an empty list shows as "(none)".
  const TRpcAllowances stored = TRpcAllowances::Read();
  QStringList lines;
  lines << QStringLiteral("Browser extensions and web interfaces allowed to call:");
  for (const std::string& origin : stored.Origins) lines << QString::fromStdString(origin);
  if (stored.Origins.empty()) lines << QStringLiteral("(none)");
  lines << QStringLiteral("Folders callers may save into besides the output folder:");
  for (const std::string& folder : stored.Folders) lines << QString::fromStdString(folder);
  if (stored.Folders.empty()) lines << QStringLiteral("(none)");
  btnAllowed->setToolTip(lines.join(QLatin1Char('\n')));
}

void TRpcAllowanceControls::Apply(const TRpcAllowances& AAllowances) {
  // When writing fails the error is shown and the tool tip and host are left as they were; after a
  // write the summary is refreshed and only a listening host is relistened, so a stopped host
  // stays stopped.
  try {
    AAllowances.Write();
  } catch (const std::exception& e) {
    if (FDialogs && FDialogs->ShowError)
      FDialogs->ShowError(btnAllowed->window(), QString::fromUtf8(e.what()));
    return;
  }
  ShowSummary();
  if (FRpc->Listening()) FRpc->Relisten();
}

void TRpcAllowanceControls::btnAllowedClick() {
  // The dialog starts from the stored lists each time, is deleted when closed, and open() returns
  // at once; its OK reaches Apply through OnAccepted.
  auto* dialog = new TRpcAllowancesDialog(TRpcAllowances::Read(), FDialogs, btnAllowed->window());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->OnAccepted = [this](const TRpcAllowances& AAllowances) { Apply(AAllowances); };
  dialog->open();
}
