/*
 * Classifies each job for the list's filter and status line, tests a job against a filter, and
 * sums a list of jobs into counts, a combined speed and an overall percent. Matches and CountJobs
 * both go through JobStateOf, so a job the Waiting filter shows is also counted as Waiting.
 * JobCountsText turns the counts into the status line's text.
 */
#include "app/job_filter.h"

#include <algorithm>

#include "app/display_format.h"
#include "engine/foundation/resource_info.h"
#include "engine/manager/download_item.h"
#include "engine/manager/download_list.h"
#include "engine/manager/multi_downloader.h"
#include "engine/manager/resource_state_list.h"

// Indexed by TJobState from Any to Failed, in the order the enum declares them.
const char* const JobStateNames[5] = {"All", "Running", "Waiting", "Done", "Failed"};

TJobState JobStateOf(const TclDownLoadItem* AItem, const TclMultiDownLoader* AEngine) {
  // The queue is checked before busyness, so a queued job is Waiting even if it also reports busy.
  if (AEngine->IsItemQueued(AItem)) return TJobState::Waiting;
  if (AItem->IsBusy()) return TJobState::Running;
  // Only a job that is neither queued nor busy reaches its finished status; any status besides the
  // three below falls to Other.
  switch (AItem->FinishedStatus()) {
    case psSuccess:
    case psErrors:  // the file is there; only a side step reported trouble
      return TJobState::Done;
    case psFailed:
      return TJobState::Failed;
    default:
      return TJobState::Other;
  }
}

bool TJobFilter::Matches(const TclDownLoadItem* AItem, const TclMultiDownLoader* AEngine) const {
  if (State != TJobState::Any && JobStateOf(AItem, AEngine) != State) return false;
  // Whitespace around the typed text is ignored, and text that is only whitespace matches every
  // job, the same test IsEmpty uses.
  const QString text = Text.trimmed();
  if (text.isEmpty()) return true;
  // The masked caption: a password in the URL is not found by typing it.
  return MaskUrlPassword(QString::fromStdString(AItem->URL()))
             .contains(text, Qt::CaseInsensitive) ||
         QString::fromStdString(AItem->LocalFile()).contains(text, Qt::CaseInsensitive);
}

TJobCounts CountJobs(const TclDownLoadList* AList, const TclMultiDownLoader* AEngine) {
  TJobCounts counts;
  // These sum bytes only over running jobs whose size is known, so a job of unknown size moves
  // neither.
  double held = 0;
  double total = 0;
  for (int i = 0; i < AList->Count(); ++i) {
    const TclDownLoadItem* item = AList->Items(i);
    switch (JobStateOf(item, AEngine)) {
      case TJobState::Waiting:
        ++counts.Waiting;
        break;
      case TJobState::Running: {
        ++counts.Running;
        const TclResourceStateList* state = item->ResourceState();
        // Every running job adds its speed, even one whose size is unknown.
        counts.Speed += state->Speed();
        const TclResourceInfo* info = item->ResourceInfo();
        if (info != nullptr && info->Size() > 0) {
          total += static_cast<double>(info->Size());
          held += static_cast<double>(state->BytesProceed());
        }
        break;
      }
      case TJobState::Done:
        ++counts.Done;
        break;
      case TJobState::Failed:
        ++counts.Failed;
        break;
      default:
        break;
    }
  }
  // Percent stays -1 when no running job knows its size. Example: 300 of 1000 and 500 of 1000
  // bytes held give 800 of 2000, so 40; min caps it at 100 if held exceeds total.
  if (total > 0) counts.Percent = static_cast<int>(std::min(100.0, 100 * held / total));
  return counts;
}

QString JobCountsText(const TJobCounts& ACounts) {
  const QString dot = QStringLiteral(" \u00b7 ");
  QString text = QStringLiteral("Running %1").arg(ACounts.Running) + dot +
                 QStringLiteral("Waiting %1").arg(ACounts.Waiting) + dot +
                 QStringLiteral("Done %1").arg(ACounts.Done);
  // Failed appears only when nonzero and the speed only while something runs, so an idle list
  // reads "Running 0 · Waiting 0 · Done 3".
  if (ACounts.Failed > 0) text += dot + QStringLiteral("Failed %1").arg(ACounts.Failed);
  if (ACounts.Running > 0) text += dot + FormatSize(ACounts.Speed) + QStringLiteral("/s");
  return text;
}
