// The one module body of every in-process server here: DllMain,
// DllGetClassObject and DllCanUnloadNow (com/module_exports.cpp, linked into
// each module), over what each module gives them.
#pragma once

#include <windows.h>

#include <span>

#include "com/class_table.h"

namespace lyrscan {

// Defined by each module: its class table, and what else it caches until
// it unloads (released after the class factories, before the module lock
// goes).
std::span<ClassEntry> ModuleClasses() noexcept;
void ReleaseModuleCaches() noexcept;

}  // namespace lyrscan
