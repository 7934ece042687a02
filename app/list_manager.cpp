/*
 * Builds and runs the job list's tools: filter fields and buttons above the page's table, sorting
 * by a header click, Ctrl+Up/Down moves, and the status line with the window title. MoveSelected
 * and SortBy each work out a new order of jobs and hand it to Reorder. Reorder moves the table's
 * cells, renumbers the engine's jobs, restores the selection, reapplies the filter and reports the
 * change. Filtering only hides rows, through ApplyFilter or JobChanged. FStatusTimer calls
 * RefreshStatus every StatusIntervalMs, and ScheduleStatus brings the next tick forward to 50 ms.
 */
#include "app/list_manager.h"

#include <algorithm>
#include <map>
#include <set>

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/anchors.h"
#include "app/display_format.h"
#include "app/tasks_page.h"
#include "engine/foundation/resource_info.h"
#include "engine/manager/download_item.h"
#include "engine/manager/download_list.h"
#include "engine/manager/multi_downloader.h"
#include "engine/manager/resource_state_list.h"

namespace {

QPushButton* MakeButton(QWidget* AParent, const char* AName, const QString& ACaption,
                        const QString& AHint) {
  auto* button = new QPushButton(ACaption, AParent);
  button->setObjectName(QLatin1String(AName));
  button->setToolTip(AHint);
  return button;
}

// The labelled field: the label names the field for a screen reader and its mnemonic moves
// the focus there.
QLabel* LabelFor(QWidget* AField, const QString& ACaption, QWidget* AParent) {
  auto* label = new QLabel(ACaption, AParent);
  label->setBuddy(AField);
  return label;
}

// A job's figure for sorting by a numeric column; other columns sort by their text.
bool NumericKey(int AColumn, const TclDownLoadItem* AItem, double& AKey) {
  const TclResourceStateList* state = AItem->ResourceState();
  switch (AColumn) {
    case TTasksPage::colProceed:
      // Bytes done come from the live state while it has resources or the job runs, and otherwise
      // from the finished size. So an idle job that is done still sorts by its size.
      AKey = static_cast<double>(state->Count() > 0 || AItem->IsBusy() ? state->BytesProceed()
                                                                       : AItem->FinishedSize());
      return true;
    case TTasksPage::colSpeed:
      // An idle job sorts as 0, whatever speed its state last held.
      AKey = AItem->IsBusy() ? state->Speed() : 0;
      return true;
    case TTasksPage::colElapsed:
      AKey = state->ElapsedTime();
      return true;
    case TTasksPage::colRemained:
      AKey = state->RemainingTime();
      return true;
    case TTasksPage::colProgress: {
      const TclResourceInfo* info = AItem->ResourceInfo();
      // Progress is a fraction, so 250 of 1000 bytes gives 0.25. With no known size, a successful
      // job counts as 1 and any other as 0.
      if (info != nullptr && info->Size() > 0) {
        AKey = static_cast<double>(state->BytesProceed()) / static_cast<double>(info->Size());
      } else {
        AKey = AItem->FinishedStatus() == psSuccess ? 1 : 0;
      }
      return true;
    }
    // False makes SortBy compare the cell text instead.
    default:
      return false;
  }
}

}  // namespace

TListManager::TListManager(TclMultiDownLoader* AEngine, TTasksPage* APage, QWidget* AStatusPanel,
                           QWidget* AWindow, TListActions AActions)
    : QObject(AWindow),
      FEngine(AEngine),
      FPage(APage),
      FWindow(AWindow),
      FActions(std::move(AActions)),
      FBaseTitle(AWindow->windowTitle()),
      FStatusTimer(new QTimer(this)) {
  BuildTools();
  lblStatus = new QLabel(AStatusPanel);
  lblStatus->setObjectName(QStringLiteral("lblStatus"));
  lblStatus->setAccessibleName(QStringLiteral("Job summary"));
  // The label starts at x 100 and ends 10 pixels before the panel's right edge (100 + width -
  // 110). AnchorControls makes it widen with the window.
  lblStatus->setGeometry(100, 8, AStatusPanel->width() - 110, 24);
  lblStatus->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  // The status line follows the running jobs' speed on a clock; state changes ask for an
  // earlier refresh, so a burst of events costs one count of the list.
  FStatusTimer->setInterval(StatusIntervalMs);
  connect(FStatusTimer, &QTimer::timeout, this, [this] { RefreshStatus(); });
  FStatusTimer->start();

  QHeaderView* header = FPage->ListView->horizontalHeader();
  header->setSectionsClickable(true);
  connect(header, &QHeaderView::sectionClicked, this, [this](int AColumn) { SortBy(AColumn); });
  // Ctrl+Up steps by -1 and Ctrl+Down by +1, the same steps the Move buttons use.
  const std::pair<QKeyCombination, int> moves[] = {{Qt::CTRL | Qt::Key_Up, -1},
                                                   {Qt::CTRL | Qt::Key_Down, 1}};
  for (const auto& [keys, delta] : moves) {
    auto* shortcut = new QShortcut(QKeySequence(keys), FPage->ListView);
    // WidgetShortcut makes the keys act only while the list has the focus.
    shortcut->setContext(Qt::WidgetShortcut);
    const int step = delta;
    connect(shortcut, &QShortcut::activated, this, [this, step] { MoveSelected(step); });
  }
  // Filled once now, so the line is not blank until the first tick.
  RefreshStatus();
}

