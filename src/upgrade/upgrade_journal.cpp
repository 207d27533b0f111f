/*
 * Turns the upgrade record into a small JSON text and back, and reads, replaces and deletes its
 * file in the backup directory. SaveJournal writes what JournalJson builds; LoadJournal hands the
 * file's bytes to ParseJournal, which reads them with FlatObjectReader and then checks the step
 * name. No state is kept between calls, so a caller that changes a record must save it again. A
 * key renamed on the writing side must be renamed on the reading side too, because an absent key
 * other than the step is quietly left empty.
 */
#include "upgrade/upgrade_journal.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <vector>

#include "base/files.h"

#include "base/text.h"

namespace vantrel::upgrade {

namespace {

constexpr std::size_t kJournalMaxSize = 4096;

// Serves both directions: StepName writes these texts and ParseJournal looks them up. They are
// stored in files, so changing one makes records already on disk unreadable.
constexpr std::pair<JournalStep, std::string_view> kSteps[] = {
    {JournalStep::kStarted, "started"},
    {JournalStep::kBackupSaved, "backup saved"},
    {JournalStep::kBootloaderRequested, "boot loader requested"},
    {JournalStep::kProgrammed, "programmed"},
    {JournalStep::kRestored, "restored"},
};

std::string Quoted(std::string_view text) { return base::JsonString(text); }

// A flat JSON object whose values are all strings.
class FlatObjectReader {
 public:
  // Keeps only a view, so the text must outlive the reader. Read moves pos_ forward and never
  // resets it: use one reader per text.
  explicit FlatObjectReader(std::string_view text) : text_(text) {}

  std::optional<std::map<std::string, std::string>> Read() {
    std::map<std::string, std::string> fields;
    if (!Take('{')) return std::nullopt;
    if (Take('}')) return End(fields);
    // A comma must be followed by another pair, so {"step":"started",} is refused.
    do {
      auto key = String();
      if (!key || !Take(':')) return std::nullopt;
      auto value = String();
      if (!value) return std::nullopt;
      // With a duplicate key the last value wins.
      fields[*key] = *value;
    } while (Take(','));
    if (!Take('}')) return std::nullopt;
    return End(fields);
  }

