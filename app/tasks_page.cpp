/*
 * Builds the job-list page, a table with one row per download item above a panel of buttons, and
 * keeps the rows in step with the items. Each row's URL cell holds a pointer to its
 * TclDownLoadItem under TJobListDelegate::ItemRole. RowItem reads that pointer back, and FindRow
 * searches for it with FRowHints caching row numbers. RefreshList rebuilds every row, while the
 * Show methods rewrite single cells through SetCellText, which touches a cell only when its text
 * changes. Double clicks and drops on the list go to the OnListDblClick and OnDrop callbacks.
 * UpdateControls enables the buttons from the selection.
 */
#include "app/tasks_page.h"

#include <algorithm>
#include <cstdint>

#include <QApplication>
#include <QDateTime>
#include <QDropEvent>
#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QIcon>
#include <QLocale>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/anchors.h"
#include "app/display_format.h"
#include "app/job_list_delegate.h"
#include "engine/foundation/resource_info.h"
#include "engine/manager/disposition_file_name.h"
#include "engine/manager/download_item.h"
#include "engine/manager/download_list.h"
#include "engine/manager/resource_state_list.h"

namespace {

// The button gets a fixed position in its parent; no layout moves it.
QPushButton* MakeButton(QWidget* AParent, const char* AName, const QString& ACaption,
                        const QRect& AGeometry) {
  auto* button = new QPushButton(ACaption, AParent);
  button->setObjectName(QLatin1String(AName));
  button->setGeometry(AGeometry);
  return button;
}

}  // namespace

TTasksPage::TTasksPage(TclProgressBar* AProgressBar, QTabWidget* APages) {
  setObjectName(QStringLiteral("tabTasks"));
  APages->addTab(this, QStringLiteral("Downloading Files"));

  // The labels are given in column order, URL first and Progress last.
  ListView = new QTableWidget(0, ColumnCount, this);
  ListView->setObjectName(QStringLiteral("ListView"));
  ListView->setAccessibleName(QStringLiteral("Jobs"));
  ListView->setHorizontalHeaderLabels({QStringLiteral("URL"), QStringLiteral("Name"),
                                       QStringLiteral("Proceed"), QStringLiteral("Speed"),
                                       QStringLiteral("Elapsed"), QStringLiteral("Remained"),
                                       QStringLiteral("Status"), QStringLiteral("Progress")});
  // The widths are measured with the list's font as it is at this point.
  const std::vector<int> widths = DefaultColumnWidths();
  for (int column = 0; column < ColumnCount; ++column) {
    ListView->setColumnWidth(column, widths[column]);
  }
  // The URL takes the room the other columns leave, so the figures keep their width and the
  // list needs no sideways scrolling at the classic size.
  ListView->horizontalHeader()->setSectionResizeMode(colURL, QHeaderView::Stretch);
  ListView->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  ListView->horizontalHeader()->setHighlightSections(false);
  ListView->verticalHeader()->hide();
  // 19 pixels is the least row height. FollowApplicationFont raises it for a taller font.
  ListView->verticalHeader()->setDefaultSectionSize(19);
  FollowApplicationFont();
  ListView->setShowGrid(true);
  ListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView->setWordWrap(false);
  ListView->setTextElideMode(Qt::ElideRight);
  // The delegate gets AProgressBar and the Status and Progress column numbers. RowItem below reads
  // job pointers back through it.
  ListView->setItemDelegate(new TJobListDelegate(AProgressBar, colStatus, colProgress, ListView));
  // The selected row stays marked when the list loses the focus.
  QPalette palette = ListView->palette();
  for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText}) {
    palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
  }
  ListView->setPalette(palette);
  // The filter sits on the viewport, because mouse and drag events go to the viewport rather than
  // the table.
  ListView->viewport()->installEventFilter(this);
  ListView->setAcceptDrops(true);
  // Both the table and its viewport must accept drops for drag events to reach the filter.
  ListView->viewport()->setAcceptDrops(true);
  // The table emits customContextMenuRequested instead of showing a menu of its own.
  ListView->setContextMenuPolicy(Qt::CustomContextMenu);

  Panel2 = new QWidget(this);
  Panel2->setObjectName(QStringLiteral("Panel2"));
  // 41 pixels holds the 22-pixel buttons placed at y = 10.
  Panel2->setFixedHeight(41);
  btnBatchAdd =
      MakeButton(Panel2, "btnBatchAdd", QStringLiteral("Add &batch list"), QRect(338, 10, 82, 22));
  btnBatchAdd->setToolTip(
      QStringLiteral("Batch add download files from text file\nEvery line one download link"));
  btnAdd = MakeButton(Panel2, "btnAdd", QStringLiteral("Add &New..."), QRect(426, 10, 72, 22));
  btnDelete = MakeButton(Panel2, "btnDelete", QStringLiteral("&Delete"), QRect(506, 10, 72, 22));
  btnDownLoad =
      MakeButton(Panel2, "btnDownLoad", QStringLiteral("Down&Load"), QRect(593, 10, 72, 22));
  btnStop = MakeButton(Panel2, "btnStop", QStringLiteral("&Stop"), QRect(673, 10, 72, 22));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(ListView, 1);
  layout->addWidget(Panel2);
}

