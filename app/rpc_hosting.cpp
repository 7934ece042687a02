/*
 * Stores the remote-control on/off choice and port under the window's registry key, builds the
 * Options-page block that edits them, and runs at most one TRpcHost at a time for the window's
 * engine. Load puts the stored choice into the block while FIsLoading keeps the handlers from
 * restarting or writing, then loads the secret and calls Restart. Restart always drops the old
 * host first, so a host uses the port, secret and stored allowances current when it was made, and
 * the serve timer runs only while a host exists. SyncJobRows brings the task rows up to date after
 * remote calls.
 */
#include "app/rpc_hosting.h"

#include <exception>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include "app/rpc_allowances.h"
#include "app/tasks_page.h"
#include "app/window_state.h"
#include "engine/manager/download_item.h"
#include "engine/manager/download_list.h"
#include "engine/manager/registry_persistence.h"
#include "platform/registry/registry.h"
#include "rpc/rpc_host.h"
#include "rpc/rpc_secret.h"

namespace {

// How often the host is served besides the wake-ups of the message queue.
constexpr int ServeIntervalMs = 200;

std::string SettingsKey() {
  return std::string(QuilletRegistryPath) + "\\Window";
}

// Names and positions a new widget and hands back the same pointer, so Build can create, place and
// keep each member in one statement.
template <class T>
T* Place(T* AWidget, const char* AName, const QRect& AGeometry) {
  AWidget->setObjectName(QLatin1String(AName));
  AWidget->setGeometry(AGeometry);
  return AWidget;
}

}  // namespace

// Starts from the defaults (off, 6800) and replaces each only when its value is stored as an
// integer. A stored port outside 0..65535 keeps 6800, so 70000 reads back as 6800, while a stored
// 0 is kept and means any free port.
TRpcWindowSettings TRpcWindowSettings::Read() {
  TRpcWindowSettings result;
  try {
    TRegistry registry(KEY_READ);
    // A key that cannot be opened means nothing was ever stored, so the defaults are returned.
    if (!registry.OpenKeyReadOnly(SettingsKey())) return result;
    if (registry.GetDataType("RemoteControl") == TRegDataType::rdInteger)
      result.Enabled = registry.ReadInteger("RemoteControl") != 0;
    if (registry.GetDataType("RemoteControlPort") == TRegDataType::rdInteger) {
      const int port = registry.ReadInteger("RemoteControlPort");
      if (port >= 0 && port < 65536) result.Port = port;
    }
  } catch (const std::exception&) {
    // A damaged value is read as none: the listener stays off.
  }
  return result;
}

// Opens the key, creating it when missing, and throws when it cannot; both handlers that call this
// catch and drop the error.
void TRpcWindowSettings::Write() const {
  TRegistry registry;
  if (!registry.OpenKey(SettingsKey(), true))
    throw ERegistryException("Failed to open key '" + SettingsKey() + "'");
  registry.WriteInteger("RemoteControl", Enabled ? 1 : 0);
  registry.WriteInteger("RemoteControlPort", Port);
}

// The timer belongs to this object but is not started here; Restart starts it only after a host is
// listening.
TRpcHosting::TRpcHosting(TclMultiDownLoader* AEngine, QWidget* APage, int ATop)
    : QObject(APage), FEngine(AEngine), FTimer(new QTimer(this)) {
  Build(APage, ATop);
  FTimer->setInterval(ServeIntervalMs);
  connect(FTimer, &QTimer::timeout, this, [this] {
    if (FHost) FHost->Serve();
  });
}

// Stopping here closes the host while the engine it was given still exists.
TRpcHosting::~TRpcHosting() {
  Stop();
}

void TRpcHosting::Build(QWidget* APage, int ATop) {
  Bevel = Place(new QFrame(APage), "RpcBevel", QRect(9, ATop, 736, 50));
  Bevel->setFrameShape(QFrame::StyledPanel);
  Bevel->setFrameShadow(QFrame::Sunken);
  const int row = ATop + 5;
  chkEnabled = Place(new QCheckBox(QStringLiteral("Remote control"), APage), "chkRemoteControl",
                     QRect(18, row, 130, 20));
  chkEnabled->setToolTip(
      QStringLiteral("Let web front ends and browser extensions on this computer add and "
                     "control downloads (JSON-RPC at http://127.0.0.1:PORT/jsonrpc)"));
  auto* portLabel = new QLabel(QStringLiteral("Port:"), APage);
  portLabel->setGeometry(152, row, 34, 20);
  edtPort = Place(new QSpinBox(APage), "edtRemoteControlPort", QRect(188, row, 76, 21));
  edtPort->setRange(0, 65535);
  edtPort->setSpecialValueText(QStringLiteral("any"));  // 0: a free port of the system's choice
  edtPort->setValue(6800);
  portLabel->setBuddy(edtPort);
  auto* secretLabel = new QLabel(QStringLiteral("Secret:"), APage);
  secretLabel->setGeometry(276, row, 46, 20);
  edtSecret = Place(new QLineEdit(APage), "edtRemoteControlSecret", QRect(324, row, 254, 21));
  edtSecret->setReadOnly(true);
  secretLabel->setBuddy(edtSecret);
  btnCopySecret = Place(new QPushButton(QStringLiteral("Copy"), APage), "btnCopySecret",
                        QRect(584, row, 60, 22));
  btnNewSecret = Place(new QPushButton(QStringLiteral("New secret"), APage), "btnNewSecret",
                       QRect(650, row, 88, 22));
  btnNewSecret->setToolTip(
      QStringLiteral("Make a new secret; front ends that know the old one are refused"));
  lblState = Place(new QLabel(APage), "lblRemoteControlState", QRect(18, row + 23, 720, 18));

  // toggled also fires when Load calls setChecked, which is why the handler checks FIsLoading.
  connect(chkEnabled, &QCheckBox::toggled, this, [this] { chkEnabledClick(); });
  connect(edtPort, &QSpinBox::editingFinished, this, [this] { edtPortChange(); });
  connect(btnCopySecret, &QPushButton::clicked, this, [this] { btnCopySecretClick(); });
  connect(btnNewSecret, &QPushButton::clicked, this, [this] { btnNewSecretClick(); });
}

