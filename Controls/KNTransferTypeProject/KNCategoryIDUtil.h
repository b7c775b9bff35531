// KNCategoryIDUtil: lists the classes of a component category with their friendly names, and
// creates categories and class registrations in them.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Controls/KNTransferTypeProject/KNTransferTypeProject.h"
#include "platform/com/implements.h"

namespace kn::transfer {
class CKNCategoryIDUtil final
    : public kn::implements<CKNCategoryIDUtil, IKNCategoryIDUtil, ISupportErrorInfo> {
 public:
  static constexpr std::string_view progid = "KNTransferTypeProject.KNCategoryIDUtil.1";
  // Category descriptions are kept to this many characters.
  static constexpr std::size_t max_description = 127;
  // Friendly names are read into a buffer of this many bytes (terminating zero included); a
  // longer one reads as "".
  static constexpr DWORD friendly_name_buffer = 256;

  // Replaces the items with the classes implementing exactly categoryID. On failure the items
  // gathered so far stay (none when the identifier is bad).
  HRESULT GetCategoryIdItems(BSTR categoryID) noexcept override;
  // E_INVALIDARG for a null pointer.
  HRESULT get_Count(LONG* pVal) noexcept override;
  // New copies of item `index`; what classid and friendlyName held before is not freed (callers
  // pass them empty or free them themselves). E_FAIL for an index outside 0..Count-1.
  HRESULT Item(LONG index, BSTR* classid, BSTR* friendlyName) noexcept override;
  // Creates (or re-describes) the category with the first 127 characters of catDescription,
  // locale 0x409.
  HRESULT CreateComponentCategory(BSTR catid, BSTR catDescription) noexcept override;
  HRESULT RegisterCLSIDInCategory(BSTR clsidBSTR, BSTR catidBSTR) noexcept override;
  HRESULT UnRegisterCLSIDInCategory(BSTR clsidBSTR, BSTR catidBSTR) noexcept override;

 private:
  HRESULT class_in_category(BSTR clsidBSTR, BSTR catidBSTR, bool add) noexcept;

  // By index: (class text, friendly name).
  std::vector<std::pair<std::u16string, std::string>> items_;
};
}  // namespace kn::transfer
