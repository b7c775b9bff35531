// Type library KNLumen 1.0 ("KNLumen Instrument 1.0 Type Library"): the instrument object model's
// interfaces, their dispatch ids and help strings, and the fixed identifiers of the library, its
// classes and interfaces. Only `Instrument` is creatable; every other class is made by its parent
// and initialised through its Iinit interface (restricted, derived from IUnknown).
#pragma once

#include <type_traits>
#include <vector>

#include "gateway/KNGatewaySvr.h"
#include "platform/com/dispatch.h"

// The library's fixed identifier. The server's type_library entry pairs it with the library's
// description.
inline constexpr GUID LIBID_KNLumen = kn::make_guid("{5C8A9938-310E-4EAB-85EB-8EE5FC00C77D}");

// Coclasses. Instrument's help string is "KNLumen Instrument Class".
inline constexpr CLSID CLSID_Instrument = kn::make_guid("{1DCAD37A-1F9F-43C4-B41F-48801D6528B8}");
// The server's class table registers a factory for CLSID_Instrument only. This identifier and all
// the ones below name classes that are made by their parent objects, never through a registered
// factory.
inline constexpr CLSID CLSID_Modules = kn::make_guid("{8EB74268-0417-4A95-8B88-C8B0D0AD1C24}");
// A single module object. The instrument's modules collection, initialised through IinitGateway,
// is its parent.
inline constexpr CLSID CLSID_Module = kn::make_guid("{CD6468F2-21CD-42A6-95F1-1FE191071ECF}");
// The analyzer, scope, pattern generator and emulator classes expose the IModule members plus
// their own, through the derived module interfaces declared below.
inline constexpr CLSID CLSID_AnalyzerModule =
    kn::make_guid("{50A9D787-1286-492B-AEC0-BB6D2A4D1905}");
inline constexpr CLSID CLSID_ScopeModule = kn::make_guid("{766AB8F1-5662-4791-A756-E7AFCF31F175}");
inline constexpr CLSID CLSID_PattgenModule =
    kn::make_guid("{023F41EE-4C59-4F68-A808-DECB5F8442C2}");
inline constexpr CLSID CLSID_EmulatorModule =
    kn::make_guid("{24C35F72-6CB2-4DA0-81A0-C27E72F4907A}");
// The tools collection. Unlike the modules collection, it is refreshed through IinitTools::Update
// after Init.
inline constexpr CLSID CLSID_Tools = kn::make_guid("{3DFAFD99-93B7-49BB-BBF4-02BAB7A778EA}");
inline constexpr CLSID CLSID_Tool = kn::make_guid("{753E7C06-6035-44E9-AC08-E6C89C3D0C59}");
// The listing, fileout and compare tool classes extend ITool through IListingTool, IFileoutTool
// and ICompareTool below.
inline constexpr CLSID CLSID_ListingTool = kn::make_guid("{3459695F-F868-4869-89BC-4C677F2B02F5}");
inline constexpr CLSID CLSID_FileoutTool = kn::make_guid("{19248CFF-4217-478B-B449-9D9BEAD22773}");
inline constexpr CLSID CLSID_CompareTool = kn::make_guid("{C61AD959-8186-46FA-AB05-30A039D48B41}");
// Label pairs belong to a compare tool. Both the collection and each pair are initialised with
// that tool's name.
inline constexpr CLSID CLSID_CompareLabelPairs =
    kn::make_guid("{C87822D8-BBC6-43BE-8A43-029C32250ADB}");
inline constexpr CLSID CLSID_CompareLabelPair =
    kn::make_guid("{3CB46F60-78E5-4E03-8307-1A2FCA6DBF9E}");
// The acquisition is reached through get_Acquisition on analyzer modules, scope modules and
// listing tools. Its labels collection is filled one label at a time.
inline constexpr CLSID CLSID_Acquisition = kn::make_guid("{40EBDAB6-F931-4EC6-920E-05D3B95B62C8}");
inline constexpr CLSID CLSID_AcquisitionLabels =
    kn::make_guid("{3B243081-98A5-4F57-8956-4C815F67FB45}");
inline constexpr CLSID CLSID_AcquisitionLabel =
    kn::make_guid("{DC6AFE4E-3FB1-4951-B3B5-071CA4822038}");

// How a label's value is encoded.
enum KNValueType : LONG {
  // Numbering starts at 1, and no member has the value 0. Example: the two bytes 01 00 read as
  // 256.
  KNValueTypeUnsignedInteger = 1,  // unsigned integer, big-endian
  // Example: the two bytes FF FE read as -2.
  KNValueTypeSignedInteger = 2,    // two's-complement integer, big-endian
  // Example: 1500000 picoseconds is 1.5e-6 seconds, which is the unit ExtractTime returns.
  KNValueTypeTime = 3,             // signed count of picoseconds, big-endian
  // Example: a raw value of 200 with y-increment 0.01 and y-origin -1 gives 1.0 V.
  // IAcquisitionLabel::AnalogScaleFactors supplies both factors.
  KNValueTypeAnalog = 4,           // volts = raw x y-increment + y-origin
  // The named format is the one IAcquisitionLabel::get_StringFormat returns.
  KNValueTypeString = 5,           // fixed-width text in a named format
};

struct IModule;
struct IModules;
struct ITool;
struct ITools;
// Must be declared ahead of its definition, because IAnalyzerModule and IScopeModule return it
// before IAcquisition is defined.
struct IAcquisition;
struct IAcquisitionLabel;
struct IAcquisitionLabels;
struct ICompareLabelPair;
struct ICompareLabelPairs;

// ---- Initialisation interfaces (restricted, from IUnknown) --------------------------------------

// "Initializes the object's hardware gateway interface." (the modules collection)
struct IinitGateway : IUnknown {
  // Each interface carries its identifier as a constant, and base names the interface it extends.
  // The Iinit interfaces extend IUnknown directly and declare no dispatch() function.
  static constexpr IID iid = kn::make_guid("{4513972A-08D1-4EE1-A7B4-DF185A0FAF8C}");
  using base = IUnknown;
  // The modules collection is given only the gateway. Per-module text arrives later, through
  // IinitModule::Init.
  virtual HRESULT Init(IKNGatewayTrace* Gateway) noexcept = 0;
};

