#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "device/protocol.h"
#include "upgrade/firmware_source.h"
#include "upgrade/workflow_context.h"

namespace vantrel::upgrade {

// Which unit a configuration backup belongs to: its type, the port it sat
// at, and a fingerprint of the configuration blocks that programming leaves
// in place. Those blocks are the same before and after an upgrade of that
// unit, so the unit can be told apart from another one before its backup
// is written into it, in application mode, whatever was programmed since.
struct UnitIdentity {
  std::string type;         // the device type text of block 254, as read
  std::string port;         // empty: not known
  std::vector<int> blocks;  // the blocks of the fingerprint, 255 down to 249
  std::string fingerprint;  // SHA-256 of those blocks in that order; empty: not known

  // "the device PV4-STANDARD at port 1-1.3" (control characters escaped),
  // "the device at port 1-1.3" without a type, "a device without a type".
  std::string Describe() const;
  friend bool operator==(const UnitIdentity&, const UnitIdentity&) = default;
};

// The configuration blocks, 255 down to 249, that the image does not
// program; all seven when it can not be read.
std::vector<int> KeptConfigBlocks(const FirmwareSource& firmware);

// "254 253 252" and back; nullopt for anything but block numbers 249 to 255.
std::string BlockListText(const std::vector<int>& blocks);
std::optional<std::vector<int>> ParseBlockList(std::string_view text);

// The identity that a backup's own content (the seven blocks, 255 first)
// gives: the type of its block 254 and the fingerprint of `kept`. No port.
UnitIdentity IdentityOfBackup(std::span<const std::uint8_t> content, const std::vector<int>& kept);

// Reads the blocks `kept` of the unit the link holds, each until two reads
// in a row agree, and the port it is at; nullopt when a block could not be
// read so (the link's LastError says why). Sends only block reads.
std::optional<UnitIdentity> ReadUnitIdentity(const WorkflowContext& ctx,
                                             const std::vector<int>& kept);

// One block as two reads in a row gave it (at most four reads), a read that
// got no reply (or came late) tried again; nullopt when no two agreed or a
// stop was requested, with the kind of the failure in `failure` when given:
// that of the last read that failed, or a bad reply when every read was
// answered and no two agreed.
std::optional<device::Block> ReadBlockTwice(const WorkflowContext& ctx, std::uint8_t block,
                                            base::Error::Kind* failure = nullptr);

// Why `attached` can not be the unit `owner` describes, in words ("its type
// is PV4-B, not PV4-A"); empty when it may be. Only what both know is
// compared: the type when both have one, the port when both have one, the
// fingerprint when `owner` has one (over `owner`'s blocks, which `attached`
// must have been read for).
std::string IdentityMismatch(const UnitIdentity& owner, const UnitIdentity& attached);

}  // namespace vantrel::upgrade
