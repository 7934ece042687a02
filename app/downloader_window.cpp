#include "app/downloader_window.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/anchors.h"
#include "app/batch_list.h"
#include "app/desktop_notifier.h"
#include "app/details_page.h"
#include "app/display_format.h"
#include "app/job_menu.h"
#include "app/link_input.h"
#include "app/message_pump.h"
#include "app/options_page.h"
#include "app/skin.h"
#include "app/tasks_page.h"
#include "app/tray_icon.h"
#include "app/window_geometry.h"
#include "controls/progress_bar.h"
#include "engine/foundation/error_list.h"
#include "engine/foundation/resource_info.h"
#include "engine/foundation/utils.h"
#include "engine/manager/disposition_file_name.h"
#include "engine/manager/front_end_profile.h"
#include "engine/manager/multi_downloader.h"
#include "engine/manager/registry_persistence.h"
#include "engine/manager/resource_state_list.h"
#include "platform/kernel/user_folders.h"
#include "platform/messages/message_queue.h"

TDownLoaderTest::TDownLoaderTest(TWindowDialogs ADialogs, QWidget* AParent)
    : QWidget(AParent, Qt::Window),
      FDialogs(std::move(ADialogs)),
      clMultiDownLoader(std::make_unique<TclMultiDownLoader>(nullptr)),
      FNotifier(std::make_unique<TDesktopNotifier>(FDialogs.NotificationBus)) {
  setObjectName(QStringLiteral("TDownLoaderTest"));
  // The stored settings, read by FormCreate, may change what the profile switches on.
  ApplyFrontEndProfile(*clMultiDownLoader);
  setWindowTitle(QStringLiteral("Quillet " QUILLET_VERSION));
  setWindowIcon(TTrayIcon::ProgramIcon());
  setFont(WindowFont(font()));
  BuildLayout();
  ConnectControls();
  BindKeys();
  new THintManager(this);
  FormCreate();
  AnchorControls();
  RestoreGeometry();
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
  // The controls sit on a client of at least the classic size inside a scroll area: a larger
  // window grows the client (and the controls with it), a screen too small for the classic
  // size scrolls it.
  FScroller = new QScrollArea(this);
  FScroller->setObjectName(QStringLiteral("Scroller"));
  FScroller->setFrameShape(QFrame::NoFrame);
  FScroller->setWidgetResizable(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(FScroller);
  FClient = new QWidget();
  FClient->setObjectName(QStringLiteral("Client"));
  FClient->setMinimumSize(BaseSize);
  FScroller->setWidget(FClient);

  PageControl = new QTabWidget(FClient);
  PageControl->setObjectName(QStringLiteral("PageControl"));
  PageControl->setGeometry(0, 3, 758, 417);
  Panel1 = new QWidget(FClient);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setGeometry(0, 458 - 41, 758, 41);

  // The bar is created here because the list's cells are painted with it; it is configured
  // with the engine in FormCreate.
  clProgressBar = new TclProgressBar(Panel1);
  clProgressBar->setObjectName(QStringLiteral("clProgressBar"));

  tabTasks = new TTasksPage(clProgressBar, PageControl);
  tabDetails = new TDetailsPage(
      FState, [this] { return GetSelectedItem(); }, PageControl);
  tabOptions = new TOptionsPage(FState, clMultiDownLoader.get(), &FDialogs, PageControl);
  PageControl->setCurrentWidget(tabTasks);
  // Made after the pages, so the tab order reaches "Exit" last.
  btnExit = new QPushButton(QStringLiteral("E&xit"), Panel1);
  btnExit->setObjectName(QStringLiteral("btnExit"));
  btnExit->setGeometry(13, 8, 72, 24);
}

void TDownLoaderTest::AnchorControls() {
  FAnchors = new TAnchors(FClient, BaseSize);
  FAnchors->Add(PageControl, {0, 0, 1, 1});
  FAnchors->Add(Panel1, {0, 1, 1, 1});
  // The list grows in its page's layout; the buttons below it keep to the right edge.
  for (QWidget* button :
       std::initializer_list<QWidget*>{tabTasks->btnBatchAdd, tabTasks->btnAdd, tabTasks->btnDelete,
                                       tabTasks->btnDownLoad, tabTasks->btnStop}) {
    FAnchors->Add(button, {1, 0, 1, 0});
  }
  // Details: the long fields widen, the information and preview boxes share the new room,
  // the log takes the rest of the height.
  TDetailsPage* details = tabDetails;
  for (QWidget* wide :
       std::initializer_list<QWidget*>{details->edtURL, details->edtFile, details->Bevel3}) {
    FAnchors->Add(wide, {0, 0, 1, 0});
  }
  FAnchors->Add(details->memInfo, {0, 0, 0.5, 0.5});
  FAnchors->Add(details->memPreview, {0.5, 0, 1, 0.5});
  FAnchors->Add(details->memErrors, {0, 0.5, 1, 1});
  for (QLabel* label : details->findChildren<QLabel*>()) {
    if (label->text() == QLatin1String("File Content Preview")) {
      FAnchors->Add(label, {0.5, 0, 0.5, 0});
    } else if (label->text() == QLatin1String("Information Retrieve Log")) {
      FAnchors->Add(label, {0, 0.5, 0, 0.5});
    }
  }
  FAnchors->Add(details->btnGetInfo, {0, 1, 0, 1});
  FAnchors->Add(details->btnStop1, {0, 1, 0, 1});
  for (QWidget* button : std::initializer_list<QWidget*>{details->btnAdd1, details->btnDownload1,
                                                         details->btnCancel}) {
    FAnchors->Add(button, {1, 1, 1, 1});
  }
}

void TDownLoaderTest::RestoreGeometry() {
  const TWindowGeometry stored = TWindowGeometry::Read();
  FCloseToTray = stored.CloseToTray;
  stored.RestoreColumns(tabTasks->ListView->horizontalHeader());
  // On a small screen (or a large scale factor) the window may be smaller than the classic
  // layout, which then scrolls.
  QSize available = BaseSize;
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    available = screen->availableGeometry().size();
  }
  setMinimumSize(BaseSize.boundedTo(available));
  if (stored.RestoreGeometry(this)) return;
  resize(BaseSize.boundedTo(available));
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
}

