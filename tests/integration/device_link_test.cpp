// The device link against the emulated device: the exact reports of every
// application-mode command, connecting, concurrent users, a device that
// does not answer and one that answers too late.

#include <gtest/gtest.h>

#include <thread>

#include "device/device_identity.h"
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
  ASSERT_TRUE(rig.link.ConnectApplication());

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
  ASSERT_TRUE(rig.link.ConnectApplication());

  ASSERT_TRUE(rig.link.RequestApplication());
  EXPECT_EQ(rig.device->receivedReports(), std::vector{MakeReport({0x00, 0xAA, 0x55, 0xFD})});
  EXPECT_EQ(rig.readCount(), 0u);

  rig.clock.advance(500ms);
  ASSERT_TRUE(rig.link.ConnectApplication());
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
  ASSERT_TRUE(rig.link.ConnectApplication());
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
  ASSERT_TRUE(rig.link.ConnectApplication());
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
  EXPECT_FALSE(rig.link.ConnectApplication());
  EXPECT_FALSE(rig.link.ConnectBootloader());
  EXPECT_FALSE(rig.link.HasDevice());
  EXPECT_FALSE(rig.link.ReadDeviceInfo());

  rig.device->switchPersonality(sim::Personality::kBootloader);
  rig.clock.advance(500ms);
  ASSERT_TRUE(rig.device->isPresent());
  EXPECT_FALSE(rig.link.ConnectApplication()) << "only the boot loader is there";
  EXPECT_FALSE(rig.link.HasDevice());
  EXPECT_TRUE(rig.link.ConnectBootloader());
  EXPECT_TRUE(rig.link.HasDevice());
  EXPECT_EQ(rig.bus.openHandleCount(), 1u);

  // A connect that replaces a handle closes the old one.
  EXPECT_TRUE(rig.link.ConnectBootloader());
  EXPECT_EQ(rig.bus.openHandleCount(), 1u);
  // A failed connect leaves no handle, even though one was open before.
  EXPECT_FALSE(rig.link.ConnectApplication());
  EXPECT_FALSE(rig.link.HasDevice());
  EXPECT_EQ(rig.bus.openHandleCount(), 0u);
}

// ConnectAny holds the device in whichever personality it runs, the
// application before the boot loader even when the boot loader is listed
// first, and says which one it found.
TEST(DeviceLink, ConnectAnyLooksForTheApplicationFirst) {
  sim::SimDeviceOptions bootloader;
  bootloader.personality = sim::Personality::kBootloader;
  bootloader.port = "sim-1";
  SimRig rig(bootloader);
  EXPECT_EQ(rig.link.ConnectAny(), device::Found::kBootloader);
  EXPECT_EQ(rig.link.Personality(), device::kBootloaderProduct);

  sim::SimDeviceOptions application;
  application.port = "sim-2";
  sim::SimDevice second(rig.bus, application);
  EXPECT_EQ(rig.link.ConnectAny(), device::Found::kApplication);
  EXPECT_EQ(rig.link.Personality(), device::kApplicationProduct);
  EXPECT_EQ(rig.link.Port(), "sim-2");

  second.unplug();
  rig.device->unplug();
  EXPECT_EQ(rig.link.ConnectAny(), device::Found::kNothing);
  EXPECT_FALSE(rig.link.HasDevice());
  EXPECT_EQ(rig.link.LastError().kind, base::Error::Kind::kNotFound);
}

