/*
 * Plays the search host towards an indexer: it calls the indexer, hands it event objects, records
 * what it does with them and fails on demand. InvokeHandleFile passes in a factory, on which the
 * indexer can call NewEvent to get a CEvent. Factory and event share one EventRecord, so Events()
 * still shows what happened after the event is released. Each object keeps its own copy of the
 * HostBehaviour that decides its failures, and both kinds count themselves in live_objects.
 */
#include "testhost/event_host.h"

#include <atomic>
#include <new>

#include "com/boundary.h"
#include "com/unique_resource.h"

namespace lyrscan::testhost {

namespace {

// Raised in the constructors and lowered in the destructors of both classes, so a reference that
// is never released keeps it above zero. Atomic because objects may come and go on different
// threads.
std::atomic<LONG> live_objects{0};

// The event object: it records what it is given into its EventRecord.
class CEvent final : public ComObject<CEvent, IGoogleDesktopSearchEvent> {
 public:
  static constexpr ModuleHold kModuleHold = ModuleHold::kNone;

  // Holds a share of the record and a copy of the behaviour, so the event stays usable after its
  // factory is gone.
  CEvent(std::shared_ptr<EventRecord> record, const HostBehaviour& behaviour)
      : record_(std::move(record)), behaviour_(behaviour) {
    ++live_objects;
  }
  ~CEvent() { --live_objects; }

  static std::span<const InterfaceEntry<CEvent>> Interfaces() noexcept {
    static constexpr InterfaceEntry<CEvent> kTable[] = {
        {&IID_IUnknown, &InterfaceOf<CEvent, IGoogleDesktopSearchEvent>},
        {&IID_IDispatch, &InterfaceOf<CEvent, IGoogleDesktopSearchEvent>},
        {&lyrscan::IID_IGoogleDesktopSearchEvent, &InterfaceOf<CEvent, IGoogleDesktopSearchEvent>},
    };
    return kTable;
  }
  STDMETHODIMP QueryInterface(REFIID iid, void** object) noexcept override {
    // Only the event's own interface is withheld; IUnknown and IDispatch are still answered from
    // the table. The out pointer is cleared on refusal, as COM requires.
    if (!behaviour_.event_answers_search_event && IsEqualIID(iid, lyrscan::IID_IGoogleDesktopSearchEvent)) {
      if (object != nullptr) *object = nullptr;
      return object == nullptr ? E_POINTER : E_NOINTERFACE;
    }
    return QueryOwnInterface(iid, object);
  }
  // No late binding: callers have to use SetProperty and Send through the interface itself.
  STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  STDMETHODIMP SetProperty(BSTR name, VARIANT value) override try {
    RecordedProperty property;
    property.name = BstrText(name);
    property.type = V_VT(&value);
    // A value of another type leaves only its type number in the record, with the fields below at
    // their defaults.
    if (V_VT(&value) == VT_BSTR) property.text = BstrText(V_BSTR(&value));
    if (V_VT(&value) == VT_DATE) property.date = V_DATE(&value);
    if (V_VT(&value) == VT_ERROR) property.error = V_ERROR(&value);
    record_->calls.push_back(L"SetProperty " + property.name);
    // Runs between the two records: the callback finds this call already in `calls`, but the
    // property not yet in `properties`. The move has to come after it, as it empties `property`.
    if (behaviour_.on_set_property) behaviour_.on_set_property(property);
    record_->properties.push_back(std::move(property));
    // Decided last, so a property that is refused has still been recorded.
    return behaviour_.set_property_fails ? E_FAIL : S_OK;
  }
  LYRSCAN_CATCH_RETURN()
  STDMETHODIMP Send(LONG flags) override try {
    // Recorded whatever result the behaviour then gives.
    record_->sends.push_back(flags);
    record_->calls.push_back(L"Send " + std::to_wstring(flags));
    return behaviour_.send_result;
  }
  LYRSCAN_CATCH_RETURN()