bool TTasksPage::eventFilter(QObject* AWatched, QEvent* AEvent) {
  // Events of any other object go on unchanged.
  if (AWatched != ListView->viewport()) return QWidget::eventFilter(AWatched, AEvent);
  switch (AEvent->type()) {
    case QEvent::MouseButtonDblClick:
      if (OnListDblClick) {
        const auto* click = static_cast<QMouseEvent*>(AEvent);
        // This is the row under the cursor, or -1 below the last row. The callback gets it either
        // way.
        OnListDblClick(ListView->rowAt(click->position().toPoint().y()));
      }
      break;
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDragMoveEvent*>(AEvent);
      // Only drags that carry URLs or text are accepted, and always as a copy. All others fall
      // through to default handling.
      if (drag->mimeData()->hasUrls() || drag->mimeData()->hasText()) {
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
        return true;
      }
      break;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(AEvent);
      // A drop is accepted before OnDrop runs, whatever data it holds, and it is consumed even
      // when no callback is set.
      drop->setDropAction(Qt::CopyAction);
      drop->accept();
      if (OnDrop) OnDrop(drop->mimeData());
      return true;
    }
    default:
      break;
  }
  return QWidget::eventFilter(AWatched, AEvent);
}

// Each width is the larger of its classic value and its longest expected sample plus 12 pixels.
// Example: if "1,023.99 Mb" measures 60 pixels, 72 is below 75 and the column stays 75; at 70
// pixels it becomes 82. URL and Progress keep 190.
std::vector<int> TTasksPage::DefaultColumnWidths() const {
  const QFontMetrics metrics(ListView->font());
  const auto fits = [&metrics](int AClassic, const char* ASample) {
    return std::max(AClassic, metrics.horizontalAdvance(QLatin1String(ASample)) + 12);
  };
  return {190,
          fits(110, "setup.bin (9.99 Mb)"),
          fits(75, "1,023.99 Mb"),
          fits(75, "1,023.99 Kb/s"),
          fits(75, "1 h 59 m 59 s"),
          fits(75, "1 h 59 m 59 s"),
          fits(50, "Warnings"),
          190};
}

void TTasksPage::AnchorControls(TAnchors& AAnchors) {
  for (QWidget* button :
       std::initializer_list<QWidget*>{btnBatchAdd, btnAdd, btnDelete, btnDownLoad, btnStop}) {
    AAnchors.Add(button, {1, 0, 1, 0});
  }
}

void TTasksPage::RefreshList(const TclDownLoadList* AList) {
  // Updates stay off while the rows are rebuilt. TResume's destructor turns them back on however
  // the function ends, exceptions included.
  ListView->setUpdatesEnabled(false);
  struct TResume {
    QWidget* FWidget;
    ~TResume() { FWidget->setUpdatesEnabled(true); }
  } resume{ListView};
  // Both the rows and the row cache go, so no cached number points into the old list.
  ListView->setRowCount(0);
  FRowHints.clear();
  for (int i = 0; i < AList->Count(); ++i) {
    const int row = AddItemRow(AList->Items(i));
    const TclResourceStateList* ranges = AList->Items(i)->ResourceState();
    // Only items with recorded ranges show progress figures; the others keep what ShowLastResult
    // wrote.
    if (ranges->Count() > 0) ShowProgress(row, ranges);
  }
}

