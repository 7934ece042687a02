#include "app/downloader_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableWidget>

#include "app/batch_list.h"
#include "app/details_page.h"
#include "app/display_format.h"
#include "app/message_pump.h"
#include "app/options_page.h"
#include "app/skin.h"
#include "app/tasks_page.h"
#include "controls/progress_bar.h"
#include "engine/manager/multi_downloader.h"
#include "engine/manager/registry_persistence.h"
#include "engine/manager/resource_state_list.h"
#include "platform/messages/message_queue.h"

TDownLoaderTest::TDownLoaderTest(TWindowDialogs ADialogs, QWidget* AParent)
    : QWidget(AParent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      FDialogs(std::move(ADialogs)),
      clMultiDownLoader(std::make_unique<TclMultiDownLoader>(nullptr)) {
  setObjectName(QStringLiteral("TDownLoaderTest"));
  setWindowTitle(QStringLiteral("Quillet " QUILLET_VERSION));
  setFixedSize(758, 458);
  setFont(WindowFont(font()));
  BuildLayout();
  ConnectControls();
  new THintManager(this);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
  FormCreate();
}

TDownLoaderTest::~TDownLoaderTest() {
  FormDestroy();
  // The pages use the window's state and call back into it: they go now, while the window is
  // whole, with the window's handlers disconnected and the pages' own ones quiet.
  FState.FIsLoading = true;
  PageControl->disconnect(this);
  tabTasks->ListView->disconnect(this);
  delete PageControl;
}

void TDownLoaderTest::BuildLayout() {
  PageControl = new QTabWidget(this);
  PageControl->setObjectName(QStringLiteral("PageControl"));
  PageControl->setGeometry(0, 3, 758, 417);
  Panel1 = new QWidget(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setGeometry(0, 458 - 41, 758, 41);
  btnExit = new QPushButton(QStringLiteral("E&xit"), Panel1);
  btnExit->setObjectName(QStringLiteral("btnExit"));
  btnExit->setGeometry(13, 8, 72, 24);

  // The bar is created here because the list's cells are painted with it; it is configured
  // with the engine in FormCreate.
  clProgressBar = new TclProgressBar(Panel1);
  clProgressBar->setObjectName(QStringLiteral("clProgressBar"));

  tabTasks = new TTasksPage(clProgressBar, PageControl);
  tabDetails = new TDetailsPage(
      FState, [this] { return GetSelectedItem(); }, PageControl);
  tabOptions = new TOptionsPage(FState, clMultiDownLoader.get(), &FDialogs, PageControl);
  PageControl->setCurrentWidget(tabTasks);
}

void TDownLoaderTest::ConnectControls() {
  connect(btnExit, &QPushButton::clicked, this, [this] { btnExitClick(); });
  connect(PageControl, &QTabWidget::currentChanged, this, [this] { PageControlChange(); });
  connect(tabTasks->ListView, &QTableWidget::itemSelectionChanged, this,
          [this] { ListViewChange(); });
  tabTasks->OnListDblClick = [this] { ListViewDblClick(); };
  const auto onClick = [this](QPushButton* AButton, void (TDownLoaderTest::*AHandler)()) {
    connect(AButton, &QPushButton::clicked, this,
            [this, AHandler] { Handle([&] { (this->*AHandler)(); }); });
  };
  onClick(tabTasks->btnBatchAdd, &TDownLoaderTest::btnBatchAddClick);
  onClick(tabTasks->btnAdd, &TDownLoaderTest::btnAddClick);
  onClick(tabTasks->btnDelete, &TDownLoaderTest::btnDeleteClick);
  onClick(tabTasks->btnDownLoad, &TDownLoaderTest::btnDownLoadClick);
  onClick(tabTasks->btnStop, &TDownLoaderTest::btnStopClick);
  onClick(tabDetails->btnGetInfo, &TDownLoaderTest::btnGetInfoClick);
  onClick(tabDetails->btnStop1, &TDownLoaderTest::btnStopClick);
  onClick(tabDetails->btnAdd1, &TDownLoaderTest::btnAddClick);
  onClick(tabDetails->btnDownload1, &TDownLoaderTest::btnDownLoadClick);
  onClick(tabDetails->btnCancel, &TDownLoaderTest::btnCancelClick);
  tabDetails->OnUrlChanged = [this](TclDownLoadItem* Item) {
    const int row = tabTasks->FindRow(Item);
    if (row >= 0) tabTasks->SetRowCaption(row, QString::fromStdString(Item->URL()));
  };
  tabOptions->OnUpdateControls = [this] { UpdateControls(); };
}

void TDownLoaderTest::FormCreate() {
  clProgressBar->setGeometry(44, 12, 150, 16);
  clProgressBar->SetProgressSplit(50);
  clProgressBar->hide();
  clProgressBar->OnChanged = [this](TclProgressBar*) { clProgressBarChanged(); };

  TclMultiDownLoader* engine = clMultiDownLoader.get();
  engine->SetLocalFolder(DefaultDownloadFolder());
  engine->SetInternetAgent(InternetAgent);

  engine->SetOnGetResourceInfo(
      [this](TclMultiInternetControl*, TclInternetItem* Item, TclResourceInfo* ResourceInfo) {
        clMultiDownLoaderGetResourceInfo(Item, ResourceInfo);
      });
  engine->SetOnStatusChanged(
      [this](TclMultiInternetControl*, TclInternetItem* Item, TclProcessStatus Status) {
        clMultiDownLoaderStatusChanged(Item, Status);
      });
  engine->SetOnDataItemProceed([this](TclMultiInternetControl*, TclInternetItem* Item,
                                      TclResourceInfo*, TclResourceStateItem* AStateItem,
                                      const char*,
                                      int) { clMultiDownLoaderDataItemProceed(Item, AStateItem); });
  engine->SetOnDataTextProceed([this](TclMultiDownLoader*, TclDownLoadItem* Item, TStrings* Text) {
    clMultiDownLoaderDataTextProceed(Item, Text);
  });
  engine->SetOnError([this](TclMultiInternetControl*, TclInternetItem* Item,
                            const std::string& Error,
                            int ErrorCode) { clMultiDownLoaderError(Item, Error, ErrorCode); });
  engine->SetOnChanged(
      [this](TclMultiInternetControl*, TclInternetItem* Item) { clMultiDownLoaderChanged(Item); });
  engine->SetOnIsBusyChanged([this](TPersistent*) { clMultiDownLoaderIsBusyChanged(); });

  clProgressBar->SetInternetControl(engine);
  FMessagePump = new TEngineMessagePump(this);

  // The Options page mirrors the engine from the start, stored settings or not; the engine's
  // change report after reading stored settings refreshes it again.
  tabOptions->LoadFromEngine();
  Handle([this] { LoadSettings(); });
}

void TDownLoaderTest::FormShow() {
  {
    TLoadingGuard loading(FState);
    ShowPage(tabTasks);
    tabTasks->RefreshList(clMultiDownLoader->DownLoadList());
  }
  UpdateControls();
}

bool TDownLoaderTest::FormCloseQuery() {
  if (!clMultiDownLoader->IsBusy()) return true;
  if (!FDialogs.AskStopDownloads || !FDialogs.AskStopDownloads(nullptr)) return false;
  clMultiDownLoader->Stop(nullptr);
  // The workers' last events come through the message queue; serve it (and repaint the
  // list) until every process has closed.
  while (clMultiDownLoader->IsBusy()) {
    if (TEngineMessagePump::ServeMessages()) continue;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (clMultiDownLoader->IsBusy()) WaitMessage(20);
  }
  return true;
}

void TDownLoaderTest::FormDestroy() {
  Handle([this] { SaveSettings(); });
  // The engine outlives no handler of the window: its events are unhooked before it goes.
  TclMultiDownLoader* engine = clMultiDownLoader.get();
  clProgressBar->SetInternetControl(nullptr);
  clProgressBar->OnChanged = nullptr;
  engine->SetOnGetResourceInfo(nullptr);
  engine->SetOnStatusChanged(nullptr);
  engine->SetOnDataItemProceed(nullptr);
  engine->SetOnDataTextProceed(nullptr);
  engine->SetOnError(nullptr);
  engine->SetOnChanged(nullptr);
  engine->SetOnIsBusyChanged(nullptr);
  tabTasks->ListView->setRowCount(0);
  clMultiDownLoader.reset();
}

void TDownLoaderTest::LoadSettings() {
  ReadRegistry(clMultiDownLoader.get(), QuilletRegistryPath);
  FStoredJobs = StoredJobCounts(clMultiDownLoader.get());
}

// Jobs the command line stored while the window ran are kept: the store is read again under
// its write lock and they are added to the list written.
void TDownLoaderTest::SaveSettings() {
  WriteRegistryKeepingNewJobs(clMultiDownLoader.get(), QuilletRegistryPath, FStoredJobs);
}

void TDownLoaderTest::showEvent(QShowEvent* AEvent) {
  QWidget::showEvent(AEvent);
  if (!AEvent->spontaneous()) Handle([this] { FormShow(); });
}

void TDownLoaderTest::closeEvent(QCloseEvent* AEvent) {
  // A second close request while the first one drains is turned down; the first closes.
  if (FIsClosing) {
    AEvent->ignore();
    return;
  }
  FIsClosing = true;
  bool canClose = false;
  Handle([&] { canClose = FormCloseQuery(); });
  FIsClosing = false;
  if (canClose) {
    AEvent->accept();
  } else {
    AEvent->ignore();
  }
}

std::string TDownLoaderTest::DefaultDownloadFolder() {
  const QByteArray configured = qgetenv("XDG_DOWNLOAD_DIR");
  if (!configured.isEmpty()) return configured.toStdString();
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (folder.isEmpty()) folder = QDir::homePath() + QStringLiteral("/Downloads");
  return folder.toStdString();
}

TclDownLoadItem* TDownLoaderTest::GetSelectedItem() const {
  return tabTasks->SelectedItem();
}

void TDownLoaderTest::UpdateControls() {
  TclDownLoadItem* selected = GetSelectedItem();
  QWidget* page = PageControl->currentWidget();
  if (page == tabTasks) {
    tabTasks->UpdateControls();
  } else if (page == tabDetails) {
    tabDetails->UpdateControls(selected);
  } else if (page == tabOptions) {
    tabOptions->UpdateControls();
  }
}

void TDownLoaderTest::ShowPage(QWidget* APage) {
  const QSignalBlocker quiet(PageControl);
  PageControl->setCurrentWidget(APage);
}

void TDownLoaderTest::ShowItemDetails(TclDownLoadItem* AItem) {
  if (PageControl->currentWidget() != tabDetails || FState.FIsLoading) return;
  TLoadingGuard loading(FState);
  tabDetails->LoadItem(AItem);
}

void TDownLoaderTest::DeleteItem(TclDownLoadItem* AItem) {
  if (FNewItem == AItem) FNewItem = nullptr;
  const int row = tabTasks->FindRow(AItem);
  if (row >= 0) tabTasks->DeleteRow(row);
  // The list would select the next row; a second click or key press would then act on a job
  // the user never chose.
  tabTasks->ClearSelection();
  delete AItem;
}

std::vector<TclDownLoadItem*> TDownLoaderTest::ActedItems() const {
  if (PageControl->currentWidget() == tabTasks) return tabTasks->SelectedItems();
  if (TclDownLoadItem* item = GetSelectedItem()) return {item};
  return {};
}

// --- Control handlers ----------------------------------------------------------------------

void TDownLoaderTest::btnExitClick() {
  close();
}

void TDownLoaderTest::PageControlChange() {
  ShowItemDetails(GetSelectedItem());
  UpdateControls();
}

void TDownLoaderTest::ListViewChange() {
  // "Cancel" may discard only the job "Add New..." made, and only while it stays selected.
  if (FState.FIsNewItem && GetSelectedItem() != FNewItem) FState.FIsNewItem = false;
  UpdateControls();
}

void TDownLoaderTest::ListViewDblClick() {
  {
    TLoadingGuard loading(FState);
    ShowPage(tabDetails);
  }
  PageControlChange();
}

void TDownLoaderTest::btnAddClick() {
  TclDownLoadItem* item = clMultiDownLoader->DownLoadList()->Add();
  const int row = tabTasks->AddItemRow(item);
  tabTasks->SelectRow(row);
  FNewItem = item;
  FState.FIsNewItem = true;
  ListViewDblClick();
}

void TDownLoaderTest::btnDeleteClick() {
  const std::vector<TclDownLoadItem*> items = ActedItems();
  if (!items.empty()) {
    TDeleteQuestion question;
    for (const TclDownLoadItem* item : items) question.Names << JobName(item);
    if (!FDialogs.AskDelete || !FDialogs.AskDelete(this, question).Remove) return;
    for (TclDownLoadItem* item : items) DeleteItem(item);
  }
  UpdateControls();
}

void TDownLoaderTest::btnDownLoadClick() {
  const std::vector<TclDownLoadItem*> items = ActedItems();
  for (TclDownLoadItem* item : items) {
    // Several jobs: the busy ones are passed over; one job: the engine's refusal is shown.
    if (item->IsBusy() && items.size() > 1) continue;
    clMultiDownLoader->Start(item, true);
  }
  UpdateControls();
}

void TDownLoaderTest::btnStopClick() {
  for (TclDownLoadItem* item : ActedItems()) clMultiDownLoader->Stop(item);
  UpdateControls();
}

void TDownLoaderTest::btnGetInfoClick() {
  if (TclDownLoadItem* item = GetSelectedItem()) clMultiDownLoader->GetResourceInfo(item, true);
  UpdateControls();
}

void TDownLoaderTest::btnCancelClick() {
  TclDownLoadItem* item = GetSelectedItem();
  if (!FState.FIsNewItem || item == nullptr || item != FNewItem) return;
  DeleteItem(item);
  ShowPage(tabTasks);
  FState.FIsNewItem = false;
  UpdateControls();
}

void TDownLoaderTest::btnBatchAddClick() {
  const QString fileName = FDialogs.OpenBatchFile ? FDialogs.OpenBatchFile(this) : QString();
  if (fileName.isEmpty()) return;
  for (const TBatchLink& link : ReadBatchList(fileName.toStdString())) {
    TclDownLoadItem* item = clMultiDownLoader->DownLoadList()->Add();
    item->SetURL(link.URL);
    item->SetUserName(link.UserName);
    item->SetPassword(link.Password);
    item->SetPriority(ppNormal);
    item->SetThreadCount(5);
    tabTasks->AddItemRow(item);
  }
}

// --- Engine and progress bar events ---------------------------------------------------------

void TDownLoaderTest::clMultiDownLoaderGetResourceInfo(TclInternetItem*, TclResourceInfo*) {
  ShowItemDetails(GetSelectedItem());
}

void TDownLoaderTest::clMultiDownLoaderStatusChanged(TclInternetItem* Item,
                                                     TclProcessStatus Status) {
  TLoadingGuard loading(FState);
  const int row = tabTasks->FindRow(Item);
  if (row >= 0) tabTasks->ShowStatus(row, Status);
}

void TDownLoaderTest::clMultiDownLoaderDataItemProceed(TclInternetItem* Item,
                                                       TclResourceStateItem* AStateItem) {
  TLoadingGuard loading(FState);
  const int row = tabTasks->FindRow(Item);
  if (row >= 0 && AStateItem != nullptr && AStateItem->ResourceState() != nullptr) {
    tabTasks->ShowProgress(row, AStateItem->ResourceState());
  }
}

void TDownLoaderTest::clMultiDownLoaderDataTextProceed(TclDownLoadItem*, TStrings*) {
  ShowItemDetails(GetSelectedItem());
}

void TDownLoaderTest::clMultiDownLoaderError(TclInternetItem*, const std::string&, int) {
  ShowItemDetails(GetSelectedItem());
}

void TDownLoaderTest::clMultiDownLoaderChanged(TclInternetItem*) {
  FState.FIsNewItem = false;
  ShowItemDetails(GetSelectedItem());
  if (!FState.FIsLoading) tabOptions->LoadFromEngine();
}

void TDownLoaderTest::clMultiDownLoaderIsBusyChanged() {
  UpdateControls();
}

void TDownLoaderTest::clProgressBarChanged() {
  tabTasks->InvalidateProgressCells();
}
