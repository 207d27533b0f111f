// The emulated device through the device link: restarts and changes of
// personality, the boot loader's programming exchanges and answers, faults
// on demand and the saved state.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "base/text.h"
#include "integration/sim_rig.h"
#include "support/temp_dir.h"

using namespace vantrel;
using namespace std::chrono_literals;
using device::HotplugEvent;
using sim::Personality;
using tests::CommandLine;
using tests::ImagePages;
using tests::PageLine;
using tests::SimRig;

namespace {

using Events = std::vector<std::pair<HotplugEvent::Kind, std::string>>;
constexpr auto kArrival = HotplugEvent::Kind::kArrival;
constexpr auto kRemoval = HotplugEvent::Kind::kRemoval;
constexpr std::array<std::uint8_t, 8> kWrongKey = {1, 2, 3, 4, 5, 6, 7, 8};

// Copies the records under the rig's mutex, the one the hotplug listener takes before it appends.
// That mutex is not recursive, so a caller must not already hold it. The result is a snapshot:
// events that come later do not show in it.
Events EventsOf(SimRig& rig) {
  std::lock_guard lock(rig.mutex);
  Events events;
  for (const auto& event : rig.events) events.emplace_back(event.kind, event.path);
  return events;
}

// Byte i is seed + 5 * i modulo 256: Pattern(1) starts 1, 6, 11 and wraps to 0 at index 51. Rows
// of different seeds differ in every byte, so a row written in the wrong place or mixed from two
// patterns fails the comparison.
sim::Row Pattern(std::uint8_t seed) {
  sim::Row row;
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>(seed + 5 * i);
  return row;
}

sim::SimDeviceOptions InBootloader() {
  sim::SimDeviceOptions options;
  options.personality = Personality::kBootloader;
  return options;
}

// What RunPass saw: whether the begin and the end command succeeded, and one status for each page
// line, in sending order. With the lines of ImagePages, page p from 84 to 243 is at index p - 84
// and page 255 is last.
struct Pass {
  bool begun = false;
  std::vector<std::uint16_t> statuses;
  bool ended = false;
};

// A programming pass as the upgrade runs it: begin, every page, end.
Pass RunPass(device::DeviceLink& link, const std::vector<std::vector<std::uint8_t>>& pages) {
  // Nothing stops the pass early: after a refused begin or page the remaining pages and the end
  // command are still sent. The fault tests need this, since they look at the statuses after the
  // failing page and at the answer to the end command.
  Pass pass;
  pass.begun = link.SendBootloaderCommand(CommandLine(device::kKindBegin));
  for (const auto& page : pages) pass.statuses.push_back(link.ProgramPage(page).status);
  pass.ended = link.SendBootloaderCommand(CommandLine(device::kKindEnd));
  return pass;
}

// The first (0) or second (1) half-page report of a page line.
device::Report Half(const std::vector<std::uint8_t>& line, int half) {
  // BuildPageReports gives the payloads without the leading report byte, so the copy starts at
  // byte 1 and byte 0 stays zero. An offset in a report is therefore one more than in the payload.
  const auto halves = device::DeviceLink::BuildPageReports(line);
  device::Report report{};
  std::copy(halves[half].begin(), halves[half].end(), report.begin() + 1);
  return report;
}

// The ten bytes of a command line land in bytes 1 to 10: FF, the kind and the key. Byte 0 and the
// tail stay zero.
device::Report Command(const std::vector<std::uint8_t>& line) {
  device::Report report{};
  std::copy(line.begin(), line.end(), report.begin() + 1);
  return report;
}

// Writes one report on a handle of its own and gives back the reply.
device::Report Exchange(device::HidDevice& handle, const device::Report& report) {
  // The checks are EXPECT because the ASSERT macros return without a value and do not compile in a
  // function that returns one. The read has a zero timeout, so the answer must already be waiting
  // when write() returns; no simulated time passes here.
  EXPECT_TRUE(handle.write(report));
  device::Report reply{};
  EXPECT_EQ(handle.read(reply, 0ms), device::ReadStatus::kOk);
  return reply;
}

// The boot loader's answer carries its code twice, in bytes 1 and 2, with zeros after them.
// Comparing whole reports thus also checks that the rest is zero.
device::Report Answer(std::uint8_t code) { return tests::MakeReport({0x00, code, code}); }

// A file name in a directory of the test's own.
struct TempFile {
  explicit TempFile(const std::string& name) : path((dir / name).string()) {}
  // Must stay declared before path: members are initialized in the order of declaration, and path
  // is built from dir.
  vantrel::testing::TempDir dir;
  std::string path;
};

}  // namespace

