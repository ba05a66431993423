/*
 * Implements the launcher's custom controls on one shared window class. TControl registers that
 * class, creates each window at its design size scaled to the screen, paints whole through the
 * virtual Paint, and turns a press followed by a release inside the control into OnClick. TPanel
 * adds an optional soft raised frame in the non-client area, a fill, a sunken inner frame and a
 * centred caption, and places its children again on every resize. TImage decodes an embedded
 * picture with the WIC factory that InitializePictures creates and FinalizePictures releases, and
 * keeps one scaled copy until the next resize. Each Create hands the new control to the caller's
 * vector and returns a plain pointer into it.
 */
#include "controls_win32.h"

#include <wincodec.h>

#include "app_win32.h"

namespace {

constexpr wchar_t kClassName[] = L"TessarilControl";
constexpr int kSoftBevelWidth = 2;

IWICImagingFactory* gWicFactory = nullptr;

}  // namespace

// ---- TControl ---------------------------------------------------------------

bool TControl::RegisterClassOnce() {
    // Registration is remembered only once it succeeds, so a failed attempt is tried again on the
    // next call.
    static bool registered = false;
    if (!registered) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        // Frames are drawn at the client edges, so a resized control is
        // painted whole; a double-click arrives as its own message.
        wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
        wc.lpfnWndProc = ObjectWindowProc<TControl>;
        wc.hInstance = Application.Instance();
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = kClassName;
        registered = RegisterClassExW(&wc) != 0;
    }
    return registered;
}

bool TControl::CreateHandle(HWND parent, const ControlArgs& args, const wchar_t* text, DWORD extraStyle) {
    if (!RegisterClassOnce()) {
        return false;
    }
    // Design sizes are kept unscaled; Realign scales them again for each layout, so at 144 dpi a
    // width of 100 becomes 150 pixels.
    align_ = args.align;
    width_ = args.width;
    height_ = args.height;
    const DWORD style = WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | (args.visible ? WS_VISIBLE : 0) | extraStyle;
    // The window starts at 0,0 and the parent's Realign moves it; the control object goes in as
    // the creation parameter.
    return CreateWindowExW(0, kClassName, text, style, 0, 0, Application.Scale(args.width),
                           Application.Scale(args.height), parent, nullptr, Application.Instance(), this) != nullptr;
}

LRESULT TControl::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_ERASEBKGND:
            return 1;  // painted whole in WM_PAINT, without flicker
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd_, &ps);
            RECT client;
            GetClientRect(hwnd_, &client);
            Paint(dc, client);
            EndPaint(hwnd_, &ps);
            return 0;
        }
        case WM_SIZE:
            Resized();
            return 0;
        // A click is a press and a release over the same control, as with
        // buttons: a press that is dragged away and released elsewhere does
        // not start anything.
        case WM_LBUTTONDOWN:
            pressed_ = true;
            // Capture makes the release arrive here even when the mouse has left the control.
            SetCapture(hwnd_);
            return 0;
        // The second press of a double-click does not click again: one
        // double-click runs a tile action once, as a single click does.
        case WM_LBUTTONDBLCLK:
            pressed_ = false;
            return 0;
        case WM_LBUTTONUP: {
            const bool wasPressed = pressed_;
            pressed_ = false;
            if (GetCapture() == hwnd_) {
                ReleaseCapture();
            }
            RECT client;
            GetClientRect(hwnd_, &client);
            // The coordinates are read as signed values, so a release left of or above the control
            // under capture is outside the client rectangle and does not click.
            const POINT pt{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
            if (wasPressed && PtInRect(&client, pt) && OnClick) {
                OnClick();
            }
            return 0;
        }
        case WM_CAPTURECHANGED:
            // Another window taking the capture cancels the press, so no later release clicks.
            pressed_ = false;
            return 0;
        default:
            return DefWindowProcW(hwnd_, msg, wp, lp);
    }
}

// ---- TPanel -----------------------------------------------------------------