void TListManager::BuildTools() {
  auto* tools = new QWidget(FPage);
  tools->setObjectName(QStringLiteral("ListTools"));
  auto* row = new QHBoxLayout(tools);
  row->setContentsMargins(4, 4, 4, 4);

  edtFilter = new QLineEdit(tools);
  edtFilter->setObjectName(QStringLiteral("edtFilter"));
  edtFilter->setPlaceholderText(QStringLiteral("URL or file name"));
  edtFilter->setClearButtonEnabled(true);
  edtFilter->setMinimumWidth(100);
  cmbState = new QComboBox(tools);
  cmbState->setObjectName(QStringLiteral("cmbState"));
  // Filter casts the combo's index to a TJobState, so the items must keep JobStateNames' order.
  for (const char* name : JobStateNames) cmbState->addItem(QLatin1String(name));
  row->addWidget(LabelFor(edtFilter, QStringLiteral("&Filter"), tools));
  row->addWidget(edtFilter, 1);
  row->addWidget(LabelFor(cmbState, QStringLiteral("S&how"), tools));
  row->addWidget(cmbState);

  btnMoveUp = MakeButton(tools, "btnMoveUp", QStringLiteral("Move &up"),
                         QStringLiteral("Start the selected jobs earlier (Ctrl+Up)"));
  btnMoveDown = MakeButton(tools, "btnMoveDown", QStringLiteral("Move d&own"),
                           QStringLiteral("Start the selected jobs later (Ctrl+Down)"));
  btnStartAll = MakeButton(tools, "btnStartAll", QStringLiteral("Start &all"),
                           QStringLiteral("Download every job that is not done"));
  btnStopAll = MakeButton(tools, "btnStopAll", QStringLiteral("Sto&p all"),
                          QStringLiteral("Stop every running and waiting job"));
  btnRemoveFinished =
      MakeButton(tools, "btnRemoveFinished", QStringLiteral("&Remove finished"),
                 QStringLiteral("Take the finished jobs off the list (their files stay)"));
  for (QPushButton* button : {btnMoveUp, btnMoveDown, btnStartAll, btnStopAll, btnRemoveFinished}) {
    row->addWidget(button);
  }

  // The page's layout must be a QVBoxLayout for this cast. Index 0 puts the tools above the list.
  auto* page = static_cast<QVBoxLayout*>(FPage->layout());
  page->insertWidget(0, tools);

  connect(edtFilter, &QLineEdit::textChanged, this, [this] { ApplyFilter(); });
  connect(cmbState, &QComboBox::currentIndexChanged, this, [this] { ApplyFilter(); });
  connect(btnMoveUp, &QPushButton::clicked, this, [this] { MoveSelected(-1); });
  connect(btnMoveDown, &QPushButton::clicked, this, [this] { MoveSelected(1); });
  connect(btnStartAll, &QPushButton::clicked, this, [this] { StartAll(); });
  connect(btnStopAll, &QPushButton::clicked, this, [this] { StopAll(); });
  connect(btnRemoveFinished, &QPushButton::clicked, this, [this] { RemoveFinished(); });
}

void TListManager::AnchorControls(TAnchors& AAnchors) {
  AAnchors.Add(lblStatus, {0, 0, 1, 0});
}

