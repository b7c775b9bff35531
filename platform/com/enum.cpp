/*
 * Builds IEnumVARIANT enumerators from the shared list enumerator, with traits that copy each
 * stored variant into the caller's slot.
 */
#include "platform/com/enum.h"

namespace kn {
namespace {
struct variant_items {
  using item = variant;
  using slot = VARIANT;
  static HRESULT hand_out(const variant& v, VARIANT* out) noexcept {
    // VariantCopy needs an initialised destination, and the caller's slots arrive uninitialised.
    VariantInit(out);
    return VariantCopy(out, &v);
  }
  static void take_back(VARIANT* out) noexcept { VariantClear(out); }
};
}  // namespace

com_ptr<IEnumVARIANT> make_variant_enum(std::vector<variant> items) {
  return make_list_enum<IEnumVARIANT, variant_items>(std::move(items));
}
}  // namespace kn
