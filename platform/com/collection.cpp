/*
 * Builds `_NewEnum` over a snapshot of the items, so later changes to the list don't affect it.
 */
#include "platform/com/collection.h"

namespace kn {
com_ptr<IEnumVARIANT> dispatch_list::new_enum() const {
  std::vector<variant> copy;
  copy.reserve(items_.size());
  for (const auto& item : items_) copy.emplace_back(item.get());
  return make_variant_enum(std::move(copy));
}
}  // namespace kn