// The device leaves the bus as soon as the request is taken and comes back 500 ms later under the
// next path, hidraw0 becoming hidraw1. The steps of 499 ms and 1 ms pin the delay from both sides.
TEST(SimDevice, BootloaderRequestWithTheRightKeyReenumeratesAsTheBootLoader) {
  SimRig rig;
  ASSERT_TRUE(rig.link.ConnectApplication());
  ASSERT_TRUE(rig.link.RequestBootloader());
  EXPECT_FALSE(rig.device->isPresent());
  EXPECT_FALSE(rig.link.ConnectBootloader());
  rig.clock.advance(499ms);
  EXPECT_FALSE(rig.link.ConnectBootloader()) << "back only after the re-enumeration delay";
  rig.clock.advance(1ms);
  EXPECT_TRUE(rig.link.ConnectBootloader());
  EXPECT_EQ(rig.device->path(), "sim:hidraw1");
  EXPECT_EQ(rig.device->personality(), Personality::kBootloader);
  EXPECT_EQ(EventsOf(rig), (Events{{kRemoval, "sim:hidraw0"}, {kArrival, "sim:hidraw1"}}));
  // The device is present, but the link does not take a boot loader for the application.
  EXPECT_FALSE(rig.link.ConnectApplication());
}

TEST(SimDevice, WrongKeyIsIgnoredAndTheApplicationRequestRestartsTheApplication) {
  device::LinkSettings settings;
  // A key that parses but that the device does not accept.
  settings.bootloaderKey = device::BootloaderKey::Parse(std::string(25, 'x')).value();
  SimRig rig({}, settings);
  ASSERT_TRUE(rig.link.ConnectApplication());
  // True here although the device ignores the request, so the result says nothing about whether
  // the device will restart. Only the bus shows that.
  ASSERT_TRUE(rig.link.RequestBootloader());
  // Four times the re-enumeration delay, so a restart would have left its events by now.
  rig.clock.advance(2s);
  EXPECT_EQ(rig.device->path(), "sim:hidraw0");
  EXPECT_TRUE(EventsOf(rig).empty());
  EXPECT_TRUE(rig.link.ReadDeviceInfo()) << "the next command is understood";

  // The link still has the wrong key, yet this request is obeyed: the way back to the application
  // does not depend on the boot loader key.
  ASSERT_TRUE(rig.link.RequestApplication());
  EXPECT_FALSE(rig.device->isPresent());
  rig.clock.advance(500ms);
  EXPECT_TRUE(rig.link.ConnectApplication());
  EXPECT_EQ(rig.device->path(), "sim:hidraw1");
  EXPECT_EQ(EventsOf(rig), (Events{{kRemoval, "sim:hidraw0"}, {kArrival, "sim:hidraw1"}}));
}

TEST(SimDevice, ApplicationWritesOnlyConfigurationRowsAndSkipsWhatItDoesNotKnow) {
  SimRig rig;
  ASSERT_TRUE(rig.link.ConnectApplication());
  const sim::Flash before = rig.device->flash();
  // Rows 243 and 248 lie below the configuration rows, 249 and 255 are their first and last.
  // WriteBlock succeeds for all four, so a dropped write shows only in the flash.
  ASSERT_TRUE(rig.link.WriteBlock(Pattern(1), 243));
  ASSERT_TRUE(rig.link.WriteBlock(Pattern(2), 248));
  ASSERT_TRUE(rig.link.WriteBlock(Pattern(3), 249));
  ASSERT_TRUE(rig.link.WriteBlock(Pattern(4), 255));
  // The whole memory is compared, not just the four rows, so a write that strays into another row
  // is caught too.
  sim::Flash expected = before;
  expected[249] = Pattern(3);
  expected[255] = Pattern(4);
  EXPECT_EQ(rig.device->flash(), expected);

  // Garbage and unknown commands get no answer and leave the device ready
  // for the next command.
  auto raw = rig.bus.open(rig.device->path()).value();
  // In turn: a report of zeros, an unknown command 0x77 after the right AA 55, a wrong second
  // marker byte 0x54, and a nonzero byte 0 before an otherwise known command.
  for (const auto& report :
       {device::Report{}, tests::MakeReport({0, 0xAA, 0x55, 0x77}),
        tests::MakeReport({0, 0xAA, 0x54, 0xFF}), tests::MakeReport({1, 0xAA, 0x55, 0xFF})}) {
    ASSERT_TRUE(raw->write(report));
    device::Report reply{};
    EXPECT_EQ(raw->read(reply, 0ms), device::ReadStatus::kTimeout);
  }
  // Reading is not limited as writing is: row 0 belongs to the boot loader, 84 and 200 to the
  // application, and 255 is a configuration row.
  for (const std::uint8_t row : {0, 84, 200, 255}) {
    device::Block block{};
    ASSERT_TRUE(rig.link.ReadBlock(row, block));
    EXPECT_EQ(block, expected[row]) << "row " << int(row);
  }
}

