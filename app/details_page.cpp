/*
 * Builds the File Info tab at fixed pixel places and binds its fields to the job chosen in the
 * list. LoadItem fills every field from a job or clears them, and UpdateControls enables them by
 * whether the job is busy. Each field's change handler writes straight into the job returned by
 * EditedItem. While the window's FIsLoading flag is set, EditedItem returns null, so the changes
 * LoadItem itself causes are not written back. AnchorControls registers the controls with
 * TAnchors; OnUrlChanged and OnHeadersChanged let the window refresh the list after an edit.
 */
#include "app/details_page.h"

#include <algorithm>

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>

#include "app/anchors.h"
#include "app/display_format.h"
#include "app/download_combo_box.h"
#include "app/job_headers_dialog.h"
#include "app/options_page.h"
#include "engine/foundation/error_list.h"
#include "engine/manager/download_item.h"

namespace {

// Returns the widget with its own type, so a construction line can name, place and keep it in one
// step.
template <class T>
T* Place(T* AWidget, const char* AName, const QRect& AGeometry) {
  AWidget->setObjectName(QLatin1String(AName));
  AWidget->setGeometry(AGeometry);
  return AWidget;
}

// The label is sized to its text first, so only its top-left corner needs to be given.
QLabel* AddLabel(QWidget* AParent, const QString& AText, int ALeft, int ATop) {
  auto* label = new QLabel(AText, AParent);
  label->adjustSize();
  label->move(ALeft, ATop);
  return label;
}

// Memos are read-only and do not wrap, so long lines scroll sideways.
QPlainTextEdit* MakeMemo(QWidget* AParent, const char* AName, const QRect& AGeometry) {
  auto* memo = Place(new QPlainTextEdit(AParent), AName, AGeometry);
  memo->setReadOnly(true);
  memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  return memo;
}

// Joins with LF and no trailing break; for example, lines "a" and "b" give "a\nb".
QString LinesOf(const TStrings* ALines) {
  QStringList lines;
  for (int i = 0; i < ALines->Count(); ++i) lines << QString::fromStdString(ALines->Strings(i));
  return lines.join(QLatin1Char('\n'));
}

// The error list's text, its CR LF line ends as the memo's line breaks, the last one dropped.
QString ErrorText(const TclErrorList* AErrors) {
  QString text = QString::fromStdString(AErrors->Text());
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  // For example, "x\r\ny\r\n" becomes "x\ny".
  if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
  return text;
}

}  // namespace

