// Owning wrappers for the handles and interfaces the programs keep.
#pragma once

#include <windows.h>

#include <objbase.h>

#include <utility>

// One owner for every handle and interface pointer the programs keep: moves,
// never copies, and frees what it holds through its Traits (Type, the empty
// value, Valid and Free) when it is reset or leaves scope.
template <typename Traits>
class Owned {
public:
    using Type = typename Traits::Type;

    Owned() = default;
    explicit Owned(Type h) : h_(h) {}
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Owned(Owned&& o) noexcept : h_(std::exchange(o.h_, Traits::kEmpty)) {}
    Owned& operator=(Owned&& o) noexcept {
        if (this != &o) {
            Reset(std::exchange(o.h_, Traits::kEmpty));
        }
        return *this;
    }
    ~Owned() { Reset(); }

    Type Get() const { return h_; }
    Type operator->() const { return h_; }
    explicit operator bool() const { return Traits::Valid(h_); }
    void Reset(Type h = Traits::kEmpty) {
        if (Traits::Valid(h_)) {
            Traits::Free(h_);
        }
        h_ = h;
    }
    // For out-parameters: frees what is held first.
    Type* Put() {
        Reset();
        return &h_;
    }

private:
    Type h_ = Traits::kEmpty;
};

// Kernel handle; CreateFile's failure is INVALID_HANDLE_VALUE, not null.
struct KernelHandleTraits {
    using Type = HANDLE;
    static constexpr Type kEmpty = nullptr;
    static bool Valid(Type h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Free(Type h) { CloseHandle(h); }
};
using UniqueHandle = Owned<KernelHandleTraits>;

// GDI object (font, bitmap, brush, pen).
template <typename T>
struct GdiTraits {
    using Type = T;
    static constexpr Type kEmpty = nullptr;
    static bool Valid(Type h) { return h != nullptr; }
    static void Free(Type h) { DeleteObject(h); }
};
template <typename T>
using GdiObject = Owned<GdiTraits<T>>;

// Icon loaded with LoadImage (not shared).
struct IconTraits {
    using Type = HICON;
    static constexpr Type kEmpty = nullptr;
    static bool Valid(Type h) { return h != nullptr; }
    static void Free(Type h) { DestroyIcon(h); }
};
using UniqueIcon = Owned<IconTraits>;

// COM interface pointer.
template <typename T>
struct ComTraits {
    using Type = T*;
    static constexpr Type kEmpty = nullptr;
    static bool Valid(Type p) { return p != nullptr; }
    static void Free(Type p) { p->Release(); }
};
template <typename T>
using ComPtr = Owned<ComTraits<T>>;

// Screen device context, released on scope exit.
class ScreenDC {
public:
    ScreenDC() : dc_(GetDC(nullptr)) {}
    ScreenDC(const ScreenDC&) = delete;
    ScreenDC& operator=(const ScreenDC&) = delete;
    ~ScreenDC() {
        if (dc_) {
            ReleaseDC(nullptr, dc_);
        }
    }
    HDC Get() const { return dc_; }

private:
    HDC dc_;
};

// Memory device context with one object selected for its lifetime.
class MemoryDC {
public:
    MemoryDC(HDC compatible, HGDIOBJ select) : dc_(CreateCompatibleDC(compatible)) {
        if (dc_) {
            old_ = SelectObject(dc_, select);
        }
    }
    MemoryDC(const MemoryDC&) = delete;
    MemoryDC& operator=(const MemoryDC&) = delete;
    ~MemoryDC() {
        if (dc_) {
            SelectObject(dc_, old_);
            DeleteDC(dc_);
        }
    }
    HDC Get() const { return dc_; }

private:
    HDC dc_;
    HGDIOBJ old_ = nullptr;
};

// Balances CoInitializeEx on every way out of a program's start-up routine.
class ComApartment {
public:
    ComApartment() : ok_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment() {
        if (ok_) {
            CoUninitialize();
        }
    }

private:
    bool ok_;
};

// The window procedure of a window object T: ties the object to its HWND in
// WM_NCCREATE through lpCreateParams, forwards every message to
// T::HandleMessage, and keeps exceptions (a failed allocation while handling
// one message) from unwinding through the system's window-procedure frames.
// T befriends it and keeps its window in `hwnd_`.
template <typename T>
LRESULT CALLBACK ObjectWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    T* self;
    if (msg == WM_NCCREATE) {
        self = static_cast<T*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
        self->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    } else {
        self = reinterpret_cast<T*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    }
    if (!self) {
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
    if (msg == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        self->hwnd_ = nullptr;
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
    try {
        return self->HandleMessage(msg, wp, lp);
    } catch (...) {
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
}