TEST(SimDevice, AWholeProgrammingPassThroughTheLinkInstallsTheImage) {
  SimRig rig(InBootloader());
  ASSERT_TRUE(rig.link.ConnectBootloader());
  const sim::Flash before = rig.device->flash();

  const Pass pass = RunPass(rig.link, ImagePages(0x0060));
  EXPECT_TRUE(pass.begun);
  // Rows 84 to 243 make 160 page lines, and the configuration row 255 is the last one.
  ASSERT_EQ(pass.statuses.size(), 161u);
  for (std::size_t i = 0; i < pass.statuses.size(); ++i)
    EXPECT_EQ(pass.statuses[i], 0x2020) << "page line " << i;
  EXPECT_TRUE(pass.ended);
  // One begin, two half-page reports for each of the 161 lines and one end: 1 + 322 + 1 = 324. A
  // retry by the link would raise the count.
  EXPECT_EQ(rig.device->receivedCount(), 324u);

  EXPECT_FALSE(rig.device->isPresent());
  rig.clock.advance(500ms);
  ASSERT_TRUE(rig.link.ConnectApplication());
  ASSERT_TRUE(rig.link.ReadDeviceInfo());
  EXPECT_EQ(rig.link.FirmwareVersion(), 0x0060);

  const sim::Flash image = sim::BuildApplication(0x0060);
  const sim::Flash after = rig.device->flash();
  // Sorts the rows by what the pass may do to them: application rows come from the image, row 255
  // becomes the factory configuration, and the others, boot loader rows included, must be as they
  // were.
  for (unsigned row = 0; row < sim::kRowCount; ++row) {
    if (row >= sim::kFirstApplicationRow && row <= sim::kLastApplicationRow)
      EXPECT_EQ(after[row], image[row]) << "row " << row;
    else if (row == sim::kLastConfigRow)
      EXPECT_EQ(after[row], sim::FactoryConfigRow());
    else
      EXPECT_EQ(after[row], before[row]) << "row " << row;
  }
}

