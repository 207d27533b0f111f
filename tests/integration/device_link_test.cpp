// The device link against the emulated device: the exact reports of every
// application-mode command, connecting, concurrent users and a device that
// does not answer.

#include <gtest/gtest.h>

#include <thread>

#include "integration/sim_rig.h"

using namespace vantrel;
using namespace std::chrono_literals;
using tests::MakeReport;
using tests::SimRig;

namespace {

// A report whose payload starts with `payload` (report byte 1 on).
device::Report Payload(std::initializer_list<std::uint8_t> payload) {
  device::Report report{};
  std::copy(payload.begin(), payload.end(), report.begin() + 1);
  return report;
}

sim::Row Pattern(std::uint8_t seed) {
  sim::Row row;
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>(seed + 3 * i);
  return row;
}

}  // namespace

TEST(DeviceLink, ReadAndWriteBlockSendExactlyTheirReports) {
  SimRig rig;
  ASSERT_FALSE(rig.link.ConnectApplication());

  device::Block block{};
  ASSERT_TRUE(rig.link.ReadBlock(255, block));
  EXPECT_EQ(rig.written(),
            (std::vector<device::Report>{Payload({0xAA, 0x55, 0x21}), Payload({0xFF, 0x40})}));
  EXPECT_EQ(rig.readCount(), 1u);
  EXPECT_EQ(block, rig.device->flash()[255]);

  rig.clearRecords();
  const sim::Row data = Pattern(0x11);
  ASSERT_TRUE(rig.link.WriteBlock(data, 250));
  device::Report dataReport{};
  std::copy(data.begin(), data.end(), dataReport.begin() + 1);
  // The parameter report holds the block number and no length byte.
  EXPECT_EQ(rig.written(),
            (std::vector<device::Report>{Payload({0xAA, 0x55, 0x20}), Payload({250}), dataReport}));
  EXPECT_EQ(rig.readCount(), 0u);
  EXPECT_EQ(rig.device->receivedReports(), rig.written());
  EXPECT_EQ(rig.device->flash()[250], data);
}

TEST(DeviceLink, RequestsSendTheHeaderAndTheKeyReport) {
  SimRig rig;
  ASSERT_FALSE(rig.link.ConnectApplication());

  ASSERT_TRUE(rig.link.RequestApplication());
  EXPECT_EQ(rig.device->receivedReports(), std::vector{MakeReport({0x00, 0xAA, 0x55, 0xFD})});
  EXPECT_EQ(rig.readCount(), 0u);

  rig.clock.advance(500ms);
  ASSERT_FALSE(rig.link.ConnectApplication());
  rig.clearRecords();
  ASSERT_TRUE(rig.link.RequestBootloader());
  const auto received = rig.device->receivedReports();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0], Payload({0xAA, 0x55, 0xFE}));
  // 25 key characters, their terminating zero, zeros to the end.
  device::Report key{};
  const device::BootloaderKey builtIn;
  const auto bytes = builtIn.bytes();
  std::copy(bytes.begin(), bytes.end(), key.begin() + 1);
  EXPECT_EQ(received[1], key);
  // The trace never shows the key.
  const auto traced = rig.written();
  ASSERT_EQ(traced.size(), 2u);
  EXPECT_EQ(traced[1], device::Report{});
  EXPECT_EQ(rig.trace[1].maskedFrom, 1u);
  EXPECT_EQ(rig.trace[1].maskedCount, 25u);
  EXPECT_EQ(rig.readCount(), 0u);
}

TEST(DeviceLink, DeviceInformationCarriesTheVersionOfTheProgrammedImage) {
  sim::SimDeviceOptions options;
  options.version = 0x0060;
  SimRig rig(options);
  ASSERT_FALSE(rig.link.ConnectApplication());
  ASSERT_TRUE(rig.link.ReadDeviceInfo());
  EXPECT_EQ(rig.written(), std::vector{Payload({0xAA, 0x55, 0xFF})});
  const device::Report reply = rig.link.InputReport();
  EXPECT_EQ(reply[2], 0x60);
  EXPECT_EQ(reply[3], 0x00);
  EXPECT_EQ(rig.link.FirmwareVersion(), 0x0060);
  EXPECT_EQ(rig.link.DeviceInformation(), sim::InformationRecord(rig.device->flash()));
  // Payload bytes 41 to 63 of the reply are zero.
  EXPECT_TRUE(std::all_of(reply.begin() + 42, reply.end(), [](auto b) { return b == 0; }));
}

TEST(DeviceLink, DeviceTypeIsTheTextOfBlock254) {
  SimRig rig;
  ASSERT_FALSE(rig.link.ConnectApplication());
  EXPECT_EQ(rig.link.ReadDeviceType(), "PV4-STANDARD");

  const struct {
    std::string field;  // bytes 48 to 63
    std::string type;
  } cases[] = {
      {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},  // 16 letters, no zero: whole
      {std::string("\0BCDEFG", 7), ""},
      {std::string("PV4\0XYZ", 7), "PV4"},
  };
  for (const auto& c : cases) {
    sim::Row row = rig.device->flash()[254];
    std::fill(row.begin() + 48, row.end(), 0);
    std::copy(c.field.begin(), c.field.end(), row.begin() + 48);
    ASSERT_TRUE(rig.link.WriteBlock(row, 254));
    EXPECT_EQ(rig.link.ReadDeviceType(), c.type);
  }
}