struct IinitModule : IUnknown {
  // A module is built from one ModuleInfo string plus the gateway. Its later commands go to its
  // slot, not to its name.
  static constexpr IID iid = kn::make_guid("{950EBEBA-0C0C-4FF3-B1F6-8E6E3DDB3FBA}");
  using base = IUnknown;
  // "Initializes the module object."
  virtual HRESULT Init(BSTR ModuleInfo, IKNGatewayTrace* Gateway) noexcept = 0;
  // "Sends a command to the module slot." A null Output asks for no output.
  virtual HRESULT SendCommandToSlot(BSTR Command, BSTR* Output) noexcept = 0;
};

struct IinitTools : IUnknown {
  // Init and Update are separate, so the tools collection can be refreshed from the instrument
  // without being initialised again.
  static constexpr IID iid = kn::make_guid("{CF988BAE-F57F-4AC3-8F12-13AAFA99553A}");
  using base = IUnknown;
  // "Initializes the tools collection."
  virtual HRESULT Init(IKNGatewayTrace* Gateway) noexcept = 0;
  // "Updates the tool information from the instrument."
  virtual HRESULT Update() noexcept = 0;
};

struct IinitTool : IUnknown {
  // A tool is identified by its Name and Type strings. Its commands go to it by name, whereas
  // modules are addressed by slot.
  static constexpr IID iid = kn::make_guid("{AC80571A-2794-4B61-9252-F23818FE5731}");
  using base = IUnknown;
  // "Initializes the tool object."
  virtual HRESULT Init(BSTR Name, BSTR Type, IKNGatewayTrace* Gateway) noexcept = 0;
  // "Sends a command to the tool name." A null Output asks for no output.
  virtual HRESULT SendCommandToName(BSTR Command, BSTR* Output) noexcept = 0;
};

struct IinitAcquisition : IUnknown {
  // Init receives the acquisition's type and the command text for its source. Update refreshes
  // from hardware without a new Init.
  static constexpr IID iid = kn::make_guid("{86F8BD89-5168-4236-91A6-7E1A0746669C}");
  using base = IUnknown;
  // "Initializes the acquisition object."
  virtual HRESULT Init(BSTR AcqType, BSTR AcqSourceCmd, IKNGatewayTrace* Gateway) noexcept = 0;
  // "Updates the acquisition information from hardware."
  virtual HRESULT Update() noexcept = 0;
  // "Extracts the data for a specific label, and returns the data in a typed array."
  // Start and end are two VT_I4 states or two VT_R8 times. The result is a one-dimensional array
  // with lower bound 0 (VT_ARRAY | VT_I1, UI1, I2, UI2, I4, UI4, R8 or BSTR), owned by the caller;
  // empty on failure.
  virtual HRESULT GetTypedLabelData(BSTR LabelName, VARIANT StartStateOrTime,
                                    VARIANT EndStateOrTime, VARIANT* TypedDataArray) noexcept = 0;
};

struct IinitAcquisitionLabels : IUnknown {
  // The labels collection gets the gateway in Init and its members through Add. RemoveAll empties
  // it, so it can be rebuilt in place.
  static constexpr IID iid = kn::make_guid("{EA0D30F2-80F5-4C03-BD07-07F9CE20CEC3}");
  using base = IUnknown;
  virtual HRESULT Init(IKNGatewayTrace* Gateway) noexcept = 0;
  // The label is passed as a plain IDispatch rather than as IAcquisitionLabel.
  virtual HRESULT Add(IDispatch* Label) noexcept = 0;
  virtual HRESULT RemoveAll() noexcept = 0;
};

struct IinitAcquisitionLabel : IUnknown {
  static constexpr IID iid = kn::make_guid("{F15A31AB-C52A-414B-9505-ED70AB7B5628}");
  using base = IUnknown;
  // A label is built from one LabelInfo string. AddLabelSpacing can later widen it by a count of
  // spaces.
  virtual HRESULT Init(BSTR LabelInfo, IKNGatewayTrace* Gateway) noexcept = 0;
  // "Adds the specified number of spaces to the label width."
  virtual HRESULT AddLabelSpacing(LONG NumSpaces) noexcept = 0;
};

struct IinitCompareLabelPairs : IUnknown {
  // The collection's Update re-reads the pairs from the compare tool named in Init.
  static constexpr IID iid = kn::make_guid("{D7987DCE-F059-4B4C-8BAB-FA6D8BDBD064}");
  using base = IUnknown;
  // "Initializes the label pair collection."
  virtual HRESULT Init(BSTR CompareName, IKNGatewayTrace* Gateway) noexcept = 0;
  // "Updates the label pair information from compare tool."
  virtual HRESULT Update() noexcept = 0;
};

struct IinitCompareLabelPair : IUnknown {
  // Each pair receives its compare tool's name together with its own PairInfo string.
  static constexpr IID iid = kn::make_guid("{BCDE3C01-5535-4196-9922-CD0B59A7BBB4}");
  using base = IUnknown;
  // "Initializes the label object."
  virtual HRESULT Init(BSTR CompareName, BSTR PairInfo, IKNGatewayTrace* Gateway) noexcept = 0;
};

// ---- Modules ----------------------------------------------------------------------------------

struct IModule : IDispatch {
  // IModule's dispatch ids run from 0 to 10. Every module subtype starts its own members at 15,
  // leaving 11 to 14 unassigned.
  static constexpr IID iid = kn::make_guid("{B01043E4-8CB0-4599-BE4B-07290C32BDA5}");
  using base = IDispatch;
  virtual HRESULT get_Name(BSTR* Name) noexcept = 0;
  // The instrument's flag as it is: 1 for an active module, not VARIANT_TRUE.
  virtual HRESULT get_Active(VARIANT_BOOL* Active) noexcept = 0;
  virtual HRESULT get_Description(BSTR* Description) noexcept = 0;
  virtual HRESULT get_Model(BSTR* Model) noexcept = 0;
  virtual HRESULT get_Slot(BSTR* Slot) noexcept = 0;
  virtual HRESULT get_Status(BSTR* Status) noexcept = 0;
  virtual HRESULT get_Type(BSTR* Type) noexcept = 0;
  // When a script omits Repetitive, the dispatch table supplies the text "0".
  virtual HRESULT Start(VARIANT_BOOL Repetitive) noexcept = 0;
  virtual HRESULT Stop() noexcept = 0;
  // When Seconds is omitted, the dispatch table supplies the text "-1".
  virtual HRESULT WaitComplete(LONG Seconds) noexcept = 0;
  // The status comes back as a bare SAFEARRAY, not wrapped in a VARIANT as GetDataByState's
  // DataArray is.
  virtual HRESULT get_StatusMsg(SAFEARRAY** StatusArray) noexcept = 0;
  // Each dual interface exposes its dispatch metadata through this static function. The functions
  // are defined inline at the end of this header.
  static const kn::dispatch_table& dispatch();
};

