#include "app/downloader_window.h"

#include <functional>

#include <QCheckBox>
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
#include <QScrollArea>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/anchors.h"
#include "app/batch_list.h"
#include "app/cookies_options.h"
#include "app/desktop_integration.h"
#include "app/details_page.h"
#include "app/display_format.h"
#include "app/job_list_saver.h"
#include "app/job_menu.h"
#include "app/link_input.h"
#include "app/list_manager.h"
#include "app/message_pump.h"
#include "app/options_page.h"
#include "app/row_clock.h"
#include "app/rpc_allowances.h"
#include "app/rpc_hosting.h"
#include "app/skin.h"
#include "app/tasks_page.h"
#include "app/tray_icon.h"
#include "app/window_geometry.h"
#include "app/window_keys.h"
#include "controls/progress_bar.h"
#include "engine/manager/front_end_profile.h"
#include "engine/manager/multi_downloader.h"
#include "engine/manager/registry_persistence.h"
#include "platform/kernel/user_folders.h"
#include "platform/messages/message_queue.h"

TDownLoaderTest::TDownLoaderTest(TWindowDialogs ADialogs, QWidget* AParent)
    : QWidget(AParent, Qt::Window),
      FDialogs(std::move(ADialogs)),
      clMultiDownLoader(std::make_unique<TclMultiDownLoader>(nullptr)) {
  setObjectName(QStringLiteral("TDownLoaderTest"));
  // The stored settings, read by FormCreate, may change what the profile switches on.
  ApplyFrontEndProfile(*clMultiDownLoader);
  setWindowTitle(QStringLiteral("Quillet " QUILLET_VERSION));
  setWindowIcon(TTrayIcon::ProgramIcon());
  setFont(WindowFont(font()));
  BuildLayout();
  TListActions listActions;
  listActions.Start = [this](TclDownLoadItem* AItem) { Handle([&] { StartItem(AItem); }); };
  listActions.Remove = [this](TclDownLoadItem* AItem) { DeleteItem(AItem); };
  listActions.Changed = [this] {
    JobsChanged();
    UpdateControls();
  };
  listActions.AskSelectExisting = [this](const QStringList& AUrls) {
    if (!FDialogs.AskSelectExisting || !FDialogs.AskSelectExisting(this, AUrls)) return false;
    ShowPage(tabTasks);
    UpdateControls();
    return true;
  };
  FListManager = new TListManager(clMultiDownLoader.get(), tabTasks, Panel1, this, listActions);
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
  tabTasks->AnchorControls(*FAnchors);
  tabDetails->AnchorControls(*FAnchors);
  FListManager->AnchorControls(*FAnchors);
}

void TDownLoaderTest::RestoreGeometry() {
  const TWindowGeometry stored = TWindowGeometry::Read();
  stored.RestoreColumns(tabTasks->ListView->horizontalHeader());
  {
    // The program applied the stored skin choice before the window was made.
    const QSignalBlocker quiet(tabOptions->chkDarkSkin);
    tabOptions->chkDarkSkin->setChecked(stored.DarkSkin);
  }
  stored.Place(this, BaseSize);
}

void TDownLoaderTest::SaveGeometry() {
  TWindowGeometry geometry;
  geometry.Capture(this, tabTasks->ListView->horizontalHeader());
  geometry.CloseToTray = FDesktop->CloseToTray();
  geometry.DarkSkin = tabOptions->chkDarkSkin->isChecked();
  geometry.Write();
}

void TDownLoaderTest::BindKeys() {
  const auto handled = [this](void (TDownLoaderTest::*AHandler)()) {
    return [this, AHandler] { Handle([&] { (this->*AHandler)(); }); };
  };
  TWindowKeyActions actions;
  actions.Delete = [this] {
    Handle([this] {
      if (tabTasks->btnDelete->isEnabled()) btnDeleteClick();
    });
  };
  actions.Open = handled(&TDownLoaderTest::ListViewDblClick);
  actions.Paste = handled(&TDownLoaderTest::ListViewPaste);
  actions.AddNew = handled(&TDownLoaderTest::btnAddClick);
  BindWindowKeys(this, PageControl, tabTasks->ListView, actions);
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
  tabDetails->OnHeadersChanged = [this](TclDownLoadItem*) { JobsChanged(); };
  tabDetails->OnUrlChanged = [this](TclDownLoadItem* Item) {
    const int row = tabTasks->FindRow(Item);
    if (row >= 0) tabTasks->SetRowCaption(row, QString::fromStdString(Item->URL()));
  };
  connect(tabDetails->edtURL, &QLineEdit::returnPressed, this, [this] {
    if (FState.FIsNewItem && FNewItem == GetSelectedItem()) FListManager->KeepTypedLink(FNewItem);
  });
  tabOptions->OnUpdateControls = [this] { UpdateControls(); };
  tabOptions->OnSkinChanged = [this] { tabTasks->FollowApplicationFont(); };
}

