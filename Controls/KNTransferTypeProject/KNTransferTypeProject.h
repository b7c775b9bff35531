// Type library KNTRANSFERTYPEPROJECTLib ("KNTransferTypeProject 1.0 Type Library"): the transfer
// type interfaces, the identifiers of the module's classes and of the transfer-type category.
// Other deliverables include this header and nothing else of the module.
#pragma once

#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/com/connection.h"
#include "platform/com/dispatch.h"

// ---- identifiers (fixed; never change them) ---------------------------------------------------

inline constexpr GUID LIBID_KNTRANSFERTYPEPROJECTLib =
    kn::make_guid("{82B2EAB0-0E08-4A31-AC09-D31A7473CCDA}");

// Each of these five names a class in the module's class table, where the registration of every
// class uses it.
inline constexpr CLSID CLSID_KNTransferBroker =
    kn::make_guid("{FD06A53E-FA89-48AB-B90A-C7E470EA8CC8}");
inline constexpr CLSID CLSID_KNRawDataEventSink =
    kn::make_guid("{FF8AB8E9-086F-4BC5-9B53-AB5EDA82EE40}");
inline constexpr CLSID CLSID_KNGridTransferView =
    kn::make_guid("{AA224370-75B3-4703-B5B0-0EDDA83E651E}");
// Registration places this adapter in the transfer-type category, which is how
// put_ApplicationContainer can find it.
inline constexpr CLSID CLSID_KNExcelDataTransferType =
    kn::make_guid("{C1D4ED9D-6FF7-4115-8E7A-BF1A16AFE75E}");
// The category utility, which the broker and the module's registration both create through this
// class identifier rather than directly.
inline constexpr CLSID CLSID_KNCategoryIDUtil =
    kn::make_guid("{C8F83208-7AD3-4D16-AF46-3838CC646C4D}");
// Described by the type library only: neither registered nor creatable.
inline constexpr CLSID CLSID_KNTransferType =
    kn::make_guid("{7F98E2CD-F23E-481D-A836-2281838722C7}");

// The transfer-type component category, in which adapters register so that the broker finds them.
inline constexpr CATID CATID_KNDataTransferTypes =
    kn::make_guid("{0FE0445D-C6B7-485C-BE4B-C9F2349DA904}");
// What the broker's CategoryIDDataTransfertypes and CategoryIDNameDataTransferTypes return.
inline constexpr char16_t CategoryIDDataTransfertypes[] = u"{0FE0445D-C6B7-485C-BE4B-C9F2349DA904}";
// The category's name, passed together with CategoryIDDataTransfertypes to CreateComponentCategory
// at registration.
inline constexpr char16_t CategoryIDNameDataTransferTypes[] =
    u"KN 1.1 Application Data Transfer Types";

struct IKNApplicationDataTransferType;
struct IKNRawDataEventSink;

// Late-bound, a caller's object in a parameter typed as one of this library's interfaces is
// queried for that interface, and an [in] VARIANT* reaches the member as the caller passed it.

// ---- IKNApplicationDataTransferType ("IKNApplicationDataTransferType Interface") -------------

struct IKNApplicationDataTransferType : IDispatch {
  // Adapter interface: the broker asks it for the host-document interface it needs, as an IID
  // string, and for the control name of a viewer type, and gives it the container's document
  // through put_ApplicationAPIModel.
  static constexpr IID iid = kn::make_guid("{E2D6856B-DD4E-4DFE-9C7A-BC9BB1D2FEA6}");
  using base = IDispatch;
  virtual HRESULT get_ApplicationAPIModel(IDispatch** pVal) noexcept = 0;
  virtual HRESULT put_ApplicationAPIModel(IDispatch* newVal) noexcept = 0;
  virtual HRESULT get_ApplicationAPIModelInterface(BSTR* pVal) noexcept = 0;
  // Maps the viewer type given to put_ApplicationViewerType to the name of the control the broker
  // hosts; an empty name makes that put fail with E_POINTER.
  virtual HRESULT get_ApplicationViewerCtrlName(BSTR ApplicationViewerType,
                                                BSTR* pVal) noexcept = 0;
  // The broker's own ApplicationViewerTypes forwards straight to this member.
  virtual HRESULT get_ApplicationViewerTypes(SAFEARRAY** pVal) noexcept = 0;
  static const kn::dispatch_table& dispatch();
};

