// The file helpers of base/files.h on Windows. Descriptors are the C
// runtime's, each over a handle opened here with CreateFileW, so that what
// POSIX asks of open(2) (create exclusively, no symbolic link, append
// whole) is asked of the system directly.

#include <windows.h>
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/file_faults.h"
#include "base/files.h"
#include "base/files_system.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/windows_error.h"

namespace vantrel::base {

namespace fs = std::filesystem;

namespace {

// The system's error `code` (GetLastError) as an error: its kind and the
// system's words for it.
Error WindowsError(DWORD code) { return Error{WindowsErrorKind(code), WindowsErrorText(code)}; }

// The failure of the system call just made, or of `code`, as `what` failing.
Error SystemError(const std::string& what, DWORD code = ::GetLastError()) {
  return WindowsError(code).Within(what);
}

// The handle as a C runtime descriptor, which owns it from then on; -1 (and
// the handle closed) when that fails.
int DescriptorOf(HANDLE handle, int flags) {
  if (handle == INVALID_HANDLE_VALUE) return -1;
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
  if (fd < 0) ::CloseHandle(handle);
  return fd;
}

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The record of kind `kind` from this process's token, empty when it can
// not be read; its storage is aligned for the record's pointers.
std::vector<std::max_align_t> TokenRecord(TOKEN_INFORMATION_CLASS kind) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  ::GetTokenInformation(token, kind, nullptr, 0, &size);
  std::vector<std::max_align_t> record((size + sizeof(std::max_align_t) - 1) /
                                       sizeof(std::max_align_t));
  if (record.empty() || !::GetTokenInformation(token, kind, record.data(), size, &size))
    record.clear();
  ::CloseHandle(token);
  return record;
}

// Whether `owner` is this process's user, or the owner its token gives
// what it creates (the Administrators group for an elevated administrator).
bool IsOwnOwner(PSID owner) {
  const auto user = TokenRecord(TokenUser);
  if (!user.empty() && ::EqualSid(owner, reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid))
    return true;
  const auto preset = TokenRecord(TokenOwner);
  return !preset.empty() &&
         ::EqualSid(owner, reinterpret_cast<const TOKEN_OWNER*>(preset.data())->Owner);
}

// A security descriptor that gives this user alone all access to a new
// file, protected from the entries its folder passes on: what mode 0600 is
// on Linux, so that a file of ours passes ReadPrivateFile in any folder.
class PrivateSecurity {
 public:
  PrivateSecurity() : user_(TokenRecord(TokenUser)) {
    if (user_.empty()) return;
    PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    const DWORD size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid);
    acl_.resize((size + sizeof(DWORD) - 1) / sizeof(DWORD));
    auto* acl = reinterpret_cast<PACL>(acl_.data());
    ok_ = ::InitializeAcl(acl, size, ACL_REVISION) &&
          ::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) &&
          ::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
          ::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
          ::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    attributes_ = {sizeof attributes_, &descriptor_, FALSE};
  }
  PrivateSecurity(const PrivateSecurity&) = delete;
  PrivateSecurity& operator=(const PrivateSecurity&) = delete;

  // Null, and so the folder's entries, when the token could not be read.
  SECURITY_ATTRIBUTES* Attributes() { return ok_ ? &attributes_ : nullptr; }

 private:
  std::vector<std::max_align_t> user_;
  std::vector<DWORD> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ok_ = false;
};

// The rights that change a file's content, or let its access list or owner
// be changed so that they can.
constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER;

