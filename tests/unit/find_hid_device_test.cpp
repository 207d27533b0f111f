/*
 * Runs the device searches against a simulated bus and checks which interface they take, or which
 * error explains why none was taken. Small helpers build interfaces and wrap one another to add a
 * version tag, a refusal to open or a port, and the tests attach the results in a chosen order,
 * which becomes the order of enumeration. Each case has a bus and a virtual clock of its own, so
 * no interface carries over to the next. Results are told apart by the version number read back
 * from the opened device, and the bus's handle counts show what a search opened and left open.
 */
#include "device/find_hid_device.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/text.h"
#include "device/device_identity.h"
#include "sim/sim_bus.h"
#include "sim/sim_interfaces.h"

using namespace vantrel;
using device::FindHidDevice;
using sim::SimInterface;

namespace {

// The simulated interfaces hold their strings as UTF-16, while the searches are given the
// manufacturer as narrow text, so the one constant is converted here for both sides to agree.
const std::u16string kMaker = base::Utf8ToUtf16(device::kManufacturer);

// The device's identity; `tag` in the version number tells interfaces apart.
SimInterface Pelion(std::uint16_t tag, std::u16string product = u"PelionV4") {
  SimInterface interface = sim::LookalikeInterface(kMaker, std::move(product));
  // The searches are given ids, strings and a port but no version number, so a tag never affects
  // what matches. Tags start at 1 because the case tables use 0 for nothing found.
  interface.attributes.versionNumber = tag;
  return interface;
}

// Works on its own copy, so the caller's interface keeps its version number. It tags interfaces
// that do not come from Pelion().
SimInterface Tagged(SimInterface interface, std::uint16_t tag) {
  interface.attributes.versionNumber = tag;
  return interface;
}

// The interface stays listed on the bus with its ids; only opening it fails, with the kind given
// in `why`.
SimInterface Denied(SimInterface interface, base::Error::Kind why) {
  interface.openError = why;
  return interface;
}

using Kind = base::Error::Kind;

// One bus and the outcome expected of a search on it. `foundTag` and `why` must agree: a tag other
// than 0 goes with kNone, and 0 with a real error kind.
struct DiscoveryCase {
  const char* name;
  std::vector<SimInterface> interfaces;  // in enumeration order
  std::uint16_t foundTag;  // the interface found; 0: none
  Kind why;                // the kind FindHidDevice gives; kNone when found
};

}  // namespace