TPanel* TPanel::Create(HWND parent, const PanelArgs& args, std::vector<std::unique_ptr<TControl>>& owner) {
    auto panel = std::unique_ptr<TPanel>(new TPanel());
    panel->args_ = args;
    // When the window cannot be created the unique_ptr deletes the panel and nothing is added to
    // `owner`.
    if (!panel->CreateHandle(parent, args, args.caption ? args.caption : args.name, 0)) {
        return nullptr;
    }
    owner.push_back(std::move(panel));
    return static_cast<TPanel*>(owner.back().get());
}

void TPanel::SetBevelKind(TBevelKind kind) {
    if (kind == bevelKind_ || !hwnd_) {
        return;
    }
    bevelKind_ = kind;
    // SWP_FRAMECHANGED makes Windows send WM_NCCALCSIZE again, so the two-pixel frame is added to
    // or removed from the client area.
    SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    // Drawn at once: the caller may block right after this.
    RedrawWindow(hwnd_, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

void TPanel::Realign() {
    if (!hwnd_) {
        return;
    }
    RECT r;
    GetClientRect(hwnd_, &r);
    // The sunken frame takes one pixel on each side before the padding: a 200-pixel wide client
    // with padding 8 at 96 dpi leaves 9 to 191.
    if (args_.loweredOuterBevel) {
        InflateRect(&r, -1, -1);
    }
    r.left += Application.Scale(args_.padding.left);
    r.top += Application.Scale(args_.padding.top);
    r.right -= Application.Scale(args_.padding.right);
    r.bottom -= Application.Scale(args_.padding.bottom);

    // The moves are batched; once a DeferWindowPos fails, `dwp` is null and the remaining moves
    // and EndDeferWindowPos are skipped. Negative sizes are clamped to zero.
    HDWP dwp = BeginDeferWindowPos(static_cast<int>(children_.size()));
    auto place = [&dwp](TControl* c, int x, int y, int w, int h) {
        if (dwp) {
            dwp = DeferWindowPos(dwp, c->Handle(), nullptr, x, y, w < 0 ? 0 : w, h < 0 ? 0 : h,
                                 SWP_NOZORDER | SWP_NOACTIVATE);
        }
    };
    if (args_.flow) {
        int x = r.left;
        int y = r.top;
        int rowHeight = 0;
        for (TControl* c : children_) {
            if (!c->Visible()) {
                continue;  // hidden tiles take no room
            }
            const int w = Application.Scale(c->DesignWidth());
            const int h = Application.Scale(c->DesignHeight());
            // A row of 250 with tiles 100 wide holds two tiles; the third wraps to the left edge.
            // The `x > r.left` test keeps a tile wider than the row on a row of its own instead of
            // wrapping before it.
            if (x > r.left && x + w > r.right) {
                x = r.left;
                y += rowHeight;
                rowHeight = 0;
            }
            place(c, x, y, w, h);
            x += w;
            rowHeight = rowHeight > h ? rowHeight : h;
        }
    } else {
        // Bottom children stack upwards in the order they were added, the first lowest; Client
        // children then share what is left and overlap one another, and children with no alignment
        // are never moved.
        for (TControl* c : children_) {
            if (c->Align() == TAlign::Bottom) {
                const int h = Application.Scale(c->DesignHeight());
                place(c, r.left, r.bottom - h, r.right - r.left, h);
                r.bottom -= h;
            }
        }
        for (TControl* c : children_) {
            if (c->Align() == TAlign::Client) {
                place(c, r.left, r.top, r.right - r.left, r.bottom - r.top);
            }
        }
    }
    if (dwp) {
        EndDeferWindowPos(dwp);
    }
}

LRESULT TPanel::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_NCCALCSIZE:
            if (bevelKind_ == TBevelKind::Soft) {
                // Shrinking the proposed rectangle by two pixels leaves the frame outside the
                // client area; returning 0 keeps the client at the top-left of that rectangle.
                auto* rc = reinterpret_cast<RECT*>(lp);  // first rectangle in both forms of the message
                InflateRect(rc, -kSoftBevelWidth, -kSoftBevelWidth);
                return 0;
            }
            break;
        case WM_NCPAINT:
            if (bevelKind_ == TBevelKind::Soft) {
                HDC dc = GetWindowDC(hwnd_);
                if (dc) {
                    RECT r;
                    GetWindowRect(hwnd_, &r);
                    // The window DC uses window coordinates, so the frame is drawn around the
                    // whole window moved to 0,0.
                    OffsetRect(&r, -r.left, -r.top);
                    DrawEdge(dc, &r, EDGE_RAISED, BF_RECT | BF_SOFT);
                    ReleaseDC(hwnd_, dc);
                }
                return 0;
            }
            break;
        default:
            break;
    }
    return TControl::HandleMessage(msg, wp, lp);
}