// Whether `acl` gives the well-known group `group` a right to write: its
// entries for that group taken in order, a right denied before it is granted
// staying denied, as the system's own check goes. A null list lets everyone
// do everything.
bool GroupMayWrite(PACL acl, WELL_KNOWN_SID_TYPE group) {
  if (acl == nullptr) return true;
  alignas(SID) BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof sid;
  // A group that can not be named can not be ruled out.
  if (!::CreateWellKnownSid(group, nullptr, sid, &sidSize)) return true;
  GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                          FILE_ALL_ACCESS};
  ACCESS_MASK allowed = 0;
  ACCESS_MASK denied = 0;
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* entry = nullptr;
    if (!::GetAce(acl, i, &entry)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    const bool allows = header->AceType == ACCESS_ALLOWED_ACE_TYPE;
    if ((!allows && header->AceType != ACCESS_DENIED_ACE_TYPE) ||
        (header->AceFlags & INHERIT_ONLY_ACE) != 0)
      continue;
    // Granting and denying entries have the same layout: header, mask, SID.
    auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if (!::EqualSid(&ace->SidStart, sid)) continue;
    ACCESS_MASK mask = ace->Mask;
    ::MapGenericMask(&mask, &mapping);
    if (allows)
      allowed |= mask & ~denied;
    else
      denied |= mask & ~allowed;
  }
  return (allowed & kWriteRights) != 0;
}

// Why the open file `handle`, named `name`, may not be trusted: kRefused
// with SecurityProblem of its descriptor, or the system's error when that
// can not be read; no error when it may.
Error AccessProblem(HANDLE handle, const std::string& name) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD code =
      ::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        nullptr, nullptr, nullptr, nullptr, &descriptor);
  if (code != ERROR_SUCCESS) return SystemError(name + " can not be examined", code);
  std::string problem = SecurityProblem(descriptor, name);
  ::LocalFree(descriptor);
  if (problem.empty()) return {};
  return Error{Error::Kind::kRefused, std::move(problem)};
}

}  // namespace

Error::Kind WindowsErrorKind(unsigned long code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return Error::Kind::kNotFound;
    case ERROR_ACCESS_DENIED:
      return Error::Kind::kPermissionDenied;
    default:
      return Error::Kind::kIo;
  }
}

std::string SecurityProblem(const void* descriptor, const std::string& name) {
  auto* security = const_cast<void*>(descriptor);
  PSID owner = nullptr;
  PACL acl = nullptr;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  if (!::GetSecurityDescriptorOwner(security, &owner, &defaulted) || owner == nullptr ||
      !IsOwnOwner(owner))
    return name + " belongs to another user";
  // No list at all lets everyone in, as a null one does.
  if (!::GetSecurityDescriptorDacl(security, &present, &acl, &defaulted) || !present) acl = nullptr;
  for (const WELL_KNOWN_SID_TYPE group : {WinWorldSid, WinAuthenticatedUserSid, WinBuiltinUsersSid})
    if (GroupMayWrite(acl, group)) return "others may write " + name;
  return {};
}

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::_close(fd_);
  fd_ = fd;
}

bool UniqueFd::Close() {
  if (fd_ < 0) return true;
  return ::_close(Release()) == 0;
}

std::ptrdiff_t ReadSome(int fd, std::span<std::uint8_t> buffer) {
  const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(buffer.size(), 1u << 30));
  return ::_read(fd, buffer.data(), chunk);
}

bool WriteAll(int fd, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(data.size(), 1u << 30));
    const int n = ::_write(fd, data.data(), chunk);
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

Result<void> MakePrivateDirectory(const fs::path& directory) {
  // A new folder takes the access list of the folder it is made in; the
  // user's own folders (the default directory is one) are private already.
  std::error_code code;
  if (!fs::is_directory(directory, code)) fs::create_directories(directory, code);
  if (!code && fs::is_directory(directory, code)) return {};
  if (code) return Error{FileErrorKind(code), directory.string() + ": " + code.message()};
  return Error{Error::Kind::kIo, directory.string() + " is not a directory"};
}

Result<UniqueFd> OpenForAppend(const fs::path& path) {
  if (const int fault = InjectedFileFault(FileOperation::kCreate, path)) return ErrnoError(fault);
  // A handle that may only append writes each block at the end of the file
  // as one piece; the reparse point flag opens a link itself, which is then
  // refused.
  HANDLE handle = ::CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, kShareAll, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr);
  const Error notRegular{Error::Kind::kRefused, "is not a regular file"};
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    // A folder is refused for want of access, which is not the reason.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
               ? notRegular
               : WindowsError(code);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(handle, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    ::CloseHandle(handle);
    return Error{Error::Kind::kRefused, "is a symbolic link"};
  }
  // A named pipe or a device given as the file is never written to.
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    ::CloseHandle(handle);
    return notRegular;
  }
  UniqueFd fd(DescriptorOf(handle, _O_WRONLY | _O_BINARY));
  if (!fd.Valid()) return ErrnoError(errno);
  return fd;
}

