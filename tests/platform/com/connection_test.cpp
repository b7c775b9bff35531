/*
 * Tests a connection-point implementation in which a source built from kn::implements with
 * kn::connection_points exposes IConnectionPointContainer, one separate IConnectionPoint per
 * listed event interface, an enumerator over those points and per-point type information. Its
 * fire<> call invokes every advised sink. The hand-written recording_sink appends one call record
 * per Invoke to a vector the test owns. Its on_invoke hook lets a test run code in the middle of
 * delivery, such as unadvising, advising or releasing the source. The fixture builds a fresh
 * source and its _ITestEvents point for each test, and refs() counts show which references the
 * point holds.
 */
#include "platform/com/connection.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {
struct _ITestEvents : IDispatch {
  static constexpr IID iid = kn::make_guid("{9C1B7E2A-5D4F-4B8E-A1C3-2E7F6D5A4B39}");
  using base = IDispatch;
  // Builds the table once as a function-local static. The type-info test expects exactly these two
  // members in this order, with Changed's parameter types taken from the template arguments: LONG,
  // BSTR and VARIANT_BOOL become VT_I4, VT_BSTR and VT_BOOL, each marked PARAMFLAG_FIN.
  static const kn::dispatch_table& events() {
    static const kn::dispatch_table table({
        kn::event(1, "Ticked"),
        kn::event<LONG, BSTR, VARIANT_BOOL>(7, "Changed", "After a change",
                                            {{"count"}, {"text"}, {"final"}}),
    });
    return table;
  }
};
// Declares no events: its sinks learn them elsewhere.
struct _IOtherEvents : IDispatch {
  static constexpr IID iid = kn::make_guid("{4E8D2C61-0B7A-4F3E-9D25-C6A1B8F7E042}");
  using base = IDispatch;
};
// A plain IUnknown interface that CSource implements beside its connection points.
struct ITestSource : IUnknown {
  static constexpr IID iid = kn::make_guid("{D2A5F1C8-7E36-4B09-8C4D-1F0E9A3B6C75}");
  using base = IUnknown;
};

// A sink as the system's own classes write one: a dual interface whose dispatch metadata names
// the event's members.
struct ITestHandler : IDispatch {
  static constexpr IID iid = kn::make_guid("{6B3F0D2E-91A4-4C57-B8E1-0A2D7C9F4E63}");
  using base = IDispatch;
  virtual HRESULT NumSelectedItemsModified(LONG count) noexcept = 0;
  // Maps DISPID 1 to the method. The parameter name differs from the event's, yet firing event 1
  // still reaches it, while an id missing from this table makes fire fail with
  // DISP_E_MEMBERNOTFOUND.
  static const kn::dispatch_table& dispatch() {
    static const kn::dispatch_table table({
        kn::method<&ITestHandler::NumSelectedItemsModified>(1, "NumSelectedItemsModified", "",
                                                            {{"newNumSelectedItems"}}),
    });
    return table;
  }
};
// Records each count it receives, so a test can compare the whole sequence, such as {3, 4}.
class CHandler final : public kn::implements<CHandler, ITestHandler> {
 public:
  HRESULT NumSelectedItemsModified(LONG count) noexcept override {
    counts.push_back(count);
    return S_OK;
  }
  std::vector<LONG> counts;
};

// All behaviour comes from the bases; the order of the connection_points arguments is the order in
// which EnumConnectionPoints yields the points.
class CSource final : public kn::implements<CSource, ITestSource,
                                            kn::connection_points<_ITestEvents, _IOtherEvents>> {};

// One received call, as the sink saw it.
struct call {
  std::string sink;
  DISPID id;
  WORD flags;
  LCID lcid;
  // True when Invoke was given GUID_NULL as its riid.
  bool null_iid;
  std::vector<std::string> args;  // in declaration order, as "vt:value"
};