// ---- IKNGridApplicationDataTransferType ("IKNGridApplicationDataTransferType Interface") -----

struct IKNGridApplicationDataTransferType : IKNApplicationDataTransferType {
  // Grid adapters extend the base adapter; their dispatch table starts with the base entries, so
  // dispids 1 to 4 keep their meaning.
  static constexpr IID iid = kn::make_guid("{B6FFF692-17EA-4391-BF90-66F9D2AADBB0}");
  using base = IKNApplicationDataTransferType;
  // column and rowNum are in/out and returnVal is the retval, as the dispatch table below marks
  // them.
  virtual HRESULT ValidCellSpecification(BSTR cellName, LONG* column, LONG* rowNum,
                                         VARIANT_BOOL* returnVal) noexcept = 0;
  virtual HRESULT get_MaxColumns(LONG* pVal) noexcept = 0;
  virtual HRESULT get_MaxRows(LONG* pVal) noexcept = 0;
  // newVal is marked in-only even though it is passed as VARIANT*, and newSheet is optional in the
  // dispatch table.
  virtual HRESULT PutData(LONG row, LONG column, VARIANT* newVal, VARIANT newSheet) noexcept = 0;
  virtual HRESULT get_ActiveSheet(BSTR* pVal) noexcept = 0;
  virtual HRESULT get_CellNameFromRowColumn(LONG row, LONG column, BSTR* pVal) noexcept = 0;

  static const kn::dispatch_table& dispatch();
};

// ---- IKNRawDataEventSink ("IKNRawDataEventSink Interface") and its events --------------------

struct IKNRawDataEventSink : IDispatch {
  // Relay interface that a raw-data view hands out through get_KNRawDataEventSink; calling its one
  // member fires the outgoing event below.
  static constexpr IID iid = kn::make_guid("{E6785FCA-6520-48E9-A0BF-D000C40AE18C}");
  using base = IDispatch;
  virtual HRESULT FireNumSelectedItemsModified(LONG newNumSelectedItems) noexcept = 0;
  static const kn::dispatch_table& dispatch();
};

// Outgoing: dispid 1 NumSelectedItemsModified([in] long newNumSelectedItems).
inline constexpr DISPID DISPID_NumSelectedItemsModified = 1;
// Outgoing event interface fired through the relay's connection point; events() describes its
// single dispid 1 entry with one LONG argument.
struct _IKNRawDataEventSinkEvents : IDispatch {
  static constexpr IID iid = kn::make_guid("{2765602D-0B58-4176-ADD8-87E94DF8C302}");
  using base = IDispatch;
  // A function-local static: the table is built once, on the first call, and under C++11 rules
  // that construction is thread-safe.
  static const kn::dispatch_table& events() {
    static const kn::dispatch_table table({
        kn::event<LONG>(DISPID_NumSelectedItemsModified, "NumSelectedItemsModified",
                        "method NumSelectedItemsModified", {{"newNumSelectedItems"}}),
    });
    return table;
  }
};

// ---- IKNTransferType ("IKNTransferType Interface") --------------------------------------------

struct IKNTransferType : IDispatch {
  // View interface the broker hosts; after creating the view, the broker hands it the adapter
  // through put_KNApplicationDataTransferType.
  static constexpr IID iid = kn::make_guid("{F4A2846E-7B73-4AF7-AB3C-941A202107F2}");
  using base = IDispatch;
  // The array is passed in/out, as the dispatch table marks it.
  virtual HRESULT AvailableDataHandles(SAFEARRAY** newVal) noexcept = 0;
  virtual HRESULT get_DataHandleHeader(BSTR* pVal) noexcept = 0;
  virtual HRESULT put_DataHandleHeader(BSTR newVal) noexcept = 0;
  virtual HRESULT get_SelectedDataHandles(SAFEARRAY** pVal) noexcept = 0;
  virtual HRESULT get_KNApplicationDataTransferType(
      IKNApplicationDataTransferType** pVal) noexcept = 0;
  virtual HRESULT put_KNApplicationDataTransferType(
      IKNApplicationDataTransferType* newVal) noexcept = 0;
  virtual HRESULT ResetContent() noexcept = 0;

  static const kn::dispatch_table& dispatch();
};

// ---- IKNTransferRawDataType ("IKNTransferRawDataType Interface") ------------------------------