// A link bound to a job's unit finds that unit or nothing: at its port
// once it is known; while it is not known yet, or has no port, only as the
// one device present. Released, the link searches as before.
TEST(DeviceLink, ABoundLinkFindsItsUnitOrNothing) {
  const auto port = [](const char* name) {
    sim::SimDeviceOptions options;
    options.port = name;
    return options;
  };
  SimRig rig(port("sim-1"));
  sim::SimDeviceOptions secondOptions = port("sim-2");
  secondOptions.plugged = false;
  sim::SimDevice second(rig.bus, secondOptions);
  const auto kind = [&rig] { return rig.link.LastError().kind; };
  {
    device::UnitBinding unit(rig.link, std::nullopt);
    EXPECT_FALSE(rig.link.UnitPort());
    EXPECT_TRUE(rig.link.ConnectApplication());
    EXPECT_EQ(rig.link.UnitPort(), "sim-1") << "the first device found is the unit";
    // The unit away, another device there: not the unit.
    rig.device->unplug();
    second.plug();
    EXPECT_FALSE(rig.link.ConnectApplication());
    EXPECT_EQ(kind(), base::Error::Kind::kNotFound);
    rig.device->plug();
    EXPECT_TRUE(rig.link.ConnectApplication());
    EXPECT_EQ(rig.link.Personality(), device::kApplicationProduct);
    second.unplug();
  }
  EXPECT_FALSE(rig.link.UnitPort());
  {
    // Not known yet with two present: neither.
    second.plug();
    device::UnitBinding unit(rig.link, std::nullopt);
    EXPECT_FALSE(rig.link.ConnectApplication());
    EXPECT_EQ(kind(), base::Error::Kind::kSeveralDevices);
    EXPECT_FALSE(rig.link.HasDevice());
    second.unplug();
  }
  {
    // A unit without a port: found alone, and not beside another device,
    // whatever its personality.
    device::UnitBinding unit(rig.link, std::string());
    EXPECT_TRUE(rig.link.ConnectApplication());
    second.switchPersonality(sim::Personality::kBootloader);
    rig.clock.advance(1s);
    ASSERT_TRUE(second.isPresent());
    EXPECT_FALSE(rig.link.ConnectApplication());
    EXPECT_EQ(kind(), base::Error::Kind::kSeveralDevices);
    EXPECT_FALSE(rig.link.ConnectBootloader());
    EXPECT_EQ(kind(), base::Error::Kind::kSeveralDevices);
  }
  // Released: the first device of the bus, as without a binding.
  EXPECT_TRUE(rig.link.ConnectBootloader());
  EXPECT_TRUE(rig.link.ConnectApplication());
}

TEST(DeviceLink, CommandsOfTwoThreadsNeverInterleaveOnTheWire) {
  sim::SimDeviceOptions options;
  options.replyLatency = 3ms;  // each reply is waited for, so the threads overlap
  SimRig rig(options);
  ASSERT_TRUE(rig.link.ConnectApplication());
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
  ASSERT_TRUE(rig.link.ConnectApplication());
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

  // A device that answers late but within the timeout is waited for; the
  // exchange after a timeout first waits one read timeout for quiet.
  faults.silent = false;
  faults.lateReply = 300ms;
  rig.device->setFaults(faults);
  const auto again = rig.clock.now();
  EXPECT_TRUE(rig.link.ReadDeviceInfo());
  EXPECT_EQ(rig.clock.now() - again, 1000ms + 300ms);
  const auto inStep = rig.clock.now();
  EXPECT_TRUE(rig.link.ReadDeviceInfo());
  EXPECT_EQ(rig.clock.now() - inStep, 300ms);
}

// A reply that comes after its exchange gave up is dropped; it never stands
// in for the reply of a later exchange, whether it would land in the next
// exchange's read or in one after that.
// Each failure leaves its reason in the link until the next exchange or
// connect, which starts afresh.
TEST(DeviceLink, TheLastFailureSaysWhy) {
  using Kind = base::Error::Kind;
  SimRig rig;
  EXPECT_EQ(rig.link.LastError().kind, Kind::kNone);
  const base::Result<void> notFound = rig.link.FindDevice(device::kBootloaderProduct);
  EXPECT_EQ(notFound.error().kind, Kind::kNotFound);
  EXPECT_EQ(rig.link.LastError(), notFound.error());
  EXPECT_TRUE(rig.link.ConnectApplication() && rig.link.HasDevice());
  EXPECT_EQ(rig.link.LastError().kind, Kind::kNone);

  sim::SimFaults faults;
  faults.silent = true;
  rig.device->setFaults(faults);
  EXPECT_FALSE(rig.link.ReadDeviceInfo());
  EXPECT_EQ(rig.link.LastError(),
            (base::Error{Kind::kTimeout, "read failed: no reply within 1000 ms"}));

  faults.silent = false;
  rig.device->setFaults(faults);
  EXPECT_TRUE(rig.link.ReadDeviceInfo());
  EXPECT_EQ(rig.link.LastError().kind, Kind::kNone);

  faults.vanishAtReport = 1;
  rig.device->setFaults(faults);
  EXPECT_FALSE(rig.link.RequestApplication());
  EXPECT_EQ(rig.link.LastError(), (base::Error{Kind::kIo, "write failed"}));

  rig.link.Disconnect();
  EXPECT_FALSE(rig.link.RequestApplication());
  EXPECT_EQ(rig.link.LastError(), (base::Error{Kind::kNotFound, "write failed: no device"}));
}