TJobFilter TListManager::Filter() const {
  TJobFilter filter;
  filter.Text = edtFilter->text();
  // currentIndex is -1 when no item is current, and max turns that into the first state.
  filter.State = static_cast<TJobState>(std::max(0, cmbState->currentIndex()));
  return filter;
}

void TListManager::ApplyFilter() {
  const TJobFilter filter = Filter();
  QTableWidget* list = FPage->ListView;
  for (int row = 0; row < list->rowCount(); ++row) {
    const TclDownLoadItem* item = FPage->RowItem(row);
    // A row without a job is never hidden.
    list->setRowHidden(row, item != nullptr && !filter.Matches(item, FEngine));
  }
  UpdateControls();
}

void TListManager::JobChanged(int ARow) {
  const TJobFilter filter = Filter();
  // With no filter set every row is already shown, so there is nothing to re-check. A negative row
  // only refreshes the status.
  if (ARow >= 0 && !filter.IsEmpty()) {
    const TclDownLoadItem* item = FPage->RowItem(ARow);
    FPage->ListView->setRowHidden(ARow, item != nullptr && !filter.Matches(item, FEngine));
  }
  ScheduleStatus();
}

void TListManager::ScheduleStatus() {
  // The clock's next tick comes within StatusIntervalMs; a state change shows sooner.
  if (FStatusTimer->remainingTime() > 50) FStatusTimer->start(50);
}

void TListManager::RefreshStatus() {
  // ScheduleStatus may have cut the interval to 50 ms. Setting it back here makes the following
  // ticks regular again.
  FStatusTimer->setInterval(StatusIntervalMs);
  const TJobCounts counts = CountJobs(FEngine->DownLoadList(), FEngine);
  const QString text = JobCountsText(counts);
  if (lblStatus->text() != text) lblStatus->setText(text);
  QString title = FBaseTitle;
  // A negative Percent leaves the title plain. For example, Percent 42 gives "42 % - " in front of
  // the base title.
  if (counts.Running > 0 && counts.Percent >= 0) {
    title = QStringLiteral("%1 % - %2").arg(counts.Percent).arg(FBaseTitle);
  }
  if (FWindow->windowTitle() != title) FWindow->setWindowTitle(title);
}

void TListManager::StartAll() {
  TclDownLoadList* list = FEngine->DownLoadList();
  std::vector<TclDownLoadItem*> idle;
  for (int i = 0; i < list->Count(); ++i) {
    TclDownLoadItem* item = list->Items(i);
    const TJobState state = JobStateOf(item, FEngine);
    if (!item->IsBusy() && state != TJobState::Done && !item->URL().empty()) idle.push_back(item);
  }
  // With more than one job, the starts are bracketed by BeginStartBatch and EndStartBatch over the
  // whole set. A single job starts alone.
  if (idle.size() > 1) {
    FEngine->BeginStartBatch(std::vector<TclInternetItem*>(idle.begin(), idle.end()));
  }
  // Jobs start in list order, and Changed then has the store and buttons follow.
  for (TclDownLoadItem* item : idle) FActions.Start(item);
  if (idle.size() > 1) FEngine->EndStartBatch();
  if (FActions.Changed) FActions.Changed();
  RefreshStatus();
}

void TListManager::StopAll() {
  FEngine->Stop(nullptr);
  if (FActions.Changed) FActions.Changed();
  RefreshStatus();
}

void TListManager::RemoveFinished() {
  TclDownLoadList* list = FEngine->DownLoadList();
  // The done jobs are gathered first because Remove takes them out of the list being walked.
  std::vector<TclDownLoadItem*> done;
  for (int i = 0; i < list->Count(); ++i) {
    TclDownLoadItem* item = list->Items(i);
    if (JobStateOf(item, FEngine) == TJobState::Done) done.push_back(item);
  }
  for (TclDownLoadItem* item : done) FActions.Remove(item);
  if (FActions.Changed) FActions.Changed();
  RefreshStatus();
}

