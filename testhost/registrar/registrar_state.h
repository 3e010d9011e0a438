// What the stand-in registrar is told to do and what it records, kept under
// HKEY_CURRENT_USER\Software\lyrscan-testhost\Registrar so that the registrar,
// the tests and karhost all read the same state.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace lyrscan::testhost {

inline constexpr wchar_t kRegistrarStateKey[] = L"Software\\lyrscan-testhost\\Registrar";

// The registrar's reactions; the defaults are a host that accepts everything.
// A host that is not there at all is the registrar unregistered
// (regsvr32 /u hostregistrar.dll): its class is then unknown.
struct RegistrarBehaviour {
  HRESULT add_component_failure = 0;    // negative: AddComponent fails with it
  std::wstring refused_extension = {};  // AddFileExtension of this one fails with refusal_code
  HRESULT refusal_code = E_INVALIDARG;
  HRESULT remove_component_failure = 0;  // negative: RemoveComponent fails with it
  HRESULT success_code = S_OK;           // what the operations return when they succeed
  bool no_registration = false;          // AddComponent succeeds without a registration object
};

RegistrarBehaviour ReadBehaviour();
void WriteBehaviour(const RegistrarBehaviour& behaviour);

// One call the registrar received: the operation's name and its arguments as
// text. AddComponent records the identifier, the description's variant type
// (hexadecimal), its dimensions, lower bound and element count, then each
// element; AddFileExtension and RemoveComponent their one argument. The final
// release of a registrar or registration object is recorded too.
using Call = std::vector<std::wstring>;

inline constexpr wchar_t kAddComponent[] = L"AddComponent";
inline constexpr wchar_t kAddFileExtension[] = L"AddFileExtension";
inline constexpr wchar_t kRemoveComponent[] = L"RemoveComponent";
inline constexpr wchar_t kRegistrarReleased[] = L"RegistrarReleased";
inline constexpr wchar_t kRegistrationReleased[] = L"RegistrationReleased";

void RecordCall(const Call& call);
std::vector<Call> ReadCalls();

// A component as the registrar holds it after AddComponent and AddFileExtension.
struct Component {
  std::wstring id;
  std::vector<std::pair<std::wstring, std::wstring>> description;  // name, value
  std::vector<std::wstring> extensions;
};

void StoreComponent(const Component& component);
void AddComponentExtension(const std::wstring& id, const std::wstring& extension);
void DropComponent(const std::wstring& id);
std::vector<Component> ReadComponents();

// Forgets the behaviour, the calls and the components.
void ClearRegistrarState();

}  // namespace lyrscan::testhost
