// The members every hosted control with a persisted stream shares: what QueryInterface answers
// through the two mixins, the persistence members a control does not write itself, and the
// window and ambient colour that the host reads and sets.
#include "platform/ui/hosted_control.h"

#include <memory>

#include "platform/com/implements.h"
#include "tests/support/case_table.h"
#include "tests/platform/ui/ui_test_util.h"

namespace {
constexpr CLSID CLSID_Sample = kn::make_guid("{5E1A0C77-3B2D-4C8E-9F41-7A6B2D0E8C13}");

class sample_control final
    : public kn::implements<sample_control, kn::ui::persisted_control<sample_control>,
                            kn::ui::in_place_control<sample_control>> {
 public:
  static constexpr std::string_view progid = "KNTest.SampleControl.1";
  static constexpr const CLSID& clsid = CLSID_Sample;

  HRESULT Load(IStream*) noexcept override {
    dirty_ = false;
    return S_OK;
  }
  HRESULT Save(IStream*, BOOL clear_dirty) noexcept override {
    if (clear_dirty) dirty_ = false;
    return S_OK;
  }
  HRESULT CreateInPlaceWindow(QWidget* parent, QWidget** window) noexcept override {
    if (!window_) {
      window_ = new QWidget(parent);
      paint_background();
    }
    *window = window_;
    return S_OK;
  }
  void change() { dirty_ = true; }
};

template <class I>
kn::com_ptr<I> query(IUnknown* object) {
  kn::com_ptr<I> out;
  EXPECT_EQ(object->QueryInterface(I::iid, out.put_void()), S_OK);
  return out;
}

bool painted_with(QWidget* w, QRgb colour) {
  return w->autoFillBackground() && w->palette().color(QPalette::Window) == QColor::fromRgb(colour);
}

class HostedControl : public kn::test::UiTest {};

TEST_F(HostedControl, BothInterfacesAndTheirBasesAnswerForTheOneObject) {
  auto control = kn::make_self<sample_control>();
  IUnknown* unknown = control->unknown();
  CLSID clsid{};
  ASSERT_EQ(query<IPersist>(unknown)->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_Sample);
  EXPECT_EQ(query<IPersistStreamInit>(unknown)->InitNew(), S_OK);
  QWidget stale;
  QWidget* window = &stale;
  EXPECT_EQ(query<IKNInPlaceControl>(unknown)->GetInPlaceWindow(&window), S_OK);
  EXPECT_EQ(window, nullptr);
  // Each interface gives back the object's one identity.
  EXPECT_EQ(query<IUnknown>(query<IKNInPlaceControl>(unknown).get()).get(), unknown);
  EXPECT_EQ(query<IUnknown>(query<IPersistStreamInit>(unknown).get()).get(), unknown);
  void* other = nullptr;
  EXPECT_EQ(unknown->QueryInterface(IPersistStream::iid, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
}

TEST_F(HostedControl, DirtinessClassAndSize) {
  auto control = kn::make_self<sample_control>();
  EXPECT_EQ(control->GetClassID(nullptr), E_POINTER);
  EXPECT_EQ(control->IsDirty(), S_FALSE);
  control->change();
  EXPECT_EQ(control->IsDirty(), S_OK);
  EXPECT_EQ(control->Save(nullptr, FALSE), S_OK);
  EXPECT_EQ(control->IsDirty(), S_OK);
  EXPECT_EQ(control->Save(nullptr, TRUE), S_OK);
  EXPECT_EQ(control->IsDirty(), S_FALSE);

  ULARGE_INTEGER size;
  size.QuadPart = 77;
  EXPECT_EQ(control->GetSizeMax(&size), E_NOTIMPL);
  EXPECT_EQ(size.QuadPart, 0u);
  EXPECT_EQ(control->GetSizeMax(nullptr), E_NOTIMPL);
}

TEST_F(HostedControl, TheAmbientColourReachesTheWindowWhenEverItIsMade) {
  const QRgb before = qRgb(10, 20, 30), after = qRgb(200, 100, 50);
  auto control = kn::make_self<sample_control>();
  EXPECT_EQ(control->GetInPlaceWindow(nullptr), E_POINTER);
  // Given before the window exists, the colour is kept for it.
  ASSERT_EQ(control->SetAmbientBackColor(before), S_OK);
  auto parent = std::make_unique<QWidget>();
  QWidget* window = nullptr;
  ASSERT_EQ(control->CreateInPlaceWindow(parent.get(), &window), S_OK);
  EXPECT_TRUE(painted_with(window, before));
  ASSERT_EQ(control->SetAmbientBackColor(after), S_OK);
  EXPECT_TRUE(painted_with(window, after));

  QWidget* reported = nullptr;
  ASSERT_EQ(control->GetInPlaceWindow(&reported), S_OK);
  EXPECT_EQ(reported, window);
  // A parent destroyed first takes the window with it; the control then reports none and a new
  // colour has nothing to paint.
  parent.reset();
  ASSERT_EQ(control->GetInPlaceWindow(&reported), S_OK);
  EXPECT_EQ(reported, nullptr);
  EXPECT_EQ(control->SetAmbientBackColor(before), S_OK);
}

TEST(Himetric, PixelsRoundToTheNearestHundredthOfAMillimetre) {
  const kn::test::table<int, int, LONG> rows = {
      {__LINE__, 96, 96, 2540},
      {__LINE__, 1, 96, 26},  // 26.46
      {__LINE__, 3, 96, 79},  // 79.375
      {__LINE__, 0, 96, 0},
      {__LINE__, 120, 120, 2540},
      // A window that reports no resolution counts as 96 dots per inch, not as a division by 0.
      {__LINE__, 96, 0, 2540},
      {__LINE__, 96, -1, 2540},
  };
  kn::test::for_each_row(rows, [](int pixels, int dpi, LONG expected) {
    EXPECT_EQ(kn::ui::to_himetric(pixels, dpi), expected);
  });
}
}  // namespace