struct IModules : IDispatch {
  static constexpr IID iid = kn::make_guid("{70C974EA-37A9-4ACE-BF33-AE39FD1F2535}");
  using base = IDispatch;
  virtual HRESULT get__NewEnum(IUnknown** Enum) noexcept = 0;
  virtual HRESULT get_Count(LONG* Count) noexcept = 0;
  // The VARIANT argument lets one member look a module up by slot, index or name. The other
  // collections accept only an index or a name.
  virtual HRESULT get_Item(VARIANT SlotOrIndexOrName, IModule** Module) noexcept = 0;
  static const kn::dispatch_table& dispatch();
};

struct IAnalyzerModule : IModule {
  // The analyzer's own members use dispatch ids 15 to 19, after IModule's 0 to 10.
  static constexpr IID iid = kn::make_guid("{140AC5FE-DE08-4ACE-89DF-A1A7706AEA09}");
  using base = IModule;
  virtual HRESULT get_Acquisition(IAcquisition** Acquisition) noexcept = 0;
  virtual HRESULT TriggerRecall(VARIANT NumberOrName) noexcept = 0;
  // Both conditions default to "anystate" when omitted.
  virtual HRESULT Trigger(BSTR OnCondition, BSTR StoreCondition) noexcept = 0;
  // Optional store conditions sit between required ones. A script that skips StoreCondition1 must
  // still pass OnCondition in third position.
  virtual HRESULT TriggerFollowedBy(BSTR PreCondition, BSTR StoreCondition1, BSTR OnCondition,
                                    BSTR StoreCondition2) noexcept = 0;
  // LTorGT defaults to "<", but Time after it remains required.
  virtual HRESULT TriggerDuration(BSTR OnCondition, BSTR LTorGT, DOUBLE Time) noexcept = 0;
  static const kn::dispatch_table& dispatch();
};

struct IScopeModule : IModule {
  static constexpr IID iid = kn::make_guid("{06E87C40-ADCB-43A7-B85D-6A5FB82A0B2C}");
  using base = IModule;
  virtual HRESULT get_Acquisition(IAcquisition** Acquisition) noexcept = 0;
  virtual HRESULT Autoscale() noexcept = 0;
  // The measured value comes back through Result, which the dispatch table marks as the return
  // value.
  virtual HRESULT Measure(VARIANT ChannelNumOrName, BSTR Measurement, DOUBLE* Result) noexcept = 0;
  // Channel properties take the channel as a VARIANT argument, by number or name. Each put repeats
  // that argument and adds Value last.
  virtual HRESULT get_ChannelRange(VARIANT ChannelNumOrName, DOUBLE* Value) noexcept = 0;
  virtual HRESULT put_ChannelRange(VARIANT ChannelNumOrName, DOUBLE Value) noexcept = 0;
  virtual HRESULT get_ChannelOffset(VARIANT ChannelNumOrName, DOUBLE* Value) noexcept = 0;
  virtual HRESULT put_ChannelOffset(VARIANT ChannelNumOrName, DOUBLE Value) noexcept = 0;
  // The time and mode properties take no channel argument. Each get and put pair shares one
  // dispatch id.
  virtual HRESULT get_TimeDelay(DOUBLE* Value) noexcept = 0;
  virtual HRESULT put_TimeDelay(DOUBLE Value) noexcept = 0;
  virtual HRESULT get_TimeRange(DOUBLE* Value) noexcept = 0;
  virtual HRESULT put_TimeRange(DOUBLE Value) noexcept = 0;
  virtual HRESULT get_Sweep(BSTR* Value) noexcept = 0;
  virtual HRESULT put_Sweep(BSTR Value) noexcept = 0;
  virtual HRESULT get_TriggerMode(BSTR* Value) noexcept = 0;
  virtual HRESULT put_TriggerMode(BSTR Value) noexcept = 0;
  // Trigger slope and level are chosen per channel, while TriggerMode and Sweep are not.
  virtual HRESULT get_TriggerSlope(VARIANT ChannelNumOrName, BSTR* Value) noexcept = 0;
  virtual HRESULT put_TriggerSlope(VARIANT ChannelNumOrName, BSTR Value) noexcept = 0;
  virtual HRESULT get_TriggerLevel(VARIANT ChannelNumOrName, DOUBLE* Value) noexcept = 0;
  virtual HRESULT put_TriggerLevel(VARIANT ChannelNumOrName, DOUBLE Value) noexcept = 0;
  static const kn::dispatch_table& dispatch();
};

struct IEmulatorModule : IModule {
  static constexpr IID iid = kn::make_guid("{06161933-A3EE-4085-AC16-88558A07C1AB}");
  using base = IModule;
  // The emulator's four controls take no arguments and use dispatch ids 15 to 18.
  virtual HRESULT Reset() noexcept = 0;
  virtual HRESULT Break() noexcept = 0;
  virtual HRESULT Run() noexcept = 0;
  virtual HRESULT Step() noexcept = 0;
  static const kn::dispatch_table& dispatch();
};

struct IPattgenModule : IModule {
  static constexpr IID iid = kn::make_guid("{89A65A5B-D493-45B7-AB1E-D8747A2DC0A0}");
  using base = IModule;
  virtual HRESULT LoadFile(BSTR FileName) noexcept = 0;
  // A vector is addressed by number. The get returns all its label values in one string, and the
  // put sets them from one string.
  virtual HRESULT get_Vector(LONG VectorNumber, BSTR* LabelValues) noexcept = 0;
  virtual HRESULT put_Vector(LONG VectorNumber, BSTR LabelValues) noexcept = 0;
  static const kn::dispatch_table& dispatch();
};

