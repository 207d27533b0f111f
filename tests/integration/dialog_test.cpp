#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/at_exit.h"
#include "app/dialog_core.h"
#include "base/clock.h"
#include "console/notice.h"
#include "sim/sim_bus.h"
#include "sim/sim_device.h"
#include "sim/sim_interfaces.h"
#include "support/recording_view.h"
#include "support/gate.h"
#include "support/temp_dir.h"
#include "support/transcript.h"

namespace vantrel {
namespace {

using app::DialogCore;
using app::DeviceChange;
using app::Workflow;
using sim::Personality;
using testing::Transcript;

// Expected console text is in transcript form: colour, size, a bar, then the text with its line
// end spelled out as visible characters, followed by a real newline. Appending "earlier line\r\n"
// in white thus reads as "white 200|earlier line\\r\\n\n" in these literals.
const std::string kVersionLine = "lightcyan 200|Firmware version = V0.0.6.0,Hard Version \\r\\n\n";

// Renders the notice through the same console and transcript code as the dialog's log, so the
// expected text follows the notice when its wording changes.
std::string Banner() {
  console::ConsoleLog console;
  console::ShowNotice(console);
  return Transcript(console);
}

// Built during static initialization from kVersionLine, which must stay defined above it: within
// one source file such objects are initialized in order of definition, and the other way round an
// unconstructed string would be read.
const std::string kApplicationLines = Banner() +
                                      "green 200|USB Connected.\\r\\n\n"
                                      "yellow 200|Get ready to upgrade your device..........\\r\\n\n" +
                                      kVersionLine;

// The dialog is not built in a SetUp step, so a test can first plug a device or make the view
// fail.
class DialogTest : public ::testing::Test {
 protected:
  // Calling this again builds the new device before the old one is destroyed, so for a moment both
  // exist. Tests that need the old one gone first reset it themselves.
  void Plug(Personality personality) {
    sim::SimDeviceOptions options;
    options.personality = personality;
    options.reenumerationDelay = std::chrono::milliseconds(0);
    device = std::make_unique<sim::SimDevice>(bus, options);
  }
  // Builds the dialog on first use, and again after dialog.reset(). There is no lock, so the first
  // call belongs on the test's thread, before a worker or a listener can call it.
  DialogCore& Dialog() {
    if (!dialog) dialog = std::make_unique<DialogCore>(bus, view, clock);
    return *dialog;
  }
  std::string Log() { return Transcript(Dialog().Console()); }