void TDownLoaderTest::SaveGeometry() {
  TWindowGeometry geometry;
  geometry.Capture(this, tabTasks->ListView->horizontalHeader());
  geometry.CloseToTray = FTray != nullptr ? FTray->CloseToTray() : FCloseToTray;
  geometry.Write();
}

void TDownLoaderTest::BindKeys() {
  const auto bind = [this](const QKeySequence& AKeys, QWidget* AScope, Qt::ShortcutContext AContext,
                           std::function<void()> AAction) {
    auto* shortcut = new QShortcut(AKeys, AScope);
    shortcut->setContext(AContext);
    connect(shortcut, &QShortcut::activated, this, [this, AAction] { Handle(AAction); });
  };
  QTableWidget* list = tabTasks->ListView;
  bind(QKeySequence::Delete, list, Qt::WidgetShortcut, [this] {
    if (tabTasks->btnDelete->isEnabled()) btnDeleteClick();
  });
  for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
    bind(QKeySequence(key), list, Qt::WidgetShortcut, [this] { ListViewDblClick(); });
  }
  bind(QKeySequence::Paste, list, Qt::WidgetShortcut, [this] { ListViewPaste(); });
  bind(QKeySequence::New, this, Qt::WindowShortcut, [this] { btnAddClick(); });
  const auto step = [this](int ADelta) {
    const int count = PageControl->count();
    PageControl->setCurrentIndex((PageControl->currentIndex() + ADelta + count) % count);
  };
  for (const QKeySequence& keys :
       {QKeySequence(QKeySequence::NextChild), QKeySequence(Qt::CTRL | Qt::Key_PageDown)}) {
    bind(keys, this, Qt::WindowShortcut, [step] { step(1); });
  }
  for (const QKeySequence& keys :
       {QKeySequence(QKeySequence::PreviousChild), QKeySequence(Qt::CTRL | Qt::Key_PageUp)}) {
    bind(keys, this, Qt::WindowShortcut, [step] { step(-1); });
  }
}

