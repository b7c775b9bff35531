// Drives the registry functions with arbitrary paths, names, types, data and
// buffer sizes against an in-memory database, checking the buffer contracts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry/registry.h"

namespace {

// A cursor over the fuzz bytes. Once they run out, it yields zero bytes and empty strings, so the
// operation loop below ends cleanly at the end of the input.
class input {
 public:
  input(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
  bool empty() const { return p_ == end_; }
  std::uint8_t byte() { return p_ == end_ ? 0 : *p_++; }
  std::string text() {
    // A length byte comes first and is clamped to the bytes that remain. For example, a length of
    // 200 with 5 bytes left gives a 5-byte string.
    std::size_t n = byte();
    n = std::min<std::size_t>(n, static_cast<std::size_t>(end_ - p_));
    std::string s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return s;
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

// A buffer of exactly n bytes (never a null pointer, even for 0), so that
// AddressSanitizer sees any write past it.
template <class T>
std::unique_ptr<T[]> exact(std::size_t n) {
  // new T[0] returns a distinct non-null pointer, so even a zero capacity passes a real address to
  // the registry calls.
  return std::unique_ptr<T[]>(new T[n]);
}

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "contract broken: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The in-memory database is selected only once per process. Each input then starts by deleting
  // everything under HKEY_CURRENT_USER, so keys left by earlier inputs do not carry over.
  static const bool ready = [] {
    kn::registry_use_database(":memory:");
    return true;
  }();
  (void)ready;
  RegDeleteTreeA(HKEY_CURRENT_USER, nullptr);

  input in(data, size);
  // Starts with the root key and grows with each handle that is created or opened, up to 16
  // entries. pick chooses one of them by a byte modulo the current count.
  std::vector<HKEY> keys = {HKEY_CURRENT_USER};
  auto pick = [&](std::uint8_t b) { return keys[b % keys.size()]; };
  while (!in.empty()) {
    std::uint8_t op = in.byte();
    HKEY key = pick(in.byte());
    // The remainder selects the operation. 0 creates a key and 1 opens one; 2 sets a value and 3
    // queries one; 4 and 5 enumerate keys and values; 6 deletes a value, 7 a tree and 8 a key.
    switch (op % 9) {
      case 0:
      case 1: {
        std::string path = in.text();
        HKEY h = nullptr;
        static constexpr REGSAM kRights[] = {KEY_READ,      KEY_WRITE,   KEY_ALL_ACCESS,
                                             KEY_SET_VALUE, GENERIC_ALL, 0};
        // Includes an empty access mask, so creation is also tried with no rights at all.
        REGSAM sam = kRights[in.byte() % std::size(kRights)];
        LONG rc = op % 9 == 0
                      ? RegCreateKeyExA(key, path.c_str(), 0, nullptr, 0, sam, nullptr, &h, nullptr)
                      : RegOpenKeyExA(key, path.c_str(), 0, KEY_ALL_ACCESS, &h);
        // A successful result must come with a handle, and a failing one must leave the handle
        // null.
        if ((rc == ERROR_SUCCESS) != (h != nullptr)) broken("handle on result");
        if (h && keys.size() < 16) keys.push_back(h);
        break;
      }
      case 2: {
        std::string name = in.text();
        // Value types 0 to 11 are produced, and the data is never checked against the type.
        DWORD type = in.byte() % 12;
        std::string value = in.text();
        RegSetValueExA(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(value.data()),
                       static_cast<DWORD>(value.size()));
        break;
      }
      case 3: {
        std::string name = in.text();
        DWORD capacity = in.byte();
        auto buffer = exact<BYTE>(capacity);
        DWORD size = capacity;
        LONG rc = RegQueryValueExA(key, name.c_str(), nullptr, nullptr, buffer.get(), &size);
        // On success the reported size must fit the buffer. ERROR_MORE_DATA must report a size
        // larger than the buffer.
        if (rc == ERROR_SUCCESS && size > capacity) broken("query size");
        if (rc == ERROR_MORE_DATA && size <= capacity) broken("query more data");
        break;
      }
      case 4: {
        DWORD capacity = in.byte();
        auto name = exact<char>(capacity);
        DWORD size = capacity;
        LONG rc =
            RegEnumKeyExA(key, in.byte(), name.get(), &size, nullptr, nullptr, nullptr, nullptr);
        // On success, the name length excludes the terminator, and that terminator must lie inside
        // the buffer.
        if (rc == ERROR_SUCCESS && (size >= capacity || name[size] != '\0')) broken("enum key");
        break;
      }
      case 5: {
        DWORD name_capacity = in.byte();
        DWORD data_capacity = in.byte();
        auto name = exact<char>(name_capacity);
        auto buffer = exact<BYTE>(data_capacity);
        DWORD name_size = name_capacity;
        DWORD data_size = data_capacity;
        LONG rc = RegEnumValueA(key, in.byte(), name.get(), &name_size, nullptr, nullptr,
                                buffer.get(), &data_size);
        // The name must leave room for its terminator, while the value data may fill its buffer
        // exactly.
        if (rc == ERROR_SUCCESS && (name_size >= name_capacity || data_size > data_capacity))
          broken("enum value");
        break;
      }
      case 6:
        RegDeleteValueA(key, in.text().c_str());
        break;
      case 7:
        RegDeleteTreeA(key, in.text().c_str());
        break;
      case 8:
        RegDeleteKeyA(key, in.text().c_str());
        break;
    }
  }
  // Closes every handle in the list, including the root key it started with.
  for (HKEY h : keys) RegCloseKey(h);
  return 0;
}