// ---- Acquisitions and labels ------------------------------------------------------------------

struct IAcquisitionLabel : IDispatch {
  static constexpr IID iid = kn::make_guid("{2F6AF7FE-B28A-48C3-9B6E-30BEE807CEDE}");
  using base = IDispatch;
  virtual HRESULT get_Name(BSTR* Name) noexcept = 0;
  // BitSize and ByteSize are reported separately. The extract methods of IAcquisition take a byte
  // size and a KNValueType, which is what get_ByteSize and get_ValueType report.
  virtual HRESULT get_BitSize(LONG* BitSize) noexcept = 0;
  virtual HRESULT get_ByteSize(LONG* ByteSize) noexcept = 0;
  virtual HRESULT get_ValueType(KNValueType* ValueType) noexcept = 0;
  // Both factors come back through out parameters, so this is a method rather than a property.
  virtual HRESULT AnalogScaleFactors(DOUBLE* Yincrement, DOUBLE* Yorigin) noexcept = 0;
  virtual HRESULT get_StringFormat(BSTR* Format) noexcept = 0;
  static const kn::dispatch_table& dispatch();
};

struct IAcquisitionLabels : IDispatch {
  static constexpr IID iid = kn::make_guid("{E3CB538C-FDDD-41A7-9A8A-064286EF19F4}");
  using base = IDispatch;
  virtual HRESULT get__NewEnum(IUnknown** Enum) noexcept = 0;
  virtual HRESULT get_Count(LONG* Count) noexcept = 0;
  virtual HRESULT get_Item(VARIANT IndexOrName, IAcquisitionLabel** Label) noexcept = 0;
  static const kn::dispatch_table& dispatch();
};

struct IAcquisition : IDispatch {
  static constexpr IID iid = kn::make_guid("{6714474D-02C1-4977-BB91-591189B15221}");
  using base = IDispatch;
  // State bounds are LONG and time bounds are DOUBLE. All four are given relative to the trigger.
  virtual HRESULT get_StartState(LONG* StartState) noexcept = 0;
  virtual HRESULT get_EndState(LONG* EndState) noexcept = 0;
  virtual HRESULT get_StartTime(DOUBLE* StartTime) noexcept = 0;
  virtual HRESULT get_EndTime(DOUBLE* EndTime) noexcept = 0;
  // The number of spaces between label data columns.
  virtual HRESULT get_LabelSpacing(LONG* NumSpaces) noexcept = 0;
  virtual HRESULT get_AcquisitionLabels(IAcquisitionLabels** Labels) noexcept = 0;
  // Raw rows: VT_ARRAY | VT_UI1 (binary transport) or VT_ARRAY | VT_BSTR (a listing's lines).
  virtual HRESULT GetDataByState(BSTR LabelNames, LONG StartState, LONG EndState, LONG* NumRowsRet,
                                 LONG* NumBytesPerRowRet, VARIANT* DataArray) noexcept = 0;
  // Has the same outputs as GetDataByState, but takes a time range instead of a state range.
  virtual HRESULT GetDataByTime(BSTR LabelNames, DOUBLE StartTime, DOUBLE EndTime, LONG* NumRowsRet,
                                LONG* NumBytesPerRowRet, VARIANT* DataArray) noexcept = 0;
  // DataArray is [in]: the caller's array of bytes, read only.
  virtual HRESULT ExtractLong(SAFEARRAY** DataArray, KNValueType LabelValueType, LONG LabelByteSize,
                              LONG ArrayOffset, LONG* LongValue) noexcept = 0;
  // Takes no value type or byte size, unlike ExtractLong. For example, 1500000 picoseconds return
  // as 1.5e-6 seconds.
  virtual HRESULT ExtractTime(SAFEARRAY** DataArray, LONG ArrayOffset,
                              DOUBLE* DblValue) noexcept = 0;
  // A decimal VARIANT can hold label values wider than the 32-bit LONG that ExtractLong returns.
  virtual HRESULT ExtractDecimal(SAFEARRAY** DataArray, KNValueType LabelValueType,
                                 LONG LabelByteSize, LONG ArrayOffset,
                                 VARIANT* DecValue) noexcept = 0;

  static const kn::dispatch_table& dispatch();
};

// ---- Tools ------------------------------------------------------------------------------------

struct ITool : IDispatch {
  // ITool's dispatch ids are 0 and 1. Each tool subtype starts its own members at 15.
  static constexpr IID iid = kn::make_guid("{943A253F-2049-4452-B49F-7282BB44ACAE}");
  using base = IDispatch;
  virtual HRESULT get_Name(BSTR* Name) noexcept = 0;
  virtual HRESULT get_Type(BSTR* Type) noexcept = 0;
  static const kn::dispatch_table& dispatch();
};

struct ITools : IDispatch {
  static constexpr IID iid = kn::make_guid("{F8DD904F-CD0C-4A38-8B1E-340D59AFBBC7}");
  using base = IDispatch;
  virtual HRESULT get__NewEnum(IUnknown** Enum) noexcept = 0;
  virtual HRESULT get_Count(LONG* Count) noexcept = 0;
  // Look-up is by index or by name only.
  virtual HRESULT get_Item(VARIANT IndexOrName, ITool** Tool) noexcept = 0;
  static const kn::dispatch_table& dispatch();
};

struct IListingTool : ITool {
  static constexpr IID iid = kn::make_guid("{0556F31A-395C-4FE8-AC57-DBF2620DF554}");
  using base = ITool;
  // The listing tool offers an acquisition at dispatch id 15, as the analyzer and scope modules
  // do.
  virtual HRESULT get_Acquisition(IAcquisition** Acquisition) noexcept = 0;
  static const kn::dispatch_table& dispatch();
};

struct IFileoutTool : ITool {
  static constexpr IID iid = kn::make_guid("{B7911E9C-A538-43C9-BDA1-9EDF814E3852}");
  using base = ITool;
  // FileName is optional and defaults to the empty string.
  virtual HRESULT SaveFile(BSTR FileName) noexcept = 0;
  static const kn::dispatch_table& dispatch();
};

