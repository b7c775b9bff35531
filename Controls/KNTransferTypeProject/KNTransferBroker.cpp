/*
 * Implements the broker control. put_ApplicationContainer walks the classes listed for the
 * transfer-type category and keeps the first adapter whose API interface the container answers.
 * put_ApplicationViewerType then asks that adapter for a control name, hosts that control in the
 * broker's window and hands it the adapter. Save and Load carry the hosted view's own state inside
 * the broker's stream; state loaded while no control is hosted waits in saved_viewer_state_ until
 * the next view of the same class takes it. A window_events filter on the broker's window turns
 * resize, focus-in and the window's end into fit_view, pass_focus and window_destroyed calls, and
 * the container must be set before a viewer type or put_ApplicationViewerType fails with E_FAIL.
 */
#include "Controls/KNTransferTypeProject/KNTransferBroker.h"

#include <QEvent>
#include <QPalette>

#include "Controls/KNTransferTypeProject/transfer_error.h"
#include "Controls/common/ErrorReporting.h"
#include "platform/com/server.h"
#include "platform/ui/application.h"
#include "platform/ui/dialog.h"

namespace kn::transfer {
namespace {
// Throws an hresult_error carrying E_FAIL and a description built by failed_in from the text, the
// broker's path and a line; as a default argument, __builtin_LINE records the line of the call
// site, not of this function.
[[noreturn]] void fail(std::string_view text, int line = __builtin_LINE()) {
  throw kn::hresult_error(E_FAIL, failed_in(text, path_broker, line));
}
// Persistence counterpart of fail: hands the text, the broker's path and the call-site line to
// kn::persist_failure; being [[noreturn]], control never comes back to the caller.
[[noreturn]] void persist_fail(std::string_view text, int line = __builtin_LINE()) {
  kn::persist_failure({text, path_broker}, line);
}

// These four sites name the stream call that failed for the persist helpers below: the variant and
// string writes for Save, the reads for Load.
constexpr kn::persist_site saving_variant{
    "CKNTransferBroker::Save failed in CComVariant::WriteToStream", path_broker};
constexpr kn::persist_site saving_string{
    "CKNTransferBroker::Save failed in CComBSTR::WriteToStream", path_broker};
constexpr kn::persist_site loading_variant{
    "CKNTransferBroker::Load failed in CComVariant::ReadFromStream", path_broker};
constexpr kn::persist_site loading_string{
    "CKNTransferBroker::Load failed in CComBSTR::ReadFromStream", path_broker};

// One template serves both window paths, window() and CreateInPlaceWindow, as well as the
// constructor's first extent, so a new window and the extent it would save start at the same 330
// by 167.
const kn::ui::dialog_template broker_template{.cx = 330, .cy = 167, .child = true};
}  // namespace

// Follows the broker window: resizes fit the view, the focus goes on to the view, and the
// window's end releases the hosted view.
class CKNTransferBroker::window_events : public QObject {
 public:
  // The filter is a child of the window, so Qt deletes it together with the window, and its
  // destructor is how the broker learns that its window has ended.
  window_events(CKNTransferBroker* owner, QWidget* window) : QObject(window), owner_(owner) {
    window->installEventFilter(this);
  }
  // Called by the broker's destructor before it deletes the window itself, so the filter's
  // destructor does not call back into a broker that is being torn down.
  void detach() noexcept { owner_ = nullptr; }
  ~window_events() override {
    if (owner_) owner_->window_destroyed();
  }

 protected:
  // Acts only on events of the window it watches and only while it is attached; returning false
  // lets every event go on to the window unchanged.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (owner_ && watched == parent()) {
      if (event->type() == QEvent::Resize) owner_->window_resized();
      if (event->type() == QEvent::FocusIn) owner_->pass_focus();
    }
    return false;
  }

 private:
  CKNTransferBroker* owner_;
};

// The application object is ensured first, ahead of any window this broker creates later.
CKNTransferBroker::CKNTransferBroker() {
  kn::ui::ensure_application();
  // The extent of a new broker is its template's size.
  extent_ = kn::ui::template_extent(broker_template);
}

CKNTransferBroker::~CKNTransferBroker() {
  // The view's window goes with the view, before the broker's own window.
  host_.reset();
  view_.reset();
  // Filters are detached before the delete: deleting the window deletes its child filters, and an
  // attached filter would then call window_destroyed on this broker mid-destruction.
  if (window_) {
    for (auto* events : window_->findChildren<window_events*>(Qt::FindDirectChildrenOnly))
      events->detach();
    delete window_.data();
  }
}

