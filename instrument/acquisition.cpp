/*
 * Wraps one trace behind COM. Init stores the gateway, the acquisition type and the source
 * command, and builds the label collection. Update sends the information command, parses the reply
 * into the cached info_ and rebuilds the labels from it. The range getters read that cache, while
 * GetDataByState, GetDataByTime and GetTypedLabelData all pass through request, which returns
 * either text lines or raw bytes depending on the type. The Extract members need no Init and
 * decode single values from an array the caller supplies.
 */
#include "instrument/acquisition.h"

#include <new>
#include <span>

#include "instrument/core/decode.h"
#include "platform/automation/array_data.h"

namespace kn::inst {

namespace {

// Throws hresult_error with E_INVALIDARG when the caller passes either a null pointer or a pointer
// to a null array.
SAFEARRAY* data_array(SAFEARRAY** array) {
  if (!array || !*array) throw hresult_error(E_INVALIDARG, "No data array was given");
  return *array;
}

}  // namespace

// Runs body under guard, but only once Init has set both gateway_ and labels_; before that every
// call fails with E_UNEXPECTED.
template <class F>
HRESULT CAcquisition::initialised(F&& body) noexcept {
  return guard(source(), [&] {
    if (!gateway_ || !labels_) {
      throw hresult_error(E_UNEXPECTED, "The acquisition object was never initialised");
    }
    return body();
  });
}

// The labels object is built and initialised before any member is assigned, so if labels->Init
// fails the object keeps its previous state. A null Gateway returns E_POINTER and changes nothing.
HRESULT CAcquisition::Init(BSTR AcqType, BSTR AcqSourceCmd, IKNGatewayTrace* Gateway) noexcept {
  return guard(source(), [&] {
    if (!Gateway) return E_POINTER;
    com_ptr<CAcquisitionLabels> labels = make_self<CAcquisitionLabels>();
    check(labels->Init(Gateway));
    gateway_ = com_ptr<IKNGatewayTrace>::copy_from(Gateway);
    type_ = text_of(AcqType);
    source_ = text_of(AcqSourceCmd);
    labels_ = std::move(labels);
    return S_OK;
  });
}

HRESULT CAcquisition::Update() noexcept {
  return initialised([&] {
    std::vector<std::string> lines = send_for_lines(gateway_.get(), info_command(source_));
    // The previous info_ is passed to the parser; a parse failure throws before labels_ or info_
    // is touched.
    acquisition_info info = checked(parse_acquisition_info(lines, info_));
    item_list fresh;
    for (label_info& label : info.labels) {
      fresh.add(make_self<CAcquisitionLabel>(std::move(label)).as<IDispatch>());
    }
    // The label_info values were moved into the label objects, so the cached info_ keeps no label
    // list of its own.
    info.labels.clear();
    // Labels are replaced before info_, and only after every label object has been built.
    labels_->assign(std::move(fresh));
    info_ = std::move(info);
    return S_OK;
  });
}

// The five range getters skip the initialised check: before the first successful Update they
// report acquisition_info's default values.
HRESULT CAcquisition::get_StartState(LONG* StartState) noexcept {
  if (!StartState) return E_POINTER;
  *StartState = info_.start_state;
  return S_OK;
}

HRESULT CAcquisition::get_EndState(LONG* EndState) noexcept {
  if (!EndState) return E_POINTER;
  *EndState = info_.end_state;
  return S_OK;
}

HRESULT CAcquisition::get_StartTime(DOUBLE* StartTime) noexcept {
  if (!StartTime) return E_POINTER;
  *StartTime = info_.start_time;
  return S_OK;
}

HRESULT CAcquisition::get_EndTime(DOUBLE* EndTime) noexcept {
  if (!EndTime) return E_POINTER;
  *EndTime = info_.end_time;
  return S_OK;
}

HRESULT CAcquisition::get_LabelSpacing(LONG* NumSpaces) noexcept {
  if (!NumSpaces) return E_POINTER;
  *NumSpaces = info_.label_spacing;
  return S_OK;
}

HRESULT CAcquisition::get_AcquisitionLabels(IAcquisitionLabels** Labels) noexcept {
  if (!Labels) return E_POINTER;
  *Labels = nullptr;
  return initialised([&] {
    com_ptr<IAcquisitionLabels> labels(labels_);
    labels.copy_to(Labels);
    return S_OK;
  });
}

void CAcquisition::request(std::string_view label_list, const range_bound& start,
                           const range_bound& end, LONG* rows, LONG* bytes_per_row, VARIANT* data) {
  bstr command(checked(data_command(source_, label_list, start, end)));
  // Text transport: the reply is a SAFEARRAY of BSTR lines. Rows is the line count, and the row
  // width is the length of the first line in characters. For example, bounds 0 to 9 give 10 rows.
  if (is_text_transport(type_)) {
    kn::safearray lines;
    check(gateway_->SendCommand(command.get(), lines.put()));
    // In that case the caller's VARIANT stays as the caller initialised it, VT_EMPTY from both
    // data members.
    if (!lines) return;  // no lines: no array, the counts stay as they are
    LONG low = 0, high = -1;
    check(SafeArrayGetLBound(lines.get(), 1, &low));
    check(SafeArrayGetUBound(lines.get(), 1, &high));
    // An empty array (upper bound below lower bound) is still returned, but the counts stay at
    // zero.
    if (high >= low) {
      BSTR first = nullptr;
      // SafeArrayGetElement returns a copy of the BSTR, hence the SysFreeString once its length
      // has been read.
      check(SafeArrayGetElement(lines.get(), &low, &first));
      *rows = high - low + 1;
      *bytes_per_row = static_cast<LONG>(SysStringLen(first));
      SysFreeString(first);
    }
    data->vt = VT_ARRAY | VT_BSTR;
    data->parray = lines.detach();
    return;
  }
  kn::safearray bytes;
  LONG n = 0, width = 0;
  // Binary transport: the gateway itself reports the row count and the bytes per row alongside the
  // byte array.
  check(gateway_->GetModuleData(command.get(), &n, &width, bytes.put()));
  if (!bytes) {
    // No rows: an empty array all the same, so that callers always get bytes.
    bytes.reset(SafeArrayCreateVector(VT_UI1, 0, 0));
    if (!bytes) throw std::bad_alloc();
  }
  *rows = n;
  *bytes_per_row = width;
  data->vt = VT_ARRAY | VT_UI1;
  data->parray = bytes.detach();
}

HRESULT CAcquisition::GetDataByState(BSTR LabelNames, LONG StartState, LONG EndState,
                                     LONG* NumRowsRet, LONG* NumBytesPerRowRet,
                                     VARIANT* DataArray) noexcept {
  // The outputs are zeroed and the VARIANT cleared before any work, so every failure path returns
  // zero counts and VT_EMPTY.
  if (!NumRowsRet || !NumBytesPerRowRet || !DataArray) return E_POINTER;
  *NumRowsRet = 0;
  *NumBytesPerRowRet = 0;
  VariantInit(DataArray);
  return initialised([&] {
    request(text_of(LabelNames), StartState, EndState, NumRowsRet, NumBytesPerRowRet, DataArray);
    return S_OK;
  });
}

HRESULT CAcquisition::GetDataByTime(BSTR LabelNames, DOUBLE StartTime, DOUBLE EndTime,
                                    LONG* NumRowsRet, LONG* NumBytesPerRowRet,
                                    VARIANT* DataArray) noexcept {
  if (!NumRowsRet || !NumBytesPerRowRet || !DataArray) return E_POINTER;
  *NumRowsRet = 0;
  *NumBytesPerRowRet = 0;
  VariantInit(DataArray);
  return initialised([&] {
    request(text_of(LabelNames), StartTime, EndTime, NumRowsRet, NumBytesPerRowRet, DataArray);
    return S_OK;
  });
}

namespace {

// Whether the array is ours to turn into another element type where it lies: one dimension,
// unlocked, its data owned by the descriptor.
bool retypable(const SAFEARRAY* a) {
  // Arrays whose memory the descriptor does not own, or whose elements hold references that need
  // releasing, must not be reinterpreted as another type.
  constexpr USHORT kNotOurs = FADF_AUTO | FADF_STATIC | FADF_EMBEDDED | FADF_FIXEDSIZE;
  constexpr USHORT kHoldsReferences = FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_VARIANT;
  return a->cDims == 1 && a->cLocks == 0 && !(a->fFeatures & (kNotOurs | kHoldsReferences));
}

}  // namespace

void CAcquisition::typed_array(variant& raw, LONG bytes_per_row, const label_info& label,
                               VARIANT* out) {
  SAFEARRAY* a = raw.parray;
  typed_shape shape;
  bool in_place = false;
  // Checked before array_data opens the array; the first array_data is closed before the
  // descriptor fields are rewritten.
  const bool ours = retypable(a);
  {
    kn::array_data data(a);
    // The shape (element type and row count) is computed for every array; in-place decoding is
    // attempted only on arrays we own.
    shape = checked(typed_label_shape(data.bytes(), bytes_per_row, label));
    if (ours) {
      auto* bytes = static_cast<std::uint8_t*>(a->pvData);
      in_place = decode_label_in_place({bytes, data.bytes().size()}, label, shape);
    }
  }
  const auto vt = static_cast<VARTYPE>(shape.type);
  // For example, 100 rows of a 2-byte label become cElements 100 with cbElements 2, and the lower
  // bound is reset to 0.
  if (in_place) {
    // The raw rows became the elements: the same memory, described as the typed array.
    a->vt = vt;
    a->cbElements = static_cast<ULONG>(label.byte_size());
    a->rgsabound[0].cElements = static_cast<ULONG>(shape.rows);
    a->rgsabound[0].lLbound = 0;
    raw.detach(out);
    // raw held VT_ARRAY|VT_UI1, so the moved VARIANT's type is rewritten to match the new element
    // type.
    out->vt = static_cast<VARTYPE>(VT_ARRAY | vt);
    return;
  }
  kn::array_data data(a);
  kn::safearray typed;
  // Strings cannot be decoded into raw memory, so text labels are built as std::string values
  // first and then turned into a BSTR array.
  if (vt == VT_BSTR) {
    std::vector<std::string> texts(shape.rows);
    decode_label_into(data.bytes(), label, shape, texts.data());
    typed = kn::bstr_array(texts);
  } else {
    typed.reset(SafeArrayCreateVector(vt, 0, static_cast<ULONG>(shape.rows)));
    if (!typed) throw std::bad_alloc();
    kn::array_data elements(typed.get());
    decode_label_into(data.bytes(), label, shape, elements.get());
  }
  out->vt = static_cast<VARTYPE>(VT_ARRAY | vt);
  out->parray = typed.detach();
}

HRESULT CAcquisition::GetTypedLabelData(BSTR LabelName, VARIANT StartStateOrTime,
                                        VARIANT EndStateOrTime, VARIANT* TypedDataArray) noexcept {
  if (!TypedDataArray) return E_POINTER;
  VariantInit(TypedDataArray);
  // The label's type, byte size and analog scale are taken from the collection that the last
  // Update built, so no extra command is sent.
  return initialised([&] {
    // An unknown name fails with the label collection's own error.
    com_ptr<IAcquisitionLabel> label;
    {
      // A null BSTR becomes an empty key instead of being passed through to the lookup.
      variant key(LabelName ? LabelName : u"");
      check(labels_->get_Item(key, label.put()));
    }
    label_info info;
    info.name = text_of(LabelName);
    KNValueType type = KNValueTypeUnsignedInteger;
    LONG bytes = 0;
    check(label->get_ValueType(&type));
    check(label->get_ByteSize(&bytes));
    info.value_type = type;
    // The byte size becomes a bit count, so a 2-byte label is 16 bits.
    info.bit_size = bytes * 8;
    if (info.value_type == KNValueTypeAnalog) {
      check(label->AnalogScaleFactors(&info.y_increment, &info.y_origin));
    }

    variant raw;
    LONG rows = 0, width = 0;
    request(info.name, range_bound_of(StartStateOrTime), range_bound_of(EndStateOrTime), &rows,
            &width, &raw);
    // On a text transport the lines are returned unchanged, without typing.
    if (is_text_transport(type_)) {
      raw.detach(TypedDataArray);
      return S_OK;
    }
    typed_array(raw, width, info, TypedDataArray);
    return S_OK;
  });
}

HRESULT CAcquisition::ExtractLong(SAFEARRAY** DataArray, KNValueType LabelValueType,
                                  LONG LabelByteSize, LONG ArrayOffset, LONG* LongValue) noexcept {
  if (!LongValue) return E_POINTER;
  *LongValue = 0;
  // Uses guard rather than initialised: these members read only the caller's array and work on an
  // object that was never initialised.
  return guard(source(), [&] {
    kn::array_data data(data_array(DataArray));
    *LongValue = checked(extract_long(data.bytes(), LabelValueType, LabelByteSize, ArrayOffset));
    return S_OK;
  });
}

HRESULT CAcquisition::ExtractTime(SAFEARRAY** DataArray, LONG ArrayOffset,
                                  DOUBLE* DblValue) noexcept {
  if (!DblValue) return E_POINTER;
  *DblValue = 0;
  return guard(source(), [&] {
    kn::array_data data(data_array(DataArray));
    *DblValue = checked(extract_time(data.bytes(), ArrayOffset));
    return S_OK;
  });
}

HRESULT CAcquisition::ExtractDecimal(SAFEARRAY** DataArray, KNValueType LabelValueType,
                                     LONG LabelByteSize, LONG ArrayOffset,
                                     VARIANT* DecValue) noexcept {
  if (!DecValue) return E_POINTER;
  VariantInit(DecValue);
  return guard(source(), [&] {
    kn::array_data data(data_array(DataArray));
    decimal_value value =
        checked(extract_decimal(data.bytes(), LabelValueType, LabelByteSize, ArrayOffset));
    // The scale and high part stay zero, so the value is the 64-bit magnitude itself. The sign is
    // set only for a nonzero magnitude: negative with magnitude 5 gives -5, while negative with
    // magnitude 0 gives plain 0, never a negative zero.
    DECIMAL d{};
    d.Lo64 = value.magnitude;
    d.sign = value.negative && value.magnitude != 0 ? DECIMAL_NEG : 0;
    DecValue->vt = VT_DECIMAL;
    DecValue->decVal = d;
    return S_OK;
  });
}

}  // namespace kn::inst
