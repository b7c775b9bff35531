// The test classes of test_controls.h. The view's state: a VT_I4 count, then the chosen handles
// as strings; AvailableDataHandles chooses every handle offered.
#include "tests/Controls/KNTransferTypeProject/test_controls/test_controls.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>
#include <string>
#include <vector>

#include "platform/automation/safearray.h"
#include "platform/automation/text.h"
#include "platform/com/persist.h"
#include "platform/com/server.h"
#include "platform/registry/component_categories.h"
#include "platform/ui/application.h"
#include "platform/ui/message_box.h"
#include "platform/ui/control_host.h"

namespace {
// Adapter that keeps whatever model it is given and names a viewer class for each viewer type;
// none of its methods checks that the model really answers ITestDocument.
class CTestAdapter final : public kn::implements<CTestAdapter, IKNApplicationDataTransferType> {
 public:
  // Hands back the model last stored by put_ApplicationAPIModel and returns S_OK whether or not
  // one was stored.
  HRESULT get_ApplicationAPIModel(IDispatch** pVal) noexcept override {
    model_.copy_to(pVal);
    return S_OK;
  }
  HRESULT put_ApplicationAPIModel(IDispatch* newVal) noexcept override {
    model_ = kn::com_ptr<IDispatch>::copy_from(newVal);
    return S_OK;
  }
  // Reports ITestDocument's iid as GUID text, whatever model is held; the caller owns the detached
  // string.
  HRESULT get_ApplicationAPIModelInterface(BSTR* pVal) noexcept override {
    *pVal = kn::bstr(kn::guid_to_u16string(ITestDocument::iid)).detach();
    return S_OK;
  }
  HRESULT get_ApplicationViewerCtrlName(BSTR type, BSTR* pVal) noexcept override {
    // A null type reads as empty and matches neither name, so *pVal stays null while S_OK is still
    // returned; an unknown type behaves the same way.
    std::u16string_view t = type ? type : u"";
    *pVal = nullptr;
    if (t == test_viewer_type) *pVal = kn::bstr(kn::guid_to_u16string(CLSID_TestView)).detach();
    // The windowless type names this adapter's own class, which implements no IKNInPlaceControl
    // and so cannot give a window.
    if (t == windowless_viewer_type)
      *pVal = kn::bstr(kn::guid_to_u16string(CLSID_TestAdapter)).detach();
    return S_OK;
  }
  // Only "Test Viewer" is listed, so the windowless type is reached only by asking
  // get_ApplicationViewerCtrlName for it by name.
  HRESULT get_ApplicationViewerTypes(SAFEARRAY** pVal) noexcept override {
    return kn::guard(source(), [&] {
      *pVal = kn::test::make_bstr_array({std::u16string(test_viewer_type)});
      return S_OK;
    });
  }