void TListManager::MoveSelected(int ADelta) {
  QTableWidget* list = FPage->ListView;
  std::vector<TclDownLoadItem*> order;
  // order holds each row's job by row. A row without a job gives a null entry.
  for (int row = 0; row < list->rowCount(); ++row) order.push_back(FPage->RowItem(row));
  const std::vector<TclDownLoadItem*> selectedItems = FPage->SelectedItems();
  const std::set<TclDownLoadItem*> selected(selectedItems.begin(), selectedItems.end());
  if (selected.empty()) return;
  const int count = static_cast<int>(order.size());
  // Each selected row trades places with the nearest shown row beyond it, the leading one
  // first, so a block of selected rows moves as one; a block at the edge stays.
  bool moved = false;
  for (int k = 0; k < count; ++k) {
    const int row = ADelta < 0 ? k : count - 1 - k;
    // A hidden selected row stays where it is, and the search below skips hidden rows.
    if (selected.count(order[row]) == 0 || list->isRowHidden(row)) continue;
    int other = row + ADelta;
    while (other >= 0 && other < count && list->isRowHidden(other)) other += ADelta;
    // Stops at the edge or at a selected neighbour. For example, with rows A B C and B, C
    // selected, moving up: B trades with A (B A C), then C trades with A (B C A). Moving up again,
    // B has no row above and C's neighbour B is selected, so nothing moves.
    if (other < 0 || other >= count || selected.count(order[other]) > 0) continue;
    std::swap(order[row], order[other]);
    moved = true;
  }
  if (!moved) return;
  // A moved list is no longer sorted by the column it was.
  FSortColumn = -1;
  list->horizontalHeader()->setSortIndicatorShown(false);
  Reorder(order);
}

void TListManager::SortBy(int AColumn) {
  // A new column starts ascending, and the same column again flips the direction.
  FSortDescending = AColumn == FSortColumn ? !FSortDescending : false;
  FSortColumn = AColumn;
  QTableWidget* list = FPage->ListView;
  struct TKeyed {
    TclDownLoadItem* Item;
    double Number;
    QString Text;
  };
  std::vector<TKeyed> rows;
  bool numeric = false;
  for (int row = 0; row < list->rowCount(); ++row) {
    TKeyed keyed{FPage->RowItem(row), 0, QString()};
    // NumericKey's answer depends only on AColumn, so every row gives the same numeric flag.
    numeric = NumericKey(AColumn, keyed.Item, keyed.Number);
    if (!numeric) {
      const QTableWidgetItem* cell = list->item(row, AColumn);
      // A missing cell sorts as empty text.
      keyed.Text = cell ? cell->text() : QString();
    }
    rows.push_back(std::move(keyed));
  }
  const bool descending = FSortDescending;
  // stable_sort keeps equal keys in their present order. Descending swaps the operands instead of
  // negating the result, so ties stay in place both ways.
  std::stable_sort(rows.begin(), rows.end(), [&](const TKeyed& ALeft, const TKeyed& ARight) {
    const TKeyed& first = descending ? ARight : ALeft;
    const TKeyed& second = descending ? ALeft : ARight;
    if (numeric) return first.Number < second.Number;
    // Text compares by the locale's collation and not by code points.
    return first.Text.localeAwareCompare(second.Text) < 0;
  });
  std::vector<TclDownLoadItem*> order;
  for (const TKeyed& keyed : rows) order.push_back(keyed.Item);
  list->horizontalHeader()->setSortIndicatorShown(true);
  list->horizontalHeader()->setSortIndicator(AColumn,
                                             descending ? Qt::DescendingOrder : Qt::AscendingOrder);
  Reorder(order);
}