// Static: builds the dialog from the shared template; StrongFocus lets the window take focus by
// tab and click, so FocusIn arrives and pass_focus can forward it to the view.
QWidget* CKNTransferBroker::create_window(QWidget* parent) {
  QWidget* w = kn::ui::create_dialog(broker_template, parent);
  w->setFocusPolicy(Qt::StrongFocus);
  return w;
}

// Made once, on first need; later calls return the same window, and CreateInPlaceWindow re-parents
// it instead of making a second one.
QWidget* CKNTransferBroker::window() {
  if (!window_) {
    window_ = create_window(nullptr);
    new window_events(this, window_);
    paint_background();
  }
  return window_;
}

// Stretches the view's window over the broker's whole client area. With a 400 by 300 client area,
// the view is moved to the origin and sized 400 by 300. Without either window there is nothing to
// fit.
void CKNTransferBroker::fit_view() {
  if (!window_ || !host_.window()) return;
  try {
    RECT client;
    kn::controls::WindowClass(window_.data()).GetClientRect(client);
    kn::controls::WindowClass(host_.window()).MoveWindow({0, 0, client.right, client.bottom}, true);
  } catch (const kn::controls::WindowClassError&) {
    // A window handler drops what fails; the view keeps its place.
  }
}

// extent_ follows every resize, so Save can write the current size; the view is then refitted.
void CKNTransferBroker::window_resized() {
  extent_ = kn::ui::window_extent(window_);
  fit_view();
}

// focus_guard_ stops re-entry: if giving focus to the view sends FocusIn to the broker's window
// again, the nested call returns at once instead of recursing.
void CKNTransferBroker::pass_focus() {
  if (focus_guard_ || !host_.window()) return;
  focus_guard_ = true;
  host_.window()->setFocus(Qt::OtherFocusReason);
  focus_guard_ = false;
}

// The view's window ends with the broker's window, so the host is reset to drop it; view_ stays
// held.
void CKNTransferBroker::window_destroyed() {
  host_.reset();
}

// ---- IKNTransferBroker --------------------------------------------------------------------------

HRESULT CKNTransferBroker::put_ApplicationContainer(IUnknown* newVal) noexcept {
  // Runs under kn::guard with the window error map, so a thrown hresult_error from check or fail
  // becomes this call's result.
  return kn::guard(source(), kn::controls::window_errors, [&]() -> HRESULT {
    if (!newVal) return kn::bare_failure(E_POINTER);
    kn::com_ptr<IKNCategoryIDUtil> util;
    kn::check(CoCreateInstance(CLSID_KNCategoryIDUtil, nullptr, CLSCTX_ALL, IKNCategoryIDUtil::iid,
                               util.put_void()));
    // Loads the classes registered in the transfer-type category into the utility; Count and Item
    // then read that list by index from 0.
    kn::check(util->GetCategoryIdItems(kn::bstr(CategoryIDDataTransfertypes).get()));
    LONG n = 0;
    kn::check(util->get_Count(&n));
    kn::com_ptr<IKNApplicationDataTransferType> chosen;
    // Stops at the first match, so the order in which the utility lists the classes decides which
    // adapter wins when several serve the same container.
    for (LONG i = 0; i < n && !chosen; ++i) {
      kn::bstr class_text, friendly_name;
      kn::check(util->Item(i, class_text.put(), friendly_name.put()));
      CLSID clsid;
      // A class string that does not parse ends the whole search with E_FAIL, unlike a class that
      // only cannot be created.
      if (FAILED(CLSIDFromString(class_text.get(), &clsid)))
        fail("CKNTransferBroker::put_ApplicationContainer failed in CLSIDFromString");
      kn::com_ptr<IKNApplicationDataTransferType> adapter;
      if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IKNApplicationDataTransferType::iid,
                                  adapter.put_void()))) {
        // A class that cannot be created serves nobody; the next one may.
        kn::clear_error_info();
        continue;
      }
      kn::bstr api_interface;
      IID iid;
      // The adapter names the interface it needs of a host document as a string; that string is
      // parsed to an IID and asked of the container.
      if (FAILED(adapter->get_ApplicationAPIModelInterface(api_interface.put())) ||
          FAILED(IIDFromString(api_interface.get(), &iid)))
        fail("CKNTransferBroker::put_ApplicationContainer failed in CLSIDFromString");
      kn::com_ptr<IUnknown> answer;
      // Only a successful query selects this adapter; the answered pointer itself is released at
      // the end of the pass.
      if (SUCCEEDED(newVal->QueryInterface(iid, answer.put_void()))) chosen = adapter;
    }
    if (!chosen) return kn::bare_failure(E_FAIL);
    kn::com_ptr<IDispatch> document;
    // The adapter receives the container as IDispatch, so a container that answers the API
    // interface but not IDispatch fails here.
    if (FAILED(newVal->QueryInterface(IDispatch::iid, document.put_void())))
      fail("CKNTransferBroker::put_ApplicationContainer failed in QueryInterface");
    kn::check(chosen->put_ApplicationAPIModel(document.get()));
    // adapter_ changes only after the adapter has accepted the document, so a failure at any step
    // above leaves the earlier adapter in place.
    adapter_ = chosen;
    return S_OK;
  });
}

