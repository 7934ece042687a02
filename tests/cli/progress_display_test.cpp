#include "cli/progress_display.h"

#include <gtest/gtest.h>

TEST(CliDisplay, Sizes) {
  struct Case {
    double bytes;
    const char* text;
  };
  const Case cases[] = {{0, "0 B"},         {1023, "1023 B"},      {1024, "1.00 KiB"},
                        {1536, "1.50 KiB"}, {1048576, "1.00 MiB"}, {5368709120.0, "5.00 GiB"}};
  for (const auto& c : cases) EXPECT_EQ(CliFormatSize(c.bytes), c.text) << c.bytes;
}

TEST(CliDisplay, Durations) {
  struct Case {
    double seconds;
    const char* text;
  };
  const Case cases[] = {{0, "0s"}, {59.9, "59s"}, {61, "1m01s"}, {3725, "1h02m05s"}, {-1, "0s"}};
  for (const auto& c : cases) EXPECT_EQ(CliFormatDuration(c.seconds), c.text) << c.seconds;
}

TEST(CliDisplay, RangeBarShowsDoneMissingAndFailedParts) {
  TCliJobView job;
  job.Size = 100;
  job.Ranges = {{0, 50, 50, 1}, {50, 50, 20, 2}};
  EXPECT_EQ(CliRangeBar(job, 10), "#######!!!");
  job.Size = 0;
  EXPECT_EQ(CliRangeBar(job, 4), "....");
}

TEST(CliDisplay, JobLineReadsAtAGlance) {
  struct Case {
    const char* what;
    std::int64_t size;
    std::int64_t done;
    double remaining;
    int status;
    std::string name;
    int columns;
    std::vector<std::string> parts;  // in this order
    std::vector<std::string> absent;
  };
  const std::string target = "/home/anna/Downloads/file.iso";
  const Case cases[] = {
      {"running",
       2048,
       1024,
       4,
       4,
       "file.iso",
       100,
       {"file.iso", " 50% 1.00 KiB/2.00 KiB 512 B/s ETA 4s [", "] Process"},
       {"->"}},
      {"size unknown", 0, 1024, 0, 4, "file.iso", 100, {" --% 1.00 KiB 512 B/s ETA --"}, {"/0"}},
      {"stopped",
       2048,
       512,
       0,
       5,
       "file.iso",
       100,
       {" 25% 512 B/2.00 KiB -- ETA --", "Stopped"},
       {"B/s"}},
      {"done says where the file went",
       2048,
       2048,
       0,
       1,
       "file.iso",
       100,
       {"file.iso", " 100% 2.00 KiB in 9s Done -> " + target},
       {"ETA", "["}},
      {"a long name is cut, not the line",
       2048,
       1024,
       4,
       4,
       std::string(200, 'n') + "tail",
       80,
       {"...", "tail  50%", "Process"},
       {}},
      {"a narrow done line keeps the path's end",
       2048,
       2048,
       0,
       1,
       std::string(50, 'n'),
       50,
       {"100%", "...", "file.iso"},
       {}},
  };
  for (const Case& c : cases) {
    TCliJobView job;
    job.Name = c.name;
    job.Target = target;
    job.Size = c.size;
    job.BytesDone = c.done;
    job.Speed = 512;
    job.Elapsed = 9;
    job.Remaining = c.remaining;
    job.Status = c.status;
    const std::string line = CliJobLine(job, c.columns);
    EXPECT_LE(line.size(), static_cast<std::size_t>(c.columns)) << c.what;
    std::size_t at = 0;
    for (const std::string& part : c.parts) {
      const std::size_t found = line.find(part, at);
      EXPECT_NE(found, std::string::npos) << c.what << ": \"" << part << "\" in \"" << line << "\"";
      if (found != std::string::npos) at = found + part.size();
    }
    for (const std::string& part : c.absent) {
      EXPECT_EQ(line.find(part), std::string::npos) << c.what << ": " << line;
    }
  }
}

TEST(CliDisplay, FinishedLineSaysWhichDigestWasChecked) {
  TCliJobView job;
  job.Name = "file.iso";
  job.Target = "/dl/file.iso";
  job.BytesDone = job.Size = 2048;
  job.Elapsed = 7;
  job.Status = 1;
  job.Verified = "verified sha-256 (Repr-Digest)";
  const std::string line = CliJobLine(job, 120);
  EXPECT_EQ(line.rfind("file.iso ", 0), 0u) << line;
  EXPECT_NE(line.find(" 100% 2.00 KiB in 7s Done, verified sha-256 (Repr-Digest) -> /dl/file.iso"),
            std::string::npos)
      << line;
}
