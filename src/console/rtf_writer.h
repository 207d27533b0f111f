#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "base/result.h"
#include "console/console_log.h"

namespace vantrel::console {

// Writes console text as a Rich Text Format document: each run in its own
// face, height, colour and weight (italic and underline when set) on the
// console's black background. Texts are UTF-8; "\r\n", a lone "\r" and a
// lone "\n" each become one paragraph break, also when a "\r\n" is split
// between two runs. Characters beyond ASCII are written as Unicode escapes,
// tabs as tabs, and other control characters are dropped, so no text can
// break the document.
std::string WriteRtf(std::span<const TextRun> runs);

// Writes the document of `runs` to `path`. A missing file is created and an
// existing one is emptied first. The error's detail is the sentence for the
// operator ("Can not write NAME: why").
base::Result<void> WriteRtfFile(const std::filesystem::path& path, std::span<const TextRun> runs);

}  // namespace vantrel::console