struct IKNTransferRawDataType : IKNTransferType {
  // Raw-data views extend the view interface; their table adds dispids 7 to 10 after the base's 1
  // to 5.
  static constexpr IID iid = kn::make_guid("{CB3F1633-CDAE-481B-80C8-828A538D22DF}");
  using base = IKNTransferType;
  // hardError is optional and returnVal is the retval, so a late-bound caller sees
  // Validate(numPoints[, hardError]) returning a boolean.
  virtual HRESULT Validate(LONG numPoints, VARIANT hardError, VARIANT_BOOL* returnVal) noexcept = 0;
  // A property put whose value comes last, with the optional moreData between handleName and
  // value.
  virtual HRESULT put_Data(BSTR handleName, VARIANT moreData, VARIANT* value) noexcept = 0;
  virtual HRESULT get_KNRawDataEventSink(IKNRawDataEventSink** pVal) noexcept = 0;
  virtual HRESULT get_MaxDataPoints(LONG* pVal) noexcept = 0;

  static const kn::dispatch_table& dispatch();
};

// ---- IKNTransferBroker ("IKNTransferBroker Interface") and the members-less interfaces -------

struct IKNTransferBroker : IDispatch {
  // The broker's own interface; the broker implements it and names it in
  // InterfaceSupportsErrorInfo.
  static constexpr IID iid = kn::make_guid("{E392EAAF-4BF6-439E-8AA1-1046E5B0E484}");
  using base = IDispatch;
  // Put-only: this interface and its table have no get for ApplicationContainer.
  virtual HRESULT put_ApplicationContainer(IUnknown* newVal) noexcept = 0;
  virtual HRESULT get_ApplicationViewerTypes(SAFEARRAY** pVal) noexcept = 0;
  virtual HRESULT get_ApplicationViewerType(BSTR* pVal) noexcept = 0;
  virtual HRESULT put_ApplicationViewerType(BSTR newVal) noexcept = 0;
  virtual HRESULT get_KNTransferType(IKNTransferType** pVal) noexcept = 0;
  virtual HRESULT get_CategoryIDDataTransfertypes(BSTR* pVal) noexcept = 0;
  virtual HRESULT get_CategoryIDNameDataTransferTypes(BSTR* pVal) noexcept = 0;

  static const kn::dispatch_table& dispatch();
};

// Declares only an IID; it has no members and no event table.
struct _IKNTransferBrokerEvents : IDispatch {
  static constexpr IID iid = kn::make_guid("{6AAAC99A-DFD1-4DB9-A177-D3969919C06C}");
  using base = IDispatch;
};

// No members and an empty dispatch table, so a late-bound call finds no names on it.
struct IKNGridTransferView : IDispatch {
  static constexpr IID iid = kn::make_guid("{A7354AD1-CC1B-4281-BE29-63DB44EE6584}");
  using base = IDispatch;
  static const kn::dispatch_table& dispatch() {
    static const kn::dispatch_table table({});
    return table;
  }
};

struct _IKNGridTransferViewEvents : IDispatch {
  static constexpr IID iid = kn::make_guid("{EF792BDD-AB43-4210-9C4A-103A2FFB7AC3}");
  using base = IDispatch;
};

// ---- IKNCategoryIDUtil ("IKNCategoryIDUtil Interface") ----------------------------------------

struct IKNCategoryIDUtil : IDispatch {
  // Category utility: GetCategoryIdItems loads a category's classes, then Count and Item read them
  // by index from 0; registration uses the other three members.
  static constexpr IID iid = kn::make_guid("{9B98DA04-2D4A-4E2B-B0EF-74AEA3935323}");
  using base = IDispatch;
  virtual HRESULT GetCategoryIdItems(BSTR categoryID) noexcept = 0;
  virtual HRESULT get_Count(LONG* pVal) noexcept = 0;
  // classid and friendlyName are in/out per the table; the broker parses classid as a CLSID string
  // and ignores friendlyName.
  virtual HRESULT Item(LONG index, BSTR* classid, BSTR* friendlyName) noexcept = 0;
  virtual HRESULT CreateComponentCategory(BSTR catid, BSTR catDescription) noexcept = 0;
  virtual HRESULT RegisterCLSIDInCategory(BSTR clsidBSTR, BSTR catidBSTR) noexcept = 0;
  // Unregistration calls this for the spreadsheet adapter only and ignores its result; the
  // category itself is kept.
  virtual HRESULT UnRegisterCLSIDInCategory(BSTR clsidBSTR, BSTR catidBSTR) noexcept = 0;
  static const kn::dispatch_table& dispatch();
};

