// The few window controls the launcher is built from: panels (optionally
// framed, captioned, or laying out their children in rows) and pictures
// scaled into their rectangle.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <vector>

#include "handles_win32.h"

struct IWICBitmapSource;

enum class TAlign { None, Bottom, Client };
enum class TBevelKind { None, Soft };

inline constexpr COLORREF kCream = RGB(255, 251, 240);
inline constexpr COLORREF kNavy = RGB(0, 0, 128);

// Creation arguments; lengths are at 96 dots per inch.
struct ControlArgs {
    const wchar_t* name = L"";  // component name, kept as the window text
    TAlign align = TAlign::None;
    int width = 0;
    int height = 0;
    bool visible = true;
};

struct PanelArgs : ControlArgs {
    COLORREF color = kCream;
    const wchar_t* caption = nullptr;  // shown centred; replaces the name as window text
    HFONT font = nullptr;
    COLORREF fontColor = kNavy;
    RECT padding{};                  // inner margin kept free of aligned children
    bool loweredOuterBevel = false;  // one-pixel sunken frame inside the bounds
    bool flow = false;               // children in rows, left to right, top to bottom
};

class TControl {
public:
    TControl(const TControl&) = delete;
    TControl& operator=(const TControl&) = delete;
    virtual ~TControl() = default;

    HWND Handle() const { return hwnd_; }
    TAlign Align() const { return align_; }
    int DesignWidth() const { return width_; }
    int DesignHeight() const { return height_; }
    bool Visible() const { return hwnd_ && (GetWindowLongW(hwnd_, GWL_STYLE) & WS_VISIBLE); }

    std::function<void()> OnClick;

protected:
    TControl() = default;
    bool CreateHandle(HWND parent, const ControlArgs& args, const wchar_t* text, DWORD extraStyle);
    virtual LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp);
    virtual void Paint(HDC dc, const RECT& client) = 0;
    virtual void Resized() {}

    HWND hwnd_ = nullptr;

private:
    friend LRESULT CALLBACK ObjectWindowProc<TControl>(HWND, UINT, WPARAM, LPARAM);
    static bool RegisterClassOnce();

    TAlign align_ = TAlign::None;
    int width_ = 0;
    int height_ = 0;
    bool pressed_ = false;
};

class TPanel : public TControl {
public:
    // parent may be another panel's or any other window's handle.
    static TPanel* Create(HWND parent, const PanelArgs& args, std::vector<std::unique_ptr<TControl>>& owner);

    void AddChild(TControl* child) { children_.push_back(child); }
    void SetBevelKind(TBevelKind kind);
    void Realign();

protected:
    LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp) override;
    void Paint(HDC dc, const RECT& client) override;
    void Resized() override { Realign(); }

private:
    PanelArgs args_;
    TBevelKind bevelKind_ = TBevelKind::None;
    std::vector<TControl*> children_;
};

class TImage : public TControl {
public:
    // resourceId names an RCDATA resource holding a PNG or JPEG picture.
    static TImage* Create(HWND parent,
                          const ControlArgs& args,
                          int resourceId,
                          std::vector<std::unique_ptr<TControl>>& owner);
    ~TImage() override;

protected:
    void Paint(HDC dc, const RECT& client) override;
    void Resized() override { scaled_.Reset(nullptr); }

private:
    IWICBitmapSource* picture_ = nullptr;
    GdiObject<HBITMAP> scaled_;  // the picture at the current size, rebuilt after a resize
};

// Starts and ends the picture decoder for the program's lifetime.
bool InitializePictures();
void FinalizePictures();