TEST(FindHidDevice, SearchesTheBusForTheFirstFullMatchAndSaysWhyNot) {
  // The order within a case matters when nothing matches. A failed string read followed by a
  // readable mismatch gives kNotFound, while the same two interfaces the other way round give kIo.
  const std::vector<DiscoveryCase> cases = {
      {"nothing on the bus", {}, 0, Kind::kNotFound},
      {"only a mouse", {sim::MouseInterface()}, 0, Kind::kNotFound},
      {"the device after a mouse", {sim::MouseInterface(), Pelion(1)}, 1, Kind::kNone},
      {"manufacturer differs in letter case",
       {sim::LookalikeInterface(u"PELION ELECTRONICS", u"PelionV4")},
       0,
       Kind::kNotFound},
      {"another maker",
       {sim::LookalikeInterface(u"Other Works", u"PelionV4")},
       0,
       Kind::kNotFound},
      {"product one letter longer", {Pelion(1, u"PelionV4x")}, 0, Kind::kNotFound},
      {"product one letter shorter", {Pelion(1, u"PelionV")}, 0, Kind::kNotFound},
      // U+0134 narrows to '?', never to its low byte '4'.
      {"product with a character above U+00FF",
       {Pelion(1, u"PelionV\u0134")},
       0,
       Kind::kNotFound},
      {"the other personality only", {Pelion(1, u"PelionBootloader")}, 0, Kind::kNotFound},
      {"manufacturer read fails", {sim::StringFailingInterface()}, 0, Kind::kIo},
      {"product read fails", {sim::StringFailingInterface(true)}, 0, Kind::kIo},
      {"a failed read, then an id match with other strings",
       {sim::StringFailingInterface(), sim::LookalikeInterface(u"Other Works", u"PelionV4")},
       0,
       Kind::kNotFound},
      {"an id match with other strings, then a failed read",
       {sim::LookalikeInterface(u"Other Works", u"PelionV4"), sim::StringFailingInterface()},
       0,
       Kind::kIo},
      {"a failed read, then the device",
       {sim::StringFailingInterface(), Pelion(2)},
       2,
       Kind::kNone},
      {"the device may not be opened", {sim::UnopenableInterface()}, 0,
       Kind::kPermissionDenied},
      {"the device is held by another program",
       {sim::UnopenableInterface(Kind::kBusy)},
       0,
       Kind::kBusy},
      // A refused node outweighs a failed string read: it may be the device.
      {"a failed read, then a refused node",
       {sim::StringFailingInterface(), sim::UnopenableInterface()},
       0,
       Kind::kPermissionDenied},
      // Other products' nodes are often closed to users: they say nothing.
      {"a mouse that may not be opened",
       {Denied(sim::MouseInterface(), Kind::kPermissionDenied)},
       0,
       Kind::kNotFound},
      {"an unopenable one, then the device",
       {sim::UnopenableInterface(), Pelion(3)},
       3,
       Kind::kNone},
      {"two matching devices: the first wins", {Pelion(4), Pelion(5)}, 4, Kind::kNone},
  };
  for (const DiscoveryCase& c : cases) {
    SCOPED_TRACE(c.name);
    base::VirtualClock clock;
    sim::SimBus bus(clock);
    std::vector<std::string> paths;
    // The paths are kept in the order of attachment, so that the error's detail can be compared
    // with the node it should name.
    for (const SimInterface& interface : c.interfaces) paths.push_back(bus.attach(interface));
    // Starts the peak afresh after the bus is filled, so that it measures the search alone.
    bus.resetPeakOpenHandles();

    const auto found = FindHidDevice(bus, device::kVendorId, device::kManufacturer,
                                     device::kProductId, device::kApplicationProduct);
    // Taken on success too: the error of a successful result has the kind kNone, which lets one
    // comparison below serve both outcomes.
    const base::Error why = found.error();
    // Candidates are opened one at a time; only the one found stays open.
    EXPECT_LE(bus.peakOpenHandles(), 1u);
    // `found` is still in scope and owns the opened device, so a successful search accounts for
    // exactly one handle and a failed one for none.
    EXPECT_EQ(bus.openHandleCount(), c.foundTag != 0 ? 1u : 0u);
    EXPECT_EQ(why.kind, c.why) << why.text();
    if (c.foundTag != 0) {
      ASSERT_TRUE(found);
      ASSERT_NE(found->device, nullptr);
      // With Pelion(4) and Pelion(5) on the bus the expected tag is 4, so a search that took the
      // later match would read 5 here and fail.
      EXPECT_EQ(found->device->attributes()->versionNumber, c.foundTag);
    }
    // A refusal names the node that refused.
    if (c.why == Kind::kPermissionDenied || c.why == Kind::kBusy) {
      // Holds because every case that expects a refusal lists the refused interface last. A case
      // with another interface after it would need its own index.
      EXPECT_EQ(why.detail, paths.back());
    }
  }
}

// A null manufacturer or a null product is each enough to turn string matching off, even though
// the other string is still given.
TEST(FindHidDevice, WithoutAnExpectedStringTheFirstIdMatchWins) {
  base::VirtualClock clock;
  sim::SimBus bus(clock);
  bus.attach(sim::MouseInterface());
  bus.attach(sim::StringFailingInterface());
  bus.attach(Tagged(sim::LookalikeInterface(u"Other Works", u"Gadget"), 7));
  bus.attach(Pelion(1));
  // The string-failing interface is first among the id matches: no string
  // is read, so it is the one taken.
  for (const auto& [manufacturer, product] : std::vector<std::pair<const char*, const char*>>{
           {nullptr, "PelionV4"}, {device::kManufacturer, nullptr}}) {
    const auto found =
        FindHidDevice(bus, device::kVendorId, manufacturer, device::kProductId, product);
    ASSERT_TRUE(found) << found.error().text();
    // This interface carries no tag, so it is recognised by its behaviour: its manufacturer string
    // cannot be read, unlike those of the two id matches after it.
    EXPECT_FALSE(found->device->manufacturerString())
        << "the interface whose strings cannot be read";
  }
  // A foreign interface with the right ids cannot spoil a full search.
  EXPECT_EQ(
      device::OpenDevice(bus, device::kApplicationProduct).value().device->attributes()->versionNumber,
      1);
  // The unreadable interface comes before two readable mismatches, so the answer is kNotFound.
  // Attached last, it would turn the answer into kIo, as in the table above.
  EXPECT_EQ(device::OpenDevice(bus, device::kBootloaderProduct).error().kind,
            base::Error::Kind::kNotFound);
}