void TDownLoaderTest::ConnectControls() {
  connect(btnExit, &QPushButton::clicked, this, [this] { btnExitClick(); });
  connect(PageControl, &QTabWidget::currentChanged, this, [this] { PageControlChange(); });
  connect(tabTasks->ListView, &QTableWidget::itemSelectionChanged, this,
          [this] { ListViewChange(); });
  tabTasks->OnListDblClick = [this](int ARow) { Handle([&] { ListViewRowDblClick(ARow); }); };
  tabTasks->OnDrop = [this](const QMimeData* AData) { Handle([&] { ListViewDrop(AData); }); };
  connect(tabTasks->ListView, &QWidget::customContextMenuRequested, this, [this](QPoint APos) {
    QMenu* menu = JobMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(tabTasks->ListView->viewport()->mapToGlobal(APos));
  });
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
  engine->SetLocalFolder(UserDownloadFolder());
  engine->SetInternetAgent(InternetAgent);
  engine->SetOnFileExists([this](TclMultiDownLoader*, const std::string& AFileName,
                                 std::string& ANewName, TclFileExistsAction& Action) {
    clMultiDownLoaderFileExists(AFileName, ANewName, Action);
  });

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
  engine->SetOnProcessCompleted([this](TclMultiInternetControl*, TclInternetItem* Item) {
    clMultiDownLoaderProcessCompleted(Item);
  });

  clProgressBar->SetInternetControl(engine);
  FMessagePump = new TEngineMessagePump(this);
  FRowClock = new QTimer(this);
  FRowClock->setInterval(250);
  connect(FRowClock, &QTimer::timeout, this, [this] { RefreshRunningRows(); });
  FRowClock->start();
  if (TTrayIcon::Available()) {
    FTray = new TTrayIcon(windowIcon(), TWindowGeometry::Read().CloseToTray, this);
    FTray->OnRestore = [this] {
      showNormal();
      raise();
      activateWindow();
    };
    FTray->OnExit = [this] { btnExitClick(); };
  }

  // The Options page mirrors the engine from the start, stored settings or not; the engine's
  // change report after reading stored settings refreshes it again.
  tabOptions->LoadFromEngine();
  Handle([this] { LoadSettings(); });
}

void TDownLoaderTest::FormShow() {
  {
    TLoadingGuard loading(FState);
    ShowPage(tabTasks);
    TclDownLoadList* list = clMultiDownLoader->DownLoadList();
    tabTasks->RefreshList(list);
    for (int i = 0; i < list->Count(); ++i) {
      if (list->Items(i)->ResourceState()->Count() > 0) {
        tabTasks->ShowProgress(i, list->Items(i)->ResourceState());
      }
    }
  }
  tabTasks->ListView->setFocus();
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
  Handle([this] { SaveGeometry(); });
  // The engine outlives no handler of the window: its events are unhooked before it goes.
  TclMultiDownLoader* engine = clMultiDownLoader.get();
  clProgressBar->SetInternetControl(nullptr);
  clProgressBar->OnChanged = nullptr;
  engine->SetOnGetResourceInfo(nullptr);
  engine->SetOnFileExists(nullptr);
  engine->SetOnStatusChanged(nullptr);
  engine->SetOnDataItemProceed(nullptr);
  engine->SetOnDataTextProceed(nullptr);
  engine->SetOnError(nullptr);
  engine->SetOnChanged(nullptr);
  engine->SetOnIsBusyChanged(nullptr);
  engine->SetOnProcessCompleted(nullptr);
  tabTasks->ListView->setRowCount(0);
  clMultiDownLoader.reset();
}

void TDownLoaderTest::LoadSettings() {
  ReadRegistry(clMultiDownLoader.get(), QuilletRegistryPath);
  FStoredJobs = StoredJobCounts(clMultiDownLoader.get());
  // A job interrupted in an earlier run shows what its partial file holds; DownLoad checks it
  // against the server and continues.
  if (clMultiDownLoader->ResumeDownloads()) {
    TclDownLoadList* list = clMultiDownLoader->DownLoadList();
    for (int i = 0; i < list->Count(); ++i) list->Items(i)->RestoreProgress();
  }
}

