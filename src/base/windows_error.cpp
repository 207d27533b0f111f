/*
 * Asks Windows for the system message of an error code and returns it as UTF-8 without its
 * trailing line break and full stop.
 */
#include "base/windows_error.h"

#include <windows.h>

#include <string_view>

#include "base/text.h"

namespace vantrel::base {

std::string WindowsErrorText(std::uint32_t code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // Stands when the system has no message for the code: 5 would read "error 5".
  std::string text = "error " + std::to_string(code);
  if (length > 0) {
    const std::wstring_view wide(buffer, length);
    text = Utf16ToUtf8(std::u16string(wide.begin(), wide.end()));
  }
  // FormatMessageW allocated the buffer, so it is freed here, after the copy.
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                           text.back() == '.'))
    text.pop_back();
  return text;
}

}  // namespace vantrel::base
