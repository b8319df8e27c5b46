#pragma once
// CoInitializeEx for the lifetime of a scope: joins the multithreaded apartment unless the thread
// already belongs to one (then the existing apartment is used as it is).
#include <windows.h>
#include <objbase.h>

namespace loomwright::platform::win32 {

class ComScope {
public:
    ComScope() {
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        owns_ = SUCCEEDED(hr);  // RPC_E_CHANGED_MODE: an STA thread; COM is usable as it is
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    ~ComScope() {
        if (owns_) CoUninitialize();
    }

private:
    bool owns_ = false;
};

}  // namespace loomwright::platform::win32
