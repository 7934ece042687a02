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

namespace {

// The text cut to `width` characters, keeping its end ("...ng/name.iso").
std::string KeepEnd(const std::string& text, int width) {
  if (static_cast<int>(text.size()) <= width) return text;
  if (width <= 3) return text.substr(text.size() - static_cast<std::size_t>(std::max(width, 0)));
  return "..." + text.substr(text.size() - static_cast<std::size_t>(width - 3));
}

}  // namespace

std::string CliJobLine(const TCliJobView& job, int columns) {
  const bool finished = job.Status == 1 || job.Status == 3;  // Done, Warnings
  const bool running = job.Status == 4;
  char percent[16];
  if (finished) {
    snprintf(percent, sizeof percent, "100%%");
  } else if (job.Size > 0) {
    const double share = 100.0 * static_cast<double>(job.BytesDone) / static_cast<double>(job.Size);
    snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(std::clamp(share, 0.0, 100.0)));
  } else {
    snprintf(percent, sizeof percent, " --%%");
  }
  std::string stats =
      std::string(" ") + percent + " " + CliFormatSize(static_cast<double>(job.BytesDone));
  std::string tail;
  if (finished) {
    // Where the file went is what a finished line is for; the path keeps its end when cut.
    stats += " in " + CliFormatDuration(job.Elapsed) + " " + CliStatusName(job.Status);
    tail = job.Target.empty() ? std::string() : " -> " + job.Target;
  } else {
    if (job.Size > 0) stats += "/" + CliFormatSize(static_cast<double>(job.Size));
    stats += running ? " " + CliFormatSize(job.Speed) + "/s" : std::string(" --");
    stats += " ETA " +
             (running && job.Remaining > 0 ? CliFormatDuration(job.Remaining) : std::string("--"));
    const int barWidth = 20;
    tail = " [" + CliRangeBar(job, barWidth) + "] " + CliStatusName(job.Status);
  }
  const int fixed = static_cast<int>(stats.size());
  int nameWidth = columns - fixed - static_cast<int>(tail.size());
  if (nameWidth < 8) {
    nameWidth = std::min<int>(8, static_cast<int>(job.Name.size()));
    if (finished && !job.Target.empty()) {
      tail = " -> " + KeepEnd(job.Target, std::max(columns - fixed - nameWidth - 4, 8));
    }
  }
  std::string name = KeepEnd(job.Name, nameWidth);
  name.resize(static_cast<std::size_t>(std::max<int>(nameWidth, static_cast<int>(name.size()))),
              ' ');
  std::string line = name + stats + tail;
  if (static_cast<int>(line.size()) > columns) line.resize(static_cast<std::size_t>(columns));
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
