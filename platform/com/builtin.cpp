/*
 * Maps a class ID to the factory of a platform class; only the category manager is known.
 */
#include "platform/com/builtin.h"

#include "platform/com/categories.h"

namespace kn {
builtin_factory_fn builtin_factory(REFCLSID clsid) noexcept {
  if (clsid == CLSID_StdComponentCategoriesMgr) return &category_manager_factory;
  return nullptr;
}
}  // namespace kn
