/*
 * Formats job snapshots into terminal lines and draws them. CliFormatSize, CliFormatDuration and
 * CliStatusName give the pieces, CliRangeBar maps ranges onto cells, and CliJobLine fits them into
 * a width. TCliProgressDisplay keeps the latest TCliJobView of each job (SetJobs, then UpdateJob
 * by index). When live, it redraws them with ANSI cursor-up and erase sequences, counting the
 * lines it drew in FDrawnLines so that Clear removes exactly those. Message clears, prints and
 * redraws, so text lands above the live block.
 */
#include "cli/progress_display.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace {

int TerminalColumns(std::FILE* AOut) {
  winsize ws{};
  // When the stream is not a terminal, or it reports 20 columns or fewer, 100 is used.
  if (ioctl(fileno(AOut), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20) return ws.ws_col;
  return 100;
}

}  // namespace

std::string CliFormatSize(double ABytes) {
  static const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  // Divides by 1024 until the value is below it or the unit is TiB: 1572864 gives "1.50 MiB", and
  // 512 gives "512 B" with no decimals.
  while (ABytes >= 1024 && unit < 4) {
    ABytes /= 1024;
    ++unit;
  }
  char buf[32];
  if (unit == 0) {
    snprintf(buf, sizeof buf, "%.0f %s", ABytes, units[unit]);
  } else {
    snprintf(buf, sizeof buf, "%.2f %s", ABytes, units[unit]);
  }
  return buf;
}

std::string CliFormatDuration(double ASeconds) {
  // !(ASeconds > 0) also catches NaN. Fractions are dropped: 3725.9 gives h 1, m 2, s 5, so
  // "1h02m05s".
  if (!(ASeconds > 0) || !std::isfinite(ASeconds)) return "0s";
  auto total = static_cast<long long>(ASeconds);
  long long h = total / 3600, m = total / 60 % 60, s = total % 60;
  char buf[48];
  if (h > 0) {
    snprintf(buf, sizeof buf, "%lldh%02lldm%02llds", h, m, s);
  } else if (m > 0) {
    snprintf(buf, sizeof buf, "%lldm%02llds", m, s);
  } else {
    snprintf(buf, sizeof buf, "%llds", s);
  }
  return buf;
}

const char* CliStatusName(int AStatus) {
  static const char* Names[] = {"Ready", "Done", "Failed", "Warnings", "Process", "Stopped"};
  // An ordinal outside 0..5 shows as "?".
  return AStatus >= 0 && AStatus < 6 ? Names[AStatus] : "?";
}

std::string CliRangeBar(const TCliJobView& AJob, int AWidth) {
  std::string bar(static_cast<std::size_t>(std::max(AWidth, 0)), '.');
  if (AWidth <= 0 || AJob.Size <= 0) return bar;
  // Example: with Size 1000 and width 20 each cell is 50 bytes. A range at 100 with 230 done fills
  // cells 2 to 5 with '#' (330 / 50 = 6.6 cuts to 6). If it failed with Length 400, cells 6 to 9
  // get '!'.
  const double perCell = static_cast<double>(AJob.Size) / AWidth;
  for (const auto& range : AJob.Ranges) {
    const bool failed = range.Status == 2;
    auto first = static_cast<long long>(range.Position / perCell);
    auto doneEnd = static_cast<long long>((range.Position + range.Done) / perCell);
    auto rangeEnd = range.Length > 0
                        ? static_cast<long long>((range.Position + range.Length) / perCell)
                        : doneEnd;
    // The std::min against AWidth keeps cells inside the bar when done bytes run past Size.
    for (long long c = first; c < std::min<long long>(doneEnd, AWidth); ++c) bar[c] = '#';
    if (failed) {
      for (long long c = std::max(first, doneEnd); c < std::min<long long>(rangeEnd, AWidth); ++c)
        bar[c] = '!';
    }
  }
  return bar;
}

namespace {

// AText cut to AWidth characters, keeping its end ("...ng/name.iso").
std::string KeepEnd(const std::string& AText, int AWidth) {
  if (static_cast<int>(AText.size()) <= AWidth) return AText;
  // At 3 characters or fewer there is no room for "...", so only the last AWidth characters are
  // kept.
  if (AWidth <= 3)
    return AText.substr(AText.size() - static_cast<std::size_t>(std::max(AWidth, 0)));
  return "..." + AText.substr(AText.size() - static_cast<std::size_t>(AWidth - 3));
}

}  // namespace