namespace {

// Interfaces that do not pass through here keep the port they were built with. It can wrap the
// other helpers, as in At("6", Denied(...)).
SimInterface At(std::string port, SimInterface interface) {
  interface.port = std::move(port);
  return interface;
}

struct PortCase {
  const char* name;
  std::vector<SimInterface> interfaces;  // in enumeration order
  // Before the search, the interface at this index leaves and comes back
  // at `movedTo` (a re-enumeration in another socket), at the end of the
  // enumeration order.
  std::optional<std::size_t> moved;
  // Read only when `moved` holds an index; the other cases leave it empty.
  std::string movedTo;
  // Empty means any port.
  std::string port;  // searched
  std::uint16_t foundTag;  // 0: nothing found
};

}  // namespace

TEST(FindHidDevice, APortRestrictsTheSearchToTheDeviceInThatSocket) {
  // In the `moved` column {} means that nothing moves, while 0 is a real index. With 0 and "3",
  // Pelion(1) leaves port 1 and the bus then lists Pelion(2) at port 2, followed by Pelion(1) at
  // port 3. A search at "1" then finds nothing, and one at "3" finds tag 1.
  const std::vector<PortCase> cases = {
      {"the device at the port, after others", {At("1", Pelion(1)), At("2", Pelion(2))},
       {}, "", "2", 2},
      {"any port: the first one", {At("1", Pelion(1)), At("2", Pelion(2))}, {}, "", "", 1},
      {"nothing at the port", {At("1", Pelion(1)), At("2", Pelion(2))}, {}, "", "3", 0},
      {"another device's personality does not count",
       {At("1", Pelion(1, u"PelionBootloader")), At("2", Pelion(2))}, {}, "", "1", 0},
      {"a port is a whole name, not a prefix", {At("1-1.3", Pelion(1))}, {}, "", "1-1", 0},
      {"a lookalike at the port does not stand in",
       {At("1", sim::LookalikeInterface(u"Other Works", u"PelionV4")), At("2", Pelion(2))},
       {}, "", "1", 0},
      {"the device moved away: gone from its port",
       {At("1", Pelion(1)), At("2", Pelion(2))}, 0, "3", "1", 0},
      {"the device moved away: found at its new port",
       {At("1", Pelion(1)), At("2", Pelion(2))}, 0, "3", "3", 1},
      {"another device moved away: this one stays found",
       {At("1", Pelion(1)), At("2", Pelion(2))}, 1, "3", "1", 1},
  };
  for (const PortCase& c : cases) {
    SCOPED_TRACE(c.name);
    base::VirtualClock clock;
    sim::SimBus bus(clock);
    std::vector<std::string> paths;
    for (const SimInterface& interface : c.interfaces) paths.push_back(bus.attach(interface));
    if (c.moved) {
      // `paths` and `interfaces` run in parallel, so one index picks both the node to remove and
      // the interface to attach again.
      bus.detach(paths[*c.moved]);
      bus.attach(At(c.movedTo, c.interfaces[*c.moved]));
    }
    const auto found = device::OpenDevice(bus, device::kApplicationProduct, c.port);
    if (c.foundTag == 0) {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error().kind, base::Error::Kind::kNotFound);
    } else {
      ASSERT_TRUE(found) << base::KindName(found.error().kind);
      EXPECT_EQ(found->device->attributes()->versionNumber, c.foundTag);
      // The only case that searches any port finds its device at port 1, hence the fixed "1".
      // Another such case must also have its first match there.
      EXPECT_EQ(found->port, c.port.empty() ? "1" : c.port) << "the port it is listed at";
    }
  }
}

