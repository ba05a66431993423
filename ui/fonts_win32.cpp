#include "fonts_win32.h"

#include "app_win32.h"

HFONT CreateUiFont(int px96, int weight, const wchar_t* face) {
    const bool fixed = lstrcmpW(face, kFixedFace) == 0;
    return CreateFontW(-Application.Scale(px96), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                       (fixed ? FIXED_PITCH | FF_MODERN : DEFAULT_PITCH | FF_SWISS), face);
}
