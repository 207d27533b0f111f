#pragma once

#include <chrono>

#include "upgrade/workflow_context.h"

namespace vantrel::upgrade {

enum class EntryVariant {
  // Waits 1000 ms before its header and counts the attempts of all three
  // stages together.
  FirstEntry,
  // Starts at once after programming and gives each stage its own count.
  ReturnEntry,
};

// Most connect attempts a counter allows.
inline constexpr int kAttemptLimit = 20;

// The pause before each connect attempt; the first entry waits one more
// before its header.
inline constexpr std::chrono::milliseconds kAttemptPause{1000};

// Waits for the device in application mode: the device must be found in
// three stages in a row, [A], [B] and [C], each attempt after a pause of one
// second. Returns true with the link holding the device; false after the
// failure line, with the link holding nothing and its LastError saying why
// the last attempt found nothing (when a stop request ended the phase
// instead, before any attempt, whatever failed before). An attempt that
// finds several devices where the job's unit can not be told from them
// (kSeveralDevices) ends the phase at once.
bool EnterApplicationMode(const WorkflowContext& ctx, EntryVariant variant, bool sendRequest);

// The same for boot loader mode; the request, when asked for, goes out after
// the header. Each stage has its own count.
bool EnterBootLoaderMode(const WorkflowContext& ctx, bool sendRequest);

}  // namespace vantrel::upgrade