// FindDevices lists every interface that is the device in either
// personality, as a search would take it, and only those.
// An interface that the enumeration lists with other ids (a mouse, a
// keyboard) is never opened, by either search.
TEST(FindHidDevice, OpensOnlyInterfacesListedWithTheDevicesIds) {
  base::VirtualClock clock;
  sim::SimBus bus(clock);
  bus.attach(sim::MouseInterface());
  bus.attach(At("2", sim::MouseInterface()));
  bus.resetPeakOpenHandles();
  EXPECT_EQ(FindHidDevice(bus, device::kVendorId, device::kManufacturer, device::kProductId,
                          device::kApplicationProduct)
                .error()
                .kind,
            Kind::kNotFound);
  EXPECT_TRUE(device::FindDevices(bus).empty());
  // The peak is not reset between the two searches, so a single zero covers both.
  EXPECT_EQ(bus.peakOpenHandles(), 0u) << "an interface of another product was opened";
}

TEST(FindDevices, ListsTheDeviceInBothPersonalitiesAndNothingElse) {
  base::VirtualClock clock;
  sim::SimBus bus(clock);
  bus.attach(sim::MouseInterface());
  bus.attach(At("1", Pelion(1)));
  bus.attach(At("2", sim::LookalikeInterface(u"Other Works", u"PelionV4")));
  bus.attach(At("3", Pelion(3, u"PelionBootloader")));
  bus.attach(At("4", Pelion(4, u"PelionV4x")));
  bus.attach(At("5", sim::StringFailingInterface()));
  // This one has the right identity and is left out only because it cannot be opened to read its
  // strings.
  bus.attach(At("6", Denied(Pelion(6), Kind::kPermissionDenied)));
  bus.attach(Pelion(7));  // no port

  std::vector<std::pair<std::string, bool>> found;
  for (const device::FoundDevice& device : device::FindDevices(bus))
    found.emplace_back(device.info.port, device.bootloader);
  // Entries keep the order of enumeration. Ports 2 and 4 drop out for a differing string, 5 for
  // unreadable strings and 6 for the refusal, and none of these stops the listing before the last
  // interface, which has no port.
  EXPECT_EQ(found, (std::vector<std::pair<std::string, bool>>{{"1", false}, {"3", true}, {"", false}}));
  ASSERT_EQ(device::FindDevices(bus, "3").size(), 1u);
  EXPECT_TRUE(device::FindDevices(bus, "2").empty());
  // Each candidate was closed again.
  EXPECT_EQ(bus.openHandleCount(), 0u);
}

// Which personality is attached: the application before the boot loader,
// and a port narrows the search as it narrows OpenDevice's.
TEST(FindPersonality, TheApplicationBeforeTheBootLoaderAtThePortAskedFor) {
  using device::Found;
  // The boot loader is attached first, so taking the first match of either personality would give
  // the wrong answer when no port is asked for.
  const std::vector<SimInterface> both = {At("1", Pelion(1, u"PelionBootloader")), At("2", Pelion(2))};
  const struct {
    const char* name;
    std::vector<SimInterface> interfaces;
    std::string port;
    Found expected;
  } cases[] = {
      {"nothing on the bus", {}, "", Found::kNothing},
      {"a lookalike only", {At("1", sim::LookalikeInterface(u"Other Works", u"PelionV4"))}, "",
       Found::kNothing},
      {"the boot loader only", {At("1", Pelion(1, u"PelionBootloader"))}, "", Found::kBootloader},
      {"both, the boot loader listed first", both, "", Found::kApplication},
      {"the boot loader at the port, the application at another", both, "1", Found::kBootloader},
      {"nothing at the port", both, "3", Found::kNothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::VirtualClock clock;
    sim::SimBus bus(clock);
    for (const SimInterface& interface : c.interfaces) bus.attach(interface);
    // The result is a plain value with no device in it, so every handle opened on the way must be
    // closed by the time the call returns.
    EXPECT_EQ(device::FindPersonality(bus, c.port), c.expected);
    EXPECT_EQ(bus.openHandleCount(), 0u) << "what it found is closed again";
  }
}
