#pragma once
// Small helpers shared by the Windows backend: UTF-8 <-> UTF-16, error texts carrying the Win32 or
// HRESULT code, and owners for handles and COM pointers.
#include <windows.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace loomwright::platform::win32 {

std::wstring widen(const std::string& utf8);
std::string narrow(const wchar_t* text, int length = -1);
inline std::string narrow(const std::wstring& text) {
    return narrow(text.c_str(), static_cast<int>(text.size()));
}

// "<what> 失败 (Win32 错误 5: Access is denied.)"
std::string win32_error_message(const std::string& what, DWORD code);
// "<what> 失败 (HRESULT 0x80004001: Not implemented)"
std::string hresult_message(const std::string& what, HRESULT hr);

// A failed system call inside the backend. `code` is the Win32 error or the HRESULT.
class Failure : public std::runtime_error {
public:
    enum class Kind { Other, ElementGone, TimedOut };
    Failure(const std::string& message, long code, bool element_gone = false)
        : Failure(message, code, element_gone ? Kind::ElementGone : Kind::Other) {}
    Failure(const std::string& message, long code, Kind kind)
        : std::runtime_error(message), code_(code), kind_(kind) {}
    long code() const { return code_; }
    // The UI element went away (UIA_E_ELEMENTNOTAVAILABLE, a closed window, the provider's
    // process gone): an everyday event while automating another program, not a fault.
    bool element_gone() const { return kind_ == Kind::ElementGone; }
    // The provider did not answer in time (UIA_E_TIMEOUT): busy or hung, not gone.
    bool timed_out() const { return kind_ == Kind::TimedOut; }

private:
    long code_;
    Kind kind_;
};

// What an HRESULT means for the caller: the element gone (UIA_E_ELEMENTNOTAVAILABLE, a window
// handle that is gone, the provider's process gone or its RPC server unavailable), a time-out
// (UIA_E_TIMEOUT), or another failure.
Failure::Kind hresult_kind(HRESULT hr);

// Throws Failure with GetLastError().
[[noreturn]] void throw_last_error(const std::string& what);
[[noreturn]] void throw_hresult(const std::string& what, HRESULT hr);
inline void check_hr(HRESULT hr, const std::string& what) {
    if (FAILED(hr)) throw_hresult(what, hr);
}

// Owns a kernel handle (CloseHandle). INVALID_HANDLE_VALUE and null both count as empty.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            h_ = std::exchange(other.h_, nullptr);
        }
        return *this;
    }
    ~Handle() { reset(); }
    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    void reset(HANDLE h = nullptr) {
        if (*this) CloseHandle(h_);
        h_ = h;
    }
    HANDLE release() { return std::exchange(h_, nullptr); }

private:
    HANDLE h_ = nullptr;
};

// Owns one COM reference.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(const ComPtr& other) : p_(other.p_) {
        if (p_) p_->AddRef();
    }
    ComPtr& operator=(const ComPtr& other) {
        if (this != &other) {
            if (other.p_) other.p_->AddRef();
            reset();
            p_ = other.p_;
        }
        return *this;
    }
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) {
            reset();
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }
    ~ComPtr() { reset(); }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For out-parameters: releases the current pointer first.
    T** put() {
        reset();
        return &p_;
    }
    void reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }
    // Gives up ownership without releasing.
    T* detach() { return std::exchange(p_, nullptr); }
    // Takes over a reference the caller already holds.
    static ComPtr adopt(T* p) {
        ComPtr c;
        c.p_ = p;
        return c;
    }

private:
    T* p_ = nullptr;
};

// Owns a BSTR.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(const std::wstring& text) : b_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(b_); }
    BSTR get() const { return b_; }
    BSTR* put() {
        SysFreeString(b_);
        b_ = nullptr;
        return &b_;
    }
    std::string utf8() const { return b_ ? narrow(b_, static_cast<int>(SysStringLen(b_))) : std::string(); }

private:
    BSTR b_ = nullptr;
};

// Owns a VARIANT.
class Variant {
public:
    Variant() { VariantInit(&v_); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    ~Variant() { VariantClear(&v_); }
    VARIANT* put() {
        VariantClear(&v_);
        return &v_;
    }
    const VARIANT& get() const { return v_; }
    VARIANT& get() { return v_; }

private:
    VARIANT v_;
};

}  // namespace loomwright::platform::win32