struct ICompareLabelPair : IDispatch {
  static constexpr IID iid = kn::make_guid("{FA5778F9-9634-4897-BAE2-8AEBE896401E}");
  using base = IDispatch;
  virtual HRESULT get_Name(BSTR* Name) noexcept = 0;
  virtual HRESULT get_Mask(BSTR* Mask) noexcept = 0;
  // The mask holds the bits to ignore during comparison. It is read and written as a string.
  virtual HRESULT put_Mask(BSTR Mask) noexcept = 0;
  static const kn::dispatch_table& dispatch();
};

struct ICompareLabelPairs : IDispatch {
  static constexpr IID iid = kn::make_guid("{CB89D802-11F7-4167-A23D-CB9115AA92E8}");
  using base = IDispatch;
  virtual HRESULT get__NewEnum(IUnknown** Enum) noexcept = 0;
  virtual HRESULT get_Count(LONG* Count) noexcept = 0;
  virtual HRESULT get_Item(VARIANT IndexOrName, ICompareLabelPair** Pair) noexcept = 0;
  static const kn::dispatch_table& dispatch();
};

struct ICompareTool : ITool {
  static constexpr IID iid = kn::make_guid("{2908912D-D3BD-4E6D-9468-68DD6B2FB4E8}");
  using base = ITool;
  // Execute runs a comparison and returns its count. get_Differences reads the count from the last
  // run without running again.
  virtual HRESULT Execute(LONG* NumberOfDifferences) noexcept = 0;
  virtual HRESULT get_Differences(LONG* NumberOfDifferences) noexcept = 0;
  virtual HRESULT get_CompareLabelPairs(ICompareLabelPairs** Pairs) noexcept = 0;
  static const kn::dispatch_table& dispatch();
};

// ---- Instrument -------------------------------------------------------------------------------

struct IInstrument : IDispatch {
  static constexpr IID iid = kn::make_guid("{B6466951-7A58-428D-B837-E784A8F8297E}");
  using base = IDispatch;
  virtual HRESULT get_Modules(IModules** Modules) noexcept = 0;
  // The only member that takes the host name or address. get_ConnectionName reports the name of
  // the open connection.
  virtual HRESULT Connect(BSTR HostNameOrIPAddress) noexcept = 0;
  virtual HRESULT get_ConnectionName(BSTR* Name) noexcept = 0;
  virtual HRESULT Close() noexcept = 0;
  virtual HRESULT LoadConfig(BSTR FileName) noexcept = 0;
  virtual HRESULT SaveConfig(BSTR FileName) noexcept = 0;
  // Both flags default to "0" when omitted. The help strings say the default covers all modules.
  virtual HRESULT Start(VARIANT_BOOL Repetitive, VARIANT_BOOL GroupOnly) noexcept = 0;
  virtual HRESULT Stop(VARIANT_BOOL GroupOnly) noexcept = 0;
  // GroupOnly is an argument of this property, so Status is read as an indexed property.
  virtual HRESULT get_Status(VARIANT_BOOL GroupOnly, BSTR* Status) noexcept = 0;
  virtual HRESULT get_StatusMsg(VARIANT_BOOL GroupOnly, SAFEARRAY** StatusArray) noexcept = 0;
  virtual HRESULT GetModuleByName(BSTR Name, IModule** Module) noexcept = 0;
  virtual HRESULT GetModuleBySlot(BSTR Slot, IModule** Module) noexcept = 0;
  virtual HRESULT get_Tools(ITools** Tools) noexcept = 0;
  virtual HRESULT GetToolByName(BSTR Name, ITool** Tool) noexcept = 0;
  // TargetControlPort has a get and a put that share dispatch id 14.
  virtual HRESULT get_TargetControlPort(BSTR* Value) noexcept = 0;
  virtual HRESULT put_TargetControlPort(BSTR Value) noexcept = 0;
  virtual HRESULT PanelLock(BSTR Message) noexcept = 0;
  virtual HRESULT PanelUnlock() noexcept = 0;
  // Seconds defaults to "-1" and GroupOnly to "0", matching IModule::WaitComplete's default for
  // Seconds.
  virtual HRESULT WaitComplete(LONG Seconds, VARIANT_BOOL GroupOnly) noexcept = 0;
  // SWPackage is optional and defaults to the empty string.
  virtual HRESULT get_Version(BSTR SWPackage, BSTR* Version) noexcept = 0;
  virtual HRESULT Clear() noexcept = 0;
  static const kn::dispatch_table& dispatch();
};

// ---- Dispatch metadata ------------------------------------------------------------------------

inline const kn::dispatch_table& IModule::dispatch() {
  using I = IModule;
  // Built once, on the first call, as a function-local static. Because the function is inline,
  // every translation unit shares this one table.
  static const kn::dispatch_table table({
      kn::propget<&I::get_Name>(0, "Name", "Gets the name of the module."),
      kn::propget<&I::get_Active>(1, "Active", "Returns the module's activation state."),
      kn::propget<&I::get_Description>(2, "Description", "Gets the description of the module."),
      kn::propget<&I::get_Model>(3, "Model", "Gets the module's model string."),
      kn::propget<&I::get_Slot>(4, "Slot",
                                "Gets the module's slot location in the instrument frame."),
      kn::propget<&I::get_Status>(5, "Status", "Gets the status of the module."),
      kn::propget<&I::get_Type>(6, "Type", "Gets the specific module type."),
      kn::method<&I::Start>(7, "Start", "Starts running the module.",
                            {{"Repetitive", kn::pf_in | kn::pf_optional, "0"}}),
      kn::method<&I::Stop>(8, "Stop", "Stops running the module."),
      kn::method<&I::WaitComplete>(9, "WaitComplete",
                                   "Waits until the module's measurement completes.",
                                   {{"Seconds", kn::pf_in | kn::pf_optional, "-1"}}),
      kn::propget<&I::get_StatusMsg>(10, "StatusMsg", "Gets the verbose status of the module"),
  });
  // The returned reference stays valid for the rest of the program.
  return table;
}

