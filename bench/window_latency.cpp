// quillet-latency: how long input waits for the window's main thread while downloads run.
//
// The program opens the real main window (skinned, as the program does; on the offscreen
// platform when QT_QPA_PLATFORM=offscreen), adds jobs through the window's own controls
// ("Add New...", URL and target file typed into the details page, "DownLoad"), all pointing
// at one URL, each writing its own file in a temporary folder, and shows the job list. The
// start queue takes --jobs jobs at once; --waiting more jobs are added and started the same
// way after them, so they wait in the queue and the list holds jobs + waiting rows (a big
// list with a few downloads, as a user's list grows). A separate thread plays the user:
// every interval it posts a key press to the job list with the time it was posted; an event
// filter on the list takes the event when the main thread delivers it and records how long
// it waited. Only probes posted while every running job is running and has data under way
// (started, not finished) and every other job still waits count.
//
// When the sampling time is up it prints the median, percentiles, worst and the throughput
// of the jobs during the window, and how often the job rows showed new progress; then it
// either lets the running jobs finish (the waiting ones are stopped first) and checks each
// of their files' SHA-256 (--sha256) or closes the window, which stops the jobs. Exit status 0 when
// samples were taken (and every file matched, when checked), 1 otherwise, 2 for a usage error.
#include <QApplication>
#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QInputDevice>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "app/details_page.h"
#include "app/display_format.h"
#include "app/downloader_window.h"
#include "app/skin.h"
#include "app/tasks_page.h"
#include "engine/manager/download_item.h"
#include "engine/manager/multi_downloader.h"
#include "engine/manager/resource_state_list.h"
#include "platform/messages/message_queue.h"

namespace {

using TClock = std::chrono::steady_clock;

double MsBetween(TClock::time_point AFrom, TClock::time_point ATo) {
  return std::chrono::duration<double, std::milli>(ATo - AFrom).count();
}

// A key press as the window system would deliver it, carrying the moment it was posted.
// The keyboard is passed in: the default one is created on first use, which must happen on
// the main thread, not on the posting thread.
class TProbeEvent : public QKeyEvent {
 public:
  explicit TProbeEvent(const QInputDevice* AKeyboard)
      : QKeyEvent(QEvent::KeyPress, Qt::Key_F24, Qt::NoModifier, 0, 0, 0, QString(), false, 1,
                  AKeyboard),
        Posted(TClock::now()) {}
  const TClock::time_point Posted;
};

struct TSample {
  TClock::time_point Posted;
  double WaitMs;
};

// The jobs' state as the main thread sees it, taken whenever a probe is delivered.
class TProbeCatcher : public QObject {
 public:
  // AItems run at once, AWaiting wait in the engine's start queue.
  TProbeCatcher(std::vector<TclDownLoadItem*> AItems, std::vector<TclDownLoadItem*> AWaiting,
                const TclMultiDownLoader* AEngine, std::int64_t AFileSize)
      : FItems(std::move(AItems)),
        FWaiting(std::move(AWaiting)),
        FEngine(AEngine),
        FFileSize(AFileSize) {}

  std::vector<TSample> Samples;
  // The first and last moments every job was found running with data under way, and the
  // bytes the jobs had done at those moments.
  TClock::time_point FirstAllActive{}, LastAllActive{};
  std::int64_t BytesAtFirst = 0, BytesAtLast = 0;
  bool SeenAllActive = false;
  // True once some job has left the running state after all of them were running.
  bool AllActiveEnded = false;

  // Takes the jobs' state now; updates the window of all-active moments.
  void Observe() {
    if (AllActiveEnded) return;
    const TClock::time_point now = TClock::now();
    std::int64_t total = 0;
    bool allActive = true;
    for (TclDownLoadItem* item : FItems) {
      const std::int64_t done = item->ResourceState()->BytesProceed();
      total += done;
      if (!item->IsBusy() || item->LastStatus() != psProcess || done <= 0 ||
          (FFileSize > 0 && done >= FFileSize)) {
        allActive = false;
      }
    }
    // The waiting jobs are still queued: the list keeps its full size with nothing new
    // starting. Checked when the running ones are, so it costs little per probe.
    for (std::size_t i = 0; allActive && i < FWaiting.size(); ++i) {
      if (!FEngine->IsItemQueued(FWaiting[i])) allActive = false;
    }
    if (allActive) {
      if (!SeenAllActive) {
        SeenAllActive = true;
        FirstAllActive = now;
        BytesAtFirst = total;
      }
      LastAllActive = now;
      BytesAtLast = total;
    } else if (SeenAllActive) {
      AllActiveEnded = true;
    }
  }

