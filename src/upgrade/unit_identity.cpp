/*
 * Tells one unit from another by the configuration blocks that programming leaves alone.
 * KeptConfigBlocks works out which these are for an image; IdentityOfBackup and ReadUnitIdentity
 * then hash those blocks from a backup or from the connected device, and IdentityMismatch compares
 * the two results. Fingerprints can be compared only when both were made over the same blocks in
 * the same order, so each identity carries its block list. BlockListText and ParseBlockList turn
 * that list into text and back.
 */
#include "upgrade/unit_identity.h"

#include <algorithm>
#include <charconv>

#include "base/sha256.h"
#include "base/text.h"
#include "upgrade/firmware_image.h"

namespace vantrel::upgrade {

namespace {

// Blocks are counted downwards, seven in all. The backup holds them in this order too, so this
// number is also the base for offsets into it.
constexpr int kFirstBlock = 255;
constexpr int kLastBlock = 249;
// Reads of one block until two in a row agree.
constexpr int kReadsPerBlock = 4;

// Joins the blocks before hashing, so their order changes the result.
std::string Fingerprint(const std::vector<device::Block>& blocks) {
  std::vector<std::uint8_t> all;
  for (const device::Block& block : blocks) all.insert(all.end(), block.begin(), block.end());
  return base::Sha256Hex(all);
}

}  // namespace

// With only a port this gives "the device at port COM3"; with neither, "a device without a type".
std::string UnitIdentity::Describe() const {
  std::string text = type.empty() ? (port.empty() ? "a device without a type" : "the device")
                                  : "the device " + base::EscapeControls(type);
  if (!port.empty()) text += " at port " + base::EscapeControls(port);
  return text;
}

std::vector<int> KeptConfigBlocks(const FirmwareSource& firmware) {
  std::vector<int> kept;
  const auto text = firmware.Image();
  // An image that can not be read counts as programming nothing, so all seven blocks are kept. One
  // that programs pages 255 and 254 leaves 253 down to 249.
  const auto image = text ? ReadFirmwareImage(*text) : std::nullopt;
  const std::vector<unsigned> programmed = image ? ProgrammedPages(*image) : std::vector<unsigned>{};
  for (int block = kFirstBlock; block >= kLastBlock; --block)
    if (std::find(programmed.begin(), programmed.end(), static_cast<unsigned>(block)) ==
        programmed.end())
      kept.push_back(block);
  return kept;
}

std::string BlockListText(const std::vector<int>& blocks) {
  std::string text;
  for (const int block : blocks) text += (text.empty() ? "" : " ") + std::to_string(block);
  return text;
}

// Empty text gives an empty list, not a failure. Order and repeats are taken as they stand.
std::optional<std::vector<int>> ParseBlockList(std::string_view text) {
  std::vector<int> blocks;
  while (!text.empty()) {
    if (text.front() == ' ') {
      text.remove_prefix(1);
      continue;
    }
    int block = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), block);
    // Numbers too large for an int fail here as well. In "253,252" the first number is read, then
    // the comma fails on the next round, since only spaces may separate.
    if (error != std::errc() || block < kLastBlock || block > kFirstBlock) return std::nullopt;
    blocks.push_back(block);
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  }
  return blocks;
}

UnitIdentity IdentityOfBackup(std::span<const std::uint8_t> content, const std::vector<int>& kept) {
  UnitIdentity identity;
  identity.blocks = kept;
  std::vector<device::Block> blocks;
  for (const int number : kept) {
    // Block 255 lies at offset 0 and block 253 at two block sizes. A number above 255 would wrap
    // round, so `kept` must stay within the range.
    const std::size_t offset = static_cast<std::size_t>(kFirstBlock - number) * device::kBlockSize;
    // Content too short for one block gives a wholly empty identity, without the block list set
    // above.
    if (offset + device::kBlockSize > content.size()) return {};
    device::Block block{};
    std::copy_n(content.begin() + static_cast<std::ptrdiff_t>(offset), device::kBlockSize,
                block.begin());
    // When this block is not among the kept ones the type stays empty, and IdentityMismatch then
    // does not compare it.
    if (number == device::kDeviceTypeBlock) identity.type = device::DeviceTypeOf(block);
    blocks.push_back(block);
  }
  identity.fingerprint = Fingerprint(blocks);
  return identity;
}

// Takes a block as read only when two reads in a row agree, within four reads. A, B, B succeeds at
// the third; A, B, A, B gives nullopt.
std::optional<device::Block> ReadBlockTwice(const WorkflowContext& ctx, std::uint8_t block,
                                            base::Error::Kind* failure) {
  std::optional<device::Block> previous;
  // Stands for reads that went through but never agreed; a link failure below replaces it. It
  // means something only when nullopt is returned.
  if (failure != nullptr) *failure = base::Error::Kind::kBadReply;
  for (int read = 0; read < kReadsPerBlock; ++read) {
    if (ctx.StopRequested()) return std::nullopt;
    device::Block buffer{};
    if (!ctx.link.ReadBlock(block, buffer)) {
      const base::Error::Kind kind = ctx.link.LastError().kind;
      if (failure != nullptr && kind != base::Error::Kind::kNone) *failure = kind;
      // A failed read breaks the pair: after A, failure, A one more equal read is needed.
      previous.reset();
      continue;
    }
    if (previous && *previous == buffer) return buffer;
    previous = buffer;
  }
  return std::nullopt;
}

std::optional<UnitIdentity> ReadUnitIdentity(const WorkflowContext& ctx,
                                             const std::vector<int>& kept) {
  UnitIdentity identity;
  identity.blocks = kept;
  identity.port = ctx.link.Port();
  std::vector<device::Block> blocks;
  for (const int number : kept) {
    const auto block = ReadBlockTwice(ctx, static_cast<std::uint8_t>(number));
    // One block that does not settle gives up the whole identity, as a hash over fewer blocks
    // would match nothing.
    if (!block) return std::nullopt;
    if (number == device::kDeviceTypeBlock) identity.type = device::DeviceTypeOf(*block);
    blocks.push_back(*block);
  }
  // When the image programs the type block, the type is asked for separately and has no part in
  // the fingerprint.
  if (std::find(kept.begin(), kept.end(), device::kDeviceTypeBlock) == kept.end()) {
    const auto type = ctx.link.ReadDeviceType();
    if (!type) return std::nullopt;
    identity.type = *type;
  }
  identity.fingerprint = Fingerprint(blocks);
  return identity;
}

// Returns why `attached` is not `owner`, or empty text when nothing speaks against it. What the
// owner does not know is not compared, but an attached unit with an empty type does differ from an
// owner that has one.
std::string IdentityMismatch(const UnitIdentity& owner, const UnitIdentity& attached) {
  if (!owner.type.empty() && owner.type != attached.type)
    return "its type is " +
           (attached.type.empty() ? std::string("empty") : base::EscapeControls(attached.type)) +
           ", not " + base::EscapeControls(owner.type);
  if (!owner.fingerprint.empty() &&
      (owner.blocks != attached.blocks || owner.fingerprint != attached.fingerprint))
    return "its configuration blocks " + BlockListText(owner.blocks) +
           ", which programming leaves as they are, differ";
  // Two units with the same type and equal kept blocks can be told apart only by their port, and
  // only when both ports are known.
  if (!owner.port.empty() && !attached.port.empty() && owner.port != attached.port)
    return "it is at port " + base::EscapeControls(attached.port) + ", not " +
           base::EscapeControls(owner.port) +
           " (its configuration blocks match: if it is the same device, connect it there again)";
  return {};
}

}  // namespace vantrel::upgrade