inline const kn::dispatch_table& IModules::dispatch() {
  // The helper is given the help strings for Count and Item, followed by the name of Item's
  // parameter.
  static const kn::dispatch_table table(kn::collection_members<IModules>(
      "Gets the number of modules in the collection.",
      "Gets one of the modules in the collection given either a slot, index, or name.",
      "SlotOrIndexOrName"));
  return table;
}

inline const kn::dispatch_table& IAnalyzerModule::dispatch() {
  using I = IAnalyzerModule;
  // Starts from IModule's table, so the base entries keep ids 0 to 10, then appends the analyzer's
  // entries from 15.
  static const kn::dispatch_table table(
      IModule::dispatch(),
      {
          kn::propget<&I::get_Acquisition>(
              15, "Acquisition", "Gets the logic analyzer module's current acquisition data."),
          kn::method<&I::TriggerRecall>(
              16, "TriggerRecall",
              "Loads a trigger from the recall buffer given either a number or a name.",
              {{"NumberOrName"}}),
          kn::method<&I::Trigger>(
              17, "Trigger", "Trigger on a simple condition with optional storage qualification",
              {{"OnCondition", kn::pf_in | kn::pf_optional, "anystate"},
               {"StoreCondition", kn::pf_in | kn::pf_optional, "anystate"}}),
          kn::method<&I::TriggerFollowedBy>(
              18, "TriggerFollowedBy",
              "Trigger on a condition followed by another condition with optional storage "
              "qualification.",
              {{"PreCondition"},
               {"StoreCondition1", kn::pf_in | kn::pf_optional, "anystate"},
               {"OnCondition"},
               {"StoreCondition2", kn::pf_in | kn::pf_optional, "anystate"}}),
          kn::method<&I::TriggerDuration>(
              19, "TriggerDuration",
              "Trigger when a condition occurs within a desired time duration.",
              {{"OnCondition"}, {"LTorGT", kn::pf_in | kn::pf_optional, "<"}, {"Time"}}),
      });
  return table;
}

inline const kn::dispatch_table& IScopeModule::dispatch() {
  using I = IScopeModule;
  // Each help string is held once and given to both the get and the put entry of its property, and
  // the two entries share a dispatch id.
  static const char* range = "Gets or sets the channel's full-scale vertical axis.";
  static const char* offset = "Gets or sets the channel's voltage represented at center screen.";
  static const char* delay =
      "Gets or sets the time in seconds between the trigger and center screen.";
  static const char* trange = "Gets or sets the full-scale horizontal time in seconds.";
  static const char* sweep = "Gets or sets the sweep mode ('auto' or 'triggered').";
  static const char* mode = "Gets or sets the trigger mode ('edge', 'pattern', or 'immediate').";
  static const char* slope = "Gets or sets the edge trigger slope.";
  static const char* level = "Gets or sets the trigger level voltage.";
  // Measure marks Result as out and retval, so a script receives the measurement as the call's
  // result.
  static const kn::dispatch_table table(
      IModule::dispatch(),
      {
          kn::propget<&I::get_Acquisition>(15, "Acquisition",
                                           "Gets the scope module's current acquisition data."),
          kn::method<&I::Autoscale>(
              16, "Autoscale", "Automatically configures the scope for optimal signal viewing."),
          kn::method<&I::Measure>(
              17, "Measure", "Makes a parametric measurement on the channel's displayed signal.",
              {{"ChannelNumOrName"}, {"Measurement"}, {"Result", kn::pf_out | kn::pf_retval}}),
          kn::propget<&I::get_ChannelRange>(18, "ChannelRange", range, {{"ChannelNumOrName"}}),
          kn::propput<&I::put_ChannelRange>(18, "ChannelRange", range,
                                            {{"ChannelNumOrName"}, {"Value"}}),
          kn::propget<&I::get_ChannelOffset>(19, "ChannelOffset", offset, {{"ChannelNumOrName"}}),
          kn::propput<&I::put_ChannelOffset>(19, "ChannelOffset", offset,
                                             {{"ChannelNumOrName"}, {"Value"}}),
          kn::propget<&I::get_TimeDelay>(20, "TimeDelay", delay),
          kn::propput<&I::put_TimeDelay>(20, "TimeDelay", delay, {{"Value"}}),
          kn::propget<&I::get_TimeRange>(21, "TimeRange", trange),
          kn::propput<&I::put_TimeRange>(21, "TimeRange", trange, {{"Value"}}),
          kn::propget<&I::get_Sweep>(22, "Sweep", sweep),
          kn::propput<&I::put_Sweep>(22, "Sweep", sweep, {{"Value"}}),
          kn::propget<&I::get_TriggerMode>(23, "TriggerMode", mode),
          kn::propput<&I::put_TriggerMode>(23, "TriggerMode", mode, {{"Value"}}),
          kn::propget<&I::get_TriggerSlope>(24, "TriggerSlope", slope, {{"ChannelNumOrName"}}),
          kn::propput<&I::put_TriggerSlope>(24, "TriggerSlope", slope,
                                            {{"ChannelNumOrName"}, {"Value"}}),
          kn::propget<&I::get_TriggerLevel>(25, "TriggerLevel", level, {{"ChannelNumOrName"}}),
          kn::propput<&I::put_TriggerLevel>(25, "TriggerLevel", level,
                                            {{"ChannelNumOrName"}, {"Value"}}),
      });
  return table;
}

inline const kn::dispatch_table& IEmulatorModule::dispatch() {
  using I = IEmulatorModule;
  // Extends IModule's table with four argument-less methods at ids 15 to 18.
  static const kn::dispatch_table table(
      IModule::dispatch(),
      {
          kn::method<&I::Reset>(15, "Reset", "Resets the processor."),
          kn::method<&I::Break>(16, "Break", "Breaks the processor into monitor."),
          kn::method<&I::Run>(17, "Run", "Runs the processor."),
          kn::method<&I::Step>(18, "Step", "Steps the processor one instruction."),
      });
  return table;
}

