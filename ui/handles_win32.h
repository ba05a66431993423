// Owning wrappers for the handles and interfaces the programs keep.
#pragma once

#include <windows.h>

#include <objbase.h>

#include <utility>

// Kernel handle; closes only a handle that is valid.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE h) : h_(h) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& o) noexcept {
        if (this != &o) {
            Close();
            h_ = std::exchange(o.h_, nullptr);
        }
        return *this;
    }
    ~UniqueHandle() { Close(); }

    HANDLE Get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }

private:
    void Close() {
        if (*this) {
            CloseHandle(h_);
        }
        h_ = nullptr;
    }
    HANDLE h_ = nullptr;
};

// GDI object (font, bitmap, brush).
template <typename T>
class GdiObject {
public:
    GdiObject() = default;
    explicit GdiObject(T h) : h_(h) {}
    GdiObject(const GdiObject&) = delete;
    GdiObject& operator=(const GdiObject&) = delete;
    GdiObject(GdiObject&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    GdiObject& operator=(GdiObject&& o) noexcept {
        if (this != &o) {
            Reset(std::exchange(o.h_, nullptr));
        }
        return *this;
    }
    ~GdiObject() { Reset(nullptr); }

    T Get() const { return h_; }
    void Reset(T h) {
        if (h_) {
            DeleteObject(h_);
        }
        h_ = h;
    }

private:
    T h_ = nullptr;
};

// Icon loaded with LoadImage (not shared), destroyed with the owner.
class UniqueIcon {
public:
    UniqueIcon() = default;
    explicit UniqueIcon(HICON h) : h_(h) {}
    UniqueIcon(const UniqueIcon&) = delete;
    UniqueIcon& operator=(const UniqueIcon&) = delete;
    ~UniqueIcon() { Reset(nullptr); }
    HICON Get() const { return h_; }
    void Reset(HICON h) {
        if (h_) {
            DestroyIcon(h_);
        }
        h_ = h;
    }

private:
    HICON h_ = nullptr;
};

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

// COM interface pointer.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ComPtr& operator=(ComPtr&& o) noexcept {
        if (this != &o) {
            Release();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    ~ComPtr() { Release(); }

    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For out-parameters: releases what is held first.
    T** Put() {
        Release();
        return &p_;
    }

private:
    void Release() {
        if (p_) {
            p_->Release();
        }
        p_ = nullptr;
    }
    T* p_ = nullptr;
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
