// GUID text parsing: narrow, wide and the platform's zero-terminated form.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/automation/guid.h"
#include "platform/automation/hresult.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view narrow(reinterpret_cast<const char*>(data), size);
  if (auto g = kn::guid_from_string(narrow)) {
    // Whatever parses prints back as the same GUID.
    if (kn::guid_from_string(kn::guid_to_string(*g)) != g) std::abort();
  }
  std::u16string wide(size / 2, u'\0');
  if (!wide.empty()) std::memcpy(wide.data(), data, wide.size() * 2);
  auto w = kn::guid_from_string(std::u16string_view(wide));
  CLSID c;
  HRESULT hr = CLSIDFromString(wide.c_str(), &c);  // stops at the first zero
  if (w && wide.find(u'\0') == std::u16string::npos && (hr != S_OK || c != *w)) std::abort();
  if (FAILED(hr) && c != GUID_NULL) std::abort();
  return 0;
}
