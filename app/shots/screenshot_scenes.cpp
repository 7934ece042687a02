/*
 * Builds a fixed set of sample jobs in the window's engine and job list, then grabs each page of
 * the window to PNG files. FillSampleJobs must run first: it adds the jobs, fakes their range
 * progress in each job's resource state, writes status and figures straight into the table cells,
 * and gives the running job a preview and a log entry. WritePagePictures then switches tabs, lets
 * pending events run, grabs and saves each picture, and ends back on the tasks page.
 */
#include "app/shots/screenshot_scenes.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>

#include <stdexcept>
#include <vector>

#include "app/details_page.h"
#include "app/display_format.h"
#include "app/downloader_window.h"
#include "app/options_page.h"
#include "app/skin.h"
#include "app/tasks_page.h"
#include "engine/foundation/error_list.h"
#include "engine/foundation/resource_info.h"
#include "engine/manager/multi_downloader.h"
#include "engine/manager/resource_state_list.h"
#include "platform/rtl/date_time.h"

namespace {

// Done is a fraction from 0 to 1 that scales the range's bytes to proceed.
struct TSampleRange {
  double Done;  // the share of the range already downloaded
  TclProcessStatus Status;
};

// Jobs become rows in this order, and the code relies on the second entry being the running one.
// An entry with no ranges gets no resource state and keeps its row's status only.
struct TSampleJob {
  const char* Url;
  std::int64_t Size;  // 0: not known yet
  TclProcessStatus Status;
  std::vector<TSampleRange> Ranges;
  const char* Speed;
  const char* Elapsed;
  const char* Remained;
};

// Built once on first use; the last entry, with no URL, shows a blank job row.
const std::vector<TSampleJob>& SampleJobs() {
  static const std::vector<TSampleJob> jobs = {
      {"http://mirror.example.org/pub/quillet/quillet-1.2-src.tar.gz",
       18874368,
       psSuccess,
       {{1, psSuccess}, {1, psSuccess}, {1, psSuccess}, {1, psSuccess}, {1, psSuccess}},
       "2.31 Mb/s",
       "0 m 8 s",
       "0 m 0 s"},
      {"https://cdn.example.net/video/launch-keynote-1080p.mp4",
       734003200,
       psProcess,
       {{0.82, psProcess},
        {0.64, psProcess},
        {0.71, psProcess},
        {0.35, psProcess},
        {0.58, psProcess}},
       "4.87 Mb/s",
       "1 m 33 s",
       "1 m 9 s"},
      {"ftp://ftp.example.com/images/debian-12-netinst.iso",
       659554304,
       psFailed,
       {{0.46, psSuccess}, {0.12, psFailed}, {0.29, psErrors}},
       "0.00 b/s",
       "0 m 41 s",
       "0 m 0 s"},
      {"http://files.example.org/datasets/weather-2023.csv.gz",
       52428800,
       psTerminated,
       {{0.4, psTerminated}, {0.55, psTerminated}},
       "0.00 b/s",
       "0 m 12 s",
       "0 m 0 s"},
      {"http://downloads.example.com/tools/setup.exe",
       4194304,
       psErrors,
       {{1, psSuccess}, {1, psErrors}},
       "812.40 Kb/s",
       "0 m 5 s",
       "0 m 0 s"},
      {"https://example.org/reports/annual-report.pdf", 0, psUnknown, {}, "", "", ""},
      {"", 0, psUnknown, {}, "", "", ""},
  };
  return jobs;
}

// The cell item must already exist, as RefreshList creates it; item() is null otherwise.
void SetCell(QTableWidget* AList, int ARow, int AColumn, const QString& AText) {
  AList->item(ARow, AColumn)->setText(AText);
}

// Several passes let layout and paint events posted by earlier passes run too, so a grab shows the
// page as switched.
void Settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// A file is added to the list only after it is saved, so the returned list names only written
// files; a throw stops the remaining pictures.
void Save(const QImage& APicture, const QString& AFileName, QStringList& AWritten) {
  if (!APicture.save(AFileName, "PNG")) {
    throw std::runtime_error("cannot write " + AFileName.toStdString());
  }
  AWritten << AFileName;
}

QImage Grab(QWidget& AWindow) {
  Settle();
  return AWindow.grab().toImage();
}

}  // namespace