 private:
  std::optional<std::map<std::string, std::string>> End(std::map<std::string, std::string>& f) {
    // Only white space may follow the closing brace; JournalJson itself ends with a newline.
    SkipSpace();
    if (pos_ != text_.size()) return std::nullopt;
    // f is a reference, so without the move the map would be copied.
    return std::move(f);
  }
  void SkipSpace() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r' || text_[pos_] == '\t'))
      ++pos_;
  }
  bool Take(char c) {
    SkipSpace();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  std::optional<std::string> String() {
    if (!Take('"')) return std::nullopt;
    std::string out;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return out;
      // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there
      // and be refused as a control character.
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) return std::nullopt;
      const char e = text_[pos_++];
      if (e == '"' || e == '\\' || e == '/') {
        out += e;
      } else if (e == 'u' && pos_ + 4 <= text_.size()) {
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
          const char h = text_[pos_++];
          value <<= 4;
          if (h >= '0' && h <= '9') value |= static_cast<unsigned>(h - '0');
          else if (h >= 'a' && h <= 'f') value |= static_cast<unsigned>(h - 'a' + 10);
          else if (h >= 'A' && h <= 'F') value |= static_cast<unsigned>(h - 'A' + 10);
          else return std::nullopt;
        }
        // Only the control characters that JournalJson escapes.
        if (value > 0x7F) return std::nullopt;
        // At most 0x7F here, so the value is a single UTF-8 byte and needs no further encoding.
        out += static_cast<char>(value);
      } else {
        return std::nullopt;
      }
    }
    // The text ended before the closing quote, as in a truncated file.
    return std::nullopt;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string RecordedUpgrade(const UpgradeJournal& journal) {
  return "the device" +
         (journal.deviceType.empty() ? "" : " " + base::EscapeControls(journal.deviceType)) +
         " started " + base::EscapeControls(journal.startedAt);
}

std::string_view StepName(JournalStep step) {
  for (const auto& [s, name] : kSteps)
    if (s == step) return name;
  return "";
}

std::string JournalJson(const UpgradeJournal& j) {
  std::string json = "{\n";
  json += "  \"step\": " + Quoted(StepName(j.step)) + ",\n";
  json += "  \"job\": " + Quoted(j.job) + ",\n";
  json += "  \"device_type\": " + Quoted(j.deviceType) + ",\n";
  json += "  \"firmware_version_before\": " + Quoted(j.versionBefore) + ",\n";
  json += "  \"started\": " + Quoted(j.startedAt) + ",\n";
  json += "  \"backup_sha256\": " + Quoted(j.backupSha256) + ",\n";
  json += "  \"port\": " + Quoted(j.port) + ",\n";
  json += "  \"kept_blocks\": " + Quoted(BlockListText(j.keptBlocks)) + ",\n";
  json += "  \"kept_sha256\": " + Quoted(j.keptSha256) + "\n";
  json += "}\n";
  return json;
}

std::optional<UpgradeJournal> ParseJournal(std::string_view text) {
  const auto fields = FlatObjectReader(text).Read();
  if (!fields) return std::nullopt;
  // A null pointer means the key is absent, which differs from a present but empty value.
  const auto get = [&](const char* key) -> const std::string* {
    const auto found = fields->find(key);
    return found == fields->end() ? nullptr : &found->second;
  };
  const std::string* step = get("step");
  if (step == nullptr) return std::nullopt;
  UpgradeJournal journal;
  bool known = false;
  for (const auto& [s, name] : kSteps)
    if (*step == name) {
      journal.step = s;
      known = true;
    }
  // Without this check an unknown name would leave the default kStarted, which claims that the
  // device is unchanged.
  if (!known) return std::nullopt;
  if (const auto* v = get("job")) journal.job = *v;
  if (const auto* v = get("device_type")) journal.deviceType = *v;
  if (const auto* v = get("firmware_version_before")) journal.versionBefore = *v;
  if (const auto* v = get("started")) journal.startedAt = *v;
  if (const auto* v = get("backup_sha256")) journal.backupSha256 = *v;
  if (const auto* v = get("port")) journal.port = *v;
  if (const auto* v = get("kept_blocks")) {
    const auto blocks = ParseBlockList(*v);
    // A malformed list refuses the whole record, while a missing one is accepted as the older
    // format.
    if (!blocks) return std::nullopt;
    journal.keptBlocks = *blocks;
  }
  if (const auto* v = get("kept_sha256")) journal.keptSha256 = *v;
  // A fingerprint is only worth its blocks.
  if (journal.keptBlocks.empty()) journal.keptSha256.clear();
  return journal;
}

JournalRead LoadJournal(const std::filesystem::path& directory) {
  JournalRead result;
  const auto file = base::ReadPrivateFile(directory / kJournalFileName, kJournalMaxSize);
  if (file.status == base::PrivateFileRead::Status::kMissing) return result;
  // Set before the checks so that both failure returns below carry it; only a parsed record raises
  // it to kOk.
  result.status = JournalRead::Status::kUnreadable;
  if (file.status == base::PrivateFileRead::Status::kRefused) {
    result.error = file.error;
    return result;
  }
  const auto journal = ParseJournal(
      std::string_view(reinterpret_cast<const char*>(file.content.data()), file.content.size()));
  if (!journal) {
    result.error = {base::Error::Kind::kRefused,
                    std::string(kJournalFileName) + " is not an upgrade record"};
    return result;
  }
  result.status = JournalRead::Status::kOk;
  result.journal = *journal;
  return result;
}

base::Result<void> SaveJournal(const std::filesystem::path& directory,
                               const UpgradeJournal& journal) {
  // Must stay a named local: the span below only points at its bytes.
  const std::string json = JournalJson(journal);
  return base::WriteFileAtomically(
      directory / kJournalFileName,
      std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

base::Result<void> RemoveJournal(const std::filesystem::path& directory) {
  const auto file = directory / kJournalFileName;
  std::error_code code;
  // remove gives false with a clear code when there was no such file, which counts as success;
  // only a set code is an error.
  if (std::filesystem::remove(file, code) || !code) return {};
  return base::Error{base::FileErrorKind(code),
                     "can not remove " + base::ShownPath(file) + ": " + code.message()};
}

}  // namespace vantrel::upgrade
