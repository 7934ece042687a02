/*
 * Builds the Options tab at fixed pixel positions and ties each control to one engine setting. The
 * constructor adds the page to the tab widget, makes the settings block and then the credits
 * block, and only after that connects the handlers, so the defaults set while building reach no
 * handler. LoadFromEngine fills the controls under TLoadingGuard, and every handler first tests
 * FState.FIsLoading, so filling writes nothing back. Outside loading, each change converts the
 * control's value to the engine's unit (seconds to milliseconds, KiB/s to bytes per second) and
 * calls the matching engine setter at once.
 */
#include "app/options_page.h"

#include <algorithm>
#include <cstdint>

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>

#include "app/cookies_options.h"
#include "app/skin.h"
#include "app/window_dialogs.h"
#include "engine/foundation/proxy_settings.h"
#include "engine/manager/multi_downloader.h"
#include "platform/rtl/text_trim.h"

namespace {

// Names and positions a newly made widget and returns it, so making, naming and placing fit in one
// expression; the template keeps the exact type, so callers get a QSpinBox* or QLineEdit* without
// a cast.
template <class T>
T* Place(T* AWidget, const char* AName, const QRect& AGeometry) {
  AWidget->setObjectName(QLatin1String(AName));
  AWidget->setGeometry(AGeometry);
  return AWidget;
}

// The label is sized to its text before it is moved, so only its top-left corner is fixed; a label
// whose font or text changes later needs another adjustSize, as BuildCredits does.
QLabel* AddLabel(QWidget* AParent, const QString& AText, int ALeft, int ATop) {
  auto* label = new QLabel(AText, AParent);
  label->adjustSize();
  label->move(ALeft, ATop);
  return label;
}

// Every spin box starts at x 102 and is 275 plus AUpDownWidth wide, so its right edge lines up
// with the Browse button: 102 + 275 + 16 = 393, which is 322 + 71. The Buffer Size box passes 15
// and ends one pixel short, at 392.
QSpinBox* MakeSpin(QWidget* AParent, const char* AName, int ATop, int AUpDownWidth) {
  auto* spin = Place(new QSpinBox(AParent), AName, QRect(102, ATop, 275 + AUpDownWidth, 21));
  spin->setRange(0, 32767);
  spin->setValue(0);
  return spin;
}
// The picture of the credits area: the program's name on a dark plate.
QPixmap CreditsPicture(QSize ASize) {
  // The pixmap starts transparent so the corners outside the rounded plate show the page behind
  // it; the plate is inset by one pixel so the outer half of its 2-pixel border reaches the
  // pixmap's edge instead of being clipped.
  QPixmap picture(ASize);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient plate(0, 0, 0, ASize.height());
  plate.setColorAt(0, QColor(0x3a, 0x3f, 0x4b));
  plate.setColorAt(1, QColor(0x14, 0x16, 0x1b));
  painter.setBrush(plate);
  painter.setPen(QPen(QColor(0x80, 0x40, 0xa0), 2));
  painter.drawRoundedRect(QRectF(1, 1, ASize.width() - 2, ASize.height() - 2), 10, 10);
  // An arrow into a tray.
  painter.setPen(QPen(QColor(0x6c, 0xc0, 0xff), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawLine(24, 14, 24, 40);
  painter.drawPolyline(QPolygon({QPoint(15, 31), QPoint(24, 40), QPoint(33, 31)}));
  painter.drawPolyline(QPolygon({QPoint(12, 44), QPoint(12, 50), QPoint(36, 50), QPoint(36, 44)}));
  QFont font = painter.font();
  font.setPixelSize(22);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(QColor(0xf0, 0xf0, 0xf0));
  // The arrow and tray span x 12 to 36, so the text starts at 46 and gets the width less 50: for
  // the 169-pixel picture made in BuildCredits, 119 pixels.
  painter.drawText(QRect(46, 8, ASize.width() - 50, 32), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Quillet"));
  font.setPixelSize(11);
  font.setBold(false);
  painter.setFont(font);
  painter.setPen(QColor(0xa0, 0xa8, 0xb8));
  painter.drawText(QRect(46, 38, ASize.width() - 50, 18), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("file downloader"));
  return picture;
}

}  // namespace

TOptionsPage::TOptionsPage(TWindowState& AState, TclMultiDownLoader* AEngine,
                           const TWindowDialogs* ADialogs, QTabWidget* APages)
    : FState(AState), FEngine(AEngine), FDialogs(ADialogs) {
  setObjectName(QStringLiteral("tabOptions"));
  APages->addTab(this, QStringLiteral("Options"));
  BuildSettings();
  BuildCredits();
  // Connecting last keeps the defaults set in the builders (the checked boxes, the zero spin
  // values, the port text "0") from running handlers that would write them into the engine.
  ConnectHandlers();
}

void TOptionsPage::BuildSettings() {
  // Bevel2 is made before the controls so that they, as later siblings, stack above the sunken
  // frame.
  Bevel2 = Place(new QFrame(this), "Bevel2", QRect(6, 10, 736, 236));
  Bevel2->setFrameShape(QFrame::StyledPanel);
  Bevel2->setFrameShadow(QFrame::Sunken);

  QLabel* lblDirectory = AddLabel(this, QStringLiteral("Output Folder"), 19, 30);
  edtDirectory = Place(new QLineEdit(this), "edtDirectory", QRect(102, 29, 216, 21));
  btnBrowse = Place(new QPushButton(QStringLiteral("B&rowse\u2026"), this), "btnBrowse",
                    QRect(322, 28, 71, 23));
  QLabel* lblTimeOut = AddLabel(this, QStringLiteral("TimeOut, s"), 19, 59);
  edtTimeOut = MakeSpin(this, "edtTimeOut", 56, 16);
  QLabel* lblReconnectAfter = AddLabel(this, QStringLiteral("Reconnect After"), 19, 88);
  edtReconnectAfter = MakeSpin(this, "edtReconnectAfter", 85, 16);
  QLabel* lblPreviewCharCount = AddLabel(this, QStringLiteral("Preview Count"), 19, 118);
  edtPreviewCharCount = MakeSpin(this, "edtPreviewCharCount", 115, 16);
  QLabel* lblTryCount = AddLabel(this, QStringLiteral("Try Count"), 19, 147);
  edtTryCount = MakeSpin(this, "edtTryCount", 144, 16);
  QLabel* lblBatchSize = AddLabel(this, QStringLiteral("Buffer Size"), 18, 175);
  edtBatchSize = MakeSpin(this, "edtBatchSize", 173, 15);
  // Speed limits in KiB/s, 0 for none: over all jobs, and for each job.
  QLabel* lblSpeedLimit = AddLabel(this, QStringLiteral("Limit, KiB/s"), 18, 205);
  // The two limits are made without MakeSpin because their range runs to MaxSpeedLimitKiB rather
  // than 32767; side by side they fill 102 to 393 like the rows above. At the minimum 0 the box
  // shows "none".
  edtSpeedLimit = Place(new QSpinBox(this), "edtSpeedLimit", QRect(102, 202, 110, 21));
  edtSpeedLimit->setRange(0, MaxSpeedLimitKiB);
  edtSpeedLimit->setSpecialValueText(QStringLiteral("none"));
  QLabel* lblJobSpeedLimit = AddLabel(this, QStringLiteral("Per Job"), 222, 205);
  edtJobSpeedLimit = Place(new QSpinBox(this), "edtJobSpeedLimit", QRect(270, 202, 123, 21));
  edtJobSpeedLimit->setRange(0, MaxSpeedLimitKiB);
  edtJobSpeedLimit->setSpecialValueText(QStringLiteral("none"));

  QLabel* lblHttpProxy = AddLabel(this, QStringLiteral("HTTP Proxy"), 411, 31);
  edtHttpProxy = Place(new QLineEdit(this), "edtHttpProxy", QRect(492, 27, 157, 21));
  QLabel* lblHttpPort = AddLabel(this, QStringLiteral("Port"), 656, 32);
  // Ports are plain text edits rather than spin boxes; their handlers parse the text with
  // ReadPort, which rejects anything that is not a decimal integer.
  edtHttpPort =
      Place(new QLineEdit(QStringLiteral("0"), this), "edtHttpPort", QRect(682, 27, 47, 21));
  QLabel* lblFtpProxy = AddLabel(this, QStringLiteral("FTP Proxy"), 411, 60);
  edtFtpProxy = Place(new QLineEdit(this), "edtFtpProxy", QRect(492, 56, 157, 21));
  QLabel* lblFtpPort = AddLabel(this, QStringLiteral("Port"), 656, 61);
  edtFtpPort =
      Place(new QLineEdit(QStringLiteral("0"), this), "edtFtpPort", QRect(682, 56, 47, 21));
  QLabel* lblProxyBypass = AddLabel(this, QStringLiteral("Proxy Bypass"), 410, 88);
  edtProxyBypass = Place(new QLineEdit(this), "edtProxyBypass", QRect(492, 86, 237, 21));
  QLabel* lblProxyUser = AddLabel(this, QStringLiteral("Proxy User"), 410, 117);
  edtProxyUser = Place(new QLineEdit(this), "edtProxyUser", QRect(492, 115, 237, 21));
  QLabel* lblProxyPassword = AddLabel(this, QStringLiteral("Proxy Password"), 410, 147);
  edtProxyPassword = Place(new QLineEdit(this), "edtProxyPassword", QRect(492, 145, 237, 21));
  edtProxyPassword->setEchoMode(QLineEdit::Password);
  // Each label names its field (for a screen reader too); the two ports say whose they are.
  lblDirectory->setBuddy(edtDirectory);
  lblTimeOut->setBuddy(edtTimeOut);
  lblReconnectAfter->setBuddy(edtReconnectAfter);
  lblPreviewCharCount->setBuddy(edtPreviewCharCount);
  lblTryCount->setBuddy(edtTryCount);
  lblBatchSize->setBuddy(edtBatchSize);
  lblSpeedLimit->setBuddy(edtSpeedLimit);
  lblJobSpeedLimit->setBuddy(edtJobSpeedLimit);
  lblHttpProxy->setBuddy(edtHttpProxy);
  lblFtpProxy->setBuddy(edtFtpProxy);
  lblProxyBypass->setBuddy(edtProxyBypass);
  lblProxyUser->setBuddy(edtProxyUser);
  lblProxyPassword->setBuddy(edtProxyPassword);
  lblHttpPort->setBuddy(edtHttpPort);
  lblFtpPort->setBuddy(edtFtpPort);
  edtHttpPort->setAccessibleName(QStringLiteral("HTTP Proxy Port"));
  edtFtpPort->setAccessibleName(QStringLiteral("FTP Proxy Port"));
  chkPassiveFTPMode = Place(new QCheckBox(QStringLiteral("Passive FTP Mode"), this),
                            "chkPassiveFTPMode", QRect(493, 173, 144, 17));
  // Passive FTP and resume start checked, but with no handler connected yet the engine keeps its
  // own values until LoadFromEngine copies them in.
  chkPassiveFTPMode->setChecked(true);
  chkResumeDownloads = Place(new QCheckBox(QStringLiteral("Resume interrupted downloads"), this),
                             "chkResumeDownloads", QRect(493, 196, 236, 17));
  chkResumeDownloads->setChecked(true);
  chkDarkSkin = Place(new QCheckBox(QStringLiteral("Dark skin"), this), "chkDarkSkin",
                      QRect(493, 219, 110, 17));
  // The cookies control spans x 609 to 729, ending where the proxy fields end (492 + 237).
  FCookies = new TCookiesOptions(FEngine, FDialogs, this, QRect(609, 216, 120, 22));
}

void TOptionsPage::BuildCredits() {
  // Bevel1 is made first so the credits controls made after it stack above the frame.
  Bevel1 = Place(new QFrame(this), "Bevel1", QRect(9, 322, 736, 64));
  Bevel1->setFrameShape(QFrame::StyledPanel);
  Bevel1->setFrameShadow(QFrame::Sunken);

  QLabel* credits = AddLabel(this, QString(), 32, 336);
  QFont creditsFont = credits->font();
  // Arial first, then Liberation Sans, then the label's own families as fallbacks. The font is set
  // before the text and adjustSize runs after both, so the label is sized for the 21-pixel font.
  creditsFont.setFamilies(QStringList{QStringLiteral("Arial"), QStringLiteral("Liberation Sans")} +
                          creditsFont.families());
  creditsFont.setPixelSize(21);
  credits->setFont(creditsFont);
  credits->setText(QStringLiteral("Credits:"));
  credits->adjustSize();

  QLabel* product = AddLabel(this, QString(), 128, 334);
  product->setObjectName(QStringLiteral("lblProduct"));
  QFont productFont = product->font();
  productFont.setBold(true);
  product->setFont(productFont);
  // QUILLET_VERSION must be a string literal here, since it is joined to the neighbouring literals
  // at compile time.
  product->setText(
      QStringLiteral("Quillet " QUILLET_VERSION " - a multi-threaded file downloader"));
  product->adjustSize();

  // lbl3 and img1 are plain labels made clickable through this page's eventFilter; the hand cursor
  // is the only sign that they are links.
  lbl3 = Place(new QLabel(QStringLiteral("Read the Quillet README"), this), "lbl3",
               QRect(128, 356, 334, 16));
  QFont linkFont = lbl3->font();
  linkFont.setBold(true);
  linkFont.setPixelSize(13);
  lbl3->setFont(linkFont);
  lbl3->setCursor(Qt::PointingHandCursor);
  lbl3->installEventFilter(this);

  img1 = Place(new QLabel(this), "img1", QRect(560, 326, 169, 56));
  // The picture is drawn once at the label's size, 169 by 56, so it must come after Place sets the
  // geometry; resizing img1 later does not redraw it.
  img1->setPixmap(CreditsPicture(img1->size()));
  img1->setCursor(Qt::PointingHandCursor);
  img1->setToolTip(QStringLiteral("Open the Quillet README"));
  img1->installEventFilter(this);

  // A 3-pixel purple rule with no frame: autoFillBackground paints the whole widget in the
  // palette's Window colour, which is set to purple.
  auto* line = Place(new QFrame(this), "shpLine", QRect(128, 354, 401, 3));
  line->setFrameShape(QFrame::NoFrame);
  line->setAutoFillBackground(true);
  QPalette palette = line->palette();
  palette.setColor(QPalette::Window, QColor(0x80, 0x00, 0x80));
  line->setPalette(palette);

  chkDownLoadNews = Place(new QCheckBox(QStringLiteral("Check for News"), this), "chkDownLoadNews",
                          QRect(32, 354, 90, 17));
  // The news controls are made and connected like the others but stay hidden; since the box starts
  // checked, UpdateControls enables the hidden View button.
  chkDownLoadNews->setChecked(true);
  chkDownLoadNews->hide();
  edtSiteNewsURL = Place(new QLineEdit(this), "edtSiteNewsURL", QRect(128, 352, 290, 21));
  edtSiteNewsURL->setReadOnly(true);
  edtSiteNewsURL->hide();
  btnViewSiteNews = Place(new QPushButton(QStringLiteral("View"), this), "btnViewSiteNews",
                          QRect(424, 352, 72, 22));
  btnViewSiteNews->hide();
}

void TOptionsPage::ConnectHandlers() {
  // Each lambda drops the signal's argument and the handler reads the control's current state
  // itself, so calling a handler directly has the same effect as the signal.
  connect(edtDirectory, &QLineEdit::textChanged, this, [this] { edtDirectoryChange(); });
  connect(btnBrowse, &QPushButton::clicked, this, [this] { btnBrowseClick(); });
  connect(edtTimeOut, &QSpinBox::valueChanged, this, [this] { edtTimeOutChange(); });
  connect(edtReconnectAfter, &QSpinBox::valueChanged, this, [this] { edtReconnectAfterChange(); });
  connect(edtPreviewCharCount, &QSpinBox::valueChanged, this,
          [this] { edtPreviewCharCountChange(); });
  connect(edtTryCount, &QSpinBox::valueChanged, this, [this] { edtTryCountChange(); });
  connect(edtBatchSize, &QSpinBox::valueChanged, this, [this] { edtBatchSizeChange(); });
  connect(edtSpeedLimit, &QSpinBox::valueChanged, this, [this] { edtSpeedLimitChange(); });
  connect(edtJobSpeedLimit, &QSpinBox::valueChanged, this, [this] { edtJobSpeedLimitChange(); });
  connect(edtHttpProxy, &QLineEdit::textChanged, this, [this] { edtHttpProxyChange(); });
  connect(edtHttpPort, &QLineEdit::textChanged, this, [this] { edtHttpPortChange(); });
  connect(edtFtpProxy, &QLineEdit::textChanged, this, [this] { edtFtpProxyChange(); });
  connect(edtFtpPort, &QLineEdit::textChanged, this, [this] { edtFtpPortChange(); });
  connect(edtProxyBypass, &QLineEdit::textChanged, this, [this] { edtProxyBypassChange(); });
  connect(edtProxyUser, &QLineEdit::textChanged, this, [this] { edtProxyUserChange(); });
  connect(edtProxyPassword, &QLineEdit::textChanged, this, [this] { edtProxyPasswordChange(); });
  connect(chkPassiveFTPMode, &QCheckBox::toggled, this, [this] { chkPassiveFTPModeClick(); });
  connect(chkResumeDownloads, &QCheckBox::toggled, this, [this] { chkResumeDownloadsClick(); });
  connect(chkDarkSkin, &QCheckBox::toggled, this, [this] { chkDarkSkinClick(); });
  connect(chkDownLoadNews, &QCheckBox::toggled, this, [this] { chkDownLoadNewsClick(); });
  connect(btnViewSiteNews, &QPushButton::clicked, this, [this] { btnViewSiteNewsClick(); });
}

bool TOptionsPage::eventFilter(QObject* AWatched, QEvent* AEvent) {
  // Only a mouse release over either link counts, whatever the button; it is consumed by returning
  // true, so the label does nothing more with it. Every other event and watched object goes to
  // QWidget's default filter.
  if ((AWatched == lbl3 || AWatched == img1) && AEvent->type() == QEvent::MouseButtonRelease) {
    if (AWatched == lbl3) {
      lbl3Click();
    } else {
      img1Click();
    }
    return true;
  }
  return QWidget::eventFilter(AWatched, AEvent);
}

QString TOptionsPage::ReadmeFile() {
  // Beside the build folder's bin/ when run from a build tree, else the source tree's copy.
  const QString besideBuild = QCoreApplication::applicationDirPath() + "/../../README.md";
  // For a binary in /src/build/bin the first path is /src/build/bin/../../README.md, that is
  // /src/README.md, and canonicalFilePath resolves the dots. The fallback is a compile-time path
  // that is not checked for existence.
  if (QFileInfo::exists(besideBuild)) return QFileInfo(besideBuild).canonicalFilePath();
  return QStringLiteral(QUILLET_README_FILE);
}

void TOptionsPage::lbl3Click() {
  // Opening is left to the window's OpenDocument callback; without one the click does nothing.
  // img1Click routes here as well.
  if (FDialogs->OpenDocument) FDialogs->OpenDocument(ReadmeFile());
}

void TOptionsPage::LoadFromEngine() {
  // Each setText and setValue below emits its change signal; the handlers find FIsLoading held by
  // this guard and return, and because the port handlers test it before ReadPort, odd port text
  // from the engine raises no error here.
  TLoadingGuard loading(FState);
  edtDirectory->setText(QString::fromStdString(FEngine->LocalFolder()));
  // Integer division truncates: a 2500 ms timeout shows as 2 s, and a later edit of this field
  // stores 2000 ms. Values above 32767 s are clamped by the spin box.
  edtTimeOut->setValue(FEngine->TimeOut() / 1000);
  edtPreviewCharCount->setValue(FEngine->PreviewCharCount());
  chkPassiveFTPMode->setChecked(FEngine->PassiveFTPMode());
  chkResumeDownloads->setChecked(FEngine->ResumeDownloads());
  edtHttpProxy->setText(QString::fromStdString(FEngine->HttpProxySettings()->Server()));
  edtProxyBypass->setText(QString::fromStdString(TrimBlanks(FEngine->ProxyBypass()->Text())));
  edtProxyUser->setText(QString::fromStdString(FEngine->HttpProxySettings()->UserName()));
  edtProxyPassword->setText(QString::fromStdString(FEngine->HttpProxySettings()->Password()));
  edtHttpPort->setText(QString::number(FEngine->HttpProxySettings()->Port()));
  edtFtpProxy->setText(QString::fromStdString(FEngine->FtpProxySettings()->Server()));
  edtFtpPort->setText(QString::number(FEngine->FtpProxySettings()->Port()));
  edtBatchSize->setValue(FEngine->BatchSize());
  edtReconnectAfter->setValue(FEngine->ReconnectAfter() / 1000);
  edtTryCount->setValue(FEngine->TryCount());
  edtSpeedLimit->setValue(
      static_cast<int>(std::min<std::int64_t>(FEngine->SpeedLimit() / 1024, MaxSpeedLimitKiB)));
  edtJobSpeedLimit->setValue(
      static_cast<int>(std::min<std::int64_t>(FEngine->JobSpeedLimit() / 1024, MaxSpeedLimitKiB)));
}

void TOptionsPage::UpdateControls() {
  btnViewSiteNews->setEnabled(chkDownLoadNews->isChecked());
}

void TOptionsPage::btnBrowseClick() {
  if (FDialogs == nullptr || !FDialogs->ChooseFolder) return;
  // The dialog opens at the folder now typed; an empty result, as from a cancel, leaves the field
  // alone.
  const QString folder = FDialogs->ChooseFolder(this, edtDirectory->text());
  // The edit's change handler hands the folder to the engine.
  if (!folder.isEmpty()) edtDirectory->setText(folder);
}

void TOptionsPage::chkDarkSkinClick() {
  // qobject_cast gives null when the running application is only a QCoreApplication, with no
  // widgets to restyle; then, as while loading, the box changes nothing.
  auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (FState.FIsLoading || application == nullptr) return;
  if (chkDarkSkin->isChecked()) {
    ApplySkin(*application);
  } else {
    RemoveSkin(*application);
  }
  // Raised after the skin is applied or removed, so listeners see the application's new font.
  if (OnSkinChanged) OnSkinChanged();
}

void TOptionsPage::edtDirectoryChange() {
  // The text reaches the engine on every keystroke, as typed, so partial paths are passed on while
  // the user types.
  if (!FState.FIsLoading) FEngine->SetLocalFolder(edtDirectory->text().toStdString());
}

void TOptionsPage::edtTimeOutChange() {
  // Seconds to milliseconds: the spin box's ceiling 32767 gives 32767000, well inside int.
  if (!FState.FIsLoading) FEngine->SetTimeOut(edtTimeOut->value() * 1000);
}

void TOptionsPage::edtReconnectAfterChange() {
  if (!FState.FIsLoading) FEngine->SetReconnectAfter(edtReconnectAfter->value() * 1000);
}

void TOptionsPage::edtPreviewCharCountChange() {
  if (!FState.FIsLoading) FEngine->SetPreviewCharCount(edtPreviewCharCount->value());
}

void TOptionsPage::edtTryCountChange() {
  if (!FState.FIsLoading) FEngine->SetTryCount(edtTryCount->value());
}

void TOptionsPage::edtBatchSizeChange() {
  if (!FState.FIsLoading) FEngine->SetBatchSize(edtBatchSize->value());
}

void TOptionsPage::edtSpeedLimitChange() {
  // The int64 is made before multiplying: the top value 10485760 KiB/s is 10737418240 bytes per
  // second, beyond the int range.
  if (!FState.FIsLoading) FEngine->SetSpeedLimit(std::int64_t{edtSpeedLimit->value()} * 1024);
}

void TOptionsPage::edtJobSpeedLimitChange() {
  if (!FState.FIsLoading) {
    FEngine->SetJobSpeedLimit(std::int64_t{edtJobSpeedLimit->value()} * 1024);
  }
}

void TOptionsPage::edtHttpProxyChange() {
  if (!FState.FIsLoading)
    FEngine->HttpProxySettings()->SetServer(edtHttpProxy->text().toStdString());
}

bool TOptionsPage::ReadPort(const QLineEdit* AEdit, int& APort) const {
  bool ok = false;
  // toInt in base 10 accepts only a whole decimal number; an empty field or text such as "80a"
  // fails, shows the error over the window and leaves APort unchanged.
  const int port = AEdit->text().toInt(&ok, 10);
  if (!ok) {
    if (FDialogs->ShowError) {
      FDialogs->ShowError(window(),
                          QStringLiteral("'%1' is not a valid integer value").arg(AEdit->text()));
    }
    return false;
  }
  APort = port;
  return true;
}

void TOptionsPage::edtHttpPortChange() {
  int port = 0;
  // FIsLoading is tested first, so while loading ReadPort never runs and no error shows; a
  // rejected text leaves the engine's port as it was.
  if (!FState.FIsLoading && ReadPort(edtHttpPort, port))
    FEngine->HttpProxySettings()->SetPort(port);
}

void TOptionsPage::edtFtpProxyChange() {
  if (!FState.FIsLoading) FEngine->FtpProxySettings()->SetServer(edtFtpProxy->text().toStdString());
}

void TOptionsPage::edtFtpPortChange() {
  int port = 0;
  if (!FState.FIsLoading && ReadPort(edtFtpPort, port)) FEngine->FtpProxySettings()->SetPort(port);
}

void TOptionsPage::edtProxyBypassChange() {
  if (!FState.FIsLoading) {
    // Trimmed before storing, matching LoadFromEngine, which trims the engine's text with
    // TrimBlanks when filling the field.
    FEngine->ProxyBypass()->SetText(edtProxyBypass->text().trimmed().toStdString());
  }
}

void TOptionsPage::edtProxyUserChange() {
  if (!FState.FIsLoading) {
    // User name and password go to the HTTP proxy settings only; from this page the FTP proxy gets
    // just its server and port.
    FEngine->HttpProxySettings()->SetUserName(edtProxyUser->text().toStdString());
  }
}

void TOptionsPage::edtProxyPasswordChange() {
  if (!FState.FIsLoading) {
    FEngine->HttpProxySettings()->SetPassword(edtProxyPassword->text().toStdString());
  }
}

void TOptionsPage::chkPassiveFTPModeClick() {
  if (!FState.FIsLoading) FEngine->SetPassiveFTPMode(chkPassiveFTPMode->isChecked());
}

void TOptionsPage::chkResumeDownloadsClick() {
  if (!FState.FIsLoading) FEngine->SetResumeDownloads(chkResumeDownloads->isChecked());
}

void TOptionsPage::chkDownLoadNewsClick() {
  // Only raises OnUpdateControls; nothing from this box reaches the engine.
  if (OnUpdateControls) OnUpdateControls();
}