// Not guarded: after the checks it forwards straight to the adapter and returns its HRESULT; *pVal
// is cleared first so a failing adapter leaves no old pointer behind.
HRESULT CKNTransferBroker::get_ApplicationViewerTypes(SAFEARRAY** pVal) noexcept {
  if (!adapter_) return kn::bare_failure(E_FAIL);
  if (!pVal) return kn::bare_failure(E_POINTER);
  *pVal = nullptr;
  return adapter_->get_ApplicationViewerTypes(pVal);
}

// Returns a copy, so the caller owns the string and viewer_type_ stays intact.
HRESULT CKNTransferBroker::get_ApplicationViewerType(BSTR* pVal) noexcept {
  return kn::guard(source(), kn::controls::window_errors, [&]() -> HRESULT {
    if (!pVal) return kn::bare_failure(E_POINTER);
    *pVal = viewer_type_.copy();
    return S_OK;
  });
}

// Order matters: the old view and host are dropped before the new control is created, the host
// must exist before state is applied, and the adapter goes to the view last.
HRESULT CKNTransferBroker::put_ApplicationViewerType(BSTR newVal) noexcept {
  return kn::guard(source(), kn::controls::window_errors, [&]() -> HRESULT {
    if (!adapter_) return kn::bare_failure(E_FAIL);
    // viewer_type_ is recorded before the control is created, so it changes even when the creation
    // below fails.
    viewer_type_ = kn::bstr(newVal);
    view_.reset();
    host_.reset();
    kn::bstr control_text;
    // The adapter maps the viewer type to the name of the control to host; an empty name is
    // handled like a failed creation.
    kn::check(adapter_->get_ApplicationViewerCtrlName(newVal, control_text.put()));
    try {
      if (control_text.empty()) throw kn::hresult_error(E_POINTER);
      host_.create(control_text.view(), window());
    } catch (const kn::hresult_error&) {
      return kn::bare_failure(E_POINTER);
    }
    // dirty_ is set as soon as a control exists, even if a later step of this call fails.
    dirty_ = true;
    auto control = kn::com_ptr<IUnknown>::copy_from(host_.control());

    // State from Load waits here when no control was hosted at load time; it is moved out and
    // cleared before use, so only this view is offered it and a later viewer type never sees it.
    if (saved_viewer_state_) {
      saved_state saved = std::move(*saved_viewer_state_);
      saved_viewer_state_.reset();
      auto persist = control.try_as<IPersistStreamInit>();
      if (!persist) fail("CKNTransferBroker::put_ApplicationViewerType failed in QueryInterface");
      CLSID clsid;
      // Only a view of the saved class receives the bytes; a view of any other class starts fresh,
      // and the state is gone either way.
      if (SUCCEEDED(persist->GetClassID(&clsid)) && clsid == saved.clsid) {
        // The state is applied once; a view that cannot read it starts as it is.
        if (FAILED(persist->Load(saved.stream.get()))) kn::clear_error_info();
      }
    }

    try {
      // The hosted control gets the button-face colour as background; a host that refuses it fails
      // the whole call.
      host_.set_background(kn::ui::button_face());
    } catch (const kn::hresult_error&) {
      fail("CKNTransferBroker::put_ApplicationViewerType failed in QueryInterface");
    }
    // A host without a window can be neither fitted nor focused, so the call fails here.
    if (!host_.window())
      fail("CKNTransferBroker::put_ApplicationViewerType failed in QueryInterface");
    fit_view();
    auto view = control.try_as<IKNTransferType>();
    if (!view) fail("CKNTransferBroker::put_ApplicationViewerType failed in QueryInterface");
    // view_ is set only after every check has passed; the view then receives the adapter, and if
    // it refuses, the call fails with view_ already held.
    view_ = view;
    kn::check(view_->put_KNApplicationDataTransferType(adapter_.get()));
    return S_OK;
  });
}