  // Members are destroyed in reverse order, so the dialog goes first and joins its worker while
  // the view, device, bus and clock still exist. Keep the dialog last.
  base::VirtualClock clock;
  sim::SimBus bus{clock};
  std::unique_ptr<sim::SimDevice> device;
  testing::RecordingView view;
  std::unique_ptr<DialogCore> dialog;
};

TEST_F(DialogTest, StartUpWithTheDeviceInApplicationMode) {
  Plug(Personality::kApplication);
  EXPECT_TRUE(Dialog().OnInitDialog());
  EXPECT_EQ(view.Title(), "USB Connected");
  EXPECT_EQ(Log(), kApplicationLines);
  EXPECT_EQ(view.Registrations(), 1);
  EXPECT_EQ(view.Focus(), app::kIdUpgrade);
  EXPECT_TRUE(Dialog().Link().HasDevice());
}

// Start-up and arrival word the boot loader differently: here there is no green "USB Connected."
// line, and the advice speaks of re-plugging. BootloaderArrivalKeepsEarlierLines holds the other
// wording.
TEST_F(DialogTest, StartUpWithTheDeviceInBootloaderMode) {
  Plug(Personality::kBootloader);
  Dialog().OnInitDialog();
  EXPECT_EQ(view.Title(), "USB Bootloader Mode Connected");
  EXPECT_EQ(Log(),
            "yellow 200|USB Bootloader Mode Connected.\\r\\n\n"
            "white 200|Please re-plug your USB cable enter Application Mode or Press Bootloader "
            "Mode Button to upgrade your device.\\r\\n\n" +
                kVersionLine);
}

// An interface that is not the device must not count as one. Start-up then writes nothing at all,
// whereas an arrival with no match still prints the version line.
TEST_F(DialogTest, StartUpWithNoDevice) {
  bus.attach(sim::MouseInterface());
  Dialog().OnInitDialog();
  EXPECT_EQ(view.Title(), "Disconnected");
  EXPECT_EQ(Log(), "");
  EXPECT_FALSE(Dialog().Link().HasDevice());
}

TEST_F(DialogTest, RegistrationFailureShowsAWarningAndStartUpGoesOn) {
  // Has to come before OnInitDialog, which is where the registration takes place.
  view.FailRegistration();
  Plug(Personality::kApplication);
  Dialog().OnInitDialog();
  ASSERT_EQ(view.Messages().size(), 1u);
  EXPECT_EQ(view.Messages()[0].text, "RegisterDeviceNotification   failed");
  EXPECT_EQ(view.Messages()[0].icon, app::MessageIcon::kWarning);
  EXPECT_EQ(view.Title(), "USB Connected");
}

TEST_F(DialogTest, ApplicationArrivalClearsTheLogAndShowsTheBanner) {
  // Start-up meets an empty bus, so the connection checked below can come only from the arrival.
  Dialog().OnInitDialog();
  Dialog().Console().Append("earlier line\r\n", console::kWhite);
  Plug(Personality::kApplication);
  EXPECT_EQ(Dialog().OnDeviceChange(DeviceChange::kArrival), 0);
  EXPECT_EQ(view.Title(), "USB Connected");
  EXPECT_EQ(Log(), kApplicationLines);
  EXPECT_TRUE(Dialog().Link().HasDevice());
}

TEST_F(DialogTest, BootloaderArrivalKeepsEarlierLines) {
  Dialog().OnInitDialog();
  Dialog().Console().Append("earlier line\r\n", console::kWhite);
  Plug(Personality::kBootloader);
  Dialog().OnDeviceChange(DeviceChange::kArrival);
  EXPECT_EQ(view.Title(), "USB Bootloader Mode Connected");
  EXPECT_EQ(Log(),
            "white 200|earlier line\\r\\n\n"
            "green 200|USB Connected.\\r\\n\n"
            "yellow 200|Press Bootloader Mode Button to upgrade your device..........\\r\\n\n" +
                kVersionLine);
}

TEST_F(DialogTest, UnrelatedArrivalRedetectsAndUnrelatedRemovalSaysDisconnected) {
  Plug(Personality::kApplication);
  Dialog().OnInitDialog();
  Dialog().Console().Append("earlier line\r\n", console::kWhite);

  const std::string mouse = bus.attach(sim::MouseInterface());
  Dialog().OnDeviceChange(DeviceChange::kArrival);
  // The log must equal one copy of the lines. Without the clearing it would hold the start-up
  // copy, the earlier line and a second copy.
  EXPECT_EQ(Log(), kApplicationLines) << "found again: cleared and banner again";

  bus.detach(mouse);
  Dialog().OnDeviceChange(DeviceChange::kRemoval);
  // The title follows the kind of event and not what is still plugged in. The status strip does
  // look: in AfterAJobTheLinesStayAndTheVerdictGoesWithItsUnit it stays at "Ready" when one of two
  // units leaves.
  EXPECT_EQ(view.Title(), "Disconnected") << "although the device is still there";
  EXPECT_EQ(Log(), kApplicationLines) << "a removal writes no line";
}

TEST_F(DialogTest, RemovalOfTheDeviceOnlyChangesTheTitle) {
  Plug(Personality::kApplication);
  Dialog().OnInitDialog();
  device->unplug();
  Dialog().OnDeviceChange(DeviceChange::kRemoval);
  EXPECT_EQ(view.Title(), "Disconnected");
  EXPECT_EQ(Log(), kApplicationLines);
}

TEST_F(DialogTest, ArrivalWithNothingMatchingStillPrintsTheVersionLine) {
  Dialog().OnInitDialog();
  bus.attach(sim::MouseInterface());
  Dialog().OnDeviceChange(DeviceChange::kArrival);
  EXPECT_EQ(view.Title(), "Disconnected");
  EXPECT_EQ(Log(), kVersionLine);
  EXPECT_EQ(view.Focus(), app::kIdUpgrade);
}

TEST_F(DialogTest, OtherEventsAndDeviceTypesChangeNothing) {
  Plug(Personality::kApplication);
  Dialog().OnInitDialog();
  view.ClearCalls();
  // Titles are counted because setting the same title again would not show in the text.
  const auto titles = view.Titles().size();
  // A query before a removal, another kind of event, a volume or a port
  // arriving or going: the front-end reports each as kOther.
  EXPECT_EQ(Dialog().OnDeviceChange(DeviceChange::kOther), 0);
  EXPECT_EQ(view.Titles().size(), titles);
  EXPECT_TRUE(view.Calls().empty());
  EXPECT_EQ(Log(), kApplicationLines);
  EXPECT_TRUE(view.Messages().empty());
}

TEST_F(DialogTest, OemEventShowsItsMessageForArrivalAndRemoval) {
  Dialog().OnInitDialog();
  EXPECT_EQ(Dialog().OnDeviceChange(DeviceChange::kOemArrival), 0);
  EXPECT_EQ(Dialog().OnDeviceChange(DeviceChange::kOemRemoval), 0);
  ASSERT_EQ(view.Messages().size(), 2u);
  EXPECT_EQ(view.Messages()[0].text, "DBT_DEVTYP_OEM");
  EXPECT_EQ(view.Messages()[0].caption, "vantrel");
  EXPECT_EQ(view.Title(), "Disconnected");
}

TEST_F(DialogTest, HiddenControlSendsTheBootloaderRequestAtOnceWithoutALine) {
  Plug(Personality::kApplication);
  Dialog().OnInitDialog();
  // Drops whatever start-up sent, so that the two reports counted below belong to the request
  // alone.
  device->clearReceived();
  const std::string before = Log();
  // There is no wait after this call, so the request has to be sent on the calling thread and not
  // by a worker.
  Dialog().OnCommand(app::kIdBootloaderRequest);
  const auto received = device->receivedReports();
  ASSERT_EQ(received.size(), 2u);
  // Byte 0 is the leading zero and bytes 1 and 2 are 0xAA and 0x55, which puts the command code at
  // index 3. The second report carries the key.
  EXPECT_EQ(received[0][3], 0xFE);
  EXPECT_EQ(Log(), before);
}

using testing::Gate;

// Stop (1016) is there exactly while the five are not.
TEST_F(DialogTest, FrameDisablesTheFiveControlsAndEnablesThemAgainInOrder) {
  Dialog().OnInitDialog();
  Dialog().Console().Append("old\r\n", console::kWhite);
  Dialog().SetWorkflowBody(Workflow::kVersionQuery, [](DialogCore& dlg) {
    dlg.Console().Append("body\r\n", console::kGreen);
  });
  view.ClearCalls();
  Dialog().RunVersionQuery();
  // The exact order matters: Stop is enabled after the five are off and disabled after they are on
  // again, and the focus moves last, once the controls can take it.
  EXPECT_EQ(view.Calls(), (std::vector<std::string>{
                              "disable 1002", "disable 1", "disable 2", "disable 1004",
                              "disable 1007", "enable 1016", "enable 1002", "enable 1",
                              "enable 2", "enable 1004", "enable 1007", "disable 1016",
                              "focus 1001"}));
  EXPECT_EQ(Log(), "green 200|body\\r\\n\n") << "the log is emptied first";
}

TEST_F(DialogTest, PressTurnsTheControlsOffBeforeTheWorkerAndCloseIsRefusedMeanwhile) {
  Dialog().OnInitDialog();
  Gate gate;
  // The body stays at the gate, so the checks below see a running job however the threads are
  // scheduled.
  Dialog().SetWorkflowBody(Workflow::kUpgrade, [&](DialogCore&) { gate.Wait(); });
  Dialog().OnCommand(app::kIdUpgrade);
  // Read straight after the press with nothing to synchronize on, so OnCommand itself must turn
  // the controls off. Left to the worker, a second press could slip in before it.
  EXPECT_FALSE(view.FrameControlsEnabled());
  EXPECT_TRUE(Dialog().WorkflowRunning());
  EXPECT_FALSE(Dialog().RequestClose());
  ASSERT_EQ(view.Messages().size(), 1u);
  EXPECT_EQ(view.Messages()[0].text, "A firmware operation is running. Please wait until it ends.");
  gate.Open();
  Dialog().WaitForWorkflows();
  EXPECT_TRUE(view.FrameControlsEnabled());
  EXPECT_FALSE(Dialog().WorkflowRunning());
  EXPECT_TRUE(Dialog().RequestClose());
}

TEST_F(DialogTest, TwoPressesOfOneButtonRunTwoWholeFramesOneAfterTheOther) {
  Dialog().OnInitDialog();
  std::atomic<int> inside{0};
  std::atomic<int> overlap{0};
  std::atomic<int> runs{0};
  Gate gate;
  Dialog().SetWorkflowBody(Workflow::kUpgrade, [&](DialogCore& dlg) {
    // A count above one on entry means another body has not yet reached its decrement, which is an
    // overlap.
    if (++inside > 1) ++overlap;
    gate.Wait();
    dlg.Console().Append("run " + std::to_string(++runs) + "\r\n", console::kGreen);
    --inside;
  });
  Dialog().OnCommand(app::kIdUpgrade);
  // Commands go straight to the dialog, past the disabled button. The second press is neither
  // dropped nor merged with the first: it waits its turn.
  Dialog().OnCommand(app::kIdUpgrade);
  gate.Open();
  Dialog().WaitForWorkflows();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(overlap, 0);
  EXPECT_EQ(Log(), "green 200|run 2\\r\\n\n") << "the second run empties the log";
  EXPECT_TRUE(view.FrameControlsEnabled());
}

TEST_F(DialogTest, DifferentWorkflowsNeverRunAtOnce) {
  Dialog().OnInitDialog();
  std::atomic<int> inside{0};
  std::atomic<int> overlap{0};
  Gate gate;
  // The three workflows share this body and its counters, so an overlap between different
  // workflows is counted as well.
  auto body = [&](DialogCore&) {
    if (++inside > 1) ++overlap;
    gate.Wait();
    --inside;
  };
  for (const auto w : {Workflow::kUpgrade, Workflow::kBootloaderUpgrade, Workflow::kVersionQuery})
    Dialog().SetWorkflowBody(w, body);
  for (const int id : {app::kIdUpgrade, app::kIdBootloaderMode, app::kIdGetFirmwareVersion})
    Dialog().OnCommand(id);
  gate.Open();
  Dialog().WaitForWorkflows();
  EXPECT_EQ(overlap, 0);
}

TEST_F(DialogTest, DeviceEventDuringAWorkflowLeavesTheLinkAloneUntilTheFrameCloses) {
  Plug(Personality::kApplication);
  Dialog().OnInitDialog();
  // Two gates give a fixed order: the first tells the test that the body is running, the second
  // keeps it there until the events have been delivered.
  Gate entered;
  Gate gate;
  // Starts as true so that a body that never ran fails the check. The worker writes it and the
  // test reads it only after WaitForWorkflows, so it needs no atomic.
  bool answered = true;
  Dialog().SetWorkflowBody(Workflow::kVersionQuery, [&](DialogCore& dlg) {
    entered.Open();
    gate.Wait();
    // Still the interface of the application that has gone: the exchange
    // fails. Had the event swapped in the boot loader, it would answer.
    answered = dlg.Link().ReadDeviceInfo();
  });
  Dialog().OnCommand(app::kIdGetFirmwareVersion);
  entered.Wait();

  // The device leaves and comes back in boot loader mode: the title and the
  // lines follow, but the link keeps what the workflow holds.
  device->unplug();
  Dialog().OnDeviceChange(DeviceChange::kRemoval);
  device->switchPersonality(Personality::kBootloader);
  clock.advance(std::chrono::milliseconds(10));
  Dialog().OnDeviceChange(DeviceChange::kArrival);
  EXPECT_EQ(view.Title(), "USB Bootloader Mode Connected");
  gate.Open();
  Dialog().WaitForWorkflows();
  EXPECT_FALSE(answered) << "the event must not have replaced the link's interface";
  // The frame took the device that came back, as the event would have.
  EXPECT_TRUE(Dialog().Link().ReadDeviceInfo())
      << "the link holds the interface of the device that has gone";
}

TEST_F(DialogTest, AfterAnUpgradeTheTitleSaysTheDeviceIsBackOnceItsEventsAreHandled) {
  // The device leaves for the boot loader and comes back in application
  // mode after programming. An event thread that keeps up handles each
  // event as it comes, while the frame is open (here on the worker, whose
  // clock waits meanwhile); one that was busy handles them all after the
  // job, in their order. Either way the last is the device's return.
  testing::TempDir backup("vantrel-dialog");
  app::DialogSettings settings;
  settings.backupDirectory = backup.path();
  for (const bool asTheyCome : {true, false}) {
    SCOPED_TRACE(asTheyCome ? "events handled as they come" : "events handled after the job");
    // The old dialog goes before Plug replaces the device its link may still hold open.
    dialog.reset();
    Plug(Personality::kApplication);
    // Built by hand because Dialog() passes no settings; later calls to Dialog() return this one.
    dialog = std::make_unique<DialogCore>(bus, view, clock, device::LinkSettings{}, settings);
    Dialog().OnInitDialog();
    std::vector<DeviceChange> events;
    bus.setHotplugListener([&](const device::HotplugEvent& event) {
      events.push_back(app::DeviceChangeOf(event));
      if (asTheyCome) Dialog().OnDeviceChange(events.back());
    });
    // The listener refers to variables of this round. Declared after them, this guard runs before
    // they are destroyed, also when a failed ASSERT leaves the test early.
    const app::AtExit unhook([&] { bus.setHotplugListener({}); });
    Dialog().OnCommand(app::kIdUpgrade);
    Dialog().WaitForWorkflows();
    ASSERT_EQ(Dialog().LastResult().outcome, upgrade::WorkflowOutcome::kCompleted);
    // Removal and arrival for the boot loader, then removal and arrival for the return, make four.
    ASSERT_GE(events.size(), 4u) << "to the boot loader and back";
    ASSERT_EQ(events.back(), DeviceChange::kArrival);
    if (!asTheyCome)
      for (const DeviceChange change : events) Dialog().OnDeviceChange(change);
    // The job's lines stay, the unit's return written below them, and the
    // band keeps the verdict of the unit that came back.
    const std::string log = Log();
    EXPECT_NE(log.find("Update your device OK"), std::string::npos) << log;
    EXPECT_NE(log.find(">Program page.[0] OK OK"), std::string::npos) << log;
    EXPECT_NE(log.find(kApplicationLines), std::string::npos) << log;
    // Only events handled after the job put the arrival's lines at the very end. Handled as they
    // come, they can be followed by more lines of the job.
    if (!asTheyCome) {
      EXPECT_EQ(log.substr(log.size() - kApplicationLines.size()), kApplicationLines) << log;
    }
    EXPECT_TRUE(view.Verdict()) << "the unit's own return keeps its verdict";
    EXPECT_EQ(view.Status(), "Upgrade | 161 of 161 pages confirmed | PASSED");
    const std::vector<std::string> titles = view.Titles();
    ASSERT_GE(titles.size(), 2u);
    // Removal, arrival, removal, arrival set four titles, so the last but one belongs to the
    // second removal.
    EXPECT_EQ(titles[titles.size() - 2], "Disconnected") << "the restart after programming";
    EXPECT_EQ(titles.back(), "USB Connected");
    EXPECT_TRUE(Dialog().Link().ReadDeviceInfo());
  }
}

// After a job the unit is unplugged and plugged in again, or another unit
// comes: the console keeps the job's lines until the next job starts, while
// the verdict goes with the unit it spoke of and the strip says what is
// attached.
TEST_F(DialogTest, AfterAJobTheLinesStayAndTheVerdictGoesWithItsUnit) {
  struct Case {
    const char* name;
    bool unplugFirst;       // the unit leaves before the arrival
    const char* arrivalAt;  // the port the arriving unit sits in
  };
  for (const Case c : {Case{"the unit unplugged and plugged in again", true, "sim-1"},
                       Case{"another unit beside it", false, "sim-2"},
                       Case{"another unit in its place", true, "sim-2"}}) {
    SCOPED_TRACE(c.name);
    dialog.reset();
    // Assigning over the old device would leave two in port "sim-1" for a moment, so it is
    // destroyed first.
    device.reset();
    sim::SimDeviceOptions options;
    options.port = "sim-1";
    device = std::make_unique<sim::SimDevice>(bus, options);
    Dialog().OnInitDialog();
    EXPECT_EQ(view.Status(), "Ready");
    Dialog().RunVersionQuery();
    ASSERT_TRUE(view.Verdict());
    EXPECT_EQ(view.Status(), "Get Firmware Version | INFO");
    const std::string job = Log();
    ASSERT_NE(job.find("Your device firmware version is"), std::string::npos) << job;

    if (c.unplugFirst) {
      device->unplug();
      Dialog().OnDeviceChange(DeviceChange::kRemoval);
      EXPECT_FALSE(view.Verdict()) << "the unit left";
      EXPECT_EQ(view.Status(), "No device");
    }
    options.port = c.arrivalAt;
    // A new object in every case, even for the unit that returns, so the port is what marks it as
    // the same unit. In the first case the verdict still stays away, since the removal has already
    // ended it.
    sim::SimDevice arriving(bus, options);
    Dialog().OnDeviceChange(DeviceChange::kArrival);
    EXPECT_FALSE(view.Verdict()) << "another unit, or the unit after it left";
    EXPECT_EQ(view.Status(), "Ready");
    // Before any job an arrival empties the console. After one it appends, so the result is the
    // job's text followed by exactly one set of arrival lines.
    EXPECT_EQ(Log(), job + kApplicationLines) << "the job's lines stay, the arrival below them";

    arriving.unplug();
    Dialog().OnDeviceChange(DeviceChange::kRemoval);
    // With the first unit unplugged the bus is now empty. In the "beside it" case that unit never
    // left, so the strip still says "Ready".
    EXPECT_EQ(view.Status(), c.unplugFirst ? "No device" : "Ready");
    Dialog().RunVersionQuery();
    // This text comes from the arrival's lines, so its absence shows that the new job emptied the
    // console.
    EXPECT_EQ(Log().find("Get ready to upgrade"), std::string::npos)
        << "the next job starts the console afresh";
  }
}

// A unit that leaves during its job (here its removal handled only after
// the verdict, as a window whose events lag behind does) keeps its band:
// the verdict is about that departure. Once it is back and leaves again,
// the band goes with it.
TEST_F(DialogTest, AUnitThatLeftDuringItsJobKeepsItsVerdict) {
  sim::SimDeviceOptions options;
  options.port = "sim-1";
  device = std::make_unique<sim::SimDevice>(bus, options);
  Dialog().OnInitDialog();
  // The unit goes while the job is open, but no listener is set, so the dialog hears of it only
  // through the OnDeviceChange call after the verdict.
  Dialog().SetWorkflowBody(Workflow::kVersionQuery, [this](DialogCore&) { device->unplug(); });
  Dialog().RunVersionQuery();
  ASSERT_TRUE(view.Verdict());
  Dialog().OnDeviceChange(DeviceChange::kRemoval);
  EXPECT_TRUE(view.Verdict()) << "a removal from before the verdict";
  device->plug();
  Dialog().OnDeviceChange(DeviceChange::kArrival);
  EXPECT_TRUE(view.Verdict()) << "the unit itself came back";
  device->unplug();
  Dialog().OnDeviceChange(DeviceChange::kRemoval);
  EXPECT_FALSE(view.Verdict()) << "the unit left after its verdict";
}

// Before any job an arrival starts the console afresh (see
// ApplicationArrivalClearsTheLogAndShowsTheBanner); with no device the
// strip says so.
TEST_F(DialogTest, TheStripSaysWhetherADeviceIsAttached) {
  Dialog().OnInitDialog();
  EXPECT_EQ(view.Status(), "No device");
  // The strip counts a device in either personality, so a boot loader also reads as "Ready".
  Plug(Personality::kBootloader);
  Dialog().OnDeviceChange(DeviceChange::kArrival);
  EXPECT_EQ(view.Status(), "Ready");
  device->unplug();
  Dialog().OnDeviceChange(DeviceChange::kRemoval);
  EXPECT_EQ(view.Status(), "No device");
}

TEST_F(DialogTest, FrameWithoutDeviceEventsKeepsWhatItsWorkflowLeftInTheLink) {
  Plug(Personality::kApplication);
  Dialog().OnInitDialog();
  // The device stays plugged in, so a frame that always reconnected on closing would find it
  // again. The link is renewed only if a device event came while the frame was open.
  Dialog().SetWorkflowBody(Workflow::kVersionQuery, [](DialogCore& dlg) { dlg.Link().Disconnect(); });
  Dialog().RunVersionQuery();
  EXPECT_FALSE(Dialog().Link().HasDevice());
}

// A job has its stop control from the moment it is started: a stop asked
// for before its frame opens is not lost, and the steps see it at once.
TEST(WorkflowRunnerTest, AStopAskedForBeforeTheStepsBeginReachesThem) {
  Gate frameMayOpen;
  std::atomic<bool> stopSeen{false};
  app::WorkflowRunner runner([&runner, &frameMayOpen](app::WorkflowRunner::JobRef job) {
    frameMayOpen.Wait();
    const app::WorkflowRunner::Hold hold = runner.Take(job);
    runner.RunBody(job, [] {});
  });
  runner.SetBody(Workflow::kUpgrade,
                 [&] { stopSeen = runner.StopOfRunningJob()->StopRequested(); });
  EXPECT_EQ(runner.RequestStop(), app::StopAnswer::kNothingRunning);
  runner.Start(Workflow::kUpgrade);
  EXPECT_EQ(runner.State(), app::RunnerState::kRunning);
  EXPECT_EQ(runner.RequestStop(), app::StopAnswer::kStopping);
  EXPECT_EQ(runner.State(), app::RunnerState::kStopping);
  frameMayOpen.Open();
  runner.WaitForWorkflows();
  EXPECT_TRUE(stopSeen);
  EXPECT_EQ(runner.State(), app::RunnerState::kIdle);
  EXPECT_EQ(runner.RequestStop(), app::StopAnswer::kNothingRunning);
}

// Stop reaches the job whose frame is open; one started behind it keeps a
// stop control of its own and runs.
TEST_F(DialogTest, StopReachesTheJobInItsFrameNotTheOneWaitingBehindIt) {
  Dialog().OnInitDialog();
  Gate inside;
  Gate mayEnd;
  std::atomic<bool> upgradeStopped{false};
  std::atomic<bool> versionStopped{true};
  Dialog().SetWorkflowBody(Workflow::kUpgrade, [&](DialogCore& dlg) {
    inside.Open();
    mayEnd.Wait();
    upgradeStopped = dlg.Context().stop->StopRequested();
  });
  Dialog().SetWorkflowBody(Workflow::kVersionQuery, [&](DialogCore& dlg) {
    versionStopped = dlg.Context().stop->StopRequested();
  });
  Dialog().StartWorkflow(Workflow::kUpgrade);
  inside.Wait();
  Dialog().StartWorkflow(Workflow::kVersionQuery);
  EXPECT_EQ(Dialog().RequestStop(), app::StopAnswer::kStopping);
  mayEnd.Open();
  Dialog().WaitForWorkflows();
  EXPECT_TRUE(upgradeStopped);
  EXPECT_FALSE(versionStopped);
  EXPECT_FALSE(Dialog().WorkflowRunning());
}

// What the last job found is gone once the next job's frame opens: steps
// that set no result of their own leave none, not the previous job's.
TEST_F(DialogTest, ANewFrameDoesNotSeeThePreviousJobsResult) {
  Plug(Personality::kApplication);
  Dialog().OnInitDialog();
  Dialog().RunVersionQuery();
  ASSERT_EQ(Dialog().LastResult().outcome, upgrade::WorkflowOutcome::kCompleted);
  ASSERT_TRUE(Dialog().LastResult().versionBefore);
  std::optional<upgrade::WorkflowResult> seen;
  Dialog().SetWorkflowBody(Workflow::kVersionQuery,
                           [&](DialogCore& dlg) { seen = dlg.LastResult(); });
  Dialog().RunVersionQuery();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->outcome, upgrade::WorkflowOutcome::kEndedEarly);
  EXPECT_FALSE(seen->versionBefore);
  EXPECT_FALSE(Dialog().LastResult().versionBefore);
  ASSERT_TRUE(view.Verdict());
  EXPECT_NE(view.Verdict()->kind, app::JobVerdict::Kind::kInformation);
}

// File > Open Session Logs: the folder is made when it is not there and
// handed to the desktop; what can not be done is said in a message.
TEST_F(DialogTest, OpenSessionLogsMakesTheFolderAndSaysWhatFails) {
  const struct {
    const char* name;
    bool sessionLog;    // a session log is kept
    bool fileInTheWay;  // a file stands where the folder goes
    bool desktopOpens;
    bool opened;        // the desktop was asked to open the folder
    std::string message;  // the start of the message; empty: none
  } cases[] = {
      {"no session log", false, false, true, false, ""},
      {"the folder is made and opened", true, false, true, true, ""},
      {"the desktop can not open it", true, false, false, true, "The desktop could not open "},
      {"a file in the way", true, true, true, false, "The session log folder can not be opened: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir temp;
    const std::filesystem::path folder = temp.path() / "state" / "vantrel";
    if (c.fileInTheWay) {
      std::filesystem::create_directories(folder.parent_path());
      std::ofstream(folder) << "x";
    }
    app::DialogSettings settings;
    if (c.sessionLog) settings.sessionLogDirectory = folder;
    testing::RecordingView caseView;
    DialogCore core(bus, caseView, clock, {}, settings);
    std::vector<std::filesystem::path> asked;
    core.OnOpenSessionLogs([&](const std::filesystem::path& directory) {
      asked.push_back(directory);
      return c.desktopOpens;
    });
    EXPECT_EQ(asked, c.opened ? std::vector{folder} : std::vector<std::filesystem::path>{});
    if (c.opened) {
      EXPECT_TRUE(std::filesystem::is_directory(folder));
    }
    const auto messages = caseView.Messages();
    ASSERT_EQ(messages.size(), c.message.empty() ? 0u : 1u);
    if (!c.message.empty()) {
      EXPECT_TRUE(messages[0].text.starts_with(c.message)) << messages[0].text;
    }
    if (!c.desktopOpens) {
      EXPECT_EQ(messages[0].text, "The desktop could not open " + folder.string() + ".");
    }
  }
}

TEST_F(DialogTest, DestroyingTheDialogJoinsARunningWorker) {
  Dialog().OnInitDialog();
  std::atomic<bool> finished{false};
  Gate gate;
  Dialog().SetWorkflowBody(Workflow::kVersionQuery, [&](DialogCore&) {
    gate.Wait();
    finished = true;
  });
  Dialog().OnCommand(app::kIdGetFirmwareVersion);
  // Must come before the reset: the destructor waits for the worker, which would otherwise stay at
  // the gate for good.
  gate.Open();
  // Done here and not left to the fixture, because the body refers to local variables that are
  // gone once the test returns.
  dialog.reset();
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace vantrel