// Renders a VARIANT as a type tag and value, e.g. VT_I4 holding 42 becomes "I4:42". Any other type
// becomes "vt" followed by its numeric VARTYPE.
std::string describe(const VARIANT& v) {
  switch (v.vt) {
    case VT_I4:
      return "I4:" + std::to_string(v.lVal);
    case VT_BSTR:
      return "BSTR:" + kn::bstr(v.bstrVal).utf8();
    case VT_BOOL:
      return std::string("BOOL:") + (v.boolVal ? "true" : "false");
    default:
      return "vt" + std::to_string(v.vt);
  }
}

// A sink written by hand (no dispatch metadata), answering IDispatch and, when asked to, the
// event interface itself.
class recording_sink : public IDispatch {
 public:
  // answers_events makes QueryInterface accept _ITestEvents::iid and answers_dispatch controls
  // IDispatch. With both false only IUnknown is answered, which Advise refuses.
  recording_sink(std::string name, std::vector<call>* log, bool answers_events = false,
                 bool answers_dispatch = true)
      : name_(std::move(name)),
        log_(log),
        answers_events_(answers_events),
        answers_dispatch_(answers_dispatch) {}
  virtual ~recording_sink() = default;

  std::function<HRESULT()> on_invoke;  // runs inside Invoke; its result is Invoke's
  ULONG refs() const { return refs_; }

  // Clears *ppv first so a refused interface leaves nothing behind; each success adds a reference
  // that the caller must release.
  HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
    *ppv = nullptr;
    if (riid == IUnknown::iid || (answers_dispatch_ && riid == IDispatch::iid) ||
        (answers_events_ && riid == _ITestEvents::iid)) {
      *ppv = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG AddRef() noexcept override { return ++refs_; }
  ULONG Release() noexcept override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT GetTypeInfoCount(UINT*) noexcept override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override {
    return E_NOTIMPL;
  }
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO*, UINT*) noexcept override {
    call c{name_, id, flags, lcid, riid == GUID_NULL, {}};
    // rgvarg stores arguments last-first, so walking down from cArgs-1 records them in declaration
    // order. With cArgs 3, i takes 2, 1, 0, and the i-- > 0 test stops without wrapping the
    // unsigned counter.
    for (UINT i = params->cArgs; i-- > 0;) c.args.push_back(describe(params->rgvarg[i]));
    EXPECT_EQ(params->cNamedArgs, 0u);
    EXPECT_EQ(result, nullptr);
    log_->push_back(c);
    // A well-behaved callee leaves its [in] arguments alone; this one does not, to show that
    // every sink gets a fresh copy.
    for (UINT i = 0; i < params->cArgs; ++i) VariantClear(&params->rgvarg[i]);
    return on_invoke ? on_invoke() : S_OK;
  }

 private:
  std::string name_;
  std::vector<call>* log_;
  bool answers_events_;
  bool answers_dispatch_;
  // Starts at 1 for the creator's reference, which sink_ptr releases; a count of 2 after Advise
  // therefore means the point holds exactly one reference.
  ULONG refs_ = 1;
};

// Holds the creation reference of a raw sink. The destructor releases it, deleting the sink unless
// a connection point still holds one.
struct sink_ptr {
  recording_sink* p;
  explicit sink_ptr(recording_sink* s) : p(s) {}
  ~sink_ptr() { p->Release(); }
  recording_sink* operator->() const { return p; }
  IUnknown* get() const { return p; }
};

// Each call asks the container afresh, so tests can compare the results to check that the same
// point object comes back.
kn::com_ptr<IConnectionPoint> point_of(IUnknown* source, REFIID events) {
  kn::com_ptr<IConnectionPointContainer> cpc;
  EXPECT_EQ(source->QueryInterface(IConnectionPointContainer::iid, cpc.put_void()), S_OK);
  kn::com_ptr<IConnectionPoint> cp;
  EXPECT_EQ(cpc->FindConnectionPoint(events, cp.put()), S_OK);
  return cp;
}

class ConnectionPoint : public ::testing::Test {
 protected:
  // source must be declared before cp, because cp's initializer reads source.
  kn::com_ptr<CSource> source = kn::make_self<CSource>();
  kn::com_ptr<IConnectionPoint> cp = point_of(source->unknown(), _ITestEvents::iid);
  std::vector<call> log;
};

