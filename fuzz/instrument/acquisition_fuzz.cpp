// The acquisition as automation clients drive it, fed by a gateway that answers with the fuzz
// input: an information reply, then a data block for every label's typed data.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "instrument/acquisition.h"
#include "platform/automation/array_data.h"
#include "platform/automation/hresult_error.h"

namespace {

// A gateway that answers every command with the same stored lines and every module data request
// with the same stored block. Lister data is always refused with E_NOTIMPL, while Open and Close
// always succeed.
class InputGateway final : public kn::implements<InputGateway, IKNGatewayTrace> {
 public:
  std::vector<std::string> lines;
  std::vector<std::uint8_t> block;
  // Set from the input to a value from -1 to 10, so zero and negative widths reach the
  // acquisition.
  LONG bytes_per_row = 0;

  HRESULT Open(BSTR) noexcept override { return S_OK; }
  HRESULT Close() noexcept override { return S_OK; }
  HRESULT SendCommand(BSTR, SAFEARRAY** results) noexcept override {
    if (!results) return S_OK;
    *results = nullptr;
    if (lines.empty()) return S_OK;
    try {
      *results = kn::bstr_array(lines).detach();
    } catch (const kn::hresult_error& e) {
      return e.code();
    }
    return S_OK;
  }
  HRESULT GetListerData(LONG, LONG, LONG*, SAFEARRAY**) noexcept override { return E_NOTIMPL; }
  HRESULT get_HostName(BSTR* h) noexcept override {
    *h = nullptr;
    return S_OK;
  }
  // The row count is the block size divided by the bytes per row, rounded down. For example, 10
  // bytes at 3 per row give 3 rows, yet all 10 bytes are still copied into the array.
  HRESULT GetModuleData(BSTR, LONG* n, LONG* b, SAFEARRAY** data) noexcept override {
    *b = bytes_per_row;
    *n = bytes_per_row > 0 ? static_cast<LONG>(block.size() / bytes_per_row) : 0;
    *data = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(block.size()));
    // An empty block skips the copy, so nothing is written through the data pointer of a
    // zero-length array.
    if (!block.empty()) std::memcpy((*data)->pvData, block.data(), block.size());
    return S_OK;
  }
};

}  // namespace

// Input: the information reply's lines (separated by line feeds), a zero byte, the bytes per
// row, then the rows of every data block.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* end = data + size;
  // Only the first zero byte splits the input; any later zero bytes belong to the data block.
  const auto* zero = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
  const auto* text_end = zero ? zero : end;
  auto gateway = kn::make_self<InputGateway>();
  std::string line;
  for (const auto* p = data; p < text_end; ++p) {
    if (*p == '\n') {
      gateway->lines.push_back(std::move(line));
      line.clear();
    } else {
      line += static_cast<char>(*p);
    }
  }
  // The last piece is pushed even when it is empty, so "a\nb" gives two lines and "a\n" gives "a"
  // and an empty line.
  gateway->lines.push_back(line);
  if (zero && zero + 1 < end) {
    // zero[1] % 12 lies between 0 and 11, so subtracting one gives bytes per row from -1 to 10.
    // The block is only set when at least one byte follows the zero.
    gateway->bytes_per_row = static_cast<LONG>(zero[1] % 12) - 1;
    gateway->block.assign(zero + 2, end);
  }

  auto acquisition = kn::make_self<kn::inst::CAcquisition>();
  if (FAILED(acquisition->Init(kn::bstr("Analyzer").get(), kn::bstr("analyzer -slot \"A\"").get(),
                               gateway.get())) ||
      FAILED(acquisition->Update()))
    return 0;
  kn::com_ptr<IAcquisitionLabels> labels;
  acquisition->get_AcquisitionLabels(labels.put());
  LONG count = 0;
  labels->get_Count(&count);
  for (LONG i = 0; i < count; ++i) {
    kn::com_ptr<IAcquisitionLabel> label;
    // Every index below the reported count must yield an item; any failure here traps.
    if (FAILED(labels->get_Item(kn::variant(i), label.put()))) __builtin_trap();
    kn::bstr name;
    label->get_Name(name.put());
    kn::variant typed;
    HRESULT hr = acquisition->GetTypedLabelData(name.get(), kn::variant(LONG{0}),
                                                kn::variant(LONG{1}), &typed);
    // A successful typed data call must hand back an array variant.
    if (SUCCEEDED(hr) && !(typed.vt & VT_ARRAY)) __builtin_trap();
    kn::variant rows;
    LONG n = 0, b = 0;
    if (SUCCEEDED(acquisition->GetDataByTime(name.get(), 0.0, 1.0, &n, &b, &rows)) &&
        rows.vt == (VT_ARRAY | VT_UI1)) {
      LONG value = 0;
      // The results of both extractions are ignored; only a crash or sanitizer report counts. The
      // offset n % 10 keeps the position near the start of the rows.
      acquisition->ExtractLong(&rows.parray, KNValueTypeSignedInteger, n % 10, b, &value);
      kn::variant dec;
      acquisition->ExtractDecimal(&rows.parray, KNValueTypeUnsignedInteger, 8, n, &dec);
    }
  }
  kn::clear_error_info();
  return 0;
}