 private:
  kn::com_ptr<IDispatch> model_;
};

// Its dispatch table is empty, so the object answers the ITestDocument iid but exposes no members.
class CTestDocument final : public kn::implements<CTestDocument, ITestDocument> {};

class CTestBrokenAdapter final
    : public kn::implements<CTestBrokenAdapter, IKNApplicationDataTransferType> {
 public:
  // The constructor always throws CLASS_E_CLASSNOTAVAILABLE, so no instance ever exists and the
  // E_NOTIMPL methods below never run.
  CTestBrokenAdapter() { throw kn::hresult_error(CLASS_E_CLASSNOTAVAILABLE); }
  HRESULT get_ApplicationAPIModel(IDispatch**) noexcept override { return E_NOTIMPL; }
  HRESULT put_ApplicationAPIModel(IDispatch*) noexcept override { return E_NOTIMPL; }
  HRESULT get_ApplicationAPIModelInterface(BSTR*) noexcept override { return E_NOTIMPL; }
  HRESULT get_ApplicationViewerCtrlName(BSTR, BSTR*) noexcept override { return E_NOTIMPL; }
  HRESULT get_ApplicationViewerTypes(SAFEARRAY**) noexcept override { return E_NOTIMPL; }
};

class CTestView final
    : public kn::implements<CTestView, IKNTransferType, IPersistStreamInit, IKNInPlaceControl> {
 public:
  // window_ is a QPointer, so if Qt already deleted the window along with its parent, data() is
  // null and this delete does nothing.
  ~CTestView() override { delete window_.data(); }

  HRESULT AvailableDataHandles(SAFEARRAY** newVal) noexcept override {
    return kn::guard(source(), [&] {
      // *newVal must be a valid pointer; a null array inside it yields no handles, and the call
      // then only refreshes the list.
      for (const std::u16string& h : kn::test::bstr_array_values(*newVal)) {
        // chosen_ grows inside this loop, so a handle repeated within one offer also prompts:
        // offering {"A","A"} to an empty view adds the first A and asks about the second.
        bool again = std::find(chosen_.begin(), chosen_.end(), h) != chosen_.end();
        // The message box gets a null owner when no window has been created yet.
        if (!again || kn::ui::message_box(window_.data(),
                                          kn::to_utf8(h) + " is chosen already. Choose it again?",
                                          "Test View", MB_OKCANCEL) == IDOK)
          chosen_.push_back(h);
      }
      show();
      return S_OK;
    });
  }
  HRESULT get_DataHandleHeader(BSTR* pVal) noexcept override {
    *pVal = header_.copy();
    return S_OK;
  }
  HRESULT put_DataHandleHeader(BSTR newVal) noexcept override {
    header_ = kn::bstr(newVal);
    return S_OK;
  }
  // Builds a new array from chosen_ in choice order, lower bound 0, duplicates included; the
  // caller owns it.
  HRESULT get_SelectedDataHandles(SAFEARRAY** pVal) noexcept override {
    return kn::guard(source(), [&] {
      *pVal = kn::test::make_bstr_array(chosen_);
      return S_OK;
    });
  }
  HRESULT get_KNApplicationDataTransferType(
      IKNApplicationDataTransferType** pVal) noexcept override {
    adapter_.copy_to(pVal);
    // E_POINTER here means no adapter was ever set.
    return adapter_ ? S_OK : E_POINTER;
  }
  HRESULT put_KNApplicationDataTransferType(
      IKNApplicationDataTransferType* newVal) noexcept override {
    adapter_ = kn::com_ptr<IKNApplicationDataTransferType>::copy_from(newVal);
    return S_OK;
  }
  // Only the choices are dropped; the header and the adapter stay.
  HRESULT ResetContent() noexcept override {
    chosen_.clear();
    show();
    return S_OK;
  }

  HRESULT GetClassID(CLSID* clsid) noexcept override {
    *clsid = CLSID_TestView;
    return S_OK;
  }
  // Always S_FALSE, even after the choices change, so a host never sees this view as needing a
  // save.
  HRESULT IsDirty() noexcept override { return S_FALSE; }
  HRESULT Load(IStream* stream) noexcept override {
    LONG n = 0;
    // A failed or negative count returns before chosen_ is cleared, so the old choices are kept; a
    // failed string read later returns with only the choices read so far and the list not
    // refreshed.
    if (FAILED(kn::read_i4(stream, &n)) || n < 0) return E_FAIL;
    chosen_.clear();
    for (LONG i = 0; i < n; ++i) {
      kn::bstr s;
      if (FAILED(kn::read_string(stream, s.put()))) return E_FAIL;
      chosen_.emplace_back(s.view());
    }
    show();
    return S_OK;
  }
  // Writes the count, then each handle, and stops at the first failed write with the stream partly
  // written; the second argument is ignored.
  HRESULT Save(IStream* stream, BOOL) noexcept override {
    if (FAILED(kn::write_i4(stream, static_cast<LONG>(chosen_.size())))) return E_FAIL;
    for (const std::u16string& h : chosen_)
      if (FAILED(kn::write_string(stream, kn::bstr(h).get()))) return E_FAIL;
    return S_OK;
  }
  HRESULT GetSizeMax(ULARGE_INTEGER*) noexcept override { return E_NOTIMPL; }
  HRESULT InitNew() noexcept override { return S_OK; }

  HRESULT CreateInPlaceWindow(QWidget* parent, QWidget** out) noexcept override {
    if (!parent || !out) return E_POINTER;
    kn::ui::ensure_application();
    // The window is made only once; later calls just move it to the new parent, so its list and
    // edit survive being re-hosted.
    if (!window_) {
      window_ = new QWidget(parent);
      auto* layout = new QVBoxLayout(window_);
      auto* list = new QListWidget(window_);
      auto* edit = new QLineEdit(window_);
      // These ids are how show() finds the list again; the focus proxy makes the edit take focus
      // for the whole window.
      kn::ui::set_dialog_item_id(list, test_view_list_id);
      kn::ui::set_dialog_item_id(edit, test_view_edit_id);
      layout->addWidget(list);
      layout->addWidget(edit);
      window_->setFocusProxy(edit);
    } else {
      window_->setParent(parent);
    }
    window_->move(0, 0);
    window_->show();
    // Fills the list with any choices made or loaded before the window existed.
    show();
    *out = window_;
    return S_OK;
  }
  // Gives null before the first CreateInPlaceWindow, or after Qt has deleted the window.
  HRESULT GetInPlaceWindow(QWidget** out) noexcept override {
    *out = window_;
    return S_OK;
  }
  HRESULT SetAmbientBackColor(QRgb colour) noexcept override {
    // The colour is not stored, so a window created later does not get it.
    if (window_) kn::ui::fill_background(window_, QColor::fromRgb(colour));
    return S_OK;
  }

 private:
  void show() {
    // Without a window, the choices live only in chosen_ until CreateInPlaceWindow calls this.
    if (!window_) return;
    // The list is found by the id that CreateInPlaceWindow gave it.
    auto* list = qobject_cast<QListWidget*>(kn::ui::find_item(window_, test_view_list_id));
    list->clear();
    for (const std::u16string& h : chosen_) list->addItem(QString::fromStdU16String(h));
  }

  std::vector<std::u16string> chosen_;
  kn::bstr header_{u"Handle Header"};
  kn::com_ptr<IKNApplicationDataTransferType> adapter_;
  QPointer<QWidget> window_;
};

// Each entry pairs the registration names with a factory; the broken adapter comes first.
const kn::class_entry classes[] = {
    {{CLSID_TestBrokenAdapter, "KNTestControls.BrokenAdapter.1", "KNTestControls.BrokenAdapter",
      "Broken adapter"},
     &kn::factory_of<CTestBrokenAdapter>},
    {{CLSID_TestAdapter, "KNTestControls.Adapter.1", "KNTestControls.Adapter", "Test adapter"},
     &kn::factory_of<CTestAdapter>},
    {{CLSID_TestDocument, "KNTestControls.Document.1", "KNTestControls.Document", "Test document"},
     &kn::factory_of<CTestDocument>},
    {{CLSID_TestView, "KNTestControls.View.1", "KNTestControls.View", "Test view", "Apartment",
      true},
     &kn::factory_of<CTestView>},
};
const kn::type_library typelib{kn::make_guid("{DB1826EA-563D-40CB-8456-0C269D7D6C6D}"),
                               "KNTestControls 1.0 Type Library"};

HRESULT register_module() noexcept {
  // If server registration fails, no category entry is written.
  HRESULT hr = kn::server_register(classes, typelib, reinterpret_cast<const void*>(&classes));
  if (FAILED(hr)) return hr;
  return kn::guard({}, [] {
    // Only the two adapters join the transfer-type category, the broken one first; the document
    // and the view are registered only as classes.
    std::string category = kn::guid_to_string(CATID_KNDataTransferTypes);
    kn::register_class_category(kn::guid_to_string(CLSID_TestBrokenAdapter), category);
    kn::register_class_category(kn::guid_to_string(CLSID_TestAdapter), category);
    return S_OK;
  });
}

HRESULT unregister_module() noexcept {
  // Only server_unregister is called; nothing here removes the category entries.
  return kn::server_unregister(classes, typelib);
}
}  // namespace

// The server entry points create objects from classes and call these two functions to register and
// unregister.
KN_DEFINE_SERVER_ENTRY_POINTS_WITH(classes, register_module, unregister_module)