TEST_F(ConnectionPoint, TheContainerFindsEachEventInterface) {
  kn::com_ptr<IConnectionPointContainer> cpc = source.as<IConnectionPointContainer>();
  IID iid{};
  ASSERT_EQ(cp->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, _ITestEvents::iid);

  kn::com_ptr<IConnectionPoint> other = point_of(source->unknown(), _IOtherEvents::iid);
  ASSERT_EQ(other->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, _IOtherEvents::iid);
  EXPECT_FALSE(other == cp);
  // The same point each time.
  EXPECT_TRUE(point_of(source->unknown(), _ITestEvents::iid) == cp);

  // A non-null sentinel, so the check below proves a failed lookup writes null to the out pointer.
  IConnectionPoint* none = reinterpret_cast<IConnectionPoint*>(0x1);
  EXPECT_EQ(cpc->FindConnectionPoint(IDispatch::iid, &none), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(cpc->FindConnectionPoint(IDispatch::iid, nullptr), E_POINTER);

  kn::com_ptr<IConnectionPointContainer> back;
  ASSERT_EQ(cp->GetConnectionPointContainer(back.put()), S_OK);
  EXPECT_TRUE(back == cpc);
  // The point is a separate object; the container is found through it, not by QueryInterface.
  EXPECT_FALSE(cp.try_as<IConnectionPointContainer>());
}

TEST_F(ConnectionPoint, TheContainerListsItsPointsInDeclarationOrder) {
  kn::com_ptr<IConnectionPointContainer> cpc = source.as<IConnectionPointContainer>();
  EXPECT_EQ(cpc->EnumConnectionPoints(nullptr), E_POINTER);
  kn::com_ptr<IEnumConnectionPoints> points;
  ASSERT_EQ(cpc->EnumConnectionPoints(points.put()), S_OK);
  const kn::com_ptr<IConnectionPoint> other = point_of(source->unknown(), _IOtherEvents::iid);

  // Next hands out what is left, each point with a reference of its own.
  IConnectionPoint* got[3] = {};
  // Preset to 9 so the check proves Next overwrites it. Asking for 3 when only 2 points exist
  // gives S_FALSE with 2 fetched.
  ULONG fetched = 9;
  ASSERT_EQ(points->Next(3, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(got[0], cp.get());
  EXPECT_EQ(got[1], other.get());
  for (ULONG i = 0; i < fetched; ++i) got[i]->Release();
  EXPECT_EQ(points->Next(1, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(points->Next(2, got, nullptr), E_POINTER);

  // Reset, Skip and a clone that moves on its own.
  ASSERT_EQ(points->Reset(), S_OK);
  // After Reset, skipping one passes the _ITestEvents point. The clone copies that position, so
  // its own Next also yields the _IOtherEvents point.
  ASSERT_EQ(points->Skip(1), S_OK);
  kn::com_ptr<IEnumConnectionPoints> clone;
  ASSERT_EQ(points->Clone(clone.put()), S_OK);
  kn::com_ptr<IConnectionPoint> next;
  ASSERT_EQ(points->Next(1, next.put(), nullptr), S_OK);
  EXPECT_TRUE(next == other);
  // Skipping past the end reports S_FALSE.
  EXPECT_EQ(points->Skip(1), S_FALSE);
  next.reset();
  ASSERT_EQ(clone->Next(1, next.put(), &fetched), S_OK);
  EXPECT_TRUE(next == other);

  // The enumerator keeps the points, which outlive their container politely.
  ASSERT_EQ(clone->Reset(), S_OK);
  // Drops the test's container and source references; the point obtained next from the clone still
  // answers, but reports E_UNEXPECTED for its container.
  cpc.reset();
  source.reset();
  next.reset();
  ASSERT_EQ(clone->Next(1, next.put(), nullptr), S_OK);
  kn::com_ptr<IConnectionPointContainer> back;
  EXPECT_EQ(next->GetConnectionPointContainer(back.put()), E_UNEXPECTED);
}

TEST_F(ConnectionPoint, APointDescribesTheEventsItsInterfaceDeclares) {
  kn::com_ptr<IConnectionPointTypeInfo> typed = cp.as<IConnectionPointTypeInfo>();
  EXPECT_EQ(typed->GetConnectionTypeInfo(nullptr), E_POINTER);
  kn::com_ptr<ITypeInfo> info;
  ASSERT_EQ(typed->GetConnectionTypeInfo(info.put()), S_OK);
  // The type information keeps its container alive, and with it the library that declares it.
  source.reset();
  const kn::described_type type = kn::describe_type(info.get());
  EXPECT_EQ(type.name, "_ITestEvents");
  EXPECT_EQ(type.iid, _ITestEvents::iid);
  ASSERT_EQ(type.members.size(), 2u);
  const kn::described_member& ticked = type.members[0];
  EXPECT_EQ(ticked.id, 1);
  EXPECT_EQ(ticked.name, "Ticked");
  EXPECT_EQ(ticked.kind, INVOKE_FUNC);
  EXPECT_TRUE(ticked.params.empty());
  const kn::described_member& changed = type.members[1];
  EXPECT_EQ(changed.id, 7);
  EXPECT_EQ(changed.name, "Changed");
  EXPECT_EQ(changed.help, "After a change");
  EXPECT_EQ(changed.result, VT_VOID);
  ASSERT_EQ(changed.params.size(), 3u);
  const std::pair<std::string, VARTYPE> params[] = {
      {"count", VT_I4}, {"text", VT_BSTR}, {"final", VT_BOOL}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(changed.params[i].name, params[i].first);
    EXPECT_EQ(changed.params[i].vt, params[i].second);
    EXPECT_EQ(changed.params[i].flags, PARAMFLAG_FIN);
  }

  // With the type information the container goes: the point has no events to describe then.
  info.reset();
  // Once both the source and the type information are gone, the point reports E_UNEXPECTED instead
  // of describing its events.
  EXPECT_EQ(typed->GetConnectionTypeInfo(info.put()), E_UNEXPECTED);

  // An interface that declares no events has none to describe.
  kn::com_ptr<CSource> fresh = kn::make_self<CSource>();
  kn::com_ptr<IConnectionPointTypeInfo> other =
      point_of(fresh->unknown(), _IOtherEvents::iid).as<IConnectionPointTypeInfo>();
  // Sentinel again: _IOtherEvents has no events() table, so the call fails with
  // TYPE_E_ELEMENTNOTFOUND and nulls the out pointer.
  ITypeInfo* none = reinterpret_cast<ITypeInfo*>(0x1);
  EXPECT_EQ(other->GetConnectionTypeInfo(&none), TYPE_E_ELEMENTNOTFOUND);
  EXPECT_EQ(none, nullptr);
}

TEST_F(ConnectionPoint, FiringCallsEverySinkInConnectionOrderAsAMethod) {
  EXPECT_EQ(source->fire<_ITestEvents>(1, LONG{5}), S_OK);  // nobody listens yet
  sink_ptr a(new recording_sink("a", &log));
  sink_ptr b(new recording_sink("b", &log, true));
  DWORD ca = 0, cb = 0;
  ASSERT_EQ(cp->Advise(a.get(), &ca), S_OK);
  ASSERT_EQ(cp->Advise(b.get(), &cb), S_OK);
  // Cookies on a point start at 1 and rise by one per successful Advise.
  EXPECT_EQ(ca, 1u);
  EXPECT_EQ(cb, 2u);

  // LONG, a string literal and bool arrive as VT_I4, VT_BSTR and VT_BOOL, invoked as
  // DISPATCH_METHOD with LOCALE_USER_DEFAULT and a null riid. Because sink a clears its arguments,
  // b seeing the same values shows that each sink gets its own copy.
  ASSERT_EQ(source->fire<_ITestEvents>(7, LONG{42}, "text", true), S_OK);
  ASSERT_EQ(log.size(), 2u);
  for (const call& c : log) {
    EXPECT_EQ(c.id, 7);
    EXPECT_EQ(c.flags, DISPATCH_METHOD);
    EXPECT_EQ(c.lcid, LOCALE_USER_DEFAULT);
    EXPECT_TRUE(c.null_iid);
    EXPECT_EQ(c.args, (std::vector<std::string>{"I4:42", "BSTR:text", "BOOL:true"}));
  }
  EXPECT_EQ(log[0].sink, "a");
  EXPECT_EQ(log[1].sink, "b");

  // Events of another interface go only to its own sinks.
  log.clear();
  EXPECT_EQ(source->fire<_IOtherEvents>(1), S_OK);
  EXPECT_TRUE(log.empty());
  // The _ITestEvents point still counts both sinks after the other interface fired.
  EXPECT_EQ(source->point<_ITestEvents>().connections(), 2u);
}

TEST_F(ConnectionPoint, ASinkWithDispatchMetadataReceivesTheEvent) {
  kn::com_ptr<CHandler> handler = kn::make_self<CHandler>();
  DWORD cookie = 0;
  ASSERT_EQ(cp->Advise(handler->unknown(), &cookie), S_OK);
  ASSERT_EQ(source->fire<_ITestEvents>(1, LONG{3}), S_OK);
  ASSERT_EQ(source->fire<_ITestEvents>(1, SHORT{4}), S_OK);  // coerced as automation does
  EXPECT_EQ(handler->counts, (std::vector<LONG>{3, 4}));
  // The handler's table has no DISPID 2, and its error comes back from fire.
  EXPECT_EQ(source->fire<_ITestEvents>(2, LONG{5}), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(cp->Unadvise(cookie), S_OK);
}

TEST_F(ConnectionPoint, AdviseRefusesSinksThatCannotTakeTheEvents) {
  sink_ptr deaf(new recording_sink("deaf", &log, false, false));
  DWORD cookie = 9;
  EXPECT_EQ(cp->Advise(deaf.get(), &cookie), CONNECT_E_CANNOTCONNECT);
  // A refused Advise zeroes the cookie and keeps no reference: the count stays at the creator's 1.
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(deaf->refs(), 1u);
  EXPECT_EQ(cp->Advise(nullptr, &cookie), E_POINTER);
  EXPECT_EQ(cp->Advise(deaf.get(), nullptr), E_POINTER);

  // A sink that answers the event interface but not IDispatch by name is taken too.
  sink_ptr own(new recording_sink("own", &log, true, false));
  ASSERT_EQ(cp->Advise(own.get(), &cookie), S_OK);
  // 1 because the refused Advise above used up no cookie.
  EXPECT_EQ(cookie, 1u);
  ASSERT_EQ(source->fire<_ITestEvents>(1, LONG{3}), S_OK);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].sink, "own");
}

TEST_F(ConnectionPoint, UnadviseDropsTheSinkAndItsReference) {
  sink_ptr a(new recording_sink("a", &log));
  sink_ptr b(new recording_sink("b", &log));
  DWORD ca = 0, cb = 0;
  ASSERT_EQ(cp->Advise(a.get(), &ca), S_OK);
  ASSERT_EQ(cp->Advise(b.get(), &cb), S_OK);
  EXPECT_EQ(a->refs(), 2u);

  EXPECT_EQ(cp->Unadvise(ca), S_OK);
  EXPECT_EQ(a->refs(), 1u);
  EXPECT_EQ(cp->Unadvise(ca), CONNECT_E_NOCONNECTION);
  // 0 is never issued, and 77 was never handed out.
  EXPECT_EQ(cp->Unadvise(0), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(cp->Unadvise(77), CONNECT_E_NOCONNECTION);

  ASSERT_EQ(source->fire<_ITestEvents>(1, LONG{1}), S_OK);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].sink, "b");

  // Cookies are not reused.
  DWORD again = 0;
  ASSERT_EQ(cp->Advise(a.get(), &again), S_OK);
  // Cookies 1 and 2 were issued, so the next is 3, even though 1 has been freed.
  EXPECT_EQ(again, 3u);
}

TEST_F(ConnectionPoint, AFailingSinkDoesNotStopTheOthers) {
  sink_ptr a(new recording_sink("a", &log));
  sink_ptr b(new recording_sink("b", &log));
  sink_ptr c(new recording_sink("c", &log));
  a->on_invoke = [] { return E_ACCESSDENIED; };
  b->on_invoke = [] { return E_FAIL; };
  DWORD cookie = 0;
  for (auto* s : {a.p, b.p, c.p}) ASSERT_EQ(cp->Advise(s, &cookie), S_OK);
  // All three sinks are called, and fire returns the first failure, a's E_ACCESSDENIED, not b's
  // E_FAIL.
  EXPECT_EQ(source->fire<_ITestEvents>(1, LONG{1}), E_ACCESSDENIED);
  EXPECT_EQ(log.size(), 3u);
}

TEST_F(ConnectionPoint, HandlersMayChangeTheConnectionsWhileAnEventIsDelivered) {
  sink_ptr a(new recording_sink("a", &log));
  sink_ptr b(new recording_sink("b", &log));
  sink_ptr late(new recording_sink("late", &log));
  DWORD ca = 0, cb = 0, cl = 0;
  ASSERT_EQ(cp->Advise(a.get(), &ca), S_OK);
  ASSERT_EQ(cp->Advise(b.get(), &cb), S_OK);
  // a disconnects itself and b, and connects another sink.
  a->on_invoke = [&] {
    EXPECT_EQ(cp->Unadvise(ca), S_OK);
    EXPECT_EQ(cp->Unadvise(cb), S_OK);
    EXPECT_EQ(cp->Advise(late.get(), &cl), S_OK);
    return S_OK;
  };
  ASSERT_EQ(source->fire<_ITestEvents>(1, LONG{1}), S_OK);
  ASSERT_EQ(log.size(), 1u);  // b was gone before its turn; late joined after the event began
  // Both unadvised sinks are back to the creator's single reference, so the point dropped its own.
  EXPECT_EQ(a->refs(), 1u);
  EXPECT_EQ(b->refs(), 1u);

  log.clear();
  ASSERT_EQ(source->fire<_ITestEvents>(1, LONG{2}), S_OK);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].sink, "late");
}

TEST_F(ConnectionPoint, AHandlerMayReleaseTheLastReferenceToTheSource) {
  sink_ptr a(new recording_sink("a", &log));
  sink_ptr b(new recording_sink("b", &log));
  DWORD cookie = 0;
  ASSERT_EQ(cp->Advise(a.get(), &cookie), S_OK);
  ASSERT_EQ(cp->Advise(b.get(), &cookie), S_OK);
  // Releases the fixture's source reference while the source is still delivering to a.
  a->on_invoke = [&] {
    source.reset();
    return S_OK;
  };
  CSource* raw = source.get();  // the firing object, gone by the time fire returns
  ASSERT_EQ(raw->fire<_ITestEvents>(1, LONG{1}), S_OK);
  EXPECT_EQ(log.size(), 1u);  // the source took its sinks with it
  // Destroying the source released the point's references to both sinks.
  EXPECT_EQ(a->refs(), 1u);
  EXPECT_EQ(b->refs(), 1u);

  // What is left of the point refuses politely.
  kn::com_ptr<IConnectionPointContainer> back;
  EXPECT_EQ(cp->GetConnectionPointContainer(back.put()), E_UNEXPECTED);
  // The detached point refuses new sinks with E_UNEXPECTED, while Unadvise reports that no such
  // connection exists.
  EXPECT_EQ(cp->Advise(a.get(), &cookie), E_UNEXPECTED);
  EXPECT_EQ(cp->Unadvise(1), CONNECT_E_NOCONNECTION);
}

TEST_F(ConnectionPoint, EnumConnectionsIsNotOffered) {
  // Sentinel that shows the out pointer is nulled even though the call returns E_NOTIMPL.
  IEnumConnections* e = reinterpret_cast<IEnumConnections*>(0x1);
  EXPECT_EQ(cp->EnumConnections(&e), E_NOTIMPL);
  EXPECT_EQ(e, nullptr);
}
}  // namespace
