// ReadPrivateFile on Windows: the owner and the access list of the file
// stand for Linux's owner and mode. Descriptors are written as SDDL texts
// in which {me} stands for this user and {preset} for the owner its token
// gives what it creates.

#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <filesystem>
#include <utility>
#include <fstream>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/files_system.h"
#include "support/temp_dir.h"

namespace vantrel::base {
namespace {

namespace fs = std::filesystem;

// This process's user (TokenUser) or the owner it gives what it creates
// (TokenOwner), as an SID text ("S-1-5-21-...").
std::wstring TokenSid(TOKEN_INFORMATION_CLASS kind) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  std::vector<std::max_align_t> record(64);
  DWORD size = 0;
  std::wstring text;
  wchar_t* sid = nullptr;
  if (::GetTokenInformation(token, kind, record.data(),
                            static_cast<DWORD>(record.size() * sizeof record[0]), &size)) {
    PSID of = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(record.data())->User.Sid
                                : reinterpret_cast<TOKEN_OWNER*>(record.data())->Owner;
    if (::ConvertSidToStringSidW(of, &sid)) {
      text = sid;
      ::LocalFree(sid);
    }
  }
  ::CloseHandle(token);
  return text;
}

// `sddl` with {me} and {preset} replaced by the token's user and default
// owner.
std::wstring Expand(std::wstring sddl) {
  for (const auto& [name, sid] : {std::pair{std::wstring(L"{me}"), TokenSid(TokenUser)},
                                  std::pair{std::wstring(L"{preset}"), TokenSid(TokenOwner)}})
    for (std::size_t at; (at = sddl.find(name)) != std::wstring::npos;)
      sddl.replace(at, name.size(), sid);
  return sddl;
}

// Gives `path` the security descriptor of `sddl` ({me} replaced): its owner
// when it names one, its access list, protected from the folder's. Returns
// the descriptor the file has afterwards as SDDL, or why it failed.
std::wstring Secure(const fs::path& path, const std::wstring& sddl) {
  PSECURITY_DESCRIPTOR wanted = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(Expand(sddl).c_str(), SDDL_REVISION_1,
                                                              &wanted, nullptr))
    return L"bad SDDL";
  PSID owner = nullptr;
  PACL acl = nullptr;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  ::GetSecurityDescriptorOwner(wanted, &owner, &defaulted);
  ::GetSecurityDescriptorDacl(wanted, &present, &acl, &defaulted);
  SECURITY_INFORMATION what = PROTECTED_DACL_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  if (owner != nullptr) what |= OWNER_SECURITY_INFORMATION;
  std::wstring path16 = path.wstring();
  const DWORD code = ::SetNamedSecurityInfoW(path16.data(), SE_FILE_OBJECT, what, owner, nullptr,
                                             acl, nullptr);
  ::LocalFree(wanted);
  if (code != ERROR_SUCCESS) return L"error " + std::to_wstring(code);
  PSECURITY_DESCRIPTOR got = nullptr;
  if (::GetNamedSecurityInfoW(path16.c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, nullptr, &got) != ERROR_SUCCESS)
    return L"unreadable";
  wchar_t* text = nullptr;
  std::wstring result = L"unreadable";
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(
          got, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text,
          nullptr)) {
    result = text;
    ::LocalFree(text);
  }
  ::LocalFree(got);
  return result;
}