TDetailsPage::TDetailsPage(TWindowState& AState, std::function<TclDownLoadItem*()> ASelectedItem,
                           QTabWidget* APages)
    : FState(AState), FSelectedItem(std::move(ASelectedItem)) {
  setObjectName(QStringLiteral("tabDetails"));
  APages->addTab(this, QStringLiteral("File Info"));
  QLabel* lblURL = AddLabel(this, QStringLiteral("URL"), 5, 12);
  QLabel* lblFile = AddLabel(this, QStringLiteral("Save To File"), 5, 34);
  QLabel* lblUser = AddLabel(this, QStringLiteral("User Name"), 5, 61);
  QLabel* lblPassword = AddLabel(this, QStringLiteral("Password"), 310, 62);
  QLabel* lblPriority = AddLabel(this, QStringLiteral("Priority"), 5, 87);
  QLabel* lblThreads = AddLabel(this, QStringLiteral("Threads"), 310, 87);
  QLabel* lblInfo = AddLabel(this, QStringLiteral("Information"), 5, 119);
  lblPreview = AddLabel(this, QStringLiteral("File Content Preview"), 389, 119);
  lblErrors = AddLabel(this, QStringLiteral("Information Retrieve Log"), 5, 266);

  Bevel3 = Place(new QFrame(this), "Bevel3", QRect(2, 112, 745, 4));
  Bevel3->setFrameShape(QFrame::HLine);
  Bevel3->setFrameShadow(QFrame::Sunken);

  // Both edits start with their object names as text until LoadItem replaces it.
  edtURL = Place(new QLineEdit(QStringLiteral("edtURL"), this), "edtURL", QRect(78, 7, 667, 21));
  edtFile =
      Place(new QLineEdit(QStringLiteral("edtFile"), this), "edtFile", QRect(78, 32, 667, 21));
  edtUser = Place(new QLineEdit(this), "edtUser", QRect(78, 58, 197, 21));
  edtPassword = Place(new QLineEdit(this), "edtPassword", QRect(366, 58, 197, 21));
  edtPassword->setEchoMode(QLineEdit::Password);
  // edtPriority stays hidden and only lends its geometry to the combo placed over it.
  edtPriority = Place(new QLineEdit(this), "edtPriority", QRect(78, 85, 197, 21));
  edtPriority->hide();
  FcmbPriority = Place(new TDownLoadComboBox(this), "FcmbPriority", edtPriority->geometry());
  // The combo's index is the priority value, since LoadItem and cmbPriorityChange convert by
  // index; the n-th name stands for priority n.
  for (const char* name : PriorityNames) FcmbPriority->addItem(QLatin1String(name));
  edtThreadCount = Place(new QSpinBox(this), "edtThreadCount", QRect(366, 84, 197, 21));
  edtThreadCount->setRange(1, 10);
  edtThreadCount->setValue(1);
  edtJobLimit = Place(new QSpinBox(this), "edtJobLimit", QRect(655, 84, 90, 21));
  // The value 0 shows as "default" and is written to the job as a limit of 0.
  edtJobLimit->setRange(0, MaxSpeedLimitKiB);
  edtJobLimit->setSpecialValueText(QStringLiteral("default"));
  edtJobLimit->setToolTip(QStringLiteral("This job's speed limit; \"default\" follows Options"));
  AddLabel(this, QStringLiteral("Limit, KiB/s"), 580, 87)->setBuddy(edtJobLimit);
  edtChecksum = Place(new QLineEdit(this), "edtChecksum", QRect(628, 58, 117, 21));
  AddLabel(this, QStringLiteral("Checksum"), 572, 62)->setBuddy(edtChecksum);
  edtChecksum->setPlaceholderText(QStringLiteral("sha-256=..."));
  edtChecksum->setToolTip(
      QStringLiteral("The file's digest, ALGORITHM=HEX (sha-256, sha-512, sha-1 or md5).\n"
                     "A download that does not match it fails and is not kept."));

  memInfo = MakeMemo(this, "memInfo", QRect(5, 141, 372, 120));
  memPreview = MakeMemo(this, "memPreview", QRect(387, 141, 358, 119));
  memErrors = MakeMemo(this, "memErrors", QRect(5, 286, 740, 35));

  btnGetInfo = Place(new QPushButton(QStringLiteral("&Get Info"), this), "btnGetInfo",
                     QRect(6, 332, 72, 22));
  btnStop1 =
      Place(new QPushButton(QStringLiteral("&Stop"), this), "btnStop1", QRect(85, 332, 72, 22));
  btnAdd1 = Place(new QPushButton(QStringLiteral("Add &New..."), this), "btnAdd1",
                  QRect(512, 332, 72, 22));
  btnDownload1 = Place(new QPushButton(QStringLiteral("Down&Load"), this), "btnDownload1",
                       QRect(592, 332, 72, 22));
  btnCancel =
      Place(new QPushButton(QStringLiteral("&Cancel"), this), "btnCancel", QRect(672, 332, 72, 22));
  btnHeaders = Place(new QPushButton(QStringLiteral("&Headers\u2026"), this), "btnHeaders",
                     QRect(164, 332, 72, 22));
  btnHeaders->setToolTip(QStringLiteral("Request headers and referer sent by this job"));

  // Each label names its field (for a screen reader too).
  lblURL->setBuddy(edtURL);
  lblFile->setBuddy(edtFile);
  lblUser->setBuddy(edtUser);
  lblPassword->setBuddy(edtPassword);
  lblPriority->setBuddy(FcmbPriority);
  lblThreads->setBuddy(edtThreadCount);
  lblInfo->setBuddy(memInfo);
  lblPreview->setBuddy(memPreview);
  lblErrors->setBuddy(memErrors);

  connect(edtURL, &QLineEdit::textChanged, this, [this] { edtURLChange(); });
  connect(edtFile, &QLineEdit::textChanged, this, [this] { edtFileChange(); });
  connect(edtUser, &QLineEdit::textChanged, this, [this] { edtUserChange(); });
  connect(edtPassword, &QLineEdit::textChanged, this, [this] { edtPasswordChange(); });
  connect(FcmbPriority, &QComboBox::currentIndexChanged, this, [this] { cmbPriorityChange(); });
  // Runs the same handler when the list closes, even when the choice left the index unchanged.
  FcmbPriority->OnCloseUp = [this](TDownLoadComboBox*) { cmbPriorityChange(); };
  connect(edtThreadCount, &QSpinBox::valueChanged, this, [this] { edtThreadCountChange(); });
  connect(edtJobLimit, &QSpinBox::valueChanged, this, [this] { edtJobLimitChange(); });
  connect(edtChecksum, &QLineEdit::textChanged, this, [this] { edtChecksumChange(); });
  connect(btnHeaders, &QPushButton::clicked, this, [this] { btnHeadersClick(); });
}