// Not guarded: only a null out-pointer fails; otherwise the call succeeds and hands the caller the
// current view_.
HRESULT CKNTransferBroker::get_KNTransferType(IKNTransferType** pVal) noexcept {
  if (!pVal) return kn::bare_failure(E_POINTER);
  view_.copy_to(pVal);
  return S_OK;
}

// Both category getters return fresh copies of the header constants, which the caller owns and
// must free.
HRESULT CKNTransferBroker::get_CategoryIDDataTransfertypes(BSTR* pVal) noexcept {
  return kn::guard(source(), kn::controls::window_errors, [&]() -> HRESULT {
    if (!pVal) return kn::bare_failure(E_POINTER);
    *pVal = kn::bstr(CategoryIDDataTransfertypes).detach();
    return S_OK;
  });
}

HRESULT CKNTransferBroker::get_CategoryIDNameDataTransferTypes(BSTR* pVal) noexcept {
  return kn::guard(source(), kn::controls::window_errors, [&]() -> HRESULT {
    if (!pVal) return kn::bare_failure(E_POINTER);
    *pVal = kn::bstr(CategoryIDNameDataTransferTypes).detach();
    return S_OK;
  });
}

// ---- IPersistStreamInit -------------------------------------------------------------------------

HRESULT CKNTransferBroker::Save(IStream* stream, BOOL clear_dirty) noexcept {
  // Writes the layout the header describes; placing the view's bytes between their size and the
  // extent block is what lets Load give the view exactly its own bytes.
  return kn::guard(persist_source(), kn::controls::window_errors, [&]() -> HRESULT {
    if (!stream) return kn::bare_failure(E_POINTER);
    // The version written is always 1, whatever format_version_ Load read.
    kn::save_i4(stream, 1, saving_variant);
    IStream* state = nullptr;
    CLSID clsid = GUID_NULL;
    kn::com_ptr<IStream> memory;
    // The hosted control is preferred over view_ as the source of state, since the host holds a
    // control even when put_ApplicationViewerType stopped before setting view_.
    if (view_ || host_.control()) {
      auto persist =
          kn::com_ptr<IUnknown>::copy_from(host_.control() ? host_.control() : view_.get())
              .try_as<IPersistStreamInit>();
      if (!persist) persist_fail("CKNTransferBroker::Save failed in QueryInterface");
      if (FAILED(persist->GetClassID(&clsid)))
        persist_fail("CKNTransferBroker::Save failed in GetClassID");
      if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, memory.put())))
        persist_fail("CKNTransferBroker::Save failed in CreateStreamOnHGlobal");
      // A view that cannot save its state fails the save: a stream holding part of a state
      // would not load again.
      kn::check(persist->Save(memory.get(), clear_dirty));
      state = memory.get();
    } else if (saved_viewer_state_) {
      // State read by Load and not yet given to a view is kept, not lost.
      clsid = saved_viewer_state_->clsid;
      state = saved_viewer_state_->stream.get();
    }
    // size stays 0 when there is no state, so an empty class string is followed by a zero size.
    ULONG size = 0;
    if (state) {
      kn::bstr class_text(kn::guid_to_u16string(clsid));
      kn::save_string(stream, class_text.get(), saving_string);
      STATSTG stat{};
      if (FAILED(state->Stat(&stat, STATFLAG_NONAME)))
        persist_fail("CKNTransferBroker::Save failed in CreateStreamOnHGlobal");
      // The size is the state stream's whole length, not what lies after its position. A 40-byte
      // view state positioned at 40 still writes 40 and is copied from offset 0.
      size = static_cast<ULONG>(stat.cbSize.QuadPart);
    } else {
      kn::save_string(stream, kn::bstr(u"").get(), saving_string);
    }
    kn::save_i4(stream, static_cast<LONG>(size), saving_variant);
    if (state) {
      // The state stream's position is saved and restored around the copy, so saving a parked
      // state twice writes the same bytes both times.
      ULARGE_INTEGER was{};
      state->Seek(LARGE_INTEGER{0}, STREAM_SEEK_CUR, &was);
      state->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
      HRESULT copied = kn::copy_bytes(state, stream, size);
      state->Seek(LARGE_INTEGER{static_cast<LONGLONG>(was.QuadPart)}, STREAM_SEEK_SET, nullptr);
      // The size is written already: a stream that announces bytes it does not hold is refused.
      if (FAILED(copied)) persist_fail("CKNTransferBroker::Save failed in CopyTo");
    }
    // The extent is the window's size, which the container set.
    if (window_) extent_ = kn::ui::window_extent(window_);
    // The extent block comes last, after the view's bytes, in the order Load reads it.
    kn::persist_check(kn::write_extent(stream, extent_), saving_variant);
    // dirty_ is cleared only on request and only after everything was written, so a failed save
    // leaves the broker dirty.
    if (clear_dirty) dirty_ = false;
    return S_OK;
  });
}