TEST(SimDevice, BootLoaderAnswersEachFaultyReportWithItsCode) {
  const auto page100 = PageLine(100, Pattern(9));
  device::Report badChecksum = Half(page100, 0);
  // Byte 46 is the checksum of the half page. Flipping its lowest bit changes it by one and leaves
  // everything it covers intact.
  badChecksum[46] ^= 0x01;
  device::Report badHalf = Half(page100, 0);
  // Byte 13 is the half index, 0 in a first half. Raising it to 2 adds 2 to the sum, so the
  // checksum is raised by 2 as well; otherwise the answer would be 0x10 for the checksum and not
  // 0x80 for the index.
  badHalf[13] = 2;
  badHalf[46] = static_cast<std::uint8_t>(badHalf[46] + 2);  // still a right checksum

  // The page cases sit on both sides of each limit: 83 and 84, 243 and 244, 254 and 255. A good
  // report gets 0x20; the others differ from a good exchange in one respect, so that the code
  // names that fault. A page sent before any begin gets 0x01 although the report itself is right.
  const struct {
    const char* name;
    bool begin;  // a good begin command first
    device::Report report;
    std::uint8_t code;
  } cases[] = {
      {"begin with the right key", false, Command(CommandLine(0x38)), 0x20},
      {"begin with a wrong key", false, Command(CommandLine(0x38, kWrongKey)), 0x40},
      {"a good first half", true, Half(page100, 0), 0x20},
      {"first page of the application", true, Half(PageLine(84, Pattern(1)), 0), 0x20},
      {"last page of the application", true, Half(PageLine(243, Pattern(1)), 0), 0x20},
      {"the configuration page", true, Half(PageLine(255, Pattern(1)), 0), 0x20},
      {"a page before any begin", false, Half(page100, 0), 0x01},
      {"checksum wrong", true, badChecksum, 0x10},
      {"key wrong", true, Half(PageLine(100, Pattern(9), kWrongKey), 0), 0x40},
      {"boot loader page 0", true, Half(PageLine(0, Pattern(1)), 0), 0x08},
      {"boot loader page 83", true, Half(PageLine(83, Pattern(1)), 0), 0x08},
      {"unused page 244", true, Half(PageLine(244, Pattern(1)), 0), 0x08},
      {"device type page 254", true, Half(PageLine(254, Pattern(1)), 0), 0x08},
      {"page 256", true, Half(PageLine(256, Pattern(1)), 0), 0x08},
      {"a second half with no first", true, Half(page100, 1), 0x04},
      {"half index 2", true, badHalf, 0x80},
      {"unknown kind 0x3A", true, Command(CommandLine(0x3A)), 0x80},
      {"marker 0xFE", true, tests::MakeReport({0, 0xFE, 0x39}), 0x80},
      {"an application command", true, tests::MakeReport({0, 0xAA, 0x55, 0xFF}), 0x80},
      {"end with a wrong key", true, Command(CommandLine(0x3B, kWrongKey)), 0x40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new device for each case: program mode or a first half kept from one case would change the
    // answers of the next.
    SimRig rig(InBootloader());
    auto raw = rig.bus.open(rig.device->path()).value();
    ASSERT_NE(raw, nullptr);
    if (c.begin) {
      ASSERT_EQ(Exchange(*raw, Command(CommandLine(0x38))), Answer(0x20));
    }
    // Taken after the begin command, so the comparison below covers the tested report alone.
    const sim::Flash before = rig.device->flash();
    EXPECT_EQ(Exchange(*raw, c.report), Answer(c.code));
    EXPECT_EQ(rig.device->flash(), before) << "nothing is written by one half";
    EXPECT_EQ(rig.device->personality(), Personality::kBootloader);
  }
}

TEST(SimDevice, ProgramPageThroughTheLinkGivesTheStatusOfBothHalves) {
  SimRig rig(InBootloader());
  ASSERT_TRUE(rig.link.ConnectBootloader());
  const auto page = PageLine(100, Pattern(7));
  // The same page line is accepted further down, so it is the missing begin command that refuses
  // it here.
  EXPECT_EQ(rig.link.ProgramPage(page).status, 0x0101) << "before begin";
  EXPECT_FALSE(rig.link.SendBootloaderCommand(CommandLine(device::kKindBegin, kWrongKey)));
  // After a failed command the link still holds the device's answer, which tells a refusal with a
  // code from silence.
  EXPECT_EQ(rig.link.InputReport(), Answer(0x40));
  ASSERT_TRUE(rig.link.SendBootloaderCommand(CommandLine(device::kKindBegin)));
  EXPECT_TRUE(rig.device->inProgramMode());
  // Refused pages do not end program mode: after 0x0808 for page 10 and 0x4040 for the wrong key,
  // the good page goes through without a new begin.
  EXPECT_EQ(rig.link.ProgramPage(PageLine(10, Pattern(7))).status, 0x0808);
  EXPECT_EQ(rig.link.ProgramPage(PageLine(100, Pattern(7), kWrongKey)).status, 0x4040);
  const auto good = rig.link.ProgramPage(page);
  EXPECT_EQ(good.status, 0x2020);
  EXPECT_TRUE(good.answered);
  EXPECT_EQ(rig.device->flash()[100], Pattern(7));
  EXPECT_NE(rig.device->flash()[10], Pattern(7));
}

// The device holds at most one first half. A second half is written only if it belongs to the same
// page as the one held, and writing uses that first half up; otherwise the answer is 0x04 and the
// flash stays as it is.
TEST(SimDevice, APageIsWrittenOnlyWhenItsSecondHalfMatchesItsFirst) {
  SimRig rig(InBootloader());
  auto raw = rig.bus.open(rig.device->path()).value();
  ASSERT_EQ(Exchange(*raw, Command(CommandLine(0x38))), Answer(0x20));
  const sim::Flash before = rig.device->flash();
  const auto p100 = PageLine(100, Pattern(1));
  const auto p101 = PageLine(101, Pattern(2));
  const auto p102 = PageLine(102, Pattern(3));

  EXPECT_EQ(Exchange(*raw, Half(p100, 0)), Answer(0x20));
  EXPECT_EQ(Exchange(*raw, Half(p101, 0)), Answer(0x20));  // replaces the first half of 100
  EXPECT_EQ(Exchange(*raw, Half(p100, 1)), Answer(0x04));
  EXPECT_EQ(rig.device->flash(), before);

  // The first half is sent afresh, so this step does not depend on whether the refused second half
  // left the earlier one in place.
  EXPECT_EQ(Exchange(*raw, Half(p101, 0)), Answer(0x20));
  EXPECT_EQ(Exchange(*raw, Half(p101, 1)), Answer(0x20));
  EXPECT_EQ(rig.device->flash()[101], Pattern(2));
  EXPECT_EQ(Exchange(*raw, Half(p101, 1)), Answer(0x04)) << "its first half was used up";

  // The reverse mix: 102 is held and the second half of 100 arrives. Neither page may change,
  // since a write would join data of two pages.
  EXPECT_EQ(Exchange(*raw, Half(p102, 0)), Answer(0x20));
  EXPECT_EQ(Exchange(*raw, Half(p100, 1)), Answer(0x04));
  EXPECT_EQ(rig.device->flash()[100], before[100]);
  EXPECT_EQ(rig.device->flash()[102], before[102]);
}

TEST(SimDevice, AnImageThatDoesNotVerifyKeepsTheBootLoader) {
  SimRig rig(InBootloader());
  ASSERT_TRUE(rig.link.ConnectBootloader());
  auto pages = ImagePages(0x0060);
  // Index 66 holds page 150. PageLine computes both sums over the zero data, so the line is well
  // formed and only the check of the whole image at the end command can find it wrong.
  pages[150 - 84] = PageLine(150, sim::Row{});  // one page of other data
  const Pass pass = RunPass(rig.link, pages);
  EXPECT_TRUE(pass.begun);
  EXPECT_FALSE(pass.ended);
  // 0x02 is the answer to an end command whose image does not verify. It also ends program mode,
  // so another attempt has to start with a begin.
  EXPECT_EQ(rig.link.InputReport(), Answer(0x02));
  EXPECT_FALSE(rig.device->inProgramMode());

  // Well past the 500 ms of a restart: the device has not left the bus and still has its first
  // path.
  rig.clock.advance(2s);
  EXPECT_TRUE(EventsOf(rig).empty());
  EXPECT_EQ(rig.device->path(), "sim:hidraw0");
  EXPECT_FALSE(rig.link.ConnectApplication());
}

TEST(SimDevice, PowerUpStartsTheApplicationOnlyWhenItsImageVerifies) {
  SimRig rig(InBootloader());
  ASSERT_TRUE(rig.link.ConnectBootloader());
  // Unplugged in the middle of programming, plugged in again.
  sim::SimFaults faults;
  // The device goes away at the first report for page 150 and comes back by itself 200 ms later.
  faults.vanishAtPage = 150;
  faults.replugAfter = 200ms;
  rig.device->setFaults(faults);
  const Pass broken = RunPass(rig.link, ImagePages(0x0060));
  EXPECT_FALSE(broken.ended);
  EXPECT_FALSE(rig.device->isPresent());
  // The begin and both halves of pages 84 to 149: 1 + 2 * 66 = 133. The report that triggers the
  // fault does not count as received, nor do those RunPass still sends to the absent device.
  EXPECT_EQ(rig.device->receivedCount(), 1u + 2u * (150 - 84));
  rig.clock.advance(200ms);
  ASSERT_TRUE(rig.device->isPresent());
  // The memory now mixes two images and does not verify, so power-up stays in the boot loader.
  EXPECT_EQ(rig.device->personality(), Personality::kBootloader);

  // The fault happens once: the next pass goes through.
  ASSERT_TRUE(rig.link.ConnectBootloader());
  EXPECT_TRUE(RunPass(rig.link, ImagePages(0x0060)).ended);
  rig.clock.advance(500ms);
  EXPECT_EQ(rig.device->personality(), Personality::kApplication);

  // Unplugging and plugging by hand needs no clock step, unlike a restart, and plug() chooses the
  // personality again from the flash.
  rig.device->unplug();
  rig.device->plug();
  EXPECT_EQ(rig.device->personality(), Personality::kApplication);

  sim::Flash flash = rig.device->flash();
  // One changed byte in an application row is enough to fail the verification at the next
  // power-up.
  flash[200][7] ^= 0xFF;
  rig.device->setFlash(flash);
  rig.device->unplug();
  rig.device->plug();
  EXPECT_EQ(rig.device->personality(), Personality::kBootloader);
  EXPECT_TRUE(rig.link.ConnectBootloader());
}

TEST(SimDeviceFaults, VanishingAtTheNthReportLosesItAndComesBackByPowerUp) {
  SimRig rig;
  ASSERT_TRUE(rig.link.ConnectApplication());
  const sim::Flash before = rig.device->flash();
  sim::SimFaults faults;
  // A block write takes a command report and then its data. Losing the second leaves the device
  // with the command alone, so nothing is written.
  faults.vanishAtReport = 2;
  faults.replugAfter = 100ms;
  rig.device->setFaults(faults);

  EXPECT_FALSE(rig.link.WriteBlock(Pattern(1), 250));
  EXPECT_FALSE(rig.device->isPresent());
  // Connecting has left no report in this record: the write command is the first one the device
  // received.
  EXPECT_EQ(rig.device->receivedReports(), std::vector{tests::MakeReport({0, 0xAA, 0x55, 0x20})});
  EXPECT_EQ(rig.device->flash(), before);
  rig.clock.advance(100ms);
  EXPECT_EQ(EventsOf(rig), (Events{{kRemoval, "sim:hidraw0"}, {kArrival, "sim:hidraw1"}}));
  ASSERT_TRUE(rig.link.ConnectApplication());
  EXPECT_TRUE(rig.link.WriteBlock(Pattern(1), 250)) << "once only";

  // Without a re-plug it stays away.
  faults.replugAfter.reset();
  // The count starts over at setFaults: the device has already received several reports, and yet
  // the next one is number 1 and triggers the fault.
  faults.vanishAtReport = 1;
  rig.device->setFaults(faults);
  EXPECT_FALSE(rig.link.ReadDeviceInfo());
  rig.clock.advance(10s);
  EXPECT_FALSE(rig.device->isPresent());
  rig.device->plug();
  EXPECT_TRUE(rig.link.ConnectApplication());
}

TEST(SimDeviceFaults, AnErrorPageIsAnsweredWithItsCodeAndNotWritten) {
  SimRig rig(InBootloader());
  ASSERT_TRUE(rig.link.ConnectBootloader());
  sim::SimFaults faults;
  faults.errorPage = 150;
  faults.errorPageCode = 0x04;
  rig.device->setFaults(faults);
  // The fault hits page 150 alone, at index 66; the pages after it are still accepted, so the
  // missing page comes to light only at the end command.
  const Pass pass = RunPass(rig.link, ImagePages(0x0060));
  for (std::size_t i = 0; i < pass.statuses.size(); ++i)
    EXPECT_EQ(pass.statuses[i], i == 150 - 84 ? 0x0404 : 0x2020) << "page line " << i;
  EXPECT_NE(rig.device->flash()[150], sim::BuildApplication(0x0060)[150]);
  EXPECT_FALSE(pass.ended) << "the image lacks a page";
}

TEST(SimDeviceFaults, RequestsAndCommandsCanBeRefused) {
  SimRig rig;
  ASSERT_TRUE(rig.link.ConnectApplication());
  sim::SimFaults faults;
  faults.ignoreBootloaderRequest = true;
  rig.device->setFaults(faults);
  ASSERT_TRUE(rig.link.RequestBootloader());
  rig.clock.advance(2s);
  EXPECT_TRUE(rig.device->isPresent());
  EXPECT_EQ(rig.device->personality(), Personality::kApplication);

  // The switch on demand does not pass through the ignored request, so it works with that fault
  // still set. It takes the same 500 ms as a restart asked for by the host.
  rig.device->switchPersonality(Personality::kBootloader);
  rig.clock.advance(500ms);
  ASSERT_TRUE(rig.link.ConnectBootloader());
  // Cleared first, so that only one fault is active at a time.
  faults = {};
  faults.rejectBegin = true;
  rig.device->setFaults(faults);
  // The key is right, but the answer is the one for a wrong key, and the device stays out of
  // program mode: the page that follows gets 0x0101.
  EXPECT_FALSE(rig.link.SendBootloaderCommand(CommandLine(device::kKindBegin)));
  EXPECT_EQ(rig.link.InputReport(), Answer(0x40));
  EXPECT_EQ(rig.link.ProgramPage(PageLine(100, Pattern(1))).status, 0x0101);

  faults = {};
  faults.noReturnAfterEnd = true;
  rig.device->setFaults(faults);
  // The end command is answered as a success; the fault only keeps the device from returning. No
  // task is pending afterwards, so no amount of time brings it back, only plug().
  EXPECT_TRUE(RunPass(rig.link, ImagePages(0x0060)).ended);
  rig.clock.advance(10s);
  EXPECT_FALSE(rig.device->isPresent());
  EXPECT_EQ(rig.clock.pendingTasks(), 0u);
  rig.device->plug();
  ASSERT_TRUE(rig.link.ConnectApplication());
  ASSERT_TRUE(rig.link.ReadDeviceInfo());
  EXPECT_EQ(rig.link.FirmwareVersion(), 0x0060);
}

TEST(SimDeviceFaults, FlappingPresenceEndsOnTheBus) {
  SimRig rig;
  sim::SimFaults faults;
  faults.flapPeriod = 100ms;
  // One change every 100 ms for 1 s gives ten events. They start with a removal, so an even count
  // ends with an arrival and the device stays present.
  faults.flapDuration = 1s;
  rig.device->setFaults(faults);
  rig.clock.advance(3s);
  const Events events = EventsOf(rig);
  ASSERT_EQ(events.size(), 10u);
  for (std::size_t i = 0; i < events.size(); ++i)
    EXPECT_EQ(events[i].first, i % 2 == 0 ? kRemoval : kArrival) << i;
  EXPECT_TRUE(rig.device->isPresent());
  // The path must be that of the last arrival, since the device gets a new one when it comes back.
  EXPECT_EQ(rig.device->path(), events.back().second);
  EXPECT_EQ(rig.clock.pendingTasks(), 0u);
}

TEST(SimDevice, DestructionTakesItOffTheBusAndDropsItsPendingTasks) {
  SimRig rig;
  ASSERT_TRUE(rig.link.ConnectApplication());
  sim::SimFaults faults;
  faults.lateReply = 5s;  // longer than the link waits, its quiet spell included
  rig.device->setFaults(faults);
  EXPECT_FALSE(rig.link.ReadDeviceInfo());
  ASSERT_TRUE(rig.link.RequestApplication());
  EXPECT_EQ(rig.clock.pendingTasks(), 2u);  // the late reply and the return
  // Both tasks would act on the device, so its destructor has to cancel them; left on the clock,
  // they would run on a destroyed object in the advance below.
  rig.device.reset();
  EXPECT_EQ(rig.clock.pendingTasks(), 0u);
  rig.clock.advance(3s);
  EXPECT_TRUE(rig.bus.enumerate().empty());

  // The first device had already left the bus for its restart. This one is present when it is
  // destroyed, so its removal event must come from the destruction. The path is read before, while
  // there is a device to ask.
  rig.device.emplace(rig.bus);
  const std::string path = rig.device->path();
  rig.device.reset();
  EXPECT_EQ(EventsOf(rig).back(), std::make_pair(kRemoval, path));
  EXPECT_TRUE(rig.bus.enumerate().empty());
}

TEST(SimDeviceState, SaveAndLoadCarryThePersonalityAndTheWholeFlash) {
  SimRig rig;
  ASSERT_TRUE(rig.link.ConnectApplication());
  ASSERT_TRUE(rig.link.WriteBlock(Pattern(0x21), 250));
  rig.device->switchPersonality(Personality::kBootloader);
  rig.clock.advance(500ms);
  const TempFile file("vantrel_sim_state.txt");
  const base::Result<void> saved = rig.device->saveState(file.path);
  ASSERT_TRUE(saved) << saved.error().text();

  std::ifstream in(file.path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  in.close();  // Windows replaces no file that is open
  // A header line, the personality and one line for each of the 256 rows, so row n is at index n +
  // 2.
  ASSERT_EQ(lines.size(), 2u + 256u);
  EXPECT_EQ(lines[0], "Vantrel emulated device state 1");
  EXPECT_EQ(lines[1], "personality bootloader");
  EXPECT_EQ(lines[2 + 250], "row 250 " + base::HexBytes(Pattern(0x21), ""));

  // A clock and a bus of its own, a version other than the rig's and no plug: equal flash can come
  // only from the file, and presence only from loadState.
  base::VirtualClock clock;
  sim::SimBus bus(clock);
  sim::SimDeviceOptions options;
  options.version = 0x0099;
  options.plugged = false;
  sim::SimDevice later(bus, options);
  base::Result<void> loaded = later.loadState(file.path);
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(later.flash(), rig.device->flash());
  EXPECT_TRUE(later.isPresent());
  EXPECT_EQ(later.personality(), Personality::kBootloader);

  // A saved application whose image does not verify comes back as the boot
  // loader.
  sim::DeviceState broken{Personality::kApplication, rig.device->flash()};
  // A single bit in an application row. The state is written by the free function because a device
  // would have to be brought into this condition first.
  broken.flash[120][0] ^= 0x01;
  ASSERT_TRUE(sim::SaveDeviceState(file.path, broken));
  const std::string before = later.path();
  loaded = later.loadState(file.path);
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_NE(later.path(), before) << "loading is a power-up";
  EXPECT_EQ(later.personality(), Personality::kBootloader);
  // The damaged memory is loaded as it is; only the personality gives way.
  EXPECT_EQ(later.flash(), broken.flash);
}

TEST(SimDeviceState, ADamagedFileIsRefusedAndChangesNothing) {
  SimRig rig;
  const TempFile file("vantrel_sim_damaged.txt");
  ASSERT_TRUE(rig.device->saveState(file.path));
  std::ifstream in(file.path);
  std::vector<std::string> good;
  for (std::string line; std::getline(in, line);) good.push_back(line);
  in.close();

  const auto edited = [&](std::size_t index, const std::string& text) {
    auto lines = good;
    lines[index] = text;
    return lines;
  };
  auto truncated = good;
  truncated.resize(2 + 100);
  auto extended = good;
  extended.push_back("row 256 00");
  // The hexadecimal digits of row 5 alone. Dropping the first gives a short row; putting G in its
  // place keeps the length, so only the digit check can refuse it.
  const std::string row5 = good[7].substr(std::string("row 5 ").size());

  const struct {
    const char* name;
    std::vector<std::string> lines;
    std::string error;
  } cases[] = {
      {"another file", {"hello"}, "line 1: not an emulated device state file."},
      {"empty", {}, "line 1: not an emulated device state file."},
      {"no personality", {good[0]}, "the file ends before the personality."},
      {"unknown personality", edited(1, "personality asleep"), "line 2: expected"},
      {"short row", edited(7, "row 5 " + row5.substr(1)), "line 8: expected \"row 5\""},
      {"not hexadecimal", edited(7, "row 5 G" + row5.substr(1)), "line 8: expected \"row 5\""},
      {"rows out of order", edited(7, "row 6 " + row5), "line 8: expected \"row 5\""},
      {"cut short", truncated, "the file ends after 100 of 256 rows."},
      {"text after the last row", extended, "line 259: unexpected text after the last row."},
  };
  const sim::Flash flash = rig.device->flash();
  const std::string path = rig.device->path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The block closes the stream, which puts the text on disk before loadState opens the file.
      std::ofstream out(file.path, std::ios::trunc);
      for (const auto& line : c.lines) out << line << '\n';
    }
    const base::Result<void> loaded = rig.device->loadState(file.path);
    EXPECT_FALSE(loaded);
    const std::string error = loaded.error().detail;
    EXPECT_NE(error.find(file.path), std::string::npos) << error;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(rig.device->flash(), flash);
    // A load that succeeds is a power-up and changes the path, so an unchanged path shows that the
    // device was not restarted.
    EXPECT_EQ(rig.device->path(), path);
  }
  // What is no file at all is refused at once: a named pipe without a
  // writer never holds the program.
  const std::string other = file.path + ".other";
  // Each entry is made only when its turn comes, as they share one path; the loop removes it again
  // before the next. For the missing file there is nothing to make, and remove() accepts that.
  const struct {
    const char* name;
    std::function<void()> make;
    std::string error;
  } places[] = {
      {"missing", [] {}, "Can not read the device state file " + other + ": No such file or directory."},
      {"a directory", [&] { std::filesystem::create_directory(other); },
       "The device state file " + other + " is not a regular file."},
#ifndef _WIN32
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(other.c_str(), 0600), 0); },
       "The device state file " + other + " is not a regular file."},