TclDownLoadItem* TDetailsPage::EditedItem() const {
  return FState.FIsLoading ? nullptr : FSelectedItem();
}

void TDetailsPage::AnchorControls(TAnchors& AAnchors) {
  // Shares {0,0,1,0} keep left and top fixed while the right edge moves by the whole width growth,
  // so these widen with the window.
  for (QWidget* wide : std::initializer_list<QWidget*>{edtURL, edtFile, edtChecksum, Bevel3}) {
    AAnchors.Add(wide, {0, 0, 1, 0});
  }
  // The memos split the new room. With 200 more pixels of width and 100 of height, memInfo's right
  // edge moves 100 and its bottom 50. memPreview's left edge moves 100 and its right 200.
  // memErrors' top moves 50 and its bottom 100.
  AAnchors.Add(memInfo, {0, 0, 0.5, 0.5});
  AAnchors.Add(memPreview, {0.5, 0, 1, 0.5});
  AAnchors.Add(memErrors, {0, 0.5, 1, 1});
  // Each label moves with the edge of the memo it heads.
  AAnchors.Add(lblPreview, {0.5, 0, 0.5, 0});
  AAnchors.Add(lblErrors, {0, 0.5, 0, 0.5});
  // Left-hand buttons only move down; the right-hand ones move down and right by the whole growth.
  AAnchors.Add(btnGetInfo, {0, 1, 0, 1});
  AAnchors.Add(btnStop1, {0, 1, 0, 1});
  AAnchors.Add(btnHeaders, {0, 1, 0, 1});
  for (QWidget* button : std::initializer_list<QWidget*>{btnAdd1, btnDownload1, btnCancel}) {
    AAnchors.Add(button, {1, 1, 1, 1});
  }
}

void TDetailsPage::LoadItem(const TclDownLoadItem* AItem) {
  if (AItem == nullptr) {
    edtURL->clear();
    edtFile->clear();
    edtUser->clear();
    edtPassword->clear();
    // Index -1 leaves no entry chosen; cmbPriorityChange skips it.
    FcmbPriority->setCurrentIndex(-1);
    edtChecksum->clear();
    memInfo->clear();
    memPreview->clear();
    memErrors->clear();
    edtThreadCount->setValue(0);  // clamped to the minimum, 1
    // 0 shows the "default" text.
    edtJobLimit->setValue(0);
    return;
  }
  edtURL->setText(QString::fromStdString(AItem->URL()));
  edtFile->setText(QString::fromStdString(AItem->LocalFile()));
  edtUser->setText(QString::fromStdString(AItem->UserName()));
  edtPassword->setText(QString::fromStdString(AItem->Password()));
  FcmbPriority->setCurrentIndex(AItem->Priority());
  edtThreadCount->setValue(AItem->ThreadCount());
  edtJobLimit->setValue(
      static_cast<int>(std::min<std::int64_t>(AItem->SpeedLimit() / 1024, MaxSpeedLimitKiB)));
  edtChecksum->setText(QString::fromStdString(AItem->UserDigest()));
  QStringList info = ResourceInfoLines(AItem->ResourceInfo());
  // A verification line is added only when VerificationText gives one, followed by the job's
  // verified digest.
  if (const QString verified = VerificationText(AItem); !verified.isEmpty()) {
    info << verified + QStringLiteral(": ") + QString::fromStdString(AItem->VerifyDigest());
  }
  memInfo->setPlainText(info.join(QLatin1Char('\n')));
  memPreview->setPlainText(LinesOf(AItem->Preview()));
  memErrors->setPlainText(ErrorText(AItem->Errors()));
}

