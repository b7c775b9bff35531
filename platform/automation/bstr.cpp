#include "platform/automation/bstr.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/automation/text.h"

namespace {
constexpr std::size_t kPrefix = sizeof(std::uint32_t);
constexpr std::size_t kTerminator = sizeof(OLECHAR);
// Largest byte length whose prefix, data and terminator still fit the 32-bit length field's
// range; longer requests fail like an allocation that runs out of memory.
constexpr std::size_t kMaxBytes = 0xFFFFFFFFu - kPrefix - kTerminator;

// Allocates a BSTR of the given byte length with the prefix and the terminating zero set; the
// content is left to the caller. Plain malloc keeps it as cheap as the allocator and visible to
// AddressSanitizer.
BSTR allocate(std::size_t bytes) {
  if (bytes > kMaxBytes) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + bytes + kTerminator));
  if (!block) return nullptr;
  const auto prefix = static_cast<std::uint32_t>(bytes);
  std::memcpy(block, &prefix, kPrefix);
  block[kPrefix + bytes] = 0;
  block[kPrefix + bytes + 1] = 0;
  return reinterpret_cast<BSTR>(block + kPrefix);
}

std::uint32_t byte_length(BSTR s) {
  std::uint32_t n;
  std::memcpy(&n, reinterpret_cast<const unsigned char*>(s) - kPrefix, kPrefix);
  return n;
}

std::size_t length_of(const OLECHAR* s) {
  std::size_t n = 0;
  while (s[n]) ++n;
  return n;
}
}  // namespace

BSTR SysAllocString(const OLECHAR* s) {
  if (!s) return nullptr;
  std::size_t n = length_of(s);
  if (n > kMaxBytes / sizeof(OLECHAR)) return nullptr;
  BSTR b = allocate(n * sizeof(OLECHAR));
  if (b) std::memcpy(b, s, n * sizeof(OLECHAR));
  return b;
}

BSTR SysAllocStringLen(const OLECHAR* s, UINT chars) {
  if (chars > kMaxBytes / sizeof(OLECHAR)) return nullptr;
  const std::size_t bytes = std::size_t{chars} * sizeof(OLECHAR);
  BSTR b = allocate(bytes);
  if (!b) return nullptr;
  if (s) std::memcpy(b, s, bytes);
  return b;
}

BSTR SysAllocStringByteLen(const char* s, UINT bytes) {
  BSTR b = allocate(bytes);
  if (!b) return nullptr;
  if (s) std::memcpy(b, s, bytes);
  return b;
}

int SysReAllocStringLen(BSTR* target, const OLECHAR* s, UINT chars) {
  if (!target) return 0;
  // Allocate before freeing: s may point into the old string.
  BSTR b = SysAllocStringLen(s, chars);
  if (!b) return 0;
  SysFreeString(*target);
  *target = b;
  return 1;
}

int SysReAllocString(BSTR* target, const OLECHAR* s) {
  if (!target) return 0;
  std::size_t n = s ? length_of(s) : 0;
  if (n > kMaxBytes / sizeof(OLECHAR)) return 0;
  return SysReAllocStringLen(target, s, static_cast<UINT>(n));
}

void SysFreeString(BSTR s) {
  if (s) std::free(reinterpret_cast<unsigned char*>(s) - kPrefix);
}

UINT SysStringLen(BSTR s) {
  return s ? byte_length(s) / sizeof(OLECHAR) : 0;
}

UINT SysStringByteLen(BSTR s) {
  return s ? byte_length(s) : 0;
}

namespace kn {
namespace {
BSTR checked(BSTR b) {
  if (!b) throw std::bad_alloc();
  return b;
}
}  // namespace

bstr::bstr(std::u16string_view s) {
  if (s.size() > kMaxBytes / sizeof(OLECHAR)) throw std::bad_alloc();
  s_ = checked(SysAllocStringLen(s.data(), static_cast<UINT>(s.size())));
}

bstr::bstr(std::string_view utf8) : bstr(std::u16string_view(to_utf16(utf8))) {}

std::string bstr::utf8() const {
  return to_utf8(view());
}
}  // namespace kn
