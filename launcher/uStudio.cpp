/*
 * Builds and runs the launcher's main window from two tables, one of pages and one of tiles.
 * Create makes an owner-drawn tab control with one hidden page panel and a flow panel per tab.
 * Each tile gets a panel holding a caption, a picture panel and an image. A click on any of a
 * tile's three parts reaches TileAction through a member-function pointer from the table.
 * TileAction joins the kit root with the tile's target and either starts a tool and waits while
 * pumping messages, or opens a document without waiting.
 */
#include "uStudio.h"

#include <commctrl.h>
#include <shellapi.h>

#include "app_win32.h"
#include "res/resource.h"
#include "uCommon.h"

// Set by the start-up code while the form exists, and reset to null afterwards.
TForm_Main* Form_Main = nullptr;

namespace {

constexpr wchar_t kClassName[] = L"TForm_Main";
constexpr wchar_t kCaption[] = L"Tessaril Software Protection";
// Shown for any tile whose target file is absent or is a directory.
constexpr wchar_t kMissingMessage[] = L"Feature is Missing or Not installed";
constexpr int kClientWidth = 874;
constexpr int kClientHeight = 131;
constexpr int kTileHeight = 90;
// Height of the caption strip docked at a tile's bottom; the picture panel takes the rest of the
// tile.
constexpr int kCaptionHeight = 34;
// Padding of each picture panel in RECT order: 50 left, 7 top, 50 right and 0 bottom.
constexpr RECT kPictureMargin{50, 7, 50, 0};
// WS_THICKFRAME lets the user resize the window, which the WM_SIZE handler follows.
// WS_CLIPCHILDREN keeps the form's own painting off its child panels.
constexpr DWORD kFormStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_CLIPCHILDREN;
// A tool window has the narrow title bar with only a close button; the
// application-window flag keeps the taskbar button it would otherwise lose.
constexpr DWORD kFormExStyle = WS_EX_TOOLWINDOW | WS_EX_APPWINDOW;

// Tool starts a program and waits for it to end. Document hands the file to the shell and returns
// at once.
enum class Action { Tool, Document };
using Handler = void (TForm_Main::*)();
using TileId = TForm_Main::TileId;

// Per tab, this holds the page panel's name, its tab text and the name of the flow panel inside
// it.
struct PageLayout {
    const wchar_t* name;
    const wchar_t* tabCaption;
    const wchar_t* flowPanel;
};

// Position in this array is the tab index, the page number that tiles refer to and the index
// ShowPage takes. Entry 0 is shown first.
constexpr PageLayout kPages[] = {
    {L"Tools", L"   Tools   ", L"FlowPanel2"},
    {L"TabSheet1", L"Examples", L"FlowPanel3"},
    {L"Help", L"   Help   ", L"FlowPanel1"},
};

struct TileLayout {
    // Must equal the entry's position in kTiles, since both LayoutOf and tiles_ index by it.
    TileId id;
    // Index into kPages that chooses which flow panel holds the tile.
    int page;
    const wchar_t* panel;         // tile panel
    const wchar_t* label;         // caption panel
    const wchar_t* picturePanel;  // picture panel
    const wchar_t* image;         // picture
    const wchar_t* caption;
    // Tile width in pixels. The visible tiles of a page lie side by side, so the six Examples
    // tiles at 140 pixels take 840 of the 874-pixel client width.
    int width;
    Action action;
    const wchar_t* target;  // appended to the kit root as it stands, letter case included
    int picture;
    // False creates the tile hidden, but it still gets its handlers and its slot in tiles_.
    bool visible;
    // These are called for clicks on the image, the caption and the picture panel respectively.
    Handler onImageClick;
    Handler onLabelClick;
    Handler onPanelClick;
};

// In layout order within each page, and in TileId order.  The explorer tile
// is shown, since the kit ships its tool (KeyBrowser); the envelope tile is
// built and wired but stays hidden: the kit has no envelope tool, and with it
// the Tools row would be 900 pixels wide, wrap in the 874-pixel window, and
// the second row would fall outside its 131-pixel height.
constexpr TileLayout kTiles[] = {
    {TileId::Register, 0, L"Panel_Register1", L"Label_Register", L"Panel_Register", L"Image_Register",
     L"Register Dongle", 145, Action::Tool, L"\\RMX\\BIN\\KeyEnroll.EXE", IDR_PIC_REGISTER, true,
     &TForm_Main::Image_RegisterClick, &TForm_Main::Label_RegisterClick, &TForm_Main::Panel_RegisterClick},
    {TileId::Cfg, 0, L"Panel_Cfg1", L"Label_Cfg", L"Panel_Cfg", L"Image_Cfg", L"Configure Dongle", 145, Action::Tool,
     L"\\RMX\\BIN\\KeySetup.EXE", IDR_PIC_CONFIGURE, true, &TForm_Main::Image_CfgClick, &TForm_Main::Label_CfgClick,
     &TForm_Main::Panel_CfgClick},
    {TileId::Verify, 0, L"Panel_Verify1", L"Label_Verify", L"Panel_Verify", L"Image_Verify", L"Verify Dongle", 145,
     Action::Tool, L"\\RMX\\BIN\\KeyProbe.EXE", IDR_PIC_VERIFY, true, &TForm_Main::Image_VerifyClick,
     &TForm_Main::Label_VerifyClick, &TForm_Main::Panel_VerifyClick},
    {TileId::Reset, 0, L"Panel_Reset1", L"Label_Reset", L"Panel_Reset", L"Image_Reset", L"Reset Dongle", 145,
     Action::Tool, L"\\RMX\\BIN\\KeyWipe.EXE", IDR_PIC_CONFIGURE, true, &TForm_Main::Image_ResetClick,
     &TForm_Main::Label_ResetClick, &TForm_Main::Panel_ResetClick},
    {TileId::HTZ, 0, L"Panel_HTZ1", L"Label_HTZ", L"Panel_HTZ", L"Image_HTZ", L"Win32 EXE Envelope", 175, Action::Tool,
     L"\\HTZ\\HTZ.EXE", IDR_PIC_HTZ, false, &TForm_Main::Image_HTZClick, &TForm_Main::Label_HTZClick,
     &TForm_Main::Panel_HTZClick},
    {TileId::Explorer, 0, L"Panel_Explorer1", L"Label_Explorer", L"Panel_Explorer", L"Image_Explorer",
     L"Dongle Explorer", 145, Action::Tool, L"\\RMX\\BIN\\KeyBrowser.EXE", IDR_PIC_EXPLORER, true,
     &TForm_Main::Image_ExplorerClick, &TForm_Main::Label_ExplorerClick, &TForm_Main::Panel_ExplorerClick},
    {TileId::Vb6, 1, L"Panel_Vb61", L"Label_Vb6", L"Panel_Vb6", L"Image_Vb6", L"VB6", 140, Action::Document,
     L"\\RMX\\EXAMPLES\\VB\\VB6\\TESSARIL.VBP", IDR_PIC_VB6, true, &TForm_Main::Image_Vb6Click,
     &TForm_Main::Label_Vb6Click, &TForm_Main::Panel_Vb6Click},
    {TileId::VbNet, 1, L"Panel_VbNet1", L"Label_VbNet", L"Panel_VbNet", L"Image_VbNet", L"VB .Net", 140,
     Action::Document, L"\\RMX\\EXAMPLES\\VB\\VB.NET\\TESSARIL.SLN", IDR_PIC_VBNET, true, &TForm_Main::Image_VbNetClick,
     &TForm_Main::Label_VbNetClick, &TForm_Main::Panel_VbNetClick},
    {TileId::CSharp, 1, L"Panel_CSharp1", L"Label_CSharp", L"Panel_CSharp", L"Image_CSharp", L"C#", 140,
     Action::Document, L"\\RMX\\EXAMPLES\\C#\\SAMPLE\\SAMPLE.SLN", IDR_PIC_CSHARP, true, &TForm_Main::Image_CSharpClick,
     &TForm_Main::Label_CSharpClick, &TForm_Main::Panel_CSharpClick},
    {TileId::Java, 1, L"Panel_Java1", L"Label_Java", L"Panel_Java", L"Image_Java", L"Java", 140, Action::Document,
     L"\\RMX\\EXAMPLES\\Java\\Main.JAVA", IDR_PIC_JAVA, true, &TForm_Main::Image_JavaClick,
     &TForm_Main::Label_JavaClick, &TForm_Main::Panel_JavaClick},
    {TileId::Delphi, 1, L"Panel_Delphi1", L"Label_Delphi", L"Panel_Delphi", L"Image_Delphi", L"Delphi", 140,
     Action::Document, L"\\RMX\\EXAMPLES\\Delphi\\SAMPLE.DPR", IDR_PIC_DELPHI, true, &TForm_Main::Image_DelphiClick,
     &TForm_Main::Label_DelphiClick, &TForm_Main::Panel_DelphiClick},
    {TileId::VC, 1, L"Panel_VC1", L"Label_VC", L"Panel_VC", L"Image_VC", L"VC++", 140, Action::Document,
     L"\\RMX\\EXAMPLES\\VC\\SAMPLE.SLN", IDR_PIC_VC, true, &TForm_Main::Image_VCClick, &TForm_Main::Label_VCClick,
     &TForm_Main::Panel_VCClick},
    {TileId::uGuide, 2, L"Panel_uGuide1", L"Label_uGuide", L"Panel_uGuide", L"Image_uGuide", L"User's Guide", 160,
     Action::Document, L"\\Docs\\User Manual.PDF", IDR_PIC_UGUIDE, true, &TForm_Main::Image_uGuideClick,
     &TForm_Main::Label_uGuideClick, &TForm_Main::Panel_uGuideClick},
    {TileId::SDK, 2, L"Panel_SDK1", L"Label_sdk", L"Panel_SDK", L"Image_sdk", L"API Func Reference", 160,
     Action::Document, L"\\Docs\\API Functions Reference.PDF", IDR_PIC_SDK, true, &TForm_Main::Image_sdkClick,
     &TForm_Main::Label_sdkClick, &TForm_Main::Panel_SDKClick},
    {TileId::Deployment, 2, L"Panel_Deployment1", L"Label_deployment", L"Panel_Deployment", L"Image_deployment",
     L"Deployment Reference", 160, Action::Document, L"\\Docs\\Deployment Reference.PDF", IDR_PIC_DEPLOYMENT, true,
     &TForm_Main::Image_deploymentClick, &TForm_Main::Label_deploymentClick, &TForm_Main::Panel_DeploymentClick},
};
// Only the count is checked here, not the order of the entries against TileId.
static_assert(std::size(kTiles) == static_cast<size_t>(TileId::Count));

// Valid for every id below TileId::Count, since kTiles has exactly that many entries.
const TileLayout& LayoutOf(TileId id) {
    return kTiles[static_cast<size_t>(id)];
}

bool IsExistingFile(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // A missing path and a directory both count as absent, so either one leads to the
    // missing-feature message.
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

// ---- window -----------------------------------------------------------------

bool TForm_Main::Create() {
    const HINSTANCE instance = Application.Instance();
    FormArgs args;
    args.className = kClassName;
    args.caption = kCaption;
    args.clientWidth = kClientWidth;
    args.clientHeight = kClientHeight;
    args.style = kFormStyle;
    args.exStyle = kFormExStyle;
    args.background = GetSysColor(COLOR_BTNFACE);  // the launcher keeps the system's face colour
    // The base form creates hwnd_, which every later child needs as its parent.
    if (!TForm::Create(args)) {
        return false;
    }

    // The tab buttons are owner-drawn, so WM_DRAWITEM and DrawTab paint every tab. The control is
    // created with zero size and placed once the client size is known.
    PageControl1 = CreateWindowExW(0, WC_TABCONTROLW, L"PageControl1",
                                   WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | TCS_BUTTONS |
                                       TCS_FLATBUTTONS | TCS_OWNERDRAWFIXED | TCS_FOCUSNEVER,
                                   0, 0, 0, 0, hwnd_, nullptr, instance, nullptr);
    if (!PageControl1) {
        return false;
    }
    SendMessageW(PageControl1, WM_SETFONT, reinterpret_cast<WPARAM>(HeadingFont()), FALSE);

    std::vector<TPanel*> flowPanels;
    for (const PageLayout& p : kPages) {
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = const_cast<wchar_t*>(p.tabCaption);
        // Inserting at pages_.size(), the number of pages made so far, keeps each tab index equal
        // to its kPages position.
        SendMessageW(PageControl1, TCM_INSERTITEMW, pages_.size(), reinterpret_cast<LPARAM>(&item));

        PanelArgs sheet;
        sheet.name = p.name;
        // Pages start hidden; ShowPage later shows the selected one.
        sheet.visible = false;
        TPanel* page = TPanel::Create(PageControl1, sheet, components_);
        PanelArgs flow;
        flow.name = p.flowPanel;
        flow.align = TAlign::Client;
        flow.loweredOuterBevel = true;
        flow.flow = true;
        // A failed page leaves page null, and the flowPanel check below covers that case.
        TPanel* flowPanel = page ? TPanel::Create(page->Handle(), flow, components_) : nullptr;
        if (!flowPanel) {
            return false;
        }
        page->AddChild(flowPanel);
        pages_.push_back(page);
        flowPanels.push_back(flowPanel);
    }

    for (const TileLayout& t : kTiles) {
        // t.page must be a kPages position, 0 to 2.
        TPanel* flow = flowPanels[t.page];
        PanelArgs tileArgs;
        tileArgs.name = t.panel;
        tileArgs.width = t.width;
        tileArgs.height = kTileHeight;
        tileArgs.visible = t.visible;
        TPanel* tile = TPanel::Create(flow->Handle(), tileArgs, components_);
        if (!tile) {
            return false;
        }
        flow->AddChild(tile);

        PanelArgs labelArgs;
        labelArgs.name = t.label;
        labelArgs.caption = t.caption;
        labelArgs.font = HeadingFont();
        labelArgs.align = TAlign::Bottom;
        labelArgs.height = kCaptionHeight;
        TPanel* label = TPanel::Create(tile->Handle(), labelArgs, components_);

        PanelArgs pictureArgs;
        pictureArgs.name = t.picturePanel;
        pictureArgs.align = TAlign::Client;
        pictureArgs.padding = kPictureMargin;
        TPanel* picturePanel = TPanel::Create(tile->Handle(), pictureArgs, components_);

        ControlArgs imageArgs;
        imageArgs.name = t.image;
        imageArgs.align = TAlign::Client;
        // A failed picture panel leaves image null, so this one check covers the label, the
        // picture panel and the image.
        TImage* image =
            picturePanel ? TImage::Create(picturePanel->Handle(), imageArgs, t.picture, components_) : nullptr;
        if (!label || !image) {
            return false;
        }
        tile->AddChild(label);
        tile->AddChild(picturePanel);
        picturePanel->AddChild(image);

        // Each lambda captures this and the handler pointer, so the form must outlive the
        // components that hold these lambdas.
        image->OnClick = [this, h = t.onImageClick] { (this->*h)(); };
        label->OnClick = [this, h = t.onLabelClick] { (this->*h)(); };
        picturePanel->OnClick = [this, h = t.onPanelClick] { (this->*h)(); };
        // The tile panel is kept so that TileAction can set and clear its bevel.
        tiles_[static_cast<size_t>(t.id)].panel = tile;
    }

    // The page control fills the client area from the start rather than
    // waiting for the first WM_SIZE.  Parents come before their children in
    // components_, so one pass settles every level of the layout.
    RECT client{};
    GetClientRect(hwnd_, &client);
    MoveWindow(PageControl1, 0, 0, client.right, client.bottom, FALSE);
    LayOutPages();
    for (auto& c : components_) {
        if (auto* panel = dynamic_cast<TPanel*>(c.get())) {
            panel->Realign();
        }
    }
    // Placement comes last, after every child exists and is laid out.
    FormCreate();
    return true;
}

void TForm_Main::FormCreate() {
    RECT work{};
    // Puts the window at the work area's top-left corner, clear of a taskbar docked at the top or
    // left. The size is unchanged, and on failure the window stays where it was created.
    if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) {
        SetWindowPos(hwnd_, nullptr, work.left, work.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void TForm_Main::FormShow() {
    // Each time the window is shown, the first tab is selected again.
    ShowPage(0);
}

void TForm_Main::ShowPage(int index) {
    // An index of -1, which TCM_GETCURSEL returns when no tab is selected, matches no page and so
    // hides every page.
    SendMessageW(PageControl1, TCM_SETCURSEL, index, 0);
    for (size_t i = 0; i < pages_.size(); ++i) {
        ShowWindow(pages_[i]->Handle(), static_cast<int>(i) == index ? SW_SHOW : SW_HIDE);
    }
}

void TForm_Main::LayOutPages() {
    RECT r;
    GetClientRect(PageControl1, &r);
    // TCM_ADJUSTRECT with FALSE shrinks the control's client rectangle to the display area below
    // the tab buttons, and every page then fills that area.
    SendMessageW(PageControl1, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&r));
    for (TPanel* page : pages_) {
        MoveWindow(page->Handle(), r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    }
}

void TForm_Main::DrawTab(const DRAWITEMSTRUCT& di) {
    const int index = static_cast<int>(di.itemID);
    // itemID comes from the control, and an index outside kPages draws nothing instead of reading
    // past the table.
    if (index < 0 || index >= static_cast<int>(std::size(kPages))) {
        return;
    }
    const bool selected = (di.itemState & ODS_SELECTED) != 0;
    RECT r = di.rcItem;
    FillRect(di.hDC, &r, GetSysColorBrush(COLOR_BTNFACE));
    if (selected) {
        DrawEdge(di.hDC, &r, BDR_SUNKENOUTER, BF_RECT);
    }
    HGDIOBJ old = SelectObject(di.hDC, HeadingFont());
    SetBkMode(di.hDC, TRANSPARENT);
    SetTextColor(di.hDC, kNavy);
    if (selected) {
        OffsetRect(&r, 1, 1);  // pressed look
    }
    DrawTextW(di.hDC, kPages[index].tabCaption, -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    // Puts the original font back into the device context, which belongs to the control.
    SelectObject(di.hDC, old);
}

LRESULT TForm_Main::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_SIZE:
            // PageControl1 is null until Create has made it, so a resize before then is ignored.
            // LOWORD and HIWORD of lp are the new client width and height.
            if (PageControl1) {
                MoveWindow(PageControl1, 0, 0, LOWORD(lp), HIWORD(lp), TRUE);
                LayOutPages();
            }
            return 0;
        case WM_SHOWWINDOW:
            if (wp) {
                FormShow();
            }
            break;
        case WM_NOTIFY: {
            const auto* hdr = reinterpret_cast<const NMHDR*>(lp);
            // Only a finished tab change from this control switches pages; every notification is
            // answered with 0.
            if (hdr->hwndFrom == PageControl1 && hdr->code == TCN_SELCHANGE) {
                ShowPage(static_cast<int>(SendMessageW(PageControl1, TCM_GETCURSEL, 0, 0)));
            }
            return 0;
        }
        case WM_DRAWITEM: {
            const auto* di = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
            if (di->CtlType == ODT_TAB && di->hwndItem == PageControl1) {
                DrawTab(*di);
                return TRUE;
            }
            break;
        }
        case WM_CLOSE:
            // Waits for running tools unwind first; the window is destroyed
            // once the message loop has ended, never under a pending wait.
            Application.Terminate();
            return 0;
        // Terminates here as well, so Run ends even when the window goes away without WM_CLOSE.
        case WM_DESTROY:
            Application.Terminate();
            return 0;
        default:
            break;
    }
    return TForm::HandleMessage(msg, wp, lp);
}

// ---- tile actions -------------------------------------------------------------

void TForm_Main::TileAction(TileId id) {
    Tile& tile = tiles_[static_cast<size_t>(id)];
    const TileLayout& layout = LayoutOf(id);
    // busy counts nested actions on this tile, because WaitForProcess dispatches messages and a
    // second click can arrive while a tool runs. With two clicks, 0 to 1 sets the bevel and 1 to 2
    // leaves it. The inner return goes from 2 to 1 and keeps the bevel; only the last return, to
    // 0, clears it.
    if (tile.busy++ == 0) {
        tile.panel->SetBevelKind(TBevelKind::Soft);
    }
    // The frame stays up for a moment even when the action returns at once,
    // so that the click is seen to have been taken.
    Sleep(100);
    // KitRoot has no trailing separator and every target starts with one. For example, root
    // C:\KITS and target \Docs\User Manual.PDF give C:\KITS\Docs\User Manual.PDF.
    const std::wstring path = KitRoot + layout.target;
    if (layout.action == Action::Tool) {
        // A tool blocks here until the started process ends or the application terminates, while a
        // document returns at once.
        LaunchTool(path);
    } else {
        OpenDocument(path);
    }
    if (--tile.busy == 0) {
        tile.panel->SetBevelKind(TBevelKind::None);
    }
}

void TForm_Main::LaunchTool(const std::wstring& path) {
    // The existence check comes first, so a missing tool gets the launcher's own message rather
    // than a shell error.
    if (IsExistingFile(path)) {
        LaunchAndWait(path);
    } else {
        Application.ShowMessage(hwnd_, kMissingMessage, MB_OK);
    }
}

void TForm_Main::LaunchAndWait(const std::wstring& path) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // SEE_MASK_NOCLOSEPROCESS asks the shell to return the process handle, which the wait needs.
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.hwnd = Application.Handle();
    info.lpFile = path.c_str();
    info.nShow = SW_SHOWNORMAL;
    // Failures are the shell's to report; it may already have shown a dialog.
    if (!ShellExecuteExW(&info) || !info.hProcess) {
        // There is also no handle when the shell passes the start to a program that is already
        // running; there is then nothing to wait for.
        return;
    }
    UniqueHandle process(info.hProcess);
    // The wait keeps dispatching messages, so the form stays responsive and can take further
    // clicks until the tool exits.
    Application.WaitForProcess(process.Get());
}

void TForm_Main::OpenDocument(const std::wstring& path) {
    if (IsExistingFile(path)) {
        // The shell opens the file with the program registered for its type. No handle is kept and
        // nothing waits for it.
        ShellExecuteW(hwnd_, L"open", path.c_str(), nullptr, nullptr, SW_SHOW);
    } else {
        Application.ShowMessage(hwnd_, kMissingMessage, MB_OK);
    }
}

// ---- click handlers -------------------------------------------------------------

void TForm_Main::Image_RegisterClick() {
    // Each tile's image handler calls TileAction with its id, and its label and panel handlers
    // forward here, so all three parts of a tile act the same.
    TileAction(TileId::Register);
}
void TForm_Main::Label_RegisterClick() {
    Image_RegisterClick();
}
void TForm_Main::Panel_RegisterClick() {
    Image_RegisterClick();
}
void TForm_Main::Image_CfgClick() {
    TileAction(TileId::Cfg);
}
void TForm_Main::Label_CfgClick() {
    Image_CfgClick();
}
void TForm_Main::Panel_CfgClick() {
    Image_CfgClick();
}
void TForm_Main::Image_VerifyClick() {
    TileAction(TileId::Verify);
}
void TForm_Main::Label_VerifyClick() {
    Image_VerifyClick();
}
void TForm_Main::Panel_VerifyClick() {
    Image_VerifyClick();
}
void TForm_Main::Image_ResetClick() {
    TileAction(TileId::Reset);
}
void TForm_Main::Label_ResetClick() {
    Image_ResetClick();
}
void TForm_Main::Panel_ResetClick() {
    Image_ResetClick();
}
void TForm_Main::Image_HTZClick() {
    // The envelope tile is created hidden, so clicks reach these handlers only once its entry in
    // kTiles is made visible.
    TileAction(TileId::HTZ);
}
void TForm_Main::Label_HTZClick() {
    Image_HTZClick();
}
void TForm_Main::Panel_HTZClick() {
    Image_HTZClick();
}
void TForm_Main::Image_ExplorerClick() {
    TileAction(TileId::Explorer);
}
void TForm_Main::Label_ExplorerClick() {
    Image_ExplorerClick();
}
void TForm_Main::Panel_ExplorerClick() {
    Image_ExplorerClick();
}
void TForm_Main::Image_Vb6Click() {
    TileAction(TileId::Vb6);
}
void TForm_Main::Label_Vb6Click() {
    Image_Vb6Click();
}
void TForm_Main::Panel_Vb6Click() {
    Image_Vb6Click();
}
void TForm_Main::Image_VbNetClick() {
    TileAction(TileId::VbNet);
}
void TForm_Main::Label_VbNetClick() {
    Image_VbNetClick();
}
void TForm_Main::Panel_VbNetClick() {
    Image_VbNetClick();
}
void TForm_Main::Image_CSharpClick() {
    TileAction(TileId::CSharp);
}
void TForm_Main::Label_CSharpClick() {
    Image_CSharpClick();
}
void TForm_Main::Panel_CSharpClick() {
    Image_CSharpClick();
}
void TForm_Main::Image_JavaClick() {
    TileAction(TileId::Java);
}
void TForm_Main::Label_JavaClick() {
    Image_JavaClick();
}
void TForm_Main::Panel_JavaClick() {
    Image_JavaClick();
}
void TForm_Main::Image_DelphiClick() {
    TileAction(TileId::Delphi);
}
void TForm_Main::Label_DelphiClick() {
    Image_DelphiClick();
}
void TForm_Main::Panel_DelphiClick() {
    Image_DelphiClick();
}
void TForm_Main::Image_VCClick() {
    TileAction(TileId::VC);
}
void TForm_Main::Label_VCClick() {
    Image_VCClick();
}
void TForm_Main::Panel_VCClick() {
    Image_VCClick();
}
void TForm_Main::Image_uGuideClick() {
    TileAction(TileId::uGuide);
}
void TForm_Main::Label_uGuideClick() {
    Image_uGuideClick();
}
void TForm_Main::Panel_uGuideClick() {
    Image_uGuideClick();
}
void TForm_Main::Image_sdkClick() {
    TileAction(TileId::SDK);
}
void TForm_Main::Label_sdkClick() {
    Image_sdkClick();
}
void TForm_Main::Panel_SDKClick() {
    Image_sdkClick();
}
void TForm_Main::Image_deploymentClick() {
    TileAction(TileId::Deployment);
}
void TForm_Main::Label_deploymentClick() {
    Image_deploymentClick();
}
void TForm_Main::Panel_DeploymentClick() {
    // As with every tile, the panel click forwards to the image handler, so a tile's action is
    // chosen in one place.
    Image_deploymentClick();
}