void TDownLoaderTest::FormCreate() {
  clProgressBar->setGeometry(44, 12, 150, 16);
  clProgressBar->SetProgressSplit(50);
  clProgressBar->hide();
  clProgressBar->OnChanged = [this](TclProgressBar*) { clProgressBarChanged(); };

  TclMultiDownLoader* engine = clMultiDownLoader.get();
  engine->SetLocalFolder(UserDownloadFolder());
  engine->SetInternetAgent(InternetAgent);
  HookEngine(true);

  clProgressBar->SetInternetControl(engine);
  FMessagePump = new TEngineMessagePump(this);
  new TRowClock(
      engine, tabTasks, [this] { return FIsClosing; }, this);
  FDesktop = new TDesktopIntegration(this, FDialogs, TWindowGeometry::Read().CloseToTray);
  FDesktop->OnExit = [this] { btnExitClick(); };

  FSaver = new TJobListSaver(engine, QuilletRegistryPath, this);
  FSaver->OnError = [this](const std::exception& AError) {
    if (FDialogs.ShowError) FDialogs.ShowError(this, QString::fromUtf8(AError.what()));
  };
  // Jobs the command line stored while the window runs get their rows.
  FSaver->OnJobsTaken = [this](const std::vector<TclDownLoadItem*>& AItems) {
    if (!FShown || FIsClosing) return;
    for (TclDownLoadItem* item : AItems) tabTasks->AddItemRow(item);
  };

  // The Options page mirrors the engine from the start, stored settings or not; the engine's
  // change report after reading stored settings refreshes it again.
  tabOptions->LoadFromEngine();
  Handle([this] { LoadSettings(); });
  tabOptions->Cookies()->Load();

  FRpc = new TRpcHosting(engine, tabOptions, TOptionsPage::RemoteControlTop);
  FRpc->OnJobsChanged = [this] {
    if (!FShown || FIsClosing) return;
    if (SyncJobRows(tabTasks, clMultiDownLoader->DownLoadList(), FState)) {
      FListManager->ApplyFilter();
      UpdateControls();
    }
    JobsChanged();
  };
  FRpc->OnSaveSession = [this] {
    try {
      FSaver->WriteNow();
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
  new TRpcAllowanceControls(FRpc, &FDialogs);
  FRpc->Load();
}

void TDownLoaderTest::HookEngine(bool AHook) {
  TclMultiDownLoader* engine = clMultiDownLoader.get();
  // The handlers take the engine's arguments as they come (the sender first).
  const auto hook = [this, engine, AHook](auto ASetter, auto AHandler) {
    if (AHook) {
      (engine->*ASetter)(std::bind_front(AHandler, this));
    } else {
      (engine->*ASetter)(nullptr);
    }
  };
  using T = TDownLoaderTest;
  using E = TclMultiDownLoader;
  hook(&E::SetOnFileExists, &T::clMultiDownLoaderFileExists);
  hook(&E::SetOnGetResourceInfo, &T::clMultiDownLoaderGetResourceInfo);
  hook(&E::SetOnStatusChanged, &T::clMultiDownLoaderStatusChanged);
  hook(&E::SetOnDataItemProceed, &T::clMultiDownLoaderDataItemProceed);
  hook(&E::SetOnDataTextProceed, &T::clMultiDownLoaderDataTextProceed);
  hook(&E::SetOnError, &T::clMultiDownLoaderError);
  hook(&E::SetOnChanged, &T::clMultiDownLoaderChanged);
  hook(&E::SetOnIsBusyChanged, &T::clMultiDownLoaderIsBusyChanged);
  hook(&E::SetOnProcessCompleted, &T::clMultiDownLoaderProcessCompleted);
}

void TDownLoaderTest::FormShow() {
  {
    TLoadingGuard loading(FState);
    ShowPage(tabTasks);
    tabTasks->RefreshList(clMultiDownLoader->DownLoadList());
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
  TEngineMessagePump::ServeUntil([this] { return !clMultiDownLoader->IsBusy(); });
  return true;
}

void TDownLoaderTest::FormDestroy() {
  Handle([this] { SaveSettings(); });
  Handle([this] { SaveGeometry(); });
  // The engine outlives no handler of the window: its events are unhooked before it goes.
  clProgressBar->SetInternetControl(nullptr);
  clProgressBar->OnChanged = nullptr;
  delete FRpc;  // its listener and calls go before the engine
  FRpc = nullptr;
  HookEngine(false);
  delete FListManager;
  FListManager = nullptr;
  tabTasks->ListView->setRowCount(0);
  clMultiDownLoader.reset();
}

void TDownLoaderTest::LoadSettings() {
  FSaver->Load();
  // Downloads added after the last write of a run that was killed are listed back.
  FSaver->Recover(clMultiDownLoader->LocalFolder());
  // A job interrupted in an earlier run shows what its partial file holds; DownLoad checks it
  // against the server and continues.
  if (clMultiDownLoader->ResumeDownloads()) {
    TclDownLoadList* list = clMultiDownLoader->DownLoadList();
    for (int i = 0; i < list->Count(); ++i) list->Items(i)->RestoreProgress();
  }
}

void TDownLoaderTest::SaveSettings() {
  FSaver->WriteNow();
}

void TDownLoaderTest::JobsChanged() {
  if (FSaver != nullptr) FSaver->Changed();
}

void TDownLoaderTest::showEvent(QShowEvent* AEvent) {
  QWidget::showEvent(AEvent);
  // Only the first showing fills the list: showing the window again from the tray keeps
  // what its rows show.
  if (!AEvent->spontaneous() && !FShown) {
    FShown = true;
    // The frame is known now: the framed window must fit on the screen.
    TWindowGeometry::FitToScreen(this, BaseSize);
    Handle([this] { FormShow(); });
  }
}

void TDownLoaderTest::closeEvent(QCloseEvent* AEvent) {
  // Closing to the tray only hides the window; the downloads go on.
  if (!FExitRequested && FDesktop->HidesOnClose()) {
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
    if (FListManager != nullptr) FListManager->UpdateControls();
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
  FDesktop->Forget(AItem);
  FSkipped.erase(AItem);
  const int row = tabTasks->FindRow(AItem);
  if (row >= 0) tabTasks->DeleteRow(row);
  // The list would select the next row; a second click or key press would then act on a job
  // the user never chose.
  tabTasks->ClearSelection();
  delete AItem;
  JobsChanged();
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
  JobsChanged();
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
    StartItem(item);
  }
  UpdateControls();
}

void TDownLoaderTest::StartItem(TclDownLoadItem* AItem) {
  // A started job is no longer the half-made one "Cancel" may discard; a typed link another
  // job has already is dropped for that job when the user says so.
  if (AItem == FNewItem) {
    if (!FListManager->KeepTypedLink(AItem)) return;
    FNewItem = nullptr;
    FState.FIsNewItem = false;
  }
  FSkipped.erase(AItem);
  clMultiDownLoader->Start(AItem, true);
  FDesktop->DownloadStarted(AItem);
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
  const std::vector<TBatchLink> links = FListManager->NewLinks(ALinks);
  for (const TBatchLink& link : links) {
    TclDownLoadItem* item = clMultiDownLoader->DownLoadList()->Add();
    item->SetURL(link.URL);
    item->SetUserName(link.UserName);
    item->SetPassword(link.Password);
    item->SetPriority(ppNormal);
    item->SetThreadCount(5);
    tabTasks->AddItemRow(item);
  }
  if (!links.empty()) JobsChanged();
  FListManager->JobChanged(-1);
  return static_cast<int>(links.size());
}

void TDownLoaderTest::ListViewRowDblClick(int ARow) {
  const TclDownLoadItem* item = tabTasks->RowItem(ARow);
  if (item == nullptr || !FDesktop->OpenFinishedFile(item)) ListViewDblClick();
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