// The secret must be loaded before Restart, because Restart does not listen while FSecret is
// empty.
void TRpcHosting::Load() {
  const TRpcWindowSettings stored = TRpcWindowSettings::Read();
  FIsLoading = true;
  chkEnabled->setChecked(stored.Enabled);
  edtPort->setValue(stored.Port);
  FIsLoading = false;
  ShowSecret();
  Restart();
}

// With port 0 chosen, this is the port the system picked, read from the running host.
int TRpcHosting::Port() const {
  return FHost ? FHost->Port() : 0;
}

// On failure FSecret stays empty, which keeps Restart from listening, and the copy button is
// disabled.
void TRpcHosting::ShowSecret() {
  try {
    FSecret = LoadOrCreateRpcSecret();
    edtSecret->setText(QString::fromStdString(FSecret));
  } catch (const std::exception& e) {
    FSecret.clear();
    edtSecret->clear();
    ShowState(QStringLiteral("No secret: %1").arg(QString::fromUtf8(e.what())));
  }
  btnCopySecret->setEnabled(!FSecret.empty());
}

void TRpcHosting::ShowState(const QString& AText) {
  lblState->setText(AText);
}

void TRpcHosting::Stop() {
  FTimer->stop();
  FHost.reset();
}

// Re-reading the stored allowances on every call is how Relisten makes a running listener pick up
// changed allowances.
void TRpcHosting::Restart() {
  Stop();
  if (!chkEnabled->isChecked()) {
    ShowState(QStringLiteral("Off: nothing outside the window can add or control downloads."));
    return;
  }
  if (FSecret.empty()) return;  // ShowSecret said why
  TRpcHostConfig config;
  config.Server.Port = edtPort->value();
  config.Server.Secret = FSecret;
  AddStoredRpcAllowances(config);
  try {
    auto host = std::make_unique<TRpcHost>(FEngine, config);
    // The callbacks capture this; they are safe only because the host is owned here and destroyed
    // in Stop. An unset OnSaveSession answers false.
    host->SetOnSaveSession([this] { return OnSaveSession && OnSaveSession(); });
    host->SetOnCallsServed([this] {
      if (OnJobsChanged) OnJobsChanged();
    });
    // When Start throws, the local host is discarded, so FHost stays null, the timer stays off and
    // Listening() stays false.
    host->Start();
    FHost = std::move(host);
  } catch (const std::exception& e) {
    ShowState(QStringLiteral("Not listening: %1").arg(QString::fromUtf8(e.what())));
    return;
  }
  FTimer->start();
  ShowState(QStringLiteral("Listening on http://127.0.0.1:%1/jsonrpc").arg(FHost->Port()));
}

// The listener follows the box first; a failed write changes only what the next run starts with.
void TRpcHosting::chkEnabledClick() {
  if (FIsLoading) return;
  Restart();
  try {
    TRpcWindowSettings{chkEnabled->isChecked(), edtPort->value()}.Write();
  } catch (const std::exception&) {
    // The choice holds for this run; the next one starts with the stored one.
  }
}

void TRpcHosting::edtPortChange() {
  if (FIsLoading) return;
  // editingFinished also fires when focus leaves an unchanged field; listening on 6800 with 6800
  // still shown returns here without a restart or a write.
  if (FHost && FHost->Port() == edtPort->value()) return;
  if (chkEnabled->isChecked()) Restart();
  try {
    TRpcWindowSettings{chkEnabled->isChecked(), edtPort->value()}.Write();
  } catch (const std::exception&) {
  }
}

void TRpcHosting::btnCopySecretClick() {
  if (!FSecret.empty()) QApplication::clipboard()->setText(QString::fromStdString(FSecret));
}

// When a new secret cannot be made, FSecret and the field keep the old one and a running host is
// left as it is.
void TRpcHosting::btnNewSecretClick() {
  try {
    FSecret = RegenerateRpcSecret();
    edtSecret->setText(QString::fromStdString(FSecret));
  } catch (const std::exception& e) {
    ShowState(QStringLiteral("No new secret: %1").arg(QString::fromUtf8(e.what())));
    return;
  }
  btnCopySecret->setEnabled(true);
  // The listener checks calls against the secret it was started with.
  if (FHost) Restart();
}

// Rows match only when the count and every row's job address agree; then nothing is touched and
// false is returned. The selected job's address is taken before the rebuild and only compared,
// never followed, so a job a call destroyed cannot be reselected.
bool SyncJobRows(TTasksPage* APage, const TclDownLoadList* AList, TWindowState& AState) {
  bool same = APage->RowCount() == AList->Count();
  for (int i = 0; same && i < AList->Count(); ++i) same = APage->RowItem(i) == AList->Items(i);
  if (same) return false;
  const TclDownLoadItem* selected = APage->SelectedItem();
  TLoadingGuard loading(AState);
  APage->RefreshList(AList);
  for (int i = 0; i < AList->Count(); ++i) {
    if (AList->Items(i) == selected) APage->SelectRow(i);
  }
  return true;
}