HRESULT CKNTransferBroker::Load(IStream* stream) noexcept {
  // Version, class string and size are read before any parked state is discarded, so a stream that
  // fails in this header keeps the old parked state.
  return kn::guard(persist_source(), kn::controls::window_errors, [&]() -> HRESULT {
    if (!stream) return kn::bare_failure(E_POINTER);
    kn::variant version;
    kn::persist_check(kn::read_variant(stream, &version), loading_variant);
    // A version of any other variant type is ignored, and format_version_ keeps its earlier value.
    if (version.vt == VT_I4) format_version_ = version.lVal;
    const kn::bstr class_text = kn::load_string(stream, loading_string);
    const LONG size = kn::load_i4(stream, loading_variant);
    saved_viewer_state_.reset();
    dirty_ = false;
    // With an empty class string Load ends here: nothing is parked, and extent_ keeps its value.
    if (class_text.empty()) return S_OK;
    CLSID clsid;
    if (FAILED(CLSIDFromString(class_text.get(), &clsid)))
      persist_fail("CKNTransferBroker::Load failed in CLSIDFromString");

    // The view's bytes are taken as they arrive: a size larger than what follows fails the copy
    // without memory of that size ever being asked for.
    kn::com_ptr<IStream> state;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, state.put())))
      persist_fail("CKNTransferBroker::Load failed in CreateStreamOnHGlobal");
    if (FAILED(kn::copy_bytes(stream, state.get(), static_cast<ULONG>(size))))
      persist_fail("CKNTransferBroker::Load failed in CopyTo");
    // Rewinds the copy so the view reads its state from the start.
    state->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);

    // Without a hosted control, the state is parked with its class for the next
    // put_ApplicationViewerType, and Load returns before reading the extent block.
    if (!host_.control()) {
      saved_viewer_state_ = saved_state{state, clsid};
      return S_OK;
    }
    auto persist = kn::com_ptr<IUnknown>::copy_from(host_.control()).try_as<IPersistStreamInit>();
    if (!persist) persist_fail("CKNTransferBroker::Load failed in QueryInterface");
    CLSID view_clsid;
    // The view reads its own bytes, and no more: the extent block after them is the broker's.
    if (SUCCEEDED(persist->GetClassID(&view_clsid)) && view_clsid == clsid)
      kn::check(persist->Load(state.get()));
    kn::extent extent;
    HRESULT hr = kn::read_extent(stream, &extent);
    // An E_FAIL from read_extent is taken as a block version above 0x300 and gets its own message;
    // any other failure goes through persist_check.
    if (hr == E_FAIL)
      persist_fail("CKNTransferBroker::Load failed, the extent block's version is above 0x300");
    kn::persist_check(hr, loading_variant);
    extent_ = extent;
    return S_OK;
  });
}

// ---- IKNInPlaceControl --------------------------------------------------------------------------

HRESULT CKNTransferBroker::CreateInPlaceWindow(QWidget* parent, QWidget** out) noexcept {
  // A window made earlier by window() for a view is re-parented into the container and moved to
  // its origin, so the view inside it comes along; otherwise the window is created directly under
  // the parent.
  return kn::guard(source(), kn::controls::window_errors, [&]() -> HRESULT {
    if (!out || !parent) return kn::bare_failure(E_POINTER);
    *out = nullptr;
    if (window_) {
      window_->setParent(parent);
      window_->move(0, 0);
    } else {
      window_ = create_window(parent);
      new window_events(this, window_);
      paint_background();
    }
    // The window is shown in both cases; *out is the broker's own window, which the broker deletes
    // in its destructor.
    window_->show();
    *out = window_;
    return S_OK;
  });
}
}  // namespace kn::transfer