std::string CliJobLine(const TCliJobView& AJob, int AColumns) {
  const bool finished = AJob.Status == 1 || AJob.Status == 3;  // Done, Warnings
  const bool running = AJob.Status == 4;
  char percent[16];
  if (finished) {
    snprintf(percent, sizeof percent, "100%%");
  } else if (AJob.Size > 0) {
    const double share =
        100.0 * static_cast<double>(AJob.BytesDone) / static_cast<double>(AJob.Size);
    // Clamping keeps the figure within 0 to 100 when BytesDone exceeds Size.
    snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(std::clamp(share, 0.0, 100.0)));
  } else {
    snprintf(percent, sizeof percent, " --%%");
  }
  std::string stats =
      std::string(" ") + percent + " " + CliFormatSize(static_cast<double>(AJob.BytesDone));
  std::string tail;
  if (finished) {
    // Where the file went is what a finished line is for; the path keeps its end when cut.
    stats += " in " + CliFormatDuration(AJob.Elapsed) + " " + CliStatusName(AJob.Status);
    if (!AJob.Verified.empty()) stats += ", " + AJob.Verified;
    tail = AJob.Target.empty() ? std::string() : " -> " + AJob.Target;
  } else {
    if (AJob.Size > 0) stats += "/" + CliFormatSize(static_cast<double>(AJob.Size));
    stats += running ? " " + CliFormatSize(AJob.Speed) + "/s" : std::string(" --");
    stats += " ETA " + (running && AJob.Remaining > 0 ? CliFormatDuration(AJob.Remaining)
                                                      : std::string("--"));
    const int barWidth = 20;
    tail = " [" + CliRangeBar(AJob, barWidth) + "] " + CliStatusName(AJob.Status);
  }
  const int fixed = static_cast<int>(stats.size());
  int nameWidth = AColumns - fixed - static_cast<int>(tail.size());
  // Below 8 the name gets at most 8 characters, and a finished line cuts the target path instead,
  // keeping its end; the 4 is the " -> " prefix.
  if (nameWidth < 8) {
    nameWidth = std::min<int>(8, static_cast<int>(AJob.Name.size()));
    if (finished && !AJob.Target.empty()) {
      tail = " -> " + KeepEnd(AJob.Target, std::max(AColumns - fixed - nameWidth - 4, 8));
    }
  }
  std::string name = KeepEnd(AJob.Name, nameWidth);
  // Pads the name with spaces to nameWidth so the columns after it line up; max keeps resize from
  // shortening it.
  name.resize(static_cast<std::size_t>(std::max<int>(nameWidth, static_cast<int>(name.size()))),
              ' ');
  std::string line = name + stats + tail;
  // Whatever the pieces add up to, the line never exceeds AColumns.
  if (static_cast<int>(line.size()) > AColumns) line.resize(static_cast<std::size_t>(AColumns));
  return line;
}

TCliProgressDisplay::TCliProgressDisplay(std::FILE* AOut, bool ALive, bool AQuiet)
    : FOut(AOut), FLive(ALive && !AQuiet), FQuiet(AQuiet) {}

void TCliProgressDisplay::SetJobs(std::vector<TCliJobView> AJobs) {
  FJobs = std::move(AJobs);
}

void TCliProgressDisplay::UpdateJob(std::size_t AIndex, const TCliJobView& AJob) {
  // An index beyond the jobs set by SetJobs is ignored.
  if (AIndex < FJobs.size()) FJobs[AIndex] = AJob;
}

void TCliProgressDisplay::Clear() {
  if (!FLive || FDrawnLines == 0) return;
  // Moves the cursor up by the number of lines drawn, then erases from there to the end of the
  // screen.
  std::fprintf(FOut, "\x1b[%dA", FDrawnLines);  // back to the first live line
  std::fputs("\x1b[J", FOut);                   // and clear below
  FDrawnLines = 0;
}

void TCliProgressDisplay::Render() {
  if (!FLive) return;
  Clear();
  // Each line is kept one column short of the terminal width, so no drawn line fills its row.
  const int columns = TerminalColumns(FOut) - 1;
  for (const auto& job : FJobs) {
    std::fputs(CliJobLine(job, columns).c_str(), FOut);
    std::fputc('\n', FOut);
    ++FDrawnLines;
  }
  std::fflush(FOut);
}

void TCliProgressDisplay::Message(const std::string& AText, bool AIsError) {
  if (FQuiet && !AIsError) return;
  Clear();
  // Errors go to stderr only when not live; a live display writes them to FOut so they stay above
  // the block.
  std::FILE* to = AIsError && !FLive ? stderr : FOut;
  std::fputs(AText.c_str(), to);
  std::fputc('\n', to);
  std::fflush(to);
  Render();
}

void TCliProgressDisplay::Finish() {
  if (FLive) {
    Render();
    // Forgetting the count means no later Clear erases these final lines.
    FDrawnLines = 0;
  }
  std::fflush(FOut);
}
