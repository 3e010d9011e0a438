// lyrscan.dll's class table and what it caches; the module body is
// com/module_exports.cpp.
#include "com/class_factory.h"
#include "com/module_exports.h"
#include "host/kar_indexer.h"
#include "lyrscan_h.h"

namespace lyrscan {
namespace {

ClassEntry class_table[] = {
    {&CLSID_CKarIndexer, &CreateClassFactory<CKarIndexer, Aggregation::kAllowed>},
};

}  // namespace

std::span<ClassEntry> ModuleClasses() noexcept { return class_table; }

void ReleaseModuleCaches() noexcept { ReleaseCachedClassInfo(); }

}  // namespace lyrscan
