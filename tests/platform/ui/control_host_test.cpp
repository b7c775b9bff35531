// Control hosting by class: what a host gets when the class cannot give it a control. Hosting a
// real control is shown by the transfer broker's tests.
#include "platform/ui/control_host.h"

#include "tests/support/temp_registry.h"
#include "tests/platform/ui/ui_test_util.h"

namespace {
class ControlSite : public kn::test::temp_registry {
 protected:
  static void SetUpTestSuite() { kn::ui::ensure_application(); }
};

TEST_F(ControlSite, AClassThatGivesNoControlLeavesTheSiteEmpty) {
  QWidget parent;
  kn::ui::control_site site;
  const struct {
    std::u16string_view text;
    HRESULT hr;
  } rows[] = {
      {u"not a class", CO_E_CLASSSTRING},
      {u"{8321AB2C-4E8C-4F8E-ABFF-032A8DE54EF3}", REGDB_E_CLASSNOTREG},
  };
  for (const auto& row : rows) {
    try {
      site.create(row.text, &parent);
      ADD_FAILURE();
    } catch (const kn::hresult_error& e) {
      EXPECT_EQ(e.code(), row.hr);
    }
    EXPECT_EQ(site.control(), nullptr);
    EXPECT_FALSE(site.window());
  }
  EXPECT_THROW(site.set_background(kn::ui::button_face()), kn::hresult_error);
}
}  // namespace