// Jobs the command line stored while the window ran are kept: the store is read again under
// its write lock and they are added to the list written.
void TDownLoaderTest::SaveSettings() {
  WriteRegistryKeepingNewJobs(clMultiDownLoader.get(), QuilletRegistryPath, FStoredJobs);
}

void TDownLoaderTest::showEvent(QShowEvent* AEvent) {
  QWidget::showEvent(AEvent);
  // Only the first showing fills the list: showing the window again from the tray keeps
  // what its rows show.
  if (!AEvent->spontaneous() && !FShown) {
    FShown = true;
    Handle([this] { FormShow(); });
  }
}

void TDownLoaderTest::closeEvent(QCloseEvent* AEvent) {
  // Closing to the tray only hides the window; the downloads go on.
  if (!FExitRequested && FTray != nullptr && FTray->CloseToTray()) {
    hide();
    AEvent->ignore();
    return;
  }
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
  FDownloads.erase(AItem);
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
  FExitRequested = true;
  close();
  FExitRequested = false;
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
  // A single link on the clipboard is the likely new job's URL; it is set before the job is
  // marked new, so "Cancel" still discards it.
  const std::vector<TBatchLink> clipboard = LinksInText(QGuiApplication::clipboard()->text());
  if (clipboard.size() == 1) {
    item->SetURL(clipboard.front().URL);
    item->SetUserName(clipboard.front().UserName);
    item->SetPassword(clipboard.front().Password);
  }
  const int row = tabTasks->AddItemRow(item);
  tabTasks->SelectRow(row);
  FNewItem = item;
  FState.FIsNewItem = true;
  ListViewDblClick();
  tabDetails->edtURL->setFocus();
  tabDetails->edtURL->selectAll();
}

void TDownLoaderTest::btnDeleteClick() {
  const std::vector<TclDownLoadItem*> items = ActedItems();
  if (!items.empty()) {
    TDeleteQuestion question;
    for (const TclDownLoadItem* item : items) {
      question.Names << JobName(item);
      if (item->HasPartialFile()) question.HasPartialFiles = true;
    }
    const TDeleteAnswer answer =
        FDialogs.AskDelete ? FDialogs.AskDelete(this, question) : TDeleteAnswer();
    if (!answer.Remove) return;
    for (TclDownLoadItem* item : items) {
      if (answer.RemovePartialFiles) item->DeletePartialFile();
      DeleteItem(item);
    }
  }
  UpdateControls();
}