TEST(DeviceLink, ALateReplyNeverReachesALaterExchange) {
  // Device information, rows 254 and 250 to 253 (each different), and
  // device information again.
  constexpr std::uint8_t kRows[] = {254, 250, 251, 252, 253};
  constexpr std::size_t kExchanges = 1 + std::size(kRows) + 1;
  const struct {
    std::uint64_t late;  // which reply
    std::chrono::milliseconds by;
  } cases[] = {
      // With replies taking 300 ms, a reply 900 ms late would land in the
      // next exchange's read, one 1500 ms late in the third after it.
      {1, 900ms}, {1, 1500ms}, {2, 900ms}, {4, 1500ms}, {6, 1500ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("reply " + std::to_string(c.late) + " late by " + std::to_string(c.by.count()) +
                 " ms");
    sim::SimDeviceOptions options;
    options.replyLatency = 300ms;
    SimRig rig(options);
    sim::Flash flash = rig.device->flash();
    for (std::uint8_t row = 250; row <= 253; ++row) flash[row] = Pattern(row);
    rig.device->setFlash(flash);
    ASSERT_TRUE(rig.link.ConnectApplication());

    device::Report info{};
    const device::DeviceInfo record = sim::InformationRecord(flash);
    std::copy(record.begin(), record.end(), info.begin() + 1);
    std::vector<device::Report> expected = {info};
    for (const std::uint8_t row : kRows) {
      device::Report reply{};
      std::copy(flash[row].begin(), flash[row].end(), reply.begin() + 1);
      expected.push_back(reply);
    }
    expected.push_back(info);

    sim::SimFaults faults;
    faults.lateReplyAt = c.late;
    faults.lateReplyBy = c.by;  // past the 1000 ms the link waits
    rig.device->setFaults(faults);
    for (std::size_t i = 0; i < kExchanges; ++i) {
      SCOPED_TRACE("exchange " + std::to_string(i + 1));
      const device::Report before = rig.link.InputReport();
      device::Block block{};
      const bool ok = i == 0 || i + 1 == kExchanges ? rig.link.ReadDeviceInfo()
                                                    : rig.link.ReadBlock(kRows[i - 1], block);
      EXPECT_EQ(ok, i + 1 != c.late);
      // A failed exchange shows no answer: the last input stays as it was.
      EXPECT_EQ(rig.link.InputReport(), ok ? expected[i] : before);
    }

    std::vector<device::TraceEvent> dropped;
    for (const auto& event : rig.trace)
      if (event.kind == device::TraceEvent::Kind::kDropped) dropped.push_back(event);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].report, expected[c.late - 1]);
    EXPECT_TRUE(device::FormatTraceLine(dropped[0]).starts_with("! dropped stale reply 00 "));
  }
}

// A boot loader's replies are alike but for their codes: a late one would
// shift every status by one page.
TEST(DeviceLink, ALateBootLoaderReplyShiftsNoStatus) {
  sim::SimDeviceOptions options;
  options.personality = sim::Personality::kBootloader;
  options.replyLatency = 300ms;
  SimRig rig(options);
  ASSERT_TRUE(rig.link.ConnectBootloader());
  sim::SimFaults faults;
  faults.lateReplyAt = 2;  // the first half of the protected page
  rig.device->setFaults(faults);

  EXPECT_TRUE(rig.link.SendBootloaderCommand(tests::CommandLine(device::kKindBegin)));
  const auto protectedPage = rig.link.ProgramPage(tests::PageLine(10, Pattern(1)));
  EXPECT_FALSE(protectedPage.answered);
  EXPECT_EQ(protectedPage.status, 0x0008) << "the second half's own answer";
  // The page failed as its first half got no reply, although the second
  // half's reply refuses it: a timeout, not a bad reply.
  EXPECT_EQ(rig.link.LastError(), (base::Error{base::Error::Kind::kTimeout,
                                               "read failed: no reply within 1000 ms"}));
  const auto goodPage = rig.link.ProgramPage(tests::PageLine(100, Pattern(2)));
  EXPECT_TRUE(goodPage.answered);
  EXPECT_EQ(goodPage.status, 0x2020);
  EXPECT_FALSE(rig.link.SendBootloaderCommand(tests::CommandLine(device::kKindBegin, {})));
  EXPECT_EQ(rig.link.InputReport()[2], sim::kReplyKeyError);
  EXPECT_EQ(rig.device->flash()[100], Pattern(2));
}

TEST(DeviceLink, AConnectStartsInStep) {
  SimRig rig;
  ASSERT_TRUE(rig.link.ConnectApplication());
  sim::SimFaults faults;
  faults.silent = true;
  rig.device->setFaults(faults);
  EXPECT_FALSE(rig.link.ReadDeviceInfo());
  rig.device->setFaults({});
  ASSERT_TRUE(rig.link.ConnectApplication());
  const auto start = rig.clock.now();
  EXPECT_TRUE(rig.link.ReadDeviceInfo());
  EXPECT_EQ(rig.clock.now(), start) << "no wait for quiet on a new interface";
}