void TDetailsPage::UpdateControls(const TclDownLoadItem* ASelected) {
  // With no job both flags are false, so every button is disabled.
  const bool idle = ASelected != nullptr && !ASelected->IsBusy();
  const bool busy = ASelected != nullptr && ASelected->IsBusy();
  btnGetInfo->setEnabled(idle);
  btnDownload1->setEnabled(idle);
  btnStop1->setEnabled(busy);
  // Cancel is offered only for a new job that is not running.
  btnCancel->setEnabled(idle && FState.FIsNewItem);
  btnHeaders->setEnabled(idle);
  for (QWidget* field :
       std::initializer_list<QWidget*>{edtURL, edtFile, edtUser, edtPassword, memInfo, memPreview,
                                       memErrors, FcmbPriority, edtThreadCount, edtChecksum}) {
    field->setEnabled(idle);
  }
  // A running job's limit may change: it applies at once.
  edtJobLimit->setEnabled(ASelected != nullptr);
}

void TDetailsPage::edtURLChange() {
  TclDownLoadItem* item = EditedItem();
  if (item == nullptr) return;
  // Each keystroke writes the URL into the job and tells the window, so the list's row follows.
  item->SetURL(edtURL->text().toStdString());
  if (OnUrlChanged) OnUrlChanged(item);
}

void TDetailsPage::edtFileChange() {
  TclDownLoadItem* item = EditedItem();
  if (item == nullptr) return;
  item->SetLocalFile(edtFile->text().toStdString());
  // The list's name cell follows the target.
  if (OnUrlChanged) OnUrlChanged(item);
}

void TDetailsPage::edtUserChange() {
  if (TclDownLoadItem* item = EditedItem()) item->SetUserName(edtUser->text().toStdString());
}

void TDetailsPage::edtPasswordChange() {
  if (TclDownLoadItem* item = EditedItem()) item->SetPassword(edtPassword->text().toStdString());
}

void TDetailsPage::cmbPriorityChange() {
  TclDownLoadItem* item = EditedItem();
  const int index = FcmbPriority->currentIndex();
  // Index -1, the cleared combo, is never written.
  if (item != nullptr && index >= 0) item->SetPriority(static_cast<TclProcessPriority>(index));
}

void TDetailsPage::edtJobLimitChange() {
  if (TclDownLoadItem* item = EditedItem()) {
    // The KiB value is widened to 64 bits before being turned back into bytes.
    item->SetSpeedLimit(static_cast<std::int64_t>(edtJobLimit->value()) * 1024);
  }
}

void TDetailsPage::edtChecksumChange() {
  if (TclDownLoadItem* item = EditedItem()) {
    // The digest is stored trimmed, so surrounding blanks never reach the job.
    item->SetUserDigest(edtChecksum->text().trimmed().toStdString());
  }
}

void TDetailsPage::edtThreadCountChange() {
  if (TclDownLoadItem* item = EditedItem()) item->SetThreadCount(edtThreadCount->value());
}

void TDetailsPage::btnHeadersClick() {
  TclDownLoadItem* item = FSelectedItem();
  if (item == nullptr) return;
  auto* dialog = new TJobHeadersDialog(item->RequestHeaders(), item->Referer(), this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // A remote call may take the job out of the list while the dialog is open: the answer is
  // written only into the job that is still selected.
  dialog->OnAccepted = [this, item](const std::string& AHeaders, const std::string& AReferer) {
    if (FSelectedItem() != item) return;
    item->SetRequestHeaders(AHeaders);
    item->SetReferer(AReferer);
    if (OnHeadersChanged) OnHeadersChanged(item);
  };
  // open returns at once; WA_DeleteOnClose frees the dialog when it closes.
  dialog->open();
}