 private:
  std::shared_ptr<EventRecord> record_;
  HostBehaviour behaviour_;
};

}  // namespace

LONG LiveHostObjects() { return live_objects; }

HRESULT InvokeHandleFile(IDispatch* indexer, const std::wstring& path, IDispatch* factory, DISPID member) {
  // Allocated by length, so zeros inside the path are kept.
  const UniqueBstr path_string(SysAllocStringLen(path.data(), static_cast<UINT>(path.size())));
  // In Invoke's order, the last argument first; they lend the string and the
  // factory, which their owners release.
  VARIANT arguments[2];
  V_VT(&arguments[0]) = VT_DISPATCH;
  V_DISPATCH(&arguments[0]) = factory;
  V_VT(&arguments[1]) = VT_BSTR;
  V_BSTR(&arguments[1]) = path_string.get();
  // Two arguments, both by position and none named; arguments[1] is therefore the path, the
  // method's first parameter.
  DISPPARAMS parameters{arguments, nullptr, 2, 0};
  UniqueVariant result;
  UINT argument_error = 0;
  return indexer->Invoke(member, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &parameters, result.put(), nullptr,
                         &argument_error);
}

CEventFactory* CEventFactory::Create(const HostBehaviour& behaviour) { return new CEventFactory(behaviour); }

CEventFactory::CEventFactory(const HostBehaviour& behaviour) : behaviour_(behaviour) { ++live_objects; }
CEventFactory::~CEventFactory() { --live_objects; }

std::span<const InterfaceEntry<CEventFactory>> CEventFactory::Interfaces() noexcept {
  static constexpr InterfaceEntry<CEventFactory> kTable[] = {
      {&IID_IUnknown, &InterfaceOf<CEventFactory, IEventFactory>},
      {&IID_IDispatch, &InterfaceOf<CEventFactory, IEventFactory>},
      {&lyrscan::IID_IEventFactory, &InterfaceOf<CEventFactory, IEventFactory>},
  };
  return kTable;
}

STDMETHODIMP CEventFactory::QueryInterface(REFIID iid, void** object) noexcept {
  // With the switch off the factory can still be passed as an IDispatch, but asking it for
  // IEventFactory fails.
  if (!behaviour_.answers_event_factory && IsEqualIID(iid, lyrscan::IID_IEventFactory)) {
    if (object != nullptr) *object = nullptr;
    return object == nullptr ? E_POINTER : E_NOINTERFACE;
  }
  return QueryOwnInterface(iid, object);
}

STDMETHODIMP CEventFactory::GetTypeInfoCount(UINT*) { return E_NOTIMPL; }
STDMETHODIMP CEventFactory::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
STDMETHODIMP CEventFactory::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }
STDMETHODIMP CEventFactory::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return E_NOTIMPL;
}

STDMETHODIMP CEventFactory::NewEvent(BSTR component_id, BSTR schema, IDispatch** event) try {
  // Returns before a record is made, so such a call does not show in Events().
  if (event == nullptr) return E_POINTER;
  *event = nullptr;
  auto record = std::make_shared<EventRecord>();
  record->component_id = BstrText(component_id);
  record->schema = BstrText(schema);
  {
    std::lock_guard lock(mutex_);
    // Stores a copy of the pointer, because the original is moved into the event below.
    events_.push_back(record);
  }
  // Comes after the record is listed, so a refused request is still seen in Events(). With
  // new_event_gives_null and S_OK the caller gets success together with a null event.
  if (FAILED(behaviour_.new_event_result) || behaviour_.new_event_gives_null) return behaviour_.new_event_result;
  *event = new CEvent(std::move(record), behaviour_);
  return behaviour_.new_event_result;
}
LYRSCAN_CATCH_RETURN()

std::vector<std::shared_ptr<EventRecord>> CEventFactory::Events() const {
  // The lock covers copying the list, not the records: they are shared, and a live event can still
  // add to them.
  std::lock_guard lock(mutex_);
  return events_;
}

}  // namespace lyrscan::testhost