TEST(SecurityProblem, TakesOnlyOurOwnFileThatNoGroupMayWrite) {
  ASSERT_FALSE(TokenSid(TokenUser).empty());
  const struct {
    const char* sddl;
    const char* problem;
  } cases[] = {
      {"O:{me}D:P(A;;FA;;;{me})", ""},
      {"O:{preset}D:P(A;;FA;;;{me})", ""},
      {"O:{me}D:P(A;;FA;;;{me})(A;;FR;;;WD)(A;;FR;;;AU)(A;;FX;;;BU)", ""},
      // Entries that apply only to what the file would pass on.
      {"O:{me}D:P(A;;FA;;;{me})(A;IO;FA;;;WD)", ""},
      // A right denied before it is granted stays denied.
      {"O:{me}D:P(D;;0xC0006;;;WD)(A;;FA;;;{me})(A;;FA;;;WD)", ""},
      // Write access for any of the three groups, in whatever form.
      {"O:{me}D:P(A;;FA;;;{me})(A;;FW;;;WD)", "others may write f"},
      {"O:{me}D:P(A;;FA;;;{me})(A;;GA;;;AU)", "others may write f"},
      {"O:{me}D:P(A;;FA;;;{me})(A;;GW;;;BU)", "others may write f"},
      {"O:{me}D:P(A;;FA;;;{me})(A;;0x2;;;BU)", "others may write f"},
      {"O:{me}D:P(A;;FA;;;{me})(A;;0x4;;;WD)", "others may write f"},
      {"O:{me}D:P(A;;FA;;;{me})(A;;WD;;;AU)", "others may write f"},
      {"O:{me}D:P(A;;FA;;;{me})(A;;WO;;;AU)", "others may write f"},
      // A denial of something else, or one that comes after the grant.
      {"O:{me}D:P(D;;FX;;;WD)(A;;FW;;;WD)", "others may write f"},
      {"O:{me}D:P(A;;FW;;;BU)(D;;FW;;;BU)", "others may write f"},
      // No list: everyone may do everything (a null list: below).
      {"O:{me}", "others may write f"},
      // Another owner, or none.
      {"O:SYD:P(A;;FA;;;{me})", "f belongs to another user"},
      {"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;{me})", "f belongs to another user"},
      {"D:P(A;;FA;;;{me})", "f belongs to another user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sddl);
    const std::string text = c.sddl;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
        Expand(std::wstring(text.begin(), text.end())).c_str(), SDDL_REVISION_1, &descriptor,
        nullptr));
    EXPECT_EQ(SecurityProblem(descriptor, "f"), c.problem);
    ::LocalFree(descriptor);
  }
  // A null list (what SDDL writes as NO_ACCESS_CONTROL, which not every
  // system's SDDL reader makes one of).
  PSECURITY_DESCRIPTOR mine = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
      Expand(L"O:{me}").c_str(), SDDL_REVISION_1, &mine, nullptr));
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  ASSERT_TRUE(::GetSecurityDescriptorOwner(mine, &owner, &defaulted));
  SECURITY_DESCRIPTOR open{};
  ASSERT_TRUE(::InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(::SetSecurityDescriptorOwner(&open, owner, FALSE));
  ASSERT_TRUE(::SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE));
  EXPECT_EQ(SecurityProblem(&open, "f"), "others may write f");
  ::LocalFree(mine);
}

class PrivateFileOnWindows : public ::testing::Test {
 protected:
  fs::path Make(const std::string& name) {
    const fs::path path = dir / name;
    std::ofstream(path, std::ios::binary) << "12345";
    return path;
  }
  vantrel::testing::TempDir scratch{"vantrel-files"};
  fs::path dir = scratch.path();
};

TEST_F(PrivateFileOnWindows, RefusesAFileThatEveryoneMayWrite) {
  // Through the file's own descriptor; Everyone's entry is one that Wine
  // keeps too (in the file's mode bits).
  for (const auto& [sddl, refused] : {std::pair{L"D:P(A;;FA;;;{me})(A;;FR;;;WD)", false},
                                      std::pair{L"D:P(A;;FA;;;{me})(A;;FW;;;WD)", true}}) {
    const fs::path path = Make(refused ? "open" : "closed");
    ASSERT_NE(Secure(path, sddl).find(L"D:"), std::wstring::npos) << "the access list was not set";
    const auto read = ReadPrivateFile(path, 5);
    EXPECT_EQ(read.status,
              refused ? PrivateFileRead::Status::kRefused : PrivateFileRead::Status::kOk);
    EXPECT_EQ(read.error.detail, refused ? "others may write open" : "");
  }
}

TEST_F(PrivateFileOnWindows, OurOwnFilesPassInAFolderThatOthersMayWrite) {
  // The folder lets Everyone write what is made in it.
  const std::wstring folder = Secure(dir, L"D:P(A;OICI;FA;;;{me})(A;OICI;FA;;;WD)");
  ASSERT_NE(folder.find(L"D:"), std::wstring::npos) << "the access list was not set";
  const fs::path plain = Make("plain");
  if (ReadPrivateFile(plain, 5).error.detail != "others may write plain")
    GTEST_SKIP() << "this system does not pass the folder's access list on to a new file";
  const std::string content = "12345";
  const Result<void> written = WriteFileAtomically(
      dir / "ours", {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
  ASSERT_TRUE(written) << written.error().detail;
  const auto read = ReadPrivateFile(dir / "ours", 5);
  EXPECT_EQ(read.status, PrivateFileRead::Status::kOk) << read.error.detail;
}

}  // namespace
}  // namespace vantrel::base