// ---- dispatch metadata --------------------------------------------------------------------------

inline const kn::dispatch_table& IKNApplicationDataTransferType::dispatch() {
  using I = IKNApplicationDataTransferType;
  // The property's get and put share dispid 1, as a property pair does; each entry carries the
  // member's name and help string.
  static const kn::dispatch_table table({
      kn::propget<&I::get_ApplicationAPIModel>(1, "ApplicationAPIModel",
                                               "property ApplicationAPIModel"),
      kn::propput<&I::put_ApplicationAPIModel>(1, "ApplicationAPIModel",
                                               "property ApplicationAPIModel", {{"newVal"}}),
      kn::propget<&I::get_ApplicationAPIModelInterface>(2, "ApplicationAPIModelInterface",
                                                        "property ApplicationAPIModelInterface"),
      kn::propget<&I::get_ApplicationViewerCtrlName>(3, "ApplicationViewerCtrlName",
                                                     "property ApplicationViewerCtrlName",
                                                     {{"ApplicationViewerType"}, {"pVal"}}),
      kn::propget<&I::get_ApplicationViewerTypes>(4, "ApplicationViewerTypes",
                                                  "property ApplicationViewerTypes"),
  });
  return table;
}

inline const kn::dispatch_table& IKNGridApplicationDataTransferType::dispatch() {
  using I = IKNGridApplicationDataTransferType;
  // Built from the base table plus these entries, so a grid adapter answers the base names too,
  // with its own dispids starting at 5.
  static const kn::dispatch_table table(
      IKNApplicationDataTransferType::dispatch(),
      {
          kn::method<&I::ValidCellSpecification>(5, "ValidCellSpecification",
                                                 "method ValidCellSpecification",
                                                 {{"cellName"},
                                                  {"column", kn::pf_in | kn::pf_out},
                                                  {"rowNum", kn::pf_in | kn::pf_out},
                                                  {"returnVal", kn::pf_out | kn::pf_retval}}),
          kn::propget<&I::get_MaxColumns>(6, "MaxColumns", "property MaxColumns"),
          kn::propget<&I::get_MaxRows>(7, "MaxRows", "property MaxRows"),
          kn::method<&I::PutData>(8, "PutData", "method PutData",
                                  {{"row"},
                                   {"column"},
                                   {"newVal", kn::pf_in},
                                   {"newSheet", kn::pf_in | kn::pf_optional}}),
          kn::propget<&I::get_ActiveSheet>(9, "ActiveSheet", "property ActiveSheet"),
          kn::propget<&I::get_CellNameFromRowColumn>(11, "CellNameFromRowColumn",
                                                     "property CellNameFromRowColumn",
                                                     {{"row"}, {"column"}, {"pVal"}}),
      });
  return table;
}

// This dispid 1 belongs to the relay's method; it is a separate numbering from dispid 1 on the
// outgoing event interface.
inline const kn::dispatch_table& IKNRawDataEventSink::dispatch() {
  using I = IKNRawDataEventSink;
  static const kn::dispatch_table table({
      kn::method<&I::FireNumSelectedItemsModified>(1, "FireNumSelectedItemsModified",
                                                   "method FireNumSelectedItemsModified",
                                                   {{"newNumSelectedItems"}}),
  });
  return table;
}

inline const kn::dispatch_table& IKNTransferType::dispatch() {
  using I = IKNTransferType;
  // DataHandleHeader and KNApplicationDataTransferType are get/put pairs sharing dispids 2 and 4;
  // AvailableDataHandles marks its one argument in/out.
  static const kn::dispatch_table table({
      kn::method<&I::AvailableDataHandles>(1, "AvailableDataHandles", "method AvailableDataHandles",
                                           {{"newVal", kn::pf_in | kn::pf_out}}),
      kn::propget<&I::get_DataHandleHeader>(2, "DataHandleHeader", "property DataHandleHeader"),
      kn::propput<&I::put_DataHandleHeader>(2, "DataHandleHeader", "property DataHandleHeader",
                                            {{"newVal"}}),
      kn::propget<&I::get_SelectedDataHandles>(3, "SelectedDataHandles",
                                               "property SelectedDataHandles"),
      kn::propget<&I::get_KNApplicationDataTransferType>(4, "KNApplicationDataTransferType",
                                                         "property KNApplicationDataTransferType"),
      kn::propput<&I::put_KNApplicationDataTransferType>(4, "KNApplicationDataTransferType",
                                                         "property KNApplicationDataTransferType",
                                                         {{"newVal"}}),
      kn::method<&I::ResetContent>(5, "ResetContent", "method ResetContent"),
  });
  return table;
}

