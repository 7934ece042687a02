// Paints the cells of the job list: the "Progress" cells with the window's progress bar, which
// draws the row's job's range list into the cell rectangle (a job of no known size has a plain
// cell), and every other cell by the base
// delegate, except that the narrow status column clips its word instead of eliding it. Cells
// are painted only when the list repaints them: engine events mark cells for repainting, they
// never draw.
#pragma once

#include <QStyledItemDelegate>

class TclDownLoadItem;
class TclProgressBar;

class TJobListDelegate : public QStyledItemDelegate {
 public:
  TJobListDelegate(TclProgressBar* AProgressBar, int AStatusColumn, int AProgressColumn,
                   QObject* AParent);

  void paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
             const QModelIndex& AIndex) const override;

  // The job a row's first cell carries (the role the list stores it under).
  static constexpr int ItemRole = Qt::UserRole + 1;
  static TclDownLoadItem* RowItem(const QModelIndex& AIndex);

 protected:
  void initStyleOption(QStyleOptionViewItem* AOption, const QModelIndex& AIndex) const override;

 private:
  TclProgressBar* FProgressBar;
  int FStatusColumn;
  int FProgressColumn;
};