int TTasksPage::AddItemRow(TclDownLoadItem* AItem) {
  const int row = ListView->rowCount();
  ListView->insertRow(row);
  for (int column = 0; column < ColumnCount; ++column) {
    // Every cell gets an item at once, so the setters find a cell in each column of rows made
    // here.
    ListView->setItem(row, column, new QTableWidgetItem());
  }
  // RowItem reads this pointer back from column 0 of the row.
  ListView->item(row, colURL)
      ->setData(TJobListDelegate::ItemRole, QVariant::fromValue(static_cast<void*>(AItem)));
  SetRowCaption(row, QString::fromStdString(AItem->URL()));
  ShowLastResult(row, AItem);
  return row;
}

void TTasksPage::ShowName(int ARow) {
  const TclDownLoadItem* item = RowItem(ARow);
  if (item == nullptr) return;
  // The target's file name; a target that is only a folder (or none yet) takes the name the
  // download would be saved under, from the URL's path.
  const std::string& target = item->LocalFile();
  QString name;
  // A target ending in '/' is a folder. Example: "dl/a.iso" shows "a.iso", while "dl/" falls back
  // to the file name taken from the URL.
  if (!target.empty() && target.back() != '/') {
    const std::size_t slash = target.find_last_of('/');
    name = QString::fromStdString(slash == std::string::npos ? target : target.substr(slash + 1));
  } else if (!item->URL().empty()) {
    name = QString::fromStdString(FileNameFromUrl(item->URL()));
  }
  // The size comes from the resource info if it knows one, else from the state list's resource
  // size, else from the size the last run finished with. If all three are zero, no size shows.
  std::int64_t size = 0;
  if (const TclResourceInfo* info = item->ResourceInfo(); info != nullptr && info->Size() > 0) {
    size = info->Size();
  } else if (item->ResourceState()->ResourceSize() > 0) {
    size = item->ResourceState()->ResourceSize();
  } else {
    size = item->FinishedSize();
  }
  // The size is appended only when there is both a name and a positive size.
  if (size > 0 && !name.isEmpty()) {
    name += QStringLiteral(" (%1)").arg(FormatSize(static_cast<double>(size)));
  }
  SetCellText(ARow, colName, name);
  // ShowName runs on every progress refresh, so the tooltip is set only when it differs.
  if (QTableWidgetItem* cell = ListView->item(ARow, colName); cell && cell->toolTip() != name) {
    cell->setToolTip(name);
  }
}

void TTasksPage::ShowLastResult(int ARow, const TclDownLoadItem* AItem) {
  // A busy job's row follows its process; a job that never ran shows Ready.
  const TclProcessStatus status = AItem->IsBusy() ? psUnknown : AItem->FinishedStatus();
  SetCellText(ARow, colStatus, QLatin1String(StatusNames[status]));
  // A Ready row gets nothing more: no percent, size, tooltip or mark.
  if (status == psUnknown) return;
  // A success with no ranges left reads 100 %. Rows that have ranges get their percent from
  // ShowProgress.
  if (status == psSuccess && AItem->ResourceState()->Count() == 0) SetProgressText(ARow, 100);
  if (AItem->FinishedSize() > 0 && AItem->ResourceState()->Count() == 0) {
    SetCellText(ARow, colProceed, FormatSize(static_cast<double>(AItem->FinishedSize())));
  }
  // The status cell's tooltip tells when the job ended and, for a failure, why.
  QStringList lines;
  // A FinishedTime of zero means no end time; otherwise it counts seconds since the epoch and is
  // shown in the locale's short format.
  if (AItem->FinishedTime() > 0) {
    lines << QLocale().toString(QDateTime::fromSecsSinceEpoch(AItem->FinishedTime()),
                                QLocale::ShortFormat);
  }
  if (!AItem->FinishedError().empty()) lines << QString::fromStdString(AItem->FinishedError());
  if (QTableWidgetItem* cell = ListView->item(ARow, colStatus)) {
    // The whole tooltip is replaced, so an earlier error does not linger. ShowVerification then
    // adds its own line.
    cell->setToolTip(lines.join(QLatin1Char('\n')));
  }
  ShowVerification(ARow, AItem);
}

