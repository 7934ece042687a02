#include "cli/progress_display.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace {

int TerminalColumns(std::FILE* out) {
  winsize ws{};
  if (ioctl(fileno(out), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20) return ws.ws_col;
  return 100;
}

}  // namespace

std::string CliFormatSize(double bytes) {
  static const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  while (bytes >= 1024 && unit < 4) {
    bytes /= 1024;
    ++unit;
  }
  char buf[32];
  if (unit == 0) {
    snprintf(buf, sizeof buf, "%.0f %s", bytes, units[unit]);
  } else {
    snprintf(buf, sizeof buf, "%.2f %s", bytes, units[unit]);
  }
  return buf;
}

std::string CliFormatDuration(double seconds) {
  if (!(seconds > 0) || !std::isfinite(seconds)) return "0s";
  auto total = static_cast<long long>(seconds);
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

const char* CliStatusName(int status) {
  static const char* names[] = {"Ready", "Done", "Failed", "Warnings", "Process", "Stopped"};
  return status >= 0 && status < 6 ? names[status] : "?";
}

std::string CliRangeBar(const TCliJobView& job, int width) {
  std::string bar(static_cast<std::size_t>(std::max(width, 0)), '.');
  if (width <= 0 || job.Size <= 0) return bar;
  const double perCell = static_cast<double>(job.Size) / width;
  for (const auto& range : job.Ranges) {
    const bool failed = range.Status == 2;
    auto first = static_cast<long long>(range.Position / perCell);
    auto doneEnd = static_cast<long long>((range.Position + range.Done) / perCell);
    auto rangeEnd = range.Length > 0
                        ? static_cast<long long>((range.Position + range.Length) / perCell)
                        : doneEnd;
    for (long long c = first; c < std::min<long long>(doneEnd, width); ++c) bar[c] = '#';
    if (failed) {
      for (long long c = std::max(first, doneEnd); c < std::min<long long>(rangeEnd, width); ++c)
        bar[c] = '!';
    }
  }
  return bar;
}

std::string CliJobLine(const TCliJobView& job, int columns) {
  char stats[160];
  std::string done = CliFormatSize(static_cast<double>(job.BytesDone));
  if (job.Size > 0) done += "/" + CliFormatSize(static_cast<double>(job.Size));
  snprintf(stats, sizeof stats, " %s %s/s %s left %s %-8s ", done.c_str(),
           CliFormatSize(job.Speed).c_str(), CliFormatDuration(job.Elapsed).c_str(),
           job.Remaining > 0 ? CliFormatDuration(job.Remaining).c_str() : "--",
           CliStatusName(job.Status));
  const int barWidth = 20;
  int nameWidth = columns - static_cast<int>(std::string(stats).size()) - barWidth - 2;
  std::string name = job.Name;
  if (nameWidth < 8) nameWidth = 8;
  if (static_cast<int>(name.size()) > nameWidth)
    name = "..." + name.substr(name.size() - (nameWidth - 3));
  std::string line = name + std::string(nameWidth - std::min<int>(nameWidth, name.size()), ' ') +
                     stats + "[" + CliRangeBar(job, barWidth) + "]";
  if (static_cast<int>(line.size()) > columns) line.resize(columns);
  return line;
}

TCliProgressDisplay::TCliProgressDisplay(std::FILE* out, bool live, bool quiet)
    : FOut(out), FLive(live && !quiet), FQuiet(quiet) {}

void TCliProgressDisplay::SetJobs(std::vector<TCliJobView> jobs) {
  FJobs = std::move(jobs);
}

void TCliProgressDisplay::UpdateJob(std::size_t index, const TCliJobView& job) {
  if (index < FJobs.size()) FJobs[index] = job;
}

void TCliProgressDisplay::Clear() {
  if (!FLive || FDrawnLines == 0) return;
  std::fprintf(FOut, "\x1b[%dA", FDrawnLines);  // back to the first live line
  std::fputs("\x1b[J", FOut);                   // and clear below
  FDrawnLines = 0;
}

void TCliProgressDisplay::Render() {
  if (!FLive) return;
  Clear();
  const int columns = TerminalColumns(FOut) - 1;
  for (const auto& job : FJobs) {
    std::fputs(CliJobLine(job, columns).c_str(), FOut);
    std::fputc('\n', FOut);
    ++FDrawnLines;
  }
  std::fflush(FOut);
}

void TCliProgressDisplay::Message(const std::string& text, bool isError) {
  if (FQuiet && !isError) return;
  Clear();
  std::FILE* to = isError && !FLive ? stderr : FOut;
  std::fputs(text.c_str(), to);
  std::fputc('\n', to);
  std::fflush(to);
  Render();
}

void TCliProgressDisplay::Finish() {
  if (FLive) {
    Render();
    FDrawnLines = 0;
  }
  std::fflush(FOut);
}