inline const kn::dispatch_table& IPattgenModule::dispatch() {
  using I = IPattgenModule;
  // Vector has a get and a put at id 16. Only the get marks LabelValues as the return value.
  static const kn::dispatch_table table(
      IModule::dispatch(),
      {
          kn::method<&I::LoadFile>(
              15, "LoadFile", "Loads a stimulus vector file located on the instrument file system.",
              {{"FileName"}}),
          kn::propget<&I::get_Vector>(
              16, "Vector", "Gets or sets a single vector value.",
              {{"VectorNumber"}, {"LabelValues", kn::pf_out | kn::pf_retval}}),
          kn::propput<&I::put_Vector>(16, "Vector", "Gets or sets a single vector value.",
                                      {{"VectorNumber"}, {"LabelValues"}}),
      });
  return table;
}

inline const kn::dispatch_table& IAcquisitionLabel::dispatch() {
  using I = IAcquisitionLabel;
  // AnalogScaleFactors marks both parameters as out without retval, so a script receives both
  // through its arguments.
  static const kn::dispatch_table table({
      kn::propget<&I::get_Name>(0, "Name", "Gets the name of the label."),
      kn::propget<&I::get_BitSize>(1, "BitSize", "Gets the size of the label in bits."),
      kn::propget<&I::get_ByteSize>(2, "ByteSize", "Gets the size of the label in bytes."),
      kn::propget<&I::get_ValueType>(3, "ValueType", "Gets the label value type."),
      kn::method<&I::AnalogScaleFactors>(4, "AnalogScaleFactors",
                                         "Returns the scale factors needed to convert an "
                                         "'KNValueTypeAnalog' value to a voltage.",
                                         {{"Yincrement", kn::pf_out}, {"Yorigin", kn::pf_out}}),
      kn::propget<&I::get_StringFormat>(5, "StringFormat",
                                        "Returns the format of the 'KNValueTypeString' value."),
  });
  return table;
}

inline const kn::dispatch_table& IAcquisitionLabels::dispatch() {
  // Same helper as for the modules collection. The Item parameter here is named IndexOrName.
  static const kn::dispatch_table table(kn::collection_members<IAcquisitionLabels>(
      "Gets the number of labels in the collection.",
      "Gets one of the labels in the collection given either an index or name.", "IndexOrName"));
  return table;
}

inline const kn::dispatch_table& IAcquisition::dispatch() {
  using I = IAcquisition;
  // Ids here start at 1, not 0. The extract methods mark DataArray explicitly as pf_in, matching
  // the declaration's rule that the array is only read.
  static const kn::dispatch_table table({
      kn::propget<&I::get_StartState>(
          1, "StartState", "Gets the acquisition's starting state number relative to trigger."),
      kn::propget<&I::get_EndState>(
          2, "EndState", "Gets the acquisition's ending state number relative to trigger."),
      kn::propget<&I::get_StartTime>(3, "StartTime",
                                     "Gets the acquisition's starting time relative to trigger."),
      kn::propget<&I::get_EndTime>(4, "EndTime",
                                   "Gets the acquisition's ending time relative to trigger."),
      kn::propget<&I::get_LabelSpacing>(5, "LabelSpacing",
                                        "Gets the number of spaces between label data columns."),
      kn::propget<&I::get_AcquisitionLabels>(
          6, "AcquisitionLabels", "Gets the collection of acquired hardware module labels."),
      kn::method<&I::GetDataByState>(
          7, "GetDataByState",
          "Given a list of label names and a state range, returns an array of acquired data.",
          {{"LabelNames"},
           {"StartState"},
           {"EndState"},
           {"NumRowsRet", kn::pf_out},
           {"NumBytesPerRowRet", kn::pf_out},
           {"DataArray", kn::pf_out | kn::pf_retval}}),
      kn::method<&I::GetDataByTime>(
          8, "GetDataByTime",
          "Given a list of label names and a time range, returns an array of acquired data.",
          {{"LabelNames"},
           {"StartTime"},
           {"EndTime"},
           {"NumRowsRet", kn::pf_out},
           {"NumBytesPerRowRet", kn::pf_out},
           {"DataArray", kn::pf_out | kn::pf_retval}}),
      kn::method<&I::ExtractLong>(
          9, "ExtractLong",
          "Extracts a label value from the acquired data array and returns as a Long.",
          {{"DataArray", kn::pf_in},
           {"LabelValueType"},
           {"LabelByteSize"},
           {"ArrayOffset"},
           {"LongValue", kn::pf_out | kn::pf_retval}}),
      kn::method<&I::ExtractTime>(
          10, "ExtractTime",
          "Extracts a time label value from the acquired data array "
          "and returns as a Double in seconds.",
          {{"DataArray", kn::pf_in}, {"ArrayOffset"}, {"DblValue", kn::pf_out | kn::pf_retval}}),
      kn::method<&I::ExtractDecimal>(
          11, "ExtractDecimal",
          "Extracts a label value from the acquired data array and returns as a Decimal.",
          {{"DataArray", kn::pf_in},
           {"LabelValueType"},
           {"LabelByteSize"},
           {"ArrayOffset"},
           {"DecValue", kn::pf_out | kn::pf_retval}}),
  });
  return table;
}

inline const kn::dispatch_table& ITool::dispatch() {
  using I = ITool;
  // The base table that IListingTool, IFileoutTool and ICompareTool extend.
  static const kn::dispatch_table table({
      kn::propget<&I::get_Name>(0, "Name", "Gets the name of the tool."),
      kn::propget<&I::get_Type>(1, "Type", "Gets the specific tool type."),
  });
  return table;
}

inline const kn::dispatch_table& ITools::dispatch() {
  static const kn::dispatch_table table(kn::collection_members<ITools>(
      "Gets the number of tools in the collection.",
      "Gets one of the tools in the collection given either an index or name.", "IndexOrName"));
  return table;
}

inline const kn::dispatch_table& IListingTool::dispatch() {
  using I = IListingTool;
  // Adds one property at id 15 to ITool's table.
  static const kn::dispatch_table table(
      ITool::dispatch(),
      {
          kn::propget<&I::get_Acquisition>(15, "Acquisition",
                                           "Gets the listing tool's current acquisition data."),
      });
  return table;
}

