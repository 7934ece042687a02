/*
 * Keeps the engine's settings and jobs written to the store at FPath, batching changes behind a
 * single-shot timer. Changed starts the timer, its timeout calls WriteScheduled, and that calls
 * WriteNow and reports only the first of a run of failures. Jobs the write appends to the engine
 * are handed to OnJobsTaken. Load must come first: it reads the store and sets the baseline every
 * later write receives. Recover adds jobs for partial files found in a folder.
 */
#include "app/job_list_saver.h"

#include <filesystem>
#include <set>
#include <system_error>

#include <QTimer>

#include "engine/manager/download_item.h"
#include "engine/manager/download_list.h"
#include "engine/manager/multi_downloader.h"
#include "engine/manager/resume_record.h"

TJobListSaver::TJobListSaver(TclMultiDownLoader* AEngine, std::string APath, QObject* AParent)
    : QObject(AParent), FEngine(AEngine), FPath(std::move(APath)), FTimer(new QTimer(this)) {
  FTimer->setSingleShot(true);
  FTimer->setInterval(IntervalMs);
  connect(FTimer, &QTimer::timeout, this, [this] { WriteScheduled(); });
}

void TJobListSaver::Load() {
  ReadRegistry(FEngine, FPath);
  // The baseline is the job counts as just read; each write is given it.
  FBaseline = StoredJobCounts(FEngine);
  // What was just read needs no write.
  FTimer->stop();
}

void TJobListSaver::Changed() {
  // The first change starts the clock; later ones within the interval ride on the same write.
  if (!FTimer->isActive()) FTimer->start();
}

bool TJobListSaver::Pending() const {
  return FTimer->isActive();
}

void TJobListSaver::WriteNow() {
  FTimer->stop();
  TclDownLoadList* list = FEngine->DownLoadList();
  // The count before the write tells which jobs the write appended: those from index before
  // onward.
  const int before = list->Count();
  WriteRegistryKeepingNewJobs(FEngine, FPath, FBaseline);
  // The engine now holds every job the store holds: they are the baseline of the next write.
  FBaseline = StoredJobCounts(FEngine);
  FFailing = false;
  // Taking the jobs may have reported changes; what they would write is written already.
  FTimer->stop();
  // OnJobsTaken is optional; the appended jobs are handed over in list order.
  if (list->Count() > before && OnJobsTaken) {
    std::vector<TclDownLoadItem*> taken;
    for (int i = before; i < list->Count(); ++i) taken.push_back(list->Items(i));
    OnJobsTaken(taken);
  }
}

void TJobListSaver::WriteScheduled() {
  try {
    WriteNow();
  } catch (const std::exception& e) {
    // Only the first failure after a success reaches OnError; the next successful WriteNow clears
    // FFailing.
    const bool first = !FFailing;
    FFailing = true;
    if (first && OnError) OnError(e);
  }
}

std::vector<TclDownLoadItem*> TJobListSaver::Recover(const std::string& AFolder) {
  std::vector<TclDownLoadItem*> added;
  // An empty folder name means there is nothing to scan.
  if (AFolder.empty()) return added;
  TclDownLoadList* list = FEngine->DownLoadList();
  std::set<std::string> named;
  // Targets of existing jobs, so a partial file of a known job is not added again; targets
  // recovered in this scan join the set too.
  for (int i = 0; i < list->Count(); ++i) named.insert(list->Items(i)->LocalFile());
  std::error_code error;
  std::filesystem::directory_iterator entries(AFolder, error);
  // A folder that cannot be opened adds nothing and raises no error.
  if (error) return added;
  const std::string suffix = PartialFileName("");
  for (const auto& entry : entries) {
    const std::string partial = entry.path().string();
    // Skips names no longer than the suffix, names not ending with it, and anything that is not a
    // regular file.
    if (partial.size() <= suffix.size() ||
        partial.compare(partial.size() - suffix.size(), suffix.size(), suffix) != 0 ||
        !entry.is_regular_file(error)) {
      continue;
    }
    // Stripping the suffix gives the file the partial one is to become, which is the new job's
    // target.
    const std::string target = partial.substr(0, partial.size() - suffix.size());
    if (named.count(target) > 0) continue;
    const std::optional<TclResumeRecord> record = TclResumeRecord::Read(ResumeRecordName(target));
    // Without a readable resume record there is no URL to resume from, so the partial file is left
    // alone.
    if (!record) continue;
    TclDownLoadItem* item = list->Add();
    item->SetURL(record->URL);
    item->SetLocalFile(target);
    named.insert(target);
    added.push_back(item);
  }
  // One scheduled write covers all recovered jobs.
  if (!added.empty()) Changed();
  return added;
}
