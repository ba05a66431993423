// Program start-up of the kit launcher.
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>

#include "app_win32.h"
#include "controls_win32.h"
#include "uCommon.h"
#include "uStudio.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    // The root comes first: every tile action reads it, and it must not
    // depend on anything the window does.
    InitializeKitRoot();

    // The shell may hand tool starts and document opens to COM servers, and
    // the pictures are decoded through COM.
    ComApartment com;
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_TAB_CLASSES};
    InitCommonControlsEx(&icc);
    InitializePictures();

    int exitCode = 1;
    if (Application.Initialize(instance, L"TessarilRMX")) {
        TForm_Main form;
        Form_Main = &form;
        if (form.Create()) {
            form.Show();
            Application.Run();
            exitCode = 0;
        }
        Form_Main = nullptr;
    }
    Application.Destroy();
    FinalizePictures();
    return exitCode;
}
