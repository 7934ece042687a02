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

TEST(CliDisplay, JobLineFitsTheColumns) {
  TCliJobView job;
  job.Name = std::string(200, 'n');
  job.Size = 1000;
  job.BytesDone = 500;
  job.Status = 4;
  std::string line = CliJobLine(job, 80);
  EXPECT_LE(line.size(), 80u);
  EXPECT_NE(line.find("Process"), std::string::npos);
}