// Windows has no named pipes among files: a plain create.
Result<UniqueFd> OpenForWriting(const fs::path& path) {
  HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return WindowsError(::GetLastError());
  UniqueFd fd(DescriptorOf(handle, _O_WRONLY | _O_BINARY));
  if (!fd.Valid()) return ErrnoError(errno);
  return fd;
}

Result<UniqueFd> CreateTemporaryFile(const fs::path& temporary) {
  PrivateSecurity security;
  // CREATE_NEW fails on any name that is there, a link among them. The file
  // is this user's alone, and keeps its access list when renamed.
  HANDLE handle = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, security.Attributes(),
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_EXISTS) return UniqueFd();
    return SystemError("can not create " + ShownPath(temporary), code);
  }
  UniqueFd fd(DescriptorOf(handle, _O_WRONLY | _O_BINARY));
  if (fd.Valid()) return fd;
  ::DeleteFileW(temporary.c_str());
  return Error{Error::Kind::kIo, "can not create " + ShownPath(temporary)};
}

Result<void> FlushAndClose(UniqueFd& fd) {
  if (!::FlushFileBuffers(HandleOf(fd.Get())) || !fd.Close()) return WindowsError(::GetLastError());
  return {};
}

Result<void> RenameOver(const fs::path& from, const fs::path& to) {
  // Write-through: the call returns once the new name is on disk.
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return WindowsError(::GetLastError());
  return {};
}

// The checks of Linux's, a private file's owner and mode asked of its
// security descriptor: its owner and its access list (AccessProblem). Only
// a private file is opened as the link itself, which is then refused.
PrivateFileRead ReadFileChecked(const fs::path& path, std::size_t maxSize, bool privateOnly,
                                const std::string& name) {
  using Problem = PrivateFileRead::Problem;
  // Backup semantics open a folder too, which is then refused by its kind.
  HANDLE handle = ::CreateFileW(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | (privateOnly ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
    return RefusedRead(Problem::kUnreadable, SystemError(name + " can not be read", code));
  }
  UniqueFd fd(DescriptorOf(handle, _O_RDONLY | _O_BINARY));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!fd.Valid() || !::GetFileInformationByHandle(handle, &info))
    return RefusedRead(Problem::kUnreadable, SystemError(name + " can not be examined"));
  const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && privateOnly)
    return RefusedRead(Problem::kKind, name + " is a symbolic link");
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      ::GetFileType(handle) != FILE_TYPE_DISK)
    return RefusedRead(Problem::kKind, name + " is not a regular file");
  if (Error problem = privateOnly ? AccessProblem(handle, name) : Error{}; problem.failed()) {
    const bool others = problem.detail.starts_with("others may write");
    const Problem what = problem.kind != Error::Kind::kRefused ? Problem::kUnreadable
                         : others                              ? Problem::kWritableByOthers
                                                               : Problem::kOwner;
    return RefusedRead(what, std::move(problem));
  }
  if (size > maxSize)
    return RefusedRead(Problem::kTooLarge, name + " is " + std::to_string(size) +
                                               " bytes, more than " + std::to_string(maxSize));
  return ReadCheckedFile(fd.Get(), maxSize, name);
}