void TDownLoaderTest::btnDownLoadClick() {
  const std::vector<TclDownLoadItem*> items = ActedItems();
  for (TclDownLoadItem* item : items) {
    // Several jobs: the busy ones are passed over; one job: the engine's refusal is shown.
    if (item->IsBusy() && items.size() > 1) continue;
    clMultiDownLoader->Start(item, true);
    FDownloads.insert(item);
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
  AddLinks(ReadBatchList(fileName.toStdString()));
}

int TDownLoaderTest::AddLinks(const std::vector<TBatchLink>& ALinks) {
  for (const TBatchLink& link : ALinks) {
    TclDownLoadItem* item = clMultiDownLoader->DownLoadList()->Add();
    item->SetURL(link.URL);
    item->SetUserName(link.UserName);
    item->SetPassword(link.Password);
    item->SetPriority(ppNormal);
    item->SetThreadCount(5);
    tabTasks->AddItemRow(item);
  }
  return static_cast<int>(ALinks.size());
}

void TDownLoaderTest::ListViewRowDblClick(int ARow) {
  if (const TclDownLoadItem* item = tabTasks->RowItem(ARow)) {
    const QString file = FinishedFile(item);
    if (!file.isEmpty() && FDialogs.OpenDocument) {
      FDialogs.OpenDocument(file);
      return;
    }
  }
  ListViewDblClick();
}

void TDownLoaderTest::ListViewPaste() {
  AddLinks(LinksInMimeData(QGuiApplication::clipboard()->mimeData()));
}

void TDownLoaderTest::ListViewDrop(const QMimeData* AData) {
  AddLinks(LinksInMimeData(AData));
}

QMenu* TDownLoaderTest::JobMenu() {
  UpdateControls();
  TJobMenuActions actions;
  actions.Open = FDialogs.OpenDocument;
  actions.DownLoad = [this] { Handle([this] { btnDownLoadClick(); }); };
  actions.Stop = [this] { Handle([this] { btnStopClick(); }); };
  actions.Delete = [this] { Handle([this] { btnDeleteClick(); }); };
  actions.CanDownLoad = tabTasks->btnDownLoad->isEnabled();
  actions.CanStop = tabTasks->btnStop->isEnabled();
  actions.CanDelete = tabTasks->btnDelete->isEnabled();
  return BuildJobMenu(tabTasks->SelectedItems(), actions, this);
}

// --- Engine and progress bar events ---------------------------------------------------------

void TDownLoaderTest::clMultiDownLoaderGetResourceInfo(TclInternetItem* Item,
                                                       TclResourceInfo* ResourceInfo) {
  // Every download is saved to a file: when neither the URL nor an acceptable name from the
  // server names one, the name comes from the URL's path, as on the command line.
  const std::string folder = clMultiDownLoader->LocalFolder();
  const std::string& localFile = Item->LocalFile();
  const bool named = !localFile.empty() && localFile.back() != '/';
  if (!named && ResourceInfo && !folder.empty() &&
      FileNameFromDisposition(ResourceInfo->ContentDisposition()).empty()) {
    Item->SetLocalFile(CombineFolderAndFileName(FileNameFromUrl(Item->URL()), folder));
  }
  ShowItemDetails(GetSelectedItem());
}

void TDownLoaderTest::clMultiDownLoaderFileExists(const std::string& AFileName,
                                                  std::string& ANewName,
                                                  TclFileExistsAction& Action) {
  const TFileExistsAnswer answer =
      FDialogs.AskFileExists ? FDialogs.AskFileExists(this, QString::fromStdString(AFileName))
                             : TFileExistsAnswer::Skip;
  switch (answer) {
    case TFileExistsAnswer::Replace:
      Action = faReplace;
      break;
    case TFileExistsAnswer::Rename:
      Action = faRename;
      ANewName = FreeFileName(AFileName);
      break;
    case TFileExistsAnswer::Skip:
      Action = faSkip;
      break;
  }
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
  if (FTray != nullptr) FTray->ShowProgress(clMultiDownLoader->DownLoadList());
}

void TDownLoaderTest::clMultiDownLoaderProcessCompleted(TclInternetItem* Item) {
  const int row = tabTasks->FindRow(Item);
  if (row >= 0) tabTasks->ClearRates(row);
  // Only the end of a download is told, not that of a "Get Info" request.
  if (FDownloads.erase(Item) == 0) return;
  auto* item = dynamic_cast<TclDownLoadItem*>(Item);
  if (item == nullptr) return;
  const TclErrorList* errors = item->Errors();
  const QString detail =
      errors->Count() > 0 ? QString::fromStdString(errors->Errors(errors->Count() - 1)) : QString();
  FNotifier->DownloadEnded(item->LastStatus(), JobName(item), detail);
}

void TDownLoaderTest::RefreshRunningRows() {
  if (FIsClosing || !clMultiDownLoader->IsBusy()) return;
  TclDownLoadList* list = clMultiDownLoader->DownLoadList();
  for (int i = 0; i < list->Count(); ++i) {
    TclDownLoadItem* item = list->Items(i);
    if (!item->IsBusy() || item->LastStatus() != psProcess) continue;
    const int row = tabTasks->FindRow(item);
    if (row < 0) continue;
    item->ResourceState()->RefreshStatistic();
    tabTasks->ShowProgress(row, item->ResourceState());
  }
}

void TDownLoaderTest::clProgressBarChanged() {
  tabTasks->InvalidateProgressCells();
  if (FTray != nullptr) FTray->ShowProgress(clMultiDownLoader->DownLoadList());
}
