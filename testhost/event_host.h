// The stand-in search host's side of a request: an event factory whose events
// record every property and send, and which can be told to fail.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "com/com_object.h"
#include "host/search_host.h"
#include "testhost/text.h"

namespace lyrscan::testhost {

struct RecordedProperty {
  std::wstring name;
  VARTYPE type = VT_EMPTY;
  std::wstring text;   // VT_BSTR: the whole string, embedded zeros included
  double date = 0.0;   // VT_DATE
  SCODE error = S_OK;  // VT_ERROR
};

// What the host does wrong, one switch per way the indexer can fail.
struct HostBehaviour {
  bool answers_event_factory = true;       // false: no IEventFactory
  HRESULT new_event_result = S_OK;         // NewEvent's result
  bool new_event_gives_null = false;       // NewEvent hands out no object
  bool event_answers_search_event = true;  // false: event without IGoogleDesktopSearchEvent
  bool set_property_fails = false;         // SetProperty always fails
  HRESULT send_result = S_OK;              // Send's result
  // Called on every SetProperty, for a test to look around at that moment.
  std::function<void(const RecordedProperty&)> on_set_property = nullptr;
};

// One event as the host saw it; it outlives the event object.
struct EventRecord {
  std::wstring component_id;
  std::wstring schema;
  std::vector<RecordedProperty> properties;
  std::vector<LONG> sends;
  std::vector<std::wstring> calls;  // "SetProperty uri", "Send 1", in order
};

class CEventFactory final : public ComObject<CEventFactory, IEventFactory> {
 public:
  static constexpr ModuleHold kModuleHold = ModuleHold::kNone;

  // A factory with one reference, the caller's.
  static CEventFactory* Create(const HostBehaviour& behaviour = {});

  static std::span<const InterfaceEntry<CEventFactory>> Interfaces() noexcept;
  // Without IEventFactory when the behaviour says so.
  STDMETHODIMP QueryInterface(REFIID iid, void** object) noexcept override;

  // IDispatch (not implemented)
  STDMETHODIMP GetTypeInfoCount(UINT* count) override;
  STDMETHODIMP GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
  STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override;
  STDMETHODIMP Invoke(DISPID member, REFIID iid, LCID locale, WORD flags, DISPPARAMS* parameters, VARIANT* result,
                      EXCEPINFO* exception, UINT* argument_error) override;

  // IEventFactory
  STDMETHODIMP NewEvent(BSTR component_id, BSTR schema, IDispatch** event) override;

  LONG References() const { return ReferenceCount(); }
  // Every event this factory created, in order of creation.
  std::vector<std::shared_ptr<EventRecord>> Events() const;

 private:
  friend class ComObject<CEventFactory, IEventFactory>;  // destroys it with the last reference
  explicit CEventFactory(const HostBehaviour& behaviour);
  ~CEventFactory();

  HostBehaviour behaviour_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<EventRecord>> events_;
};

// Factories and events of the stand-in host that are still alive, over all
// threads: 0 once the indexer and the caller have released everything.
LONG LiveHostObjects();

// Calls HandleFile, dispatch identifier `member`, through Invoke as the
// search host does: the path and the factory by position, a place for the
// result and for the index of a refused argument.
HRESULT InvokeHandleFile(IDispatch* indexer, const std::wstring& path, IDispatch* factory, DISPID member = 1);

}  // namespace lyrscan::testhost