  // The samples posted inside the all-active window.
  std::vector<double> CountedWaits() const {
    std::vector<double> waits;
    if (!SeenAllActive) return waits;
    for (const TSample& sample : Samples) {
      if (sample.Posted >= FirstAllActive && sample.Posted <= LastAllActive) {
        waits.push_back(sample.WaitMs);
      }
    }
    return waits;
  }

  double ActiveSeconds() const {
    return SeenAllActive ? MsBetween(FirstAllActive, LastAllActive) / 1000.0 : 0.0;
  }

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
    if (AEvent->type() == QEvent::KeyPress) {
      if (auto* probe = dynamic_cast<TProbeEvent*>(AEvent)) {
        Samples.push_back({probe->Posted, MsBetween(probe->Posted, TClock::now())});
        Observe();
        return true;  // the window never sees the probe
      }
    }
    return QObject::eventFilter(AWatched, AEvent);
  }

 private:
  std::vector<TclDownLoadItem*> FItems;
  std::vector<TclDownLoadItem*> FWaiting;
  const TclMultiDownLoader* FEngine;
  std::int64_t FFileSize;
};

// Posts a probe to the target every interval from its own thread, on a fixed schedule, so
// a busy main thread delays delivery but not posting.
class TProbePoster {
 public:
  TProbePoster(QObject* ATarget, std::chrono::milliseconds AInterval)
      : FThread([this, ATarget, AInterval, keyboard = QInputDevice::primaryKeyboard()] {
          TClock::time_point next = TClock::now() + AInterval;
          while (!FStop.load()) {
            std::this_thread::sleep_until(next);
            next += AInterval;
            QCoreApplication::postEvent(ATarget, new TProbeEvent(keyboard));
          }
        }) {}
  ~TProbePoster() { Stop(); }
  void Stop() {
    FStop.store(true);
    if (FThread.joinable()) FThread.join();
  }

 private:
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// How often the job list's rows show new progress: the figures of each job's row (done, speed,
// elapsed, remaining) are read every few milliseconds on the main thread, and each change of
// their text is one update (what a user sees move). Only changes while every job is running
// count.
class TRowWatcher {
 public:
  TRowWatcher(TTasksPage* APage, std::vector<TclDownLoadItem*> AItems)
      : FPage(APage), FItems(std::move(AItems)), FLast(FItems.size()), FTimes(FItems.size()) {}

  void Look(bool AAllActive) {
    const TClock::time_point now = TClock::now();
    for (std::size_t i = 0; i < FItems.size(); ++i) {
      const int row = FPage->FindRow(FItems[i]);
      QString text;
      for (int column = TTasksPage::colProceed; row >= 0 && column <= TTasksPage::colRemained;
           ++column) {
        if (const QTableWidgetItem* cell = FPage->ListView->item(row, column)) {
          text += cell->text() + QLatin1Char('|');
        }
      }
      if (text != FLast[i]) {
        FLast[i] = text;
        if (AAllActive) FTimes[i].push_back(now);
      }
    }
  }

  // Updates per second of the slowest row, and the longest time any row went unchanged.
  double SlowestPerSecond() const {
    double slowest = NAN;
    for (const auto& times : FTimes) {
      if (times.size() < 2) return 0.0;
      const double perSecond =
          (times.size() - 1) / (MsBetween(times.front(), times.back()) / 1000.0);
      if (std::isnan(slowest) || perSecond < slowest) slowest = perSecond;
    }
    return slowest;
  }
  double LongestGapSeconds() const {
    double longest = 0;
    for (const auto& times : FTimes) {
      for (std::size_t k = 1; k < times.size(); ++k)
        longest = std::max(longest, MsBetween(times[k - 1], times[k]) / 1000.0);
    }
    return longest;
  }

