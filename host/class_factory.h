// The class factory of CKarIndexer, alone or aggregated.
#pragma once

#include <windows.h>
#include <unknwn.h>

namespace lyrscan {

// A new factory holding one reference: the class table's own.
HRESULT CreateKarIndexerFactory(IClassFactory** factory) noexcept;

}  // namespace lyrscan