void TPanel::Paint(HDC dc, const RECT& client) {
    GdiObject<HBRUSH> brush(CreateSolidBrush(args_.color));
    FillRect(dc, &client, brush.Get());
    if (args_.loweredOuterBevel) {
        GdiObject<HPEN> shadow(CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW)));
        GdiObject<HPEN> light(CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNHIGHLIGHT)));
        // Shadow on the left and top, highlight on the right and bottom; since LineTo leaves out
        // its last pixel, the final line runs to left - 1 so that the bottom-left corner is drawn.
        HGDIOBJ old = SelectObject(dc, shadow.Get());
        MoveToEx(dc, client.left, client.bottom - 1, nullptr);
        LineTo(dc, client.left, client.top);
        LineTo(dc, client.right - 1, client.top);
        SelectObject(dc, light.Get());
        LineTo(dc, client.right - 1, client.bottom - 1);
        LineTo(dc, client.left - 1, client.bottom - 1);
        SelectObject(dc, old);
    }
    if (args_.caption) {
        // `old` is null when the panel has no font; a narrower font is only made when there is
        // one, so the original is then always selected again before `narrower` is deleted at the
        // end of the block.
        HGDIOBJ old = args_.font ? SelectObject(dc, args_.font) : nullptr;
        // Where the face on this system runs wider than the tile, a slightly
        // smaller size keeps the whole caption readable instead of cutting
        // off both ends.
        GdiObject<HFONT> narrower;
        SIZE extent{};
        const int room = client.right - client.left - 4;
        const int length = lstrlenW(args_.caption);
        LOGFONTW lf{};
        if (args_.font && GetTextExtentPoint32W(dc, args_.caption, length, &extent) && extent.cx > room && room > 0 &&
            GetObjectW(args_.font, sizeof lf, &lf)) {
            // The height shrinks in proportion to the overflow: a height of -20 with 96 pixels of
            // room for a caption 120 wide becomes -16.
            lf.lfHeight = MulDiv(lf.lfHeight, room, extent.cx);
            narrower.Reset(CreateFontIndirectW(&lf));
            if (narrower.Get()) {
                SelectObject(dc, narrower.Get());
            }
        }
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, args_.fontColor);
        RECT r = client;
        DrawTextW(dc, args_.caption, -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        if (old) {
            SelectObject(dc, old);
        }
    }
}

// ---- TImage -----------------------------------------------------------------

