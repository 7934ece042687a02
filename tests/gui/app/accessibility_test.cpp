// What a screen reader hears: every field is named by its label, the job table by its name,
// and a progress cell, which is painted, by its percentage. A progress cell with nothing to
// show is drawn in the list's own colours.
#include <QAccessible>
#include <QAccessibleTableInterface>
#include <QtTest>

#include "app/display_format.h"
#include "engine/manager/resource_state_list.h"
#include "support/test_servers.h"
#include "window_harness.h"

using namespace test_servers;

class AccessibilityTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    FFolders.Reset();
    FAnswers = TDialogAnswers();
  }
  void FieldsAndTheTableAreNamed();
  void ProgressCellsReadAsPercent();

 private:
  TTestUserFolders FFolders;
  TDialogAnswers FAnswers;
};

namespace {

// The name a screen reader gives the control. A combo box's name is its current choice on
// this platform; the label it is labelled by names it.
QString NameOf(QObject* AObject) {
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(AObject);
  if (accessible == nullptr) return QStringLiteral("<none>");
  if (accessible->role() == QAccessible::ComboBox) {
    const auto labels = accessible->relations(QAccessible::Label);
    return labels.isEmpty() ? QString() : labels.first().first->text(QAccessible::Name);
  }
  return accessible->text(QAccessible::Name);
}

}  // namespace

void AccessibilityTest::FieldsAndTheTableAreNamed() {
  auto window = ShowWindow(FAnswers);
  const QList<QPair<const char*, QString>> names = {
      {"ListView", "Jobs"},
      {"edtFilter", "Filter"},
      {"cmbState", "Show"},
      {"edtURL", "URL"},
      {"edtFile", "Save To File"},
      {"edtUser", "User Name"},
      {"edtPassword", "Password"},
      {"FcmbPriority", "Priority"},
      {"edtThreadCount", "Threads"},
      {"edtJobLimit", "Limit, KiB/s"},
      {"memInfo", "Information"},
      {"memPreview", "File Content Preview"},
      {"memErrors", "Information Retrieve Log"},
      {"edtDirectory", "Output Folder"},
      {"edtTimeOut", "TimeOut, s"},
      {"edtReconnectAfter", "Reconnect After"},
      {"edtPreviewCharCount", "Preview Count"},
      {"edtTryCount", "Try Count"},
      {"edtBatchSize", "Buffer Size"},
      {"edtSpeedLimit", "Limit, KiB/s"},
      {"edtJobSpeedLimit", "Per Job"},
      {"edtHttpProxy", "HTTP Proxy"},
      {"edtHttpPort", "HTTP Proxy Port"},
      {"edtFtpProxy", "FTP Proxy"},
      {"edtFtpPort", "FTP Proxy Port"},
      {"edtProxyBypass", "Proxy Bypass"},
      {"edtProxyUser", "Proxy User"},
      {"edtProxyPassword", "Proxy Password"},
  };
  for (const auto& [object, name] : names) {
    QCOMPARE(NameOf(Control(*window, object)), name);
  }
}

void AccessibilityTest::ProgressCellsReadAsPercent() {
  try {
    qputenv("SSL_CERT_FILE", QByteArray::fromStdString(Nginx().CaFile()));
  } catch (const std::exception& e) {
    QFAIL(e.what());
  }
  auto window = ShowWindow(FAnswers);
  TTasksPage* page = window->TasksPage();
  window->AddLinks(
      {{Nginx().HttpUrl("/files/f20000"), "", ""}, {"http://127.0.0.1:1/halfway.bin", "", ""}});
  // The unstarted job's progress cell is the list's background, not a box of the bar's.
  const QRect empty =
      page->ListView->visualRect(page->ListView->model()->index(1, TTasksPage::colProgress));
  const QImage shot = page->ListView->viewport()->grab().toImage();
  QCOMPARE(shot.pixelColor(empty.center()),
           page->ListView->palette().color(QPalette::Active, QPalette::Base));

  page->SelectRow(0);
  Click(*window, "btnDownLoad");
  QVERIFY(WaitUntil([&] { return page->CellText(0, TTasksPage::colStatus) == "Done"; }));
  // A job that holds nothing yet of a known size.
  TclResourceStateList* state = page->RowItem(1)->ResourceState();
  state->Init(1, 1000);
  page->ShowProgress(1, state);

  QAccessibleInterface* table = QAccessible::queryAccessibleInterface(page->ListView);
  QVERIFY(table != nullptr && table->tableInterface() != nullptr);
  const auto cellText = [&](int ARow) {
    QAccessibleInterface* cell = table->tableInterface()->cellAt(ARow, TTasksPage::colProgress);
    return cell ? cell->text(QAccessible::Name) : QStringLiteral("<none>");
  };
  QCOMPARE(cellText(0), QStringLiteral("100 %"));
  QCOMPARE(cellText(1), QStringLiteral("0 %"));
}

QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
