// What the Windows tests share: lyrscan.dll loaded from beside the test
// program, the indexer made through its exports, song files in a folder of
// the test's own, and a fixture that fails a test which leaves anything alive.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com/com_ptr.h"
#include "com/unique_resource.h"
#include "lyrscan_h.h"
#include "testhost/event_host.h"
#include "tests/wine_support/wine_support.h"
#include "tools/midi_builder.h"

namespace lyrscan::testing {

// lyrscan.dll, loaded once for the whole test program.
struct Server {
  static const InprocServer& Get();
};

ComPtr<IClassFactory> ClassFactory();
ComPtr<IKarIndexer> CreateIndexer();

// A karaoke song: the karaoke mark, title tags for `title` and `author`
// unless empty, and the syllables one beat apart.
songs::Bytes KaraokeSong(const std::string& title, const std::string& author,
                         std::initializer_list<const char*> syllables = {"\\Twin", "kle ", "twin", "kle"});
// The thread's error information, fetched (and so cleared) as the host would.
struct ErrorRecord {
  bool present = false;
  std::wstring description;
  std::wstring source;
  bool has_source = false;
  GUID iid = GUID_NULL;
  std::wstring help_file;
  DWORD help_context = 0;
};
ErrorRecord TakeErrorInfo();

// The indexer's class key under HKEY_CLASSES_ROOT.
std::wstring IndexerClassKey();
// Makes ProgIDFromCLSID find the indexer's ProgID, as registration would.
void RegisterProgId();
// Removes the class's key with everything beneath it.
void RemoveClassKey();

// The type information of the indexer's class, as GetClassInfo hands it out.
void ExpectIndexerClassInfo(const ComPtr<ITypeInfo>& info);

// Every test leaves nothing alive: no indexer object, no client reference
// to the class factory, no host object.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  TempFolder folder_;
};

using testhost::InvokeHandleFile;

}  // namespace lyrscan::testing