void TTasksPage::ShowVerification(int ARow, const TclDownLoadItem* AItem) {
  QTableWidgetItem* cell = ListView->item(ARow, colStatus);
  const QString text = VerificationText(AItem);
  // Without a verification text, the cell's icon and tooltip stay as they are.
  if (cell == nullptr || text.isEmpty()) return;
  // A mark beside the status: checked against a digest, or refused by one. Screen readers
  // read the same words the tooltip shows.
  cell->setIcon(ListView->style()->standardIcon(AItem->VerifyState() == vsVerified
                                                    ? QStyle::SP_DialogApplyButton
                                                    : QStyle::SP_MessageBoxWarning));
  cell->setData(Qt::AccessibleDescriptionRole, text);
  const QString tip = cell->toolTip();
  // The text is appended only if missing, so repeated calls do not stack the same line.
  if (!tip.contains(text)) cell->setToolTip(tip.isEmpty() ? text : tip + QLatin1Char('\n') + text);
}

// A cached row counts only if that row still holds the item, because inserting or removing rows
// shifts the numbers. Otherwise a linear search finds the row and refreshes the cache. The result
// is -1 when no row holds the item.
int TTasksPage::FindRow(const TclInternetItem* AItem) const {
  const auto hint = FRowHints.find(AItem);
  if (hint != FRowHints.end() &&
      static_cast<const TclInternetItem*>(RowItem(hint->second)) == AItem) {
    return hint->second;
  }
  for (int row = 0; row < ListView->rowCount(); ++row) {
    if (static_cast<const TclInternetItem*>(RowItem(row)) == AItem) {
      FRowHints[AItem] = row;
      return row;
    }
  }
  return -1;
}

TclDownLoadItem* TTasksPage::RowItem(int ARow) const {
  // Rows out of range, including the -1 SelectedRow returns when nothing is selected, give
  // nullptr.
  if (ARow < 0 || ARow >= ListView->rowCount()) return nullptr;
  return TJobListDelegate::RowItem(ListView->model()->index(ARow, 0));
}

int TTasksPage::RowCount() const {
  return ListView->rowCount();
}

// Returns the lowest selected row, since selectedRows comes in selection order, not list order.
// Returns -1 when nothing is selected.
int TTasksPage::SelectedRow() const {
  int first = -1;
  for (const QModelIndex& index : ListView->selectionModel()->selectedRows()) {
    if (first < 0 || index.row() < first) first = index.row();
  }
  return first;
}

std::vector<TclDownLoadItem*> TTasksPage::SelectedItems() const {
  std::vector<int> rows;
  for (const QModelIndex& index : ListView->selectionModel()->selectedRows()) {
    rows.push_back(index.row());
  }
  // Sorting puts the items in list order, whatever order they were selected in. Rows without an
  // item are skipped.
  std::sort(rows.begin(), rows.end());
  std::vector<TclDownLoadItem*> items;
  for (int row : rows) {
    if (TclDownLoadItem* item = RowItem(row)) items.push_back(item);
  }
  return items;
}

void TTasksPage::ClearSelection() {
  ListView->selectionModel()->clear();
}

TclDownLoadItem* TTasksPage::SelectedItem() const {
  return RowItem(SelectedRow());
}