namespace {

// Decodes a PNG or JPEG resource into premultiplied 32-bit pixels.
IWICBitmapSource* LoadPicture(int resourceId) {
    if (!gWicFactory) {
        return nullptr;
    }
    // The memory stream reads the resource in place; WICBitmapCacheOnLoad copies the pixels into
    // the returned bitmap, so it outlives the stream. Only the first frame is decoded, and the
    // caller owns the one reference returned.
    HRSRC info = FindResourceW(nullptr, MAKEINTRESOURCEW(resourceId), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    HGLOBAL res = info ? LoadResource(nullptr, info) : nullptr;
    void* bytes = res ? LockResource(res) : nullptr;
    const DWORD size = info ? SizeofResource(nullptr, info) : 0;
    if (!bytes || size == 0) {
        return nullptr;
    }
    ComPtr<IWICStream> stream;
    ComPtr<IWICBitmapDecoder> decoder;
    ComPtr<IWICBitmapFrameDecode> frame;
    ComPtr<IWICBitmapSource> converted;
    IWICBitmap* cached = nullptr;
    if (FAILED(gWicFactory->CreateStream(stream.Put())) ||
        FAILED(stream->InitializeFromMemory(static_cast<BYTE*>(bytes), size)) ||
        FAILED(gWicFactory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                                    decoder.Put())) ||
        FAILED(decoder->GetFrame(0, frame.Put())) ||
        FAILED(WICConvertBitmapSource(GUID_WICPixelFormat32bppPBGRA, frame.Get(), converted.Put())) ||
        FAILED(gWicFactory->CreateBitmapFromSource(converted.Get(), WICBitmapCacheOnLoad, &cached))) {
        return nullptr;
    }
    return cached;
}

// The picture stretched to exactly w by h, as a top-down premultiplied DIB.
HBITMAP ScalePicture(IWICBitmapSource* picture, int w, int h) {
    if (!gWicFactory || !picture || w <= 0 || h <= 0) {
        return nullptr;
    }
    ComPtr<IWICBitmapScaler> scaler;
    if (FAILED(gWicFactory->CreateBitmapScaler(scaler.Put())) ||
        FAILED(scaler->Initialize(picture, w, h, WICBitmapInterpolationModeFant))) {
        return nullptr;
    }
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    // A negative height makes the rows run top-down, the order CopyPixels writes them; 32-bit rows
    // need no padding, so the stride is w * 4.
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bmp) {
        return nullptr;
    }
    const UINT stride = static_cast<UINT>(w) * 4;
    if (FAILED(scaler->CopyPixels(nullptr, stride, stride * static_cast<UINT>(h), static_cast<BYTE*>(bits)))) {
        DeleteObject(bmp);
        return nullptr;
    }
    return bmp;
}

}  // namespace

bool InitializePictures() {
    // CoCreateInstance needs COM initialized on the calling thread; until this succeeds every
    // TImage is created without a picture.
    return SUCCEEDED(
        CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&gWicFactory)));
}

void FinalizePictures() {
    if (gWicFactory) {
        gWicFactory->Release();
        gWicFactory = nullptr;
    }
}

TImage* TImage::Create(HWND parent,
                       const ControlArgs& args,
                       int resourceId,
                       std::vector<std::unique_ptr<TControl>>& owner) {
    auto image = std::unique_ptr<TImage>(new TImage());
    // A picture that fails to load does not stop the control; it then paints only its cream fill.
    image->picture_ = LoadPicture(resourceId);
    if (!image->CreateHandle(parent, args, args.name, 0)) {
        return nullptr;
    }
    owner.push_back(std::move(image));
    return static_cast<TImage*>(owner.back().get());
}

TImage::~TImage() {
    if (picture_) {
        picture_->Release();
    }
}

void TImage::Paint(HDC dc, const RECT& client) {
    // The fill goes first so that transparent parts of the premultiplied picture show cream
    // through AlphaBlend.
    GdiObject<HBRUSH> brush(CreateSolidBrush(kCream));
    FillRect(dc, &client, brush.Get());
    const int w = client.right - client.left;
    const int h = client.bottom - client.top;
    // The picture is scaled once per size, and Resized clears it; when scaling fails it is tried
    // again on each paint.
    if (!scaled_.Get()) {
        scaled_.Reset(ScalePicture(picture_, w, h));
    }
    if (!scaled_.Get()) {
        return;
    }
    MemoryDC mem(dc, scaled_.Get());
    const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    AlphaBlend(dc, 0, 0, w, h, mem.Get(), 0, 0, w, h, blend);
}
