// The one request: index one file and send the host its event.
#include <cwchar>
#include <new>
#include <string>

#include "host/error_info.h"
#include "host/kar_indexer.h"
#include "host/owners.h"
#include "host/search_host.h"
#include "parser/kar_parser.h"
#include "platform/failure.h"

namespace lyrscan {

namespace {

// What a path that opens something other than a disk file gets.
constexpr HRESULT kNotADiskFile = HResultFromWin32(ERROR_BAD_FILE_TYPE);

// The ANSI code page of the calling thread's locale.
UINT ThreadCodePage() {
  DWORD code_page = 0;
  if (GetLocaleInfoW(GetThreadLocale(), LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                     reinterpret_cast<LPWSTR>(&code_page), sizeof(code_page) / sizeof(wchar_t)) &&
      code_page != 0) {
    return code_page;
  }
  return CP_ACP;
}

// `text` widened into a new BSTR; null when memory ran out.
BSTR Widen(UINT code_page, const std::string& text) {
  if (text.empty()) return SysAllocStringLen(L"", 0);
  const int size = MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) throw Failure(LastErrorResult());
  BSTR wide = SysAllocStringLen(nullptr, static_cast<UINT>(size));
  if (wide == nullptr) return nullptr;
  MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), wide, size);
  return wide;
}

// A string value; a copy that could not be made goes as VT_ERROR.
void SetStringValue(VARIANT& value, BSTR text) {
  if (text) {
    V_VT(&value) = VT_BSTR;
    V_BSTR(&value) = text;
  } else {
    V_VT(&value) = VT_ERROR;
    V_ERROR(&value) = E_OUTOFMEMORY;
  }
}

// Hands one property to the host; its result is not read.
void SetProperty(IGoogleDesktopSearchEvent* event, const wchar_t* name, UniqueVariant& value) {
  UniqueBstr name_string(SysAllocString(name));
  if (name_string.Get() == nullptr) throw Failure(E_OUTOFMEMORY);
  event->SetProperty(name_string.Get(), value.Get());
}

UniqueBstr AllocString(const wchar_t* text) {
  UniqueBstr string(SysAllocString(text));
  if (string.Get() == nullptr) throw Failure(E_OUTOFMEMORY);
  return string;
}

}  // namespace

void CKarIndexer::CheckResult(HRESULT result, const wchar_t* message) {
  if (FAILED(result)) {
    SetErrorInformation(message, result);
    throw Failure(result);
  }
}

STDMETHODIMP CKarIndexer::HandleFile(BSTR full_path_to_file, IDispatch* event_factory) noexcept {
  // Everything the request holds is released as the failure leaves
  // IndexFile, before it is caught here.
  try {
    IndexFile(full_path_to_file, event_factory);
    return S_OK;
  } catch (const Failure& failure) {
    return failure.Code();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// Declared in the order of acquisition, so they are released in reverse.
void CKarIndexer::IndexFile(BSTR full_path_to_file, IDispatch* event_factory) {
  const UINT code_page = ThreadCodePage();

  ComPtr<IEventFactory> factory;
  if (event_factory) event_factory->QueryInterface(IID_IEventFactory, factory.PutVoid());
  if (!factory) CheckResult(E_NOINTERFACE, L"No event factory");

  ComPtr<IDispatch> event_object;
  {
    UniqueBstr schema = AllocString(L"Google.Desktop.File");
    wchar_t class_text[64];
    StringFromGUID2(CLSID_CKarIndexer, class_text, 64);
    UniqueBstr component_id = AllocString(class_text);
    CheckResult(factory->NewEvent(component_id.Get(), schema.Get(), event_object.Put()), L"Unable to create event");
  }

  ComPtr<IGoogleDesktopSearchEvent> event;
  if (event_object) event_object->QueryInterface(IID_IGoogleDesktopSearchEvent, event.PutVoid());
  if (!event) CheckResult(E_UNEXPECTED, L"Event does not implement IGoogleDesktopSearchEvent");

  // The path as the host gave it, in UTF-16: a narrow form could name
  // another file, or none.
  UniqueFile file;
  file.Get() = CreateFileW(full_path_to_file ? full_path_to_file : L"", GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!file.IsOpen()) CheckResult(LastErrorResult(), L"Cannot open file");
  // A device (aux.kar, com1.kar), a pipe or a console can block a read for
  // ever or stream without end: only disk files are read.
  if (GetFileType(file.Get()) != FILE_TYPE_DISK) CheckResult(kNotADiskFile, L"Cannot open file");

  std::string lyrics;
  KarInfo info;
  ParseKarFile(&file.Get(), lyrics, info);
  file.Close();
  if (!info.IsKaraoke) CheckResult(E_ABORT, L"This file contains no lyrics");

  WIN32_FILE_ATTRIBUTE_DATA attributes{};
  if (!GetFileAttributesExW(full_path_to_file, GetFileExInfoStandard, &attributes)) {
    CheckResult(LastErrorResult(), L"Win32 Error");
  }
  SYSTEMTIME system_time{};
  double date = 0.0;
  // UTC as the file system keeps it; a time past what a date can hold goes
  // as VT_NULL rather than as a made-up date.
  const bool has_date =
      FileTimeToSystemTime(&attributes.ftLastWriteTime, &system_time) && SystemTimeToVariantTime(&system_time, &date);

  {
    UniqueVariant value;
    SetStringValue(value.Get(), SysAllocStringLen(full_path_to_file, static_cast<UINT>(wcslen(full_path_to_file))));
    SetProperty(event.Get(), L"uri", value);
  }
  {
    UniqueVariant value;
    if (has_date) {
      V_VT(&value.Get()) = VT_DATE;
      V_DATE(&value.Get()) = date;
    } else {
      V_VT(&value.Get()) = VT_NULL;
    }
    SetProperty(event.Get(), L"last_modified_time", value);
  }
  {
    UniqueVariant value;
    SetStringValue(value.Get(), Widen(code_page, info.Title));
    SetProperty(event.Get(), L"title", value);
  }
  {
    UniqueVariant value;
    SetStringValue(value.Get(), Widen(code_page, info.Author));
    SetProperty(event.Get(), L"author", value);
  }
  {
    UniqueVariant value;
    SetStringValue(value.Get(), SysAllocString(L"text/plain"));
    SetProperty(event.Get(), L"format", value);
  }
  {
    UniqueVariant value;
    SetStringValue(value.Get(), Widen(code_page, lyrics));
    SetProperty(event.Get(), L"content", value);
  }

  CheckResult(event->Send(1), L"Send failed");
}

}  // namespace lyrscan
