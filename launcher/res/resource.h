// Resource identifiers shared by the resource script and the code.
#pragma once

#define IDR_PIC_REGISTER 101
#define IDR_PIC_CONFIGURE 102
#define IDR_PIC_VERIFY 103
#define IDR_PIC_HTZ 104
#define IDR_PIC_EXPLORER 105
#define IDR_PIC_VB6 106
#define IDR_PIC_VBNET 107
#define IDR_PIC_CSHARP 108
#define IDR_PIC_JAVA 109
#define IDR_PIC_DELPHI 110
#define IDR_PIC_VC 111
#define IDR_PIC_UGUIDE 112
#define IDR_PIC_SDK 113
#define IDR_PIC_DEPLOYMENT 114
