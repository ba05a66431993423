// The programs' fonts: the launcher's face for captions and texts, and a
// fixed-pitch face for hex views.  Sizes are pixels at 96 dots per inch.
#pragma once

#include <windows.h>

inline constexpr wchar_t kUiFace[] = L"Tahoma";
inline constexpr wchar_t kFixedFace[] = L"Courier New";

// A font of `px96` pixels character height, scaled to the screen; the caller
// owns it (GdiObject<HFONT>).
HFONT CreateUiFont(int px96, int weight = FW_NORMAL, const wchar_t* face = kUiFace);