void TTasksPage::SelectRow(int ARow) {
  // Makes the row current and selected as a whole, replacing any earlier selection.
  ListView->setCurrentCell(ARow, colURL,
                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  ListView->scrollToItem(ListView->item(ARow, colURL));
}

void TTasksPage::DeleteRow(int ARow) {
  // The cache entry goes first, while RowItem can still read the row's item. Cached numbers of
  // later rows become stale; FindRow's check catches that.
  FRowHints.erase(RowItem(ARow));
  ListView->removeRow(ARow);
}

QString TTasksPage::CellText(int ARow, TColumn AColumn) const {
  const QTableWidgetItem* cell = ListView->item(ARow, AColumn);
  return cell ? cell->text() : QString();
}

void TTasksPage::SetCellText(int ARow, TColumn AColumn, const QString& AText) {
  QTableWidgetItem* cell = ListView->item(ARow, AColumn);
  // Text that has not changed is not set again, so frequent refreshes cause no item changes.
  if (cell != nullptr && cell->text() != AText) cell->setText(AText);
}

void TTasksPage::SetRowCaption(int ARow, const QString& AUrl) {
  // A password in the URL is never shown; the tooltip holds the whole URL the cell may cut.
  const QString caption = GetItemCaption(MaskUrlPassword(AUrl));
  SetCellText(ARow, colURL, caption);
  if (QTableWidgetItem* cell = ListView->item(ARow, colURL)) cell->setToolTip(caption);
  ShowName(ARow);
}

void TTasksPage::ShowStatus(int ARow, TclProcessStatus AStatus) {
  SetCellText(ARow, colStatus, QLatin1String(StatusNames[AStatus]));
  // A run names the target and learns the size.
  ShowName(ARow);
  // A new run's row no longer tells about the last one.
  QTableWidgetItem* cell = ListView->item(ARow, colStatus);
  if (AStatus == psProcess && cell != nullptr) {
    cell->setToolTip(QString());
    cell->setIcon(QIcon());
    cell->setData(Qt::AccessibleDescriptionRole, QVariant());
  }
}

void TTasksPage::ShowProgress(int ARow, const TclResourceStateList* AState) {
  // Until the statistics have counted a byte of this run (a restored row, a job waiting for
  // the file-exists answer) there is no speed or time to show, and only bytes held show.
  const bool counted = AState->ElapsedTime() > 0 || AState->Speed() > 0;
  const std::int64_t bytes = AState->BytesProceed();
  SetCellText(ARow, colProceed,
              counted || bytes > 0 ? FormatSize(static_cast<double>(bytes)) : QString());
  SetCellText(ARow, colSpeed,
              counted ? FormatSize(AState->Speed()) + QStringLiteral("/s") : QString());
  SetCellText(ARow, colElapsed, counted ? FormatTime(AState->ElapsedTime()) : QString());
  const double remaining = AState->RemainingTime();
  SetCellText(ARow, colRemained, counted && remaining > 0 ? FormatTime(remaining) : QString());
  // The percent is bytes over the resource size. Example: 512 of 2048 bytes gives 25. Without a
  // known size, the previous percent stays.
  if (AState->ResourceSize() > 0) {
    SetProgressText(ARow, static_cast<int>(100 * bytes / AState->ResourceSize()));
  }
  ShowName(ARow);
}

void TTasksPage::SetProgressText(int ARow, int APercent) {
  // The bar is painted; a screen reader reads the cell's text instead.
  QTableWidgetItem* cell = ListView->item(ARow, colProgress);
  // Values outside 0 to 100 are clamped, so more bytes than the expected size still read as 100 %.
  const QString text = QStringLiteral("%1 %").arg(std::clamp(APercent, 0, 100));
  if (cell != nullptr && cell->data(Qt::AccessibleTextRole).toString() != text) {
    cell->setData(Qt::AccessibleTextRole, text);
  }
}

void TTasksPage::ShowSkipped(int ARow) {
  // Speed and remaining time are blanked; bytes and elapsed time stay.
  SetCellText(ARow, colStatus, QLatin1String(SkippedText));
  ClearRates(ARow);
}

void TTasksPage::ClearRates(int ARow) {
  SetCellText(ARow, colSpeed, QString());
  SetCellText(ARow, colRemained, QString());
}

void TTasksPage::InvalidateProgressCells() {
  // Only the progress cells are repainted, and an invalid cell rectangle is skipped.
  QWidget* viewport = ListView->viewport();
  for (int row = 0; row < ListView->rowCount(); ++row) {
    const QRect cell = ListView->visualRect(ListView->model()->index(row, colProgress));
    if (cell.isValid()) viewport->update(cell);
  }
}

void TTasksPage::UpdateControls() {
  const std::vector<TclDownLoadItem*> selected = SelectedItems();
  const auto isBusy = [](const TclDownLoadItem* AItem) { return AItem->IsBusy(); };
  // Delete and DownLoad need a selection with no busy job; Stop needs one in which every job is
  // busy. A mixed selection enables none of the three, and an empty one disables all of them.
  const bool idle = !selected.empty() && std::none_of(selected.begin(), selected.end(), isBusy);
  const bool busy = !selected.empty() && std::all_of(selected.begin(), selected.end(), isBusy);
  btnDelete->setEnabled(idle);
  btnDownLoad->setEnabled(idle);
  btnStop->setEnabled(busy);
}

void TTasksPage::FollowApplicationFont() {
  const QFont font = QApplication::font();
  ListView->setFont(font);
  ListView->horizontalHeader()->setFont(font);
  // A row is the font's height plus 4 pixels, never less than 19. Example: a font 15 high gives
  // 19; one 18 high gives 22.
  ListView->verticalHeader()->setDefaultSectionSize(std::max(19, QFontMetrics(font).height() + 4));
}
