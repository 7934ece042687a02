#include "app/job_list_delegate.h"

#include <QPainter>

#include "controls/progress_bar.h"
#include "engine/manager/download_item.h"
#include "engine/manager/resource_state_list.h"

TJobListDelegate::TJobListDelegate(TclProgressBar* AProgressBar, int AStatusColumn,
                                   int AProgressColumn, QObject* AParent)
    : QStyledItemDelegate(AParent),
      FProgressBar(AProgressBar),
      FStatusColumn(AStatusColumn),
      FProgressColumn(AProgressColumn) {}

TclDownLoadItem* TJobListDelegate::RowItem(const QModelIndex& AIndex) {
  const QModelIndex first = AIndex.sibling(AIndex.row(), 0);
  return static_cast<TclDownLoadItem*>(first.data(ItemRole).value<void*>());
}

void TJobListDelegate::initStyleOption(QStyleOptionViewItem* AOption,
                                       const QModelIndex& AIndex) const {
  QStyledItemDelegate::initStyleOption(AOption, AIndex);
  if (AIndex.column() == FStatusColumn) AOption->textElideMode = Qt::ElideNone;
}

void TJobListDelegate::paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
                             const QModelIndex& AIndex) const {
  TclDownLoadItem* item = AIndex.column() == FProgressColumn ? RowItem(AIndex) : nullptr;
  // A job with nothing to show (no size known yet) gets a plain cell in the list's colours,
  // selection included, rather than the bar's empty box.
  if (item == nullptr || item->ResourceState()->ResourceSize() <= 0) {
    QStyledItemDelegate::paint(APainter, AOption, AIndex);
    return;
  }
  // The bar draws the whole cell: frame, background and bars.
  struct TPainterState {
    QPainter* FPainter;
    ~TPainterState() { FPainter->restore(); }
  };
  APainter->save();
  TPainterState restore{APainter};
  FProgressBar->Draw(item->ResourceState(), APainter, AOption.rect);
}