#endif
  };
  for (const auto& place : places) {
    SCOPED_TRACE(place.name);
    place.make();
    const base::Result<void> loaded = rig.device->loadState(other);
    EXPECT_FALSE(loaded);
    EXPECT_EQ(loaded.error().detail, place.error);
    std::filesystem::remove(other);
  }
  EXPECT_TRUE(EventsOf(rig).empty());

  // Line ends written on another system are accepted.
  {
    // Binary mode keeps the line ends as written; in text mode Windows would turn each \n into
    // \r\n and leave two carriage returns.
    std::ofstream out(file.path, std::ios::trunc | std::ios::binary);
    for (const auto& line : good) out << line << "\r\n";
  }
  const base::Result<void> loaded = rig.device->loadState(file.path);
  EXPECT_TRUE(loaded) << loaded.error().text();
}

TEST(SimDeviceState, EachChangeIsHandedOutOnceAndARestartCountsFromItsRequest) {
  SimRig rig;
  std::vector<sim::DeviceState> states;
  rig.device->setStateListener([&](const sim::DeviceState& state) { states.push_back(state); });
  ASSERT_TRUE(rig.link.ConnectApplication());
  ASSERT_TRUE(rig.link.WriteBlock(Pattern(0x31), 250));
  ASSERT_TRUE(rig.link.WriteBlock(Pattern(0x31), 250));  // the same data: no change
  ASSERT_TRUE(rig.link.ReadDeviceInfo());
  // The one state is from the first write. Connecting, reading and writing equal data change
  // nothing that is saved.
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0], rig.device->state());
  EXPECT_EQ(states[0].flash[250], Pattern(0x31));

  // Saved as the boot loader while the device is still away.
  ASSERT_TRUE(rig.link.RequestBootloader());
  ASSERT_EQ(states.size(), 2u);
  // The state is ahead of the device here: it already names the personality the device will come
  // back with, while personality() changes only on arrival. A file saved at this moment thus loads
  // as the boot loader.
  EXPECT_EQ(states[1].personality, Personality::kBootloader);
  EXPECT_FALSE(rig.device->isPresent());
  EXPECT_EQ(rig.device->personality(), Personality::kApplication);
  rig.clock.advance(500ms);
  ASSERT_TRUE(rig.link.ConnectBootloader());
  EXPECT_EQ(states.size(), 2u) << "the arrival changes nothing saved";

  // A pass: one state for each row it changes, all in the boot loader,
  // then the end command's, saved as the application before the device
  // has left.
  const sim::Flash before = rig.device->flash();
  ASSERT_TRUE(RunPass(rig.link, ImagePages(0x0060)).ended);
  const sim::Flash after = rig.device->flash();
  std::size_t changedRows = 0;
  // Adds 1 for each row that differs. A page that brings the data its row already holds hands out
  // no state, so the count cannot simply be 161.
  for (unsigned row = 0; row < sim::kRowCount; ++row) changedRows += before[row] != after[row];
  ASSERT_GT(changedRows, 100u);
  ASSERT_EQ(states.size(), 2u + changedRows + 1u);
  // The last state before that of the end command. Its image already verifies, yet it is saved as
  // the boot loader: the end command, not the finished image, makes the device an application.
  const sim::DeviceState& lastPage = states[states.size() - 2];
  EXPECT_EQ(lastPage.personality, Personality::kBootloader);
  EXPECT_EQ(lastPage.flash, after);
  EXPECT_TRUE(sim::ApplicationVerifies(lastPage.flash));
  EXPECT_EQ(states.back(), (sim::DeviceState{Personality::kApplication, after}));

  // A restart on demand and a new memory are changes too; an empty
  // listener stops the calls.
  rig.device->switchPersonality(Personality::kBootloader);
  EXPECT_EQ(states.back().personality, Personality::kBootloader);
  sim::Flash flash = after;
  // The clock has not moved since the switch, so the device is still away; a new memory is handed
  // out even then.
  flash[251][0] ^= 0xFF;
  rig.device->setFlash(flash);
  EXPECT_EQ(states.back().flash, flash);
  const std::size_t count = states.size();
  rig.device->setStateListener({});
  rig.device->switchPersonality(Personality::kApplication);
  EXPECT_EQ(states.size(), count);
}

