// lyrscanfilter.dll's class table; the module body is
// com/module_exports.cpp.
#include "com/class_factory.h"
#include "com/module_exports.h"
#include "filter/kar_filter.h"
#include "filter/kar_property_store.h"
#include "lyrscanfilter_h.h"

namespace lyrscan {
namespace {

ClassEntry class_table[] = {
    {&CLSID_CKarFilter, &CreateClassFactory<CKarFilter>},
    {&CLSID_CKarPropertyHandler, &CreateClassFactory<CKarPropertyStore>},
};

}  // namespace

std::span<ClassEntry> ModuleClasses() noexcept { return class_table; }

// Nothing beyond the class factories.
void ReleaseModuleCaches() noexcept {}

}  // namespace lyrscan
