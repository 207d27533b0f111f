/*
 * Converts between UTF-8 and the system's UTF-16 by way of std::u16string, copying unit by unit,
 * since std::wstring is a distinct type even where wchar_t has 16 bits.
 */
#include "platform/windows/handles.h"

#include "base/text.h"
#include "base/windows_error.h"

namespace vantrel::platform::windows {

std::wstring Widen(std::string_view utf8) {
  const std::u16string text = base::Utf8ToUtf16(utf8);
  return std::wstring(text.begin(), text.end());
}

std::string Narrow(std::wstring_view utf16) {
  return base::Utf16ToUtf8(std::u16string(utf16.begin(), utf16.end()));
}

std::string ErrorText(DWORD code) { return base::WindowsErrorText(code); }

}  // namespace vantrel::platform::windows