TEST(SimDeviceState, AnEndCommandIsSavedAsTakenBeforeItsLateReply) {
  SimRig rig(InBootloader());
  std::vector<sim::DeviceState> states;
  rig.device->setStateListener([&](const sim::DeviceState& state) { states.push_back(state); });
  ASSERT_TRUE(rig.link.ConnectBootloader());
  ASSERT_TRUE(rig.link.SendBootloaderCommand(CommandLine(device::kKindBegin)));
  // The pages are sent here and not by RunPass because the late reply must start only after the
  // last of them; otherwise every page would time out.
  for (const auto& page : ImagePages(0x0060)) ASSERT_EQ(rig.link.ProgramPage(page).status, 0x2020);
  sim::SimFaults faults;
  faults.lateReply = 2s;  // longer than the link waits
  rig.device->setFaults(faults);
  // The link gives up waiting, but the device has taken the command: the state is already saved as
  // the application while the device is still present as the boot loader.
  EXPECT_FALSE(rig.link.SendBootloaderCommand(CommandLine(device::kKindEnd)));
  EXPECT_TRUE(rig.device->isPresent());
  EXPECT_EQ(rig.device->personality(), Personality::kBootloader);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back().personality, Personality::kApplication);
  const std::size_t count = states.size();
  rig.clock.advance(2s);
  EXPECT_EQ(rig.device->personality(), Personality::kApplication);
  // The restart itself adds no state, since the one handed out with the command already describes
  // its result.
  EXPECT_EQ(states.size(), count);
}
