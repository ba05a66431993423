// The launcher window: three pages of tiles that start the kit's tools and
// open its sample projects and manuals.
#pragma once

#include <windows.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "controls_win32.h"
#include "form_win32.h"

class TForm_Main : public TForm {
public:
    // Builds the window and every component from the layout tables, hidden.
    bool Create();

    // Event handlers, bound to their components by the layout tables.
    void FormCreate();
    void FormShow();

    void Image_RegisterClick();
    void Label_RegisterClick();
    void Panel_RegisterClick();
    void Image_CfgClick();
    void Label_CfgClick();
    void Panel_CfgClick();
    void Image_VerifyClick();
    void Label_VerifyClick();
    void Panel_VerifyClick();
    void Image_ResetClick();
    void Label_ResetClick();
    void Panel_ResetClick();
    void Image_HTZClick();
    void Label_HTZClick();
    void Panel_HTZClick();
    void Image_ExplorerClick();
    void Label_ExplorerClick();
    void Panel_ExplorerClick();
    void Image_Vb6Click();
    void Label_Vb6Click();
    void Panel_Vb6Click();
    void Image_VbNetClick();
    void Label_VbNetClick();
    void Panel_VbNetClick();
    void Image_CSharpClick();
    void Label_CSharpClick();
    void Panel_CSharpClick();
    void Image_JavaClick();
    void Label_JavaClick();
    void Panel_JavaClick();
    void Image_DelphiClick();
    void Label_DelphiClick();
    void Panel_DelphiClick();
    void Image_VCClick();
    void Label_VCClick();
    void Panel_VCClick();
    void Image_uGuideClick();
    void Label_uGuideClick();
    void Panel_uGuideClick();
    void Image_sdkClick();
    void Label_sdkClick();
    void Panel_SDKClick();
    void Image_deploymentClick();
    void Label_deploymentClick();
    void Panel_DeploymentClick();

    // Tile actions.
    void LaunchTool(const std::wstring& path);
    void LaunchAndWait(const std::wstring& path);
    void OpenDocument(const std::wstring& path);

    enum class TileId {
        Register,
        Cfg,
        Verify,
        Reset,
        HTZ,
        Explorer,
        Vb6,
        VbNet,
        CSharp,
        Java,
        Delphi,
        VC,
        uGuide,
        SDK,
        Deployment,
        Count
    };

private:
    struct Tile {
        TPanel* panel = nullptr;  // Panel_<stem>1, carries the busy frame
        // Nested clicks on the same tile: the frame goes only when the
        // outermost action has returned.
        int busy = 0;
    };

    LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp) override;
    void TileAction(TileId id);
    void ShowPage(int index);
    void LayOutPages();
    void DrawTab(const DRAWITEMSTRUCT& di);

    HWND PageControl1 = nullptr;
    std::vector<TPanel*> pages_;  // Tools, TabSheet1, Help
    std::array<Tile, static_cast<size_t>(TileId::Count)> tiles_{};
    std::vector<std::unique_ptr<TControl>> components_;
};

extern TForm_Main* Form_Main;