inline const kn::dispatch_table& IFileoutTool::dispatch() {
  using I = IFileoutTool;
  // SaveFile's default for FileName is given as the empty string.
  static const kn::dispatch_table table(
      ITool::dispatch(),
      {
          kn::method<&I::SaveFile>(15, "SaveFile",
                                   "Saves data to a file located on the instrument file system.",
                                   {{"FileName", kn::pf_in | kn::pf_optional, ""}}),
      });
  return table;
}

inline const kn::dispatch_table& ICompareLabelPair::dispatch() {
  using I = ICompareLabelPair;
  // One help string serves both the get and the put entry of Mask at id 1.
  static const char* mask = "Gets or sets the mask containing the bits to ignore during comparison";
  static const kn::dispatch_table table({
      kn::propget<&I::get_Name>(
          0, "Name", "Returns the names of the two labels being compared (ex: Lab1, Lab1_ref)"),
      kn::propget<&I::get_Mask>(1, "Mask", mask),
      kn::propput<&I::put_Mask>(1, "Mask", mask, {{"Mask"}}),
  });
  return table;
}

inline const kn::dispatch_table& ICompareLabelPairs::dispatch() {
  static const kn::dispatch_table table(kn::collection_members<ICompareLabelPairs>(
      "Gets the number of label pairs in the collection.",
      "Gets one of the label pairs in the collection given either an index or name.",
      "IndexOrName"));
  return table;
}

inline const kn::dispatch_table& ICompareTool::dispatch() {
  using I = ICompareTool;
  // Execute marks its count as retval, so a script receives it as the call's result.
  static const kn::dispatch_table table(
      ITool::dispatch(),
      {
          kn::method<&I::Execute>(15, "Execute",
                                  "Executes the comparison and returns the number of differences.",
                                  {{"NumberOfDifferences", kn::pf_out | kn::pf_retval}}),
          kn::propget<&I::get_Differences>(
              16, "Differences", "Gets the number of differences found on the last comparison."),
          kn::propget<&I::get_CompareLabelPairs>(
              17, "CompareLabelPairs",
              "Gets a collection of currently defined label pairs to be compared."),
      });
  return table;
}

inline const kn::dispatch_table& IInstrument::dispatch() {
  using I = IInstrument;
  // Shared by the get and put entries of TargetControlPort.
  static const char* port = "Gets or sets the target control port value.";
  // Ids run from 0 to 19 without a gap. Only TargetControlPort has two entries, which share id 14.
  static const kn::dispatch_table table({
      kn::propget<&I::get_Modules>(
          0, "Modules", "Gets a collection of all the hardware modules in the instrument."),
      kn::method<&I::Connect>(1, "Connect",
                              "Establishes a LAN connection to a KNLumen logic analysis system.",
                              {{"HostNameOrIPAddress"}}),
      kn::propget<&I::get_ConnectionName>(
          2, "ConnectionName", "Gets the connection name used for the current open connection."),
      kn::method<&I::Close>(3, "Close",
                            "Closes the connection to the KNLumen logic analysis system."),
      kn::method<&I::LoadConfig>(
          4, "LoadConfig",
          "Loads a previously saved configuration file on the instrument file system.",
          {{"FileName"}}),
      kn::method<&I::SaveConfig>(
          5, "SaveConfig",
          "Saves the current configuration to a file on the instrument file system.",
          {{"FileName"}}),
      kn::method<&I::Start>(6, "Start",
                            "Starts running hardware modules. Default runs all modules once.",
                            {{"Repetitive", kn::pf_in | kn::pf_optional, "0"},
                             {"GroupOnly", kn::pf_in | kn::pf_optional, "0"}}),
      kn::method<&I::Stop>(7, "Stop",
                           "Stops currently running hardware modules. Default stops all modules.",
                           {{"GroupOnly", kn::pf_in | kn::pf_optional, "0"}}),
      kn::propget<&I::get_Status>(
          8, "Status",
          "Gets the status of the hardware modules. Default returns the status of all modules",
          {{"GroupOnly", kn::pf_in | kn::pf_optional, "0"}}),
      kn::propget<&I::get_StatusMsg>(9, "StatusMsg",
                                     "Gets the verbose status of the hardware modules",
                                     {{"GroupOnly", kn::pf_in | kn::pf_optional, "0"}}),
      kn::method<&I::GetModuleByName>(
          10, "GetModuleByName",
          "Given a module name, returns its corresponding hardware module object.",
          {{"Name"}, {"Module", kn::pf_out | kn::pf_retval}}),
      kn::method<&I::GetModuleBySlot>(
          11, "GetModuleBySlot", "Given a slot, returns its corresponding hardware module object.",
          {{"Slot"}, {"Module", kn::pf_out | kn::pf_retval}}),
      kn::propget<&I::get_Tools>(
          12, "Tools",
          "Gets a collection of all of the instrument's currently active software tools."),
      kn::method<&I::GetToolByName>(13, "GetToolByName",
                                    "Given a tool name, returns its corresponding tool object.",
                                    {{"Name"}, {"Tool", kn::pf_out | kn::pf_retval}}),
      kn::propget<&I::get_TargetControlPort>(14, "TargetControlPort", port),
      kn::propput<&I::put_TargetControlPort>(14, "TargetControlPort", port, {{"Value"}}),
      kn::method<&I::PanelLock>(
          15, "PanelLock", "Disables user access to the instrument front panel or remote display.",
          {{"Message", kn::pf_in | kn::pf_optional, ""}}),
      kn::method<&I::PanelUnlock>(
          16, "PanelUnlock",
          "Re-enables user access to the instrument front panel or remote display."),
      kn::method<&I::WaitComplete>(17, "WaitComplete",
                                   "Waits until specified module's measurements complete. Default "
                                   "waits for all modules to complete",
                                   {{"Seconds", kn::pf_in | kn::pf_optional, "-1"},
                                    {"GroupOnly", kn::pf_in | kn::pf_optional, "0"}}),
      kn::propget<&I::get_Version>(18, "Version",
                                   "Gets the version numbers of installed software packages.",
                                   {{"SWPackage", kn::pf_in | kn::pf_optional, ""}}),
      kn::method<&I::Clear>(19, "Clear", "Initializes the instrument by clearing the workspace."),
  });
  return table;
}
