/*
 * Builds trace events by hand and checks the text line each becomes, covering both the leading
 * mark and the full width: 65 report bytes at three characters each, less the last blank.
 */
#include <gtest/gtest.h>

#include "device/link_trace.h"

using namespace vantrel::device;

TEST(LinkTrace, LinesForWritesReadsMaskedBytesFailuresAndDrops) {
  TraceEvent write;
  write.report[1] = 0xAA;
  write.report[2] = 0x55;
  write.report[3] = 0xFD;
  const std::string line = FormatTraceLine(write);
  EXPECT_EQ(line.substr(0, 14), "> 00 AA 55 FD ");
  EXPECT_EQ(line.size(), 2 + 65 * 3 - 1);

  TraceEvent key;
  key.maskedFrom = 1;
  key.maskedCount = 25;
  const std::string masked = FormatTraceLine(key);
  EXPECT_EQ(masked.substr(0, 8), "> 00 ** ");
  // Byte n starts at column 2 + 3n. Masking from byte 1 for 25 bytes ends at byte 25, column 77,
  // so byte 26 shows its value again.
  EXPECT_EQ(masked.substr(2 + 25 * 3, 6), "** 00 ");

  TraceEvent read;
  read.kind = TraceEvent::Kind::kRead;
  EXPECT_EQ(FormatTraceLine(read).substr(0, 5), "< 00 ");

  TraceEvent failure;
  failure.kind = TraceEvent::Kind::kFailure;
  failure.failure = "read failed: no reply within 1000 ms";
  EXPECT_EQ(FormatTraceLine(failure), "! read failed: no reply within 1000 ms");

  TraceEvent dropped;
  dropped.kind = TraceEvent::Kind::kDropped;
  dropped.report[2] = 0x20;
  const std::string stale = FormatTraceLine(dropped);
  EXPECT_EQ(stale.substr(0, 31), "! dropped stale reply 00 00 20 ");
  EXPECT_EQ(stale.size(), 22 + 65 * 3 - 1);
}