 private:
  TTasksPage* FPage;
  std::vector<TclDownLoadItem*> FItems;
  std::vector<QString> FLast;
  std::vector<std::vector<TClock::time_point>> FTimes;
};

double Percentile(std::vector<double> AValues, double AFraction) {
  if (AValues.empty()) return NAN;
  std::sort(AValues.begin(), AValues.end());
  // Nearest rank.
  const auto rank = static_cast<std::size_t>(std::ceil(AFraction * AValues.size()));
  return AValues[std::clamp<std::size_t>(rank, 1, AValues.size()) - 1];
}

QString FileSha256(const QString& AFileName) {
  QFile file(AFileName);
  if (!file.open(QIODevice::ReadOnly)) return QString();
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!hash.addData(&file)) return QString();
  return QString::fromLatin1(hash.result().toHex());
}

// Serves the engine's messages and Qt's events until the condition holds or the time is up.
template <class F>
bool ServeUntil(F&& ACondition, int ATimeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!ACondition()) {
    if (timer.elapsed() > ATimeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    WaitMessage(5);
  }
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  // The window keeps its settings and jobs per user: give it a store of its own, so a run
  // neither reads nor changes the user's. Set before anything reads the variables.
  auto store = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/quillet-latency-store-XXXXXX");
  if (!store->isValid()) return 1;
  qputenv("XDG_CONFIG_HOME", (store->path() + "/config").toUtf8());
  qputenv("XDG_DATA_HOME", (store->path() + "/data").toUtf8());
  // The offscreen platform asks for a runtime folder; a private one (mode 0700) when none is set.
  if (!qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"))
    qputenv("XDG_RUNTIME_DIR", store->path().toUtf8());

  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("quillet-latency"));
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Measures how long posted input waits for the window while jobs download.");
  parser.addHelpOption();
  parser.addPositionalArgument("url", "The file every job downloads.");
  const QCommandLineOption jobsOption("jobs", "Jobs downloading at once (default 5).", "n", "5");
  const QCommandLineOption waitingOption(
      "waiting", "Jobs added after those, waiting in the start queue (default 0).", "n", "0");
  const QCommandLineOption threadsOption("threads", "Threads per job (default 5).", "n", "5");
  const QCommandLineOption secondsOption("seconds", "Sampling time in seconds (default 10).", "s",
                                         "10");
  const QCommandLineOption intervalOption("interval", "Probe interval in ms (default 20).", "ms",
                                          "20");
  const QCommandLineOption sizeOption("size",
                                      "The file's size in bytes (a job at this size "
                                      "counts as finished).",
                                      "bytes", "0");
  const QCommandLineOption shaOption("sha256", "Let the jobs finish and check each file.", "hex");
  const QCommandLineOption outOption("out",
                                     "Folder for the downloaded files (default: a "
                                     "temporary folder, removed afterwards).",
                                     "dir");
  const QCommandLineOption pageOption("page", "Page shown while sampling: tasks or details.",
                                      "page", "tasks");
  const QCommandLineOption timeoutOption("timeout",
                                         "Give up after this many seconds "
                                         "(default 600).",
                                         "s", "600");
  const QCommandLineOption samplesOption("samples",
                                         "Write every counted wait (ms), one a "
                                         "line, to this file.",
                                         "file");
  parser.addOptions({jobsOption, waitingOption, threadsOption, secondsOption, intervalOption,
                     sizeOption, shaOption, outOption, pageOption, timeoutOption, samplesOption});
  parser.process(application);
  if (parser.positionalArguments().size() != 1) {
    std::fprintf(stderr, "quillet-latency: one URL expected (--help)\n");
    return 2;
  }
  const QString url = parser.positionalArguments().first();
  const int jobs = parser.value(jobsOption).toInt();
  const int waiting = parser.value(waitingOption).toInt();
  const int threads = parser.value(threadsOption).toInt();
  const double seconds = parser.value(secondsOption).toDouble();
  const int interval = parser.value(intervalOption).toInt();
  const std::int64_t size = parser.value(sizeOption).toLongLong();
  const QString expectedSha = parser.value(shaOption).toLower();
  const QString page = parser.value(pageOption);
  const int timeoutMs = parser.value(timeoutOption).toInt() * 1000;
  if (jobs < 1 || waiting < 0 || threads < 1 || threads > 10 || seconds <= 0 || interval < 1 ||
      (page != "tasks" && page != "details")) {
    std::fprintf(stderr, "quillet-latency: bad option value (--help)\n");
    return 2;
  }
  std::unique_ptr<QTemporaryDir> tempOut;
  QString outDir = parser.value(outOption);
  if (outDir.isEmpty()) {
    tempOut = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/quillet-latency-out-XXXXXX");
    outDir = tempOut->path();
  }
  QDir().mkpath(outDir);
  qputenv("XDG_DOWNLOAD_DIR", outDir.toUtf8());

  ApplySkin(application);
  QStringList errors;
  TWindowDialogs dialogs;
  dialogs.ShowError = [&errors](QWidget*, const QString& AText) { errors << AText; };
  dialogs.AskStopDownloads = [](QWidget*) { return true; };
  dialogs.OpenBatchFile = [](QWidget*) { return QString(); };
  dialogs.OpenDocument = [](const QString&) {};
  auto window = std::make_unique<TDownLoaderTest>(dialogs);
  window->show();
  QCoreApplication::processEvents();
  // Exactly --jobs run at once; the rest wait their turn.
  window->Engine()->SetMaxStartedItems(jobs);

  // Each job as a user makes it: "Add New...", the URL and a file name typed in, the thread
  // count set, "DownLoad".
  std::vector<TclDownLoadItem*> items;
  std::vector<TclDownLoadItem*> waitingItems;
  QStringList files;
  TTasksPage* tasks = window->TasksPage();
  TDetailsPage* details = window->DetailsPage();
  QElapsedTimer adding;
  adding.start();
  for (int i = 0; i < jobs + waiting; ++i) {
    // "Add New..." of the page that is showing: the list at first, then the details page.
    (window->Pages()->currentWidget() == details ? details->btnAdd1 : tasks->btnAdd)->click();
    TclDownLoadItem* item = window->GetSelectedItem();
    if (item == nullptr) {
      std::fprintf(stderr, "quillet-latency: \"Add New...\" made no job\n");
      return 1;
    }
    details->edtURL->setText(url);
    files << QDir(outDir).filePath(QString("job%1.bin").arg(i + 1));
    QFile::remove(files.last());
    details->edtFile->setText(files.last());
    details->edtThreadCount->setValue(threads);
    details->btnDownload1->click();
    (i < jobs ? items : waitingItems).push_back(item);
  }
  const double addingSeconds = adding.elapsed() / 1000.0;
  if (page == "tasks") {
    window->Pages()->setCurrentWidget(tasks);
  } else {
    tasks->SelectRow(0);
    window->Pages()->setCurrentWidget(details);
  }

  TProbeCatcher catcher(items, waitingItems, window->Engine(), size);
  TRowWatcher rowWatcher(tasks, items);
  QWidget* target = tasks->ListView;
  target->installEventFilter(&catcher);

  QElapsedTimer total;
  total.start();
  bool timedOut = false;
  {
    TProbePoster poster(target, std::chrono::milliseconds(interval));
    // A loop of its own: quitting the application's loop would close the window first.
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
      catcher.Observe();
      const bool enough = catcher.SeenAllActive && catcher.ActiveSeconds() >= seconds;
      const bool idle = !window->Engine()->IsBusy();
      timedOut = total.elapsed() > timeoutMs;
      if (enough || catcher.AllActiveEnded || idle || timedOut) loop.quit();
    });
    check.start(100);
    QTimer rows;
    QObject::connect(&rows, &QTimer::timeout, [&] {
      catcher.Observe();
      rowWatcher.Look(catcher.SeenAllActive && !catcher.AllActiveEnded);
    });
    rows.start(5);
    loop.exec();
    poster.Stop();
  }
  // Let the last probes in flight arrive before the filter goes.
  QCoreApplication::processEvents();
  target->removeEventFilter(&catcher);

  const std::vector<double> waits = catcher.CountedWaits();
  const double activeSeconds = catcher.ActiveSeconds();
  const double mibs = activeSeconds > 0
                          ? (catcher.BytesAtLast - catcher.BytesAtFirst) / 1048576.0 / activeSeconds
                          : 0.0;
  if (parser.isSet(samplesOption)) {
    QFile samples(parser.value(samplesOption));
    if (samples.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
      for (double w : waits) samples.write(QByteArray::number(w, 'f', 3) + '\n');
    }
  }
  double mean = 0;
  for (double w : waits) mean += w;
  if (!waits.empty()) mean /= waits.size();
  std::printf(
      "jobs %d x %d threads running, %d waiting (%d listed, added in %.1f s), probes "
      "every %d ms, page %s\n",
      jobs, threads, waiting, jobs + waiting, addingSeconds, interval, qPrintable(page));
  std::printf("all %d jobs running for %.2f s, %.1f MiB/s together; %zu of %zu probes counted\n",
              jobs, activeSeconds, mibs, waits.size(), catcher.Samples.size());
  std::printf("job rows: %.1f updates per second (slowest row), longest unchanged %.2f s\n",
              rowWatcher.SlowestPerSecond(), rowWatcher.LongestGapSeconds());
  std::printf("wait ms: median %.2f  mean %.2f  p95 %.2f  p99 %.2f  worst %.2f\n",
              Percentile(waits, 0.5), mean, Percentile(waits, 0.95), Percentile(waits, 0.99),
              waits.empty() ? NAN : *std::max_element(waits.begin(), waits.end()));

  bool filesOk = true;
  QString shaState = "not checked";
  if (!expectedSha.isEmpty()) {
    // Only the running jobs' files are checked: the waiting ones would each fetch the file.
    for (TclDownLoadItem* item : waitingItems) window->Engine()->Stop(item);
    const bool finished = ServeUntil([&] { return !window->Engine()->IsBusy(); },
                                     std::max(0, timeoutMs - static_cast<int>(total.elapsed())));
    int good = 0;
    for (int i = 0; i < jobs; ++i) {
      const QString sha = FileSha256(files[i]);
      const bool ok = items[i]->LastStatus() == psSuccess && sha == expectedSha;
      if (ok) {
        ++good;
      } else {
        std::fprintf(stderr, "job %d: status %s, %s: %s\n", i + 1,
                     StatusNames[items[i]->LastStatus()], qPrintable(files[i]),
                     sha.isEmpty() ? "unreadable" : qPrintable(sha));
      }
    }
    filesOk = finished && good == jobs;
    shaState = QString("%1/%2 files match").arg(good).arg(jobs);
    if (!finished) shaState += " (timed out)";
  }
  // Closing stops what still runs (the stop question is answered yes) and saves into the
  // private store.
  window->close();
  window.reset();
  for (const QString& error : errors) std::fprintf(stderr, "error box: %s\n", qPrintable(error));

  std::printf("sha256: %s\n", qPrintable(shaState));
  // One line for scripts.
  std::printf(
      "RESULT samples=%zu median_ms=%.3f mean_ms=%.3f p95_ms=%.3f p99_ms=%.3f "
      "worst_ms=%.3f active_s=%.3f mibs=%.1f row_updates_per_s=%.2f row_longest_gap_s=%.3f "
      "sha=%s timed_out=%d listed=%d adding_s=%.1f\n",
      waits.size(), Percentile(waits, 0.5), mean, Percentile(waits, 0.95), Percentile(waits, 0.99),
      waits.empty() ? NAN : *std::max_element(waits.begin(), waits.end()), activeSeconds, mibs,
      rowWatcher.SlowestPerSecond(), rowWatcher.LongestGapSeconds(),
      expectedSha.isEmpty() ? "unchecked" : (filesOk ? "ok" : "bad"), timedOut ? 1 : 0,
      jobs + waiting, addingSeconds);
  return !waits.empty() && filesOk && errors.isEmpty() ? 0 : 1;
}