void FillSampleJobs(TDownLoaderTest& AWindow) {
  TclDownLoadList* list = AWindow.Engine()->DownLoadList();
  for (const TSampleJob& sample : SampleJobs()) {
    TclDownLoadItem* item = list->Add();
    item->SetURL(sample.Url);
    // Index 1 is the keynote job, the second sample.
    if (item->Index() == 1) {
      // Credentials set on an idle job reset its ranges: they come first.
      item->SetUserName("viewer");
      item->SetPassword("keynote");
      item->SetPriority(ppHigher);
    }
    // One thread per sample range, so the ISO job gets 3 and Init below splits its size into 3
    // ranges; jobs without ranges get 5.
    item->SetThreadCount(sample.Ranges.empty() ? 5 : static_cast<int>(sample.Ranges.size()));
    if (sample.Ranges.empty()) continue;
    TclResourceStateList* state = item->ResourceState();
    state->Init(static_cast<std::int64_t>(sample.Ranges.size()), sample.Size);
    for (int i = 0; i < state->Count(); ++i) {
      TclResourceStateItem* range = state->Items(i);
      // Done is applied to each range's own bytes: with 1 the whole range counts as done, with 0.5
      // half of it.
      state->UpdateProceed(range,
                           static_cast<std::int64_t>(static_cast<double>(range->BytesToProceed()) *
                                                     sample.Ranges[i].Done));
      state->UpdateStatus(range, sample.Ranges[i].Status);
    }
  }

  TTasksPage* tasks = AWindow.TasksPage();
  tasks->RefreshList(list);
  // RefreshList makes one row per job in list order, so a row number also indexes SampleJobs.
  for (int row = 0; row < tasks->RowCount(); ++row) {
    const TSampleJob& sample = SampleJobs()[row];
    TclDownLoadItem* item = tasks->RowItem(row);
    // The shown status comes from the sample, not from the ranges, so a failed job can show ranges
    // that succeeded.
    tasks->ShowStatus(row, sample.Status);
    if (sample.Ranges.empty()) continue;
    // Downloaded bytes are the sum from the faked resource state; speed and times are the sample's
    // fixed texts.
    SetCell(tasks->ListView, row, TTasksPage::colProceed,
            FormatSize(static_cast<double>(item->ResourceState()->BytesProceed())));
    SetCell(tasks->ListView, row, TTasksPage::colSpeed, QString::fromLatin1(sample.Speed));
    SetCell(tasks->ListView, row, TTasksPage::colElapsed, QString::fromLatin1(sample.Elapsed));
    SetCell(tasks->ListView, row, TTasksPage::colRemained, QString::fromLatin1(sample.Remained));
  }

  // The running job has a preview and an error in its log.
  TclDownLoadItem* running = list->Items(1);
  running->Preview()->SetText(
      "....ftypisom....isomiso2avc1mp41....free...moov...lmvhd....\r\n"
      "..........@...................trak...\\tkhd....");
  running->Errors()->AddError("Range 4: the server closed the connection; retried", 12030);
  // Selecting row 1 makes the details page show the running job.
  tasks->SelectRow(1);
}

QStringList WritePagePictures(TDownLoaderTest& AWindow, const QString& AFolder) {
  QDir().mkpath(AFolder);
  QStringList written;
  QTabWidget* pages = AWindow.Pages();

  pages->setCurrentWidget(AWindow.TasksPage());
  const QImage tasks = Grab(AWindow);
  // The plain tasks picture is kept as the base for the hint picture.
  Save(tasks, QDir(AFolder).filePath("tasks.png"), written);

  // The batch-add button's hint as the hint manager shows it.
  QImage withHint = tasks;
  {
    QPushButton* button = AWindow.TasksPage()->btnBatchAdd;
    // The button's centre in window coordinates.
    const QPoint at = button->mapTo(&AWindow, QPoint(button->width() / 2, button->height() / 2));
    const QImage hint = THintWindow::Render(button->toolTip());
    QPainter painter(&withHint);
    // The hint is drawn centred 10 pixels right of the button's centre with its bottom edge 6
    // above it: centre (100,200) and an 80×20 hint give (70,174).
    painter.drawImage(at + QPoint(10 - hint.width() / 2, -hint.height() - 6), hint);
  }
  Save(withHint, QDir(AFolder).filePath("hint.png"), written);

  pages->setCurrentWidget(AWindow.DetailsPage());
  // The sample job has no server facts; show what a "Get Info" would have brought.
  TclResourceInfo info;
  info.SetName("/video/launch-keynote-1080p.mp4");
  info.SetSize(734003200);
  info.SetDate(EncodeDateTime(2024, 5, 14, 17, 42, 9, 0));
  info.SetContentType("video/mp4");
  AWindow.DetailsPage()->memInfo->setPlainText(ResourceInfoLines(&info).join('\n'));
  Save(Grab(AWindow), QDir(AFolder).filePath("details.png"), written);

  pages->setCurrentWidget(AWindow.OptionsPage());
  Save(Grab(AWindow), QDir(AFolder).filePath("options.png"), written);

  // Leaves the window on the tasks page, as FillSampleJobs found it.
  pages->setCurrentWidget(AWindow.TasksPage());
  return written;
}