TEST(DeviceLink, ConnectKeepsOneHandleOrNone) {
  sim::SimDeviceOptions away;
  away.plugged = false;
  SimRig rig(away);
  EXPECT_TRUE(rig.link.ConnectApplication());
  EXPECT_TRUE(rig.link.ConnectBootloader());
  EXPECT_FALSE(rig.link.HasDevice());
  EXPECT_FALSE(rig.link.ReadDeviceInfo());

  rig.device->switchPersonality(sim::Personality::kBootloader);
  rig.clock.advance(500ms);
  ASSERT_TRUE(rig.device->isPresent());
  EXPECT_TRUE(rig.link.ConnectApplication()) << "only the boot loader is there";
  EXPECT_FALSE(rig.link.HasDevice());
  EXPECT_FALSE(rig.link.ConnectBootloader());
  EXPECT_TRUE(rig.link.HasDevice());
  EXPECT_EQ(rig.bus.openHandleCount(), 1u);

  // A connect that replaces a handle closes the old one.
  EXPECT_FALSE(rig.link.ConnectBootloader());
  EXPECT_EQ(rig.bus.openHandleCount(), 1u);
  // A failed connect leaves no handle, even though one was open before.
  EXPECT_TRUE(rig.link.ConnectApplication());
  EXPECT_FALSE(rig.link.HasDevice());
  EXPECT_EQ(rig.bus.openHandleCount(), 0u);
}

TEST(DeviceLink, CommandsOfTwoThreadsNeverInterleaveOnTheWire) {
  sim::SimDeviceOptions options;
  options.replyLatency = 3ms;  // each reply is waited for, so the threads overlap
  SimRig rig(options);
  ASSERT_FALSE(rig.link.ConnectApplication());
  const sim::Flash flash = rig.device->flash();
  const sim::Row data = Pattern(0x40);
  constexpr int kRounds = 60;

  std::thread reader([&] {
    for (int i = 0; i < kRounds; ++i) {
      const auto row = static_cast<std::uint8_t>(100 + i);
      device::Block block{};
      ASSERT_TRUE(rig.link.ReadBlock(row, block));
      EXPECT_EQ(block, flash[row]) << "reply of another command";
    }
  });
  std::thread writer([&] {
    for (int i = 0; i < kRounds; ++i) {
      ASSERT_TRUE(rig.link.WriteBlock(data, 250));
      ASSERT_TRUE(rig.link.ReadDeviceInfo());
      EXPECT_EQ(rig.link.DeviceInformation(), sim::InformationRecord(flash));
    }
  });
  reader.join();
  writer.join();

  // Each command's reports arrive together: header, then its own reports.
  const auto received = rig.device->receivedReports();
  int reads = 0;
  int writes = 0;
  int infos = 0;
  for (std::size_t i = 0; i < received.size(); ++i) {
    const device::Report& header = received[i];
    ASSERT_EQ(header[1], 0xAA) << "report " << i;
    ASSERT_EQ(header[2], 0x55) << "report " << i;
    if (header[3] == 0x21) {
      ASSERT_LT(i + 1, received.size());
      EXPECT_EQ(received[++i], Payload({static_cast<std::uint8_t>(100 + reads), 0x40}));
      ++reads;
    } else if (header[3] == 0x20) {
      ASSERT_LT(i + 2, received.size());
      EXPECT_EQ(received[++i], Payload({250}));
      EXPECT_TRUE(std::equal(data.begin(), data.end(), received[++i].begin() + 1));
      ++writes;
    } else {
      EXPECT_EQ(header[3], 0xFF);
      ++infos;
    }
  }
  EXPECT_EQ(reads, kRounds);
  EXPECT_EQ(writes, kRounds);
  EXPECT_EQ(infos, kRounds);
}

TEST(DeviceLink, ASilentDeviceFailsTheExchangeAfterTheTimeout) {
  device::LinkSettings settings;
  settings.readTimeout = 1000ms;
  SimRig rig({}, settings);
  ASSERT_FALSE(rig.link.ConnectApplication());
  ASSERT_TRUE(rig.link.ReadDeviceInfo());
  const device::Report input = rig.link.InputReport();
  const device::DeviceInfo info = rig.link.DeviceInformation();

  sim::SimFaults faults;
  faults.silent = true;
  rig.device->setFaults(faults);
  const auto start = rig.clock.now();
  EXPECT_FALSE(rig.link.ReadDeviceInfo());
  const auto waited = rig.clock.now() - start;
  EXPECT_GE(waited, 1000ms);
  EXPECT_LE(waited, 1001ms);
  EXPECT_EQ(rig.link.InputReport(), input);
  EXPECT_EQ(rig.link.DeviceInformation(), info);
  ASSERT_FALSE(rig.trace.empty());
  EXPECT_EQ(device::FormatTraceLine(rig.trace.back()), "! read failed: no reply within 1000 ms");

  // A device that answers late but within the timeout is waited for.
  faults.silent = false;
  faults.lateReply = 300ms;
  rig.device->setFaults(faults);
  const auto again = rig.clock.now();
  EXPECT_TRUE(rig.link.ReadDeviceInfo());
  EXPECT_EQ(rig.clock.now() - again, 300ms);
}