inline const kn::dispatch_table& IKNTransferRawDataType::dispatch() {
  using I = IKNTransferRawDataType;
  // Chained to IKNTransferType::dispatch(), itself a function-local static, so the base table is
  // built before this one.
  static const kn::dispatch_table table(
      IKNTransferType::dispatch(),
      {
          kn::method<&I::Validate>(7, "Validate", "method Validate",
                                   {{"numPoints"},
                                    {"hardError", kn::pf_in | kn::pf_optional},
                                    {"returnVal", kn::pf_out | kn::pf_retval}}),
          kn::propput<&I::put_Data>(
              8, "Data", "property Data",
              {{"handleName"}, {"moreData", kn::pf_in | kn::pf_optional}, {"value", kn::pf_in}}),
          kn::propget<&I::get_KNRawDataEventSink>(9, "KNRawDataEventSink",
                                                  "property KNRawDataEventSink"),
          kn::propget<&I::get_MaxDataPoints>(10, "MaxDataPoints", "property MaxDataPoints"),
      });
  return table;
}

inline const kn::dispatch_table& IKNTransferBroker::dispatch() {
  using I = IKNTransferBroker;
  // ApplicationViewerType is the only get/put pair, at dispid 3; ApplicationContainer at dispid 1
  // is put-only.
  static const kn::dispatch_table table({
      kn::propput<&I::put_ApplicationContainer>(1, "ApplicationContainer",
                                                "property ApplicationContainer", {{"newVal"}}),
      kn::propget<&I::get_ApplicationViewerTypes>(2, "ApplicationViewerTypes",
                                                  "property ApplicationViewerTypes"),
      kn::propget<&I::get_ApplicationViewerType>(3, "ApplicationViewerType",
                                                 "property ApplicationViewerType"),
      kn::propput<&I::put_ApplicationViewerType>(3, "ApplicationViewerType",
                                                 "property ApplicationViewerType", {{"newVal"}}),
      kn::propget<&I::get_KNTransferType>(4, "KNTransferType", "property KNTransferType"),
      kn::propget<&I::get_CategoryIDDataTransfertypes>(5, "CategoryIDDataTransfertypes",
                                                       "property CategoryIDDataTransfertypes"),
      kn::propget<&I::get_CategoryIDNameDataTransferTypes>(
          6, "CategoryIDNameDataTransferTypes", "property CategoryIDNameDataTransferTypes"),
  });
  return table;
}

inline const kn::dispatch_table& IKNCategoryIDUtil::dispatch() {
  using I = IKNCategoryIDUtil;
  // Item's two string outputs are marked in/out, matching its BSTR pointer parameters.
  static const kn::dispatch_table table({
      kn::method<&I::GetCategoryIdItems>(1, "GetCategoryIdItems", "method GetCategoryIdItems",
                                         {{"categoryID"}}),
      kn::propget<&I::get_Count>(2, "Count", "property Count"),
      kn::method<&I::Item>(3, "Item", "method Item",
                           {{"index"},
                            {"classid", kn::pf_in | kn::pf_out},
                            {"friendlyName", kn::pf_in | kn::pf_out}}),
      kn::method<&I::CreateComponentCategory>(4, "CreateComponentCategory",
                                              "method CreateComponentCategory",
                                              {{"catid"}, {"catDescription"}}),
      kn::method<&I::RegisterCLSIDInCategory>(5, "RegisterCLSIDInCategory",
                                              "method RegisterCLSIDInCategory",
                                              {{"clsidBSTR"}, {"catidBSTR"}}),
      kn::method<&I::UnRegisterCLSIDInCategory>(6, "UnRegisterCLSIDInCategory",
                                                "method UnRegisterCLSIDInCategory",
                                                {{"clsidBSTR"}, {"catidBSTR"}}),
  });
  return table;
}