void TListManager::Reorder(const std::vector<TclDownLoadItem*>& AOrder) {
  QTableWidget* list = FPage->ListView;
  const std::vector<TclDownLoadItem*> selected = FPage->SelectedItems();
  const int columns = list->columnCount();
  // Cells are taken out keyed by each row's job and set back in AOrder's rows, so a row's cells
  // move with their job.
  std::map<TclDownLoadItem*, std::vector<QTableWidgetItem*>> cells;
  for (int row = 0; row < list->rowCount(); ++row) {
    std::vector<QTableWidgetItem*>& taken = cells[FPage->RowItem(row)];
    for (int column = 0; column < columns; ++column) taken.push_back(list->takeItem(row, column));
  }
  for (int row = 0; row < static_cast<int>(AOrder.size()); ++row) {
    std::vector<QTableWidgetItem*>& taken = cells[AOrder[row]];
    for (int column = 0; column < columns; ++column) list->setItem(row, column, taken[column]);
  }
  // The engine's list takes the same order: it decides which waiting job starts next.
  TclDownLoadList* jobs = FEngine->DownLoadList();
  // Each job is renumbered to its new row between BeginUpdate and EndUpdate. Null entries (rows
  // without a job) are skipped.
  jobs->BeginUpdate();
  for (int index = 0; index < static_cast<int>(AOrder.size()); ++index) {
    if (AOrder[index] != nullptr) AOrder[index]->SetIndex(index);
  }
  jobs->EndUpdate();

  // The selection is rebuilt from the saved jobs, since their rows moved.
  list->selectionModel()->clear();
  for (TclDownLoadItem* item : selected) {
    const int row = FPage->FindRow(item);
    if (row >= 0) {
      list->selectionModel()->select(list->model()->index(row, 0),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }
  if (!selected.empty()) {
    const int row = FPage->FindRow(selected.front());
    // The first selected job becomes current without changing the selection.
    list->selectionModel()->setCurrentIndex(list->model()->index(row, 0),
                                            QItemSelectionModel::NoUpdate);
  }
  // ApplyFilter hides rows again at their new positions and updates the buttons.
  ApplyFilter();
  if (FActions.Changed) FActions.Changed();
}

std::vector<TBatchLink> TListManager::NewLinks(const std::vector<TBatchLink>& ALinks) {
  std::set<std::string> known;
  std::map<std::string, TclDownLoadItem*> jobs;
  TclDownLoadList* list = FEngine->DownLoadList();
  // Jobs are keyed by their exact URL. When two jobs share a URL, emplace keeps the first one.
  for (int i = 0; i < list->Count(); ++i) jobs.emplace(list->Items(i)->URL(), list->Items(i));
  std::vector<TBatchLink> fresh;
  std::vector<TclDownLoadItem*> existing;
  QStringList existingUrls;
  for (const TBatchLink& link : ALinks) {
    const auto job = jobs.find(link.URL);
    if (job != jobs.end()) {
      // Each job already in the list is named once, even when several links point to it. Its URL
      // is shown masked.
      if (std::find(existing.begin(), existing.end(), job->second) == existing.end()) {
        existing.push_back(job->second);
        existingUrls << MaskUrlPassword(QString::fromStdString(link.URL));
      }
    } else if (known.insert(link.URL).second) {
      fresh.push_back(link);
    }
  }
  // The new links are returned whatever the user answers. The answer only decides whether the
  // existing jobs get selected.
  if (existing.empty() || !FActions.AskSelectExisting ||
      !FActions.AskSelectExisting(existingUrls)) {
    return fresh;
  }
  SelectJobs(existing);
  return fresh;
}

bool TListManager::KeepTypedLink(TclDownLoadItem* AItem) {
  const std::string& url = AItem->URL();
  // A job with no URL has nothing to compare, so it stays.
  if (url.empty()) return true;
  TclDownLoadItem* existing = nullptr;
  const TclDownLoadList* list = FEngine->DownLoadList();
  // The loop stops at the first other job with the same URL.
  for (int i = 0; i < list->Count() && existing == nullptr; ++i) {
    if (list->Items(i) != AItem && list->Items(i)->URL() == url) existing = list->Items(i);
  }
  if (existing == nullptr) return true;
  const QStringList urls{MaskUrlPassword(QString::fromStdString(url))};
  if (!FActions.AskSelectExisting || !FActions.AskSelectExisting(urls)) return true;
  // AItem is removed only when the user picks the existing job. False then tells the caller AItem
  // is gone.
  FActions.Remove(AItem);
  SelectJobs({existing});
  if (FActions.Changed) FActions.Changed();
  return false;
}

void TListManager::SelectJobs(const std::vector<TclDownLoadItem*>& AItems) {
  QTableWidget* table = FPage->ListView;
  table->selectionModel()->clear();
  bool first = true;
  for (TclDownLoadItem* item : AItems) {
    const int row = FPage->FindRow(item);
    // A job with no row is skipped.
    if (row < 0) continue;
    // A row the filter hides is shown: the user asked to see it.
    table->setRowHidden(row, false);
    if (first) {
      // The first job found goes through the page's SelectRow. Later ones are added to the
      // selection by row.
      FPage->SelectRow(row);
      first = false;
    } else {
      table->selectionModel()->select(table->model()->index(row, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }
}

void TListManager::UpdateControls() {
  // The buttons follow only whether anything is selected. MoveSelected itself does nothing when no
  // selected row can move.
  const bool any = !FPage->SelectedItems().empty();
  btnMoveUp->setEnabled(any);
  btnMoveDown->setEnabled(any);
}