namespace {

// The directory's full path in one form for every way of naming it: the
// final path of the opened folder (links, short names and "..\" resolved),
// upper-cased as the file system compares names. The error ("can not open
// DIRECTORY: why") when it is no folder that can be opened.
Result<std::wstring> CanonicalDirectory(const fs::path& directory) {
  const fs::path name = directory.empty() ? fs::path(L".") : directory;
  HANDLE handle = ::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return SystemError("can not open " + ShownPath(directory));
  BY_HANDLE_FILE_INFORMATION info{};
  const bool folder = ::GetFileInformationByHandle(handle, &info) &&
                      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  std::wstring path(32768, L'\0');
  DWORD length = folder ? ::GetFinalPathNameByHandleW(handle, path.data(),
                                                      static_cast<DWORD>(path.size()),
                                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS)
                        : 0;
  ::CloseHandle(handle);
  if (!folder)
    return Error{Error::Kind::kIo, "can not open " + ShownPath(directory) + ": not a directory"};
  if (length == 0 || length >= path.size())
    length = ::GetFullPathNameW(name.c_str(), static_cast<DWORD>(path.size()), path.data(), nullptr);
  if (length == 0 || length >= path.size())
    return SystemError("can not open " + ShownPath(directory));
  path.resize(length);
  // The final path comes as \\?\C:\..., the full one as C:\...
  if (path.starts_with(L"\\\\?\\")) path.erase(0, 4);
  while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  std::wstring upper(path.size(), L'\0');
  if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, path.data(),
                      static_cast<int>(path.size()), upper.data(), static_cast<int>(upper.size()),
                      nullptr, nullptr, 0) == 0)
    return path;
  return upper;
}

}  // namespace

HeldDirectory HeldDirectory::Open(const fs::path& path) {
  // Backup semantics open a folder; sharing everything lets it be renamed
  // or moved while it is held, which is what CurrentPath follows.
  HANDLE handle = ::CreateFileW(path.empty() ? L"." : path.c_str(), FILE_READ_ATTRIBUTES, kShareAll,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  return HeldDirectory(UniqueFd(DescriptorOf(handle, _O_RDONLY | _O_BINARY)));
}

fs::path HeldDirectory::CurrentPath() const {
  if (!fd_.Valid()) return {};
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleW(HandleOf(fd_.Get()), name.data(),
                                                     static_cast<DWORD>(name.size()), 0);
    if (length == 0) return {};
    if (length < name.size()) {
      name.resize(length);
      break;
    }
    name.resize(length);
  }
  // "\\?\C:\..." for a drive's path, "\\?\UNC\server\..." for a share.
  if (name.starts_with(L"\\\\?\\UNC\\")) return fs::path(L"\\\\" + name.substr(8));
  if (name.starts_with(L"\\\\?\\")) return fs::path(name.substr(4));
  return fs::path(name);
}

struct DirectoryLock::Held {
  explicit Held(HANDLE handle) : mutex(handle) {}
  ~Held() { ::CloseHandle(mutex); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  HANDLE mutex;
};

DirectoryLock::DirectoryLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
DirectoryLock::~DirectoryLock() = default;
DirectoryLock::DirectoryLock(DirectoryLock&& other) noexcept = default;

Result<DirectoryLock> DirectoryLock::TryAcquire(const fs::path& directory) {
  const Result<std::wstring> found = CanonicalDirectory(directory);
  if (!found) return found.error();
  const std::wstring& canonical = found.value();
  const std::string digest = Sha256Hex(std::span(
      reinterpret_cast<const std::uint8_t*>(canonical.data()), canonical.size() * sizeof(wchar_t)));
  // In the global namespace, so that jobs of every session on this computer
  // meet, as a flock does on Linux. The mutex is never waited for: it is
  // held while it exists, which does not depend on the thread that made it,
  // and it goes with the last handle, however the process ends.
  const std::wstring name = L"Global\\vantrel-backup-" + std::wstring(digest.begin(), digest.end());
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
  const DWORD code = ::GetLastError();
  if (mutex != nullptr && code != ERROR_ALREADY_EXISTS)
    return DirectoryLock(std::make_unique<Held>(mutex));
  if (mutex != nullptr) ::CloseHandle(mutex);
  // Made by another user's job, it may not be opened by this one.
  if (mutex != nullptr || code == ERROR_ACCESS_DENIED)
    return Error{Error::Kind::kBusy, "another job holds " + ShownPath(directory)};
  return SystemError("can not lock " + ShownPath(directory), code);
}

// The C runtime keeps descriptors 0 to 2 for the standard streams whether
// or not the process was given their handles (one it was not given counts
// as an open device with no handle), so a file opened later never takes
// their place: nothing to do.
void OpenStandardDescriptors() {}

}  // namespace vantrel::base
