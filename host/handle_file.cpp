// The one request: index one file and send the host its event.
#include <cwchar>
#include <optional>
#include <string>

#include "com/boundary.h"
#include "com/com_ptr.h"
#include "com/guid_text.h"
#include "com/unique_resource.h"
#include "host/error_info.h"
#include "host/kar_indexer.h"
#include "host/search_host.h"
#include "parser/kar_parser.h"
#include "platform/failure.h"

namespace lyrscan {

namespace {

constexpr wchar_t kFileSchema[] = L"Google.Desktop.File";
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

// `text` widened into a new string; empty (null) when memory ran out.
UniqueBstr Widen(UINT code_page, const std::string& text) {
  if (text.empty()) return UniqueBstr(SysAllocStringLen(L"", 0));
  const int size = MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) throw Failure(LastErrorResult());
  UniqueBstr wide(SysAllocStringLen(nullptr, static_cast<UINT>(size)));
  if (wide) MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), wide.get(), size);
  return wide;
}

// Hands one property to the host; its result is not read.
void SetProperty(IGoogleDesktopSearchEvent& event, const wchar_t* name, UniqueVariant& value) {
  const UniqueBstr name_string = NewBstr(name);
  event.SetProperty(name_string.get(), value.get());
}

// A string property; a copy that could not be made goes as VT_ERROR.
void SetStringProperty(IGoogleDesktopSearchEvent& event, const wchar_t* name, UniqueBstr text) {
  UniqueVariant value;
  if (text) {
    V_VT(&value.get()) = VT_BSTR;
    V_BSTR(&value.get()) = text.release();
  } else {
    V_VT(&value.get()) = VT_ERROR;
    V_ERROR(&value.get()) = E_OUTOFMEMORY;
  }
  SetProperty(event, name, value);
}

// A date property; a time past what a date can hold goes as VT_NULL rather
// than as a made-up date.
void SetDateProperty(IGoogleDesktopSearchEvent& event, const wchar_t* name, std::optional<double> date) {
  UniqueVariant value;
  if (date) {
    V_VT(&value.get()) = VT_DATE;
    V_DATE(&value.get()) = *date;
  } else {
    V_VT(&value.get()) = VT_NULL;
  }
  SetProperty(event, name, value);
}

// The host's event factory behind the argument.
ComPtr<IEventFactory> EventFactoryOf(IDispatch* event_factory) {
  ComPtr<IEventFactory> factory;
  if (event_factory) event_factory->QueryInterface(IID_IEventFactory, factory.put_void());
  if (!factory) CKarIndexer::CheckResult(E_NOINTERFACE, L"No event factory");
  return factory;
}

// A new event of the file schema, made for this class.
ComPtr<IDispatch> NewFileEvent(IEventFactory& factory) {
  const UniqueBstr schema = NewBstr(kFileSchema);
  const std::wstring class_text = GuidString(CLSID_CKarIndexer);
  const UniqueBstr component_id = NewBstr(class_text.c_str());
  ComPtr<IDispatch> event_object;
  CKarIndexer::CheckResult(factory.NewEvent(component_id.get(), schema.get(), event_object.put()),
                           L"Unable to create event");
  return event_object;
}

ComPtr<IGoogleDesktopSearchEvent> SearchEventOf(const ComPtr<IDispatch>& event_object) {
  ComPtr<IGoogleDesktopSearchEvent> event;
  event_object.query(IID_IGoogleDesktopSearchEvent, event);
  if (!event) CKarIndexer::CheckResult(E_UNEXPECTED, L"Event does not implement IGoogleDesktopSearchEvent");
  return event;
}

// The file opened for reading, others may read it too. The path is the
// host's UTF-16 text as it is: a narrow form could name another file, or
// none. A null path fails the open.
UniqueFile OpenForReading(const wchar_t* path) {
  UniqueFile file(CreateFileW(path ? path : L"", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) CKarIndexer::CheckResult(LastErrorResult(), L"Cannot open file");
  // A device (aux.kar, com1.kar), a pipe or a console can block a read for
  // ever or stream without end: only disk files are read.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) CKarIndexer::CheckResult(kNotADiskFile, L"Cannot open file");
  return file;
}

// The file's last write as an automation date, in UTC as the file system
// keeps it; none when the time is past what a date can hold.
std::optional<double> LastWriteDate(const wchar_t* path) {
  WIN32_FILE_ATTRIBUTE_DATA attributes{};
  if (!GetFileAttributesExW(path, GetFileExInfoStandard, &attributes)) {
    CKarIndexer::CheckResult(LastErrorResult(), L"Win32 Error");
  }
  SYSTEMTIME system_time{};
  double date = 0.0;
  if (!FileTimeToSystemTime(&attributes.ftLastWriteTime, &system_time) ||
      !SystemTimeToVariantTime(&system_time, &date)) {
    return std::nullopt;
  }
  return date;
}

}  // namespace

void CKarIndexer::CheckResult(HRESULT result, const wchar_t* message) {
  if (FAILED(result)) {
    SetErrorInformation(message, result);
    throw Failure(result);
  }
}

// Everything the request holds is released as the failure leaves IndexFile,
// before it is caught here.
STDMETHODIMP CKarIndexer::HandleFile(BSTR full_path_to_file, IDispatch* event_factory) noexcept try {
  IndexFile(full_path_to_file, event_factory);
  return S_OK;
}
LYRSCAN_CATCH_RETURN()

// Declared in the order of acquisition, so they are released in reverse.
void CKarIndexer::IndexFile(BSTR full_path_to_file, IDispatch* event_factory) {
  const UINT code_page = ThreadCodePage();
  const ComPtr<IEventFactory> factory = EventFactoryOf(event_factory);
  const ComPtr<IDispatch> event_object = NewFileEvent(*factory);
  const ComPtr<IGoogleDesktopSearchEvent> event = SearchEventOf(event_object);

  std::string lyrics;
  KarInfo info;
  {
    // Closed before anything goes to the host.
    const UniqueFile file = OpenForReading(full_path_to_file);
    HANDLE handle = file.get();
    ParseKarFile(&handle, lyrics, info);
  }
  if (!info.IsKaraoke) CheckResult(E_ABORT, L"This file contains no lyrics");
  const std::optional<double> date = LastWriteDate(full_path_to_file);

  SetStringProperty(*event, L"uri",
                    UniqueBstr(SysAllocStringLen(full_path_to_file, static_cast<UINT>(wcslen(full_path_to_file)))));
  SetDateProperty(*event, L"last_modified_time", date);
  SetStringProperty(*event, L"title", Widen(code_page, info.Title));
  SetStringProperty(*event, L"author", Widen(code_page, info.Author));
  SetStringProperty(*event, L"format", UniqueBstr(SysAllocString(L"text/plain")));
  SetStringProperty(*event, L"content", Widen(code_page, lyrics));
  CheckResult(event->Send(kSendFlags), L"Send failed");
}

}  // namespace lyrscan
