Attribute VB_Name = "HkApi"
' The 29 operations of a Tessaril key-access library, declared argument by
' argument as in hkapi.h.  Visual Basic 6 programs are 32-bit, and the 32-bit
' libraries use the standard calling convention that Declare expects.  Every
' Declare names its export with Alias, so the IDE's recasing of a name (after
' someone types hk_set_id) cannot change the name looked up in the DLL.
'
' The library: the network library hkremote32.dll (the key sits at a key
' server), or the hybrid library hkhybrid32.dll (key server first, else a key
' on this machine).  Declare needs the name as a literal, so to switch replace
' "hkremote32.dll" with "hkhybrid32.dll" in every line below (Edit, Replace)
' and in HK_LIBRARY.  The DLL must lie beside the program or on the PATH.
'
' Texts are UTF-8, as in every binding of the kit: the libraries pass text
' bytes through unchanged, and a ByVal String would carry the ANSI code page.
' So every text goes as a Byte array: HkUtf8(s) makes the zero-terminated
' UTF-8 bytes of a text, passed as their first element (pw = HkUtf8(s), then
' pw(0)); a text output is a Byte array of HK_MAX_OUTPUT bytes (the osign one
' HK_OSIGN_SIZE: a full osign is 51 bytes and a local key writes no terminator
' after it), read with HkText.  Limits count bytes: a password holds 8 bytes.
'
' Byte buffers are passed as their first element too (ByRef b As Byte: b(0)
' of an array of the length the call names).  hk_get_sign / hk_set_sign take
' HK_SIGN_SIZE (76, the whole sign area of a local key; a key server moves
' 75), and the sign and flash operations with start 0 move the whole 76-byte
' area, so their arrays hold at least 76 bytes.  Integers are Long; an
' integer output is ByRef.
Option Explicit

Public Const HK_LIBRARY As String = "hkremote32.dll"

Public Const HK_OK As Long = 1
Public Const HK_ERR_RANGE As Long = 0
Public Const HK_ERR_NO_KEY As Long = -1
Public Const HK_ERR_TIMEOUT As Long = -2
Public Const HK_ERR_PASSWORD As Long = -3
Public Const HK_ERR_NOT_AVAIL As Long = -4
Public Const HK_ERR_WRITE As Long = -5
Public Const HK_ERR_REFUSED As Long = -6
Public Const HK_ERR_NO_CONN As Long = -9
Public Const HK_ERR_NO_ANSWER As Long = -10
Public Const HK_ERR_NOT_LOGGED As Long = -11

Public Const HK_SIGN_SIZE As Long = 76 ' the whole sign (and flash) area on every build
Public Const HK_OSIGN_SIZE As Long = 52 ' 51 bytes of osign and a terminator
Public Const HK_MAX_OUTPUT As Long = 513 ' any other text output

' UTF-8 to and from Visual Basic's strings.
Private Const CP_UTF8 As Long = 65001
Private Declare Function WideCharToMultiByte Lib "kernel32" Alias "WideCharToMultiByte" (ByVal codePage As Long, _
    ByVal flags As Long, ByVal wide As Long, ByVal wideChars As Long, ByVal bytes As Long, ByVal byteCount As Long, _
    ByVal defaultChar As Long, ByVal usedDefault As Long) As Long
Private Declare Function MultiByteToWideChar Lib "kernel32" Alias "MultiByteToWideChar" (ByVal codePage As Long, _
    ByVal flags As Long, ByVal bytes As Long, ByVal byteCount As Long, ByVal wide As Long, _
    ByVal wideChars As Long) As Long

Public Declare Function hk_login Lib "hkremote32.dll" Alias "hk_login" (ByRef login_text As Byte) As Long
Public Declare Function hk_get_model Lib "hkremote32.dll" Alias "hk_get_model" (ByRef model As Byte) As Long
Public Declare Function hk_lock_ok Lib "hkremote32.dll" Alias "hk_lock_ok" () As Long
Public Declare Function hk_get_id Lib "hkremote32.dll" Alias "hk_get_id" (ByRef id As Byte, _
    ByRef password As Byte) As Long
Public Declare Function hk_get_batch Lib "hkremote32.dll" Alias "hk_get_batch" (ByRef batch As Byte, _
    ByRef password As Byte) As Long
Public Declare Function hk_set_batch Lib "hkremote32.dll" Alias "hk_set_batch" (ByRef batch As Byte, _
    ByRef password As Byte) As Long
Public Declare Function hk_get_sign Lib "hkremote32.dll" Alias "hk_get_sign" (ByRef sign As Byte, _
    ByRef password As Byte) As Long
Public Declare Function hk_set_sign Lib "hkremote32.dll" Alias "hk_set_sign" (ByRef sign As Byte, _
    ByRef password As Byte) As Long
Public Declare Function hk_read_sign Lib "hkremote32.dll" Alias "hk_read_sign" (ByRef buffer As Byte, _
    ByRef password As Byte, ByVal start As Long, ByVal length As Long) As Long
Public Declare Function hk_write_sign Lib "hkremote32.dll" Alias "hk_write_sign" (ByRef buffer As Byte, _
    ByRef password As Byte, ByVal start As Long, ByVal length As Long) As Long
Public Declare Function hk_get_osign Lib "hkremote32.dll" Alias "hk_get_osign" (ByRef osign As Byte, _
    ByRef password As Byte) As Long
Public Declare Function hk_set_osign Lib "hkremote32.dll" Alias "hk_set_osign" (ByRef osign As Byte, _
    ByRef password As Byte) As Long
Public Declare Function hk_read_block Lib "hkremote32.dll" Alias "hk_read_block" (ByRef buffer As Byte, _
    ByRef password As Byte, ByVal block As Long, ByVal start As Long, ByVal length As Long) As Long
Public Declare Function hk_write_block Lib "hkremote32.dll" Alias "hk_write_block" (ByRef buffer As Byte, _
    ByRef password As Byte, ByVal block As Long, ByVal start As Long, ByVal length As Long) As Long
Public Declare Function hk_read_word Lib "hkremote32.dll" Alias "hk_read_word" (ByRef value As Long, _
    ByRef password As Byte, ByVal bank As Long, ByVal index As Long) As Long
Public Declare Function hk_write_word Lib "hkremote32.dll" Alias "hk_write_word" (ByVal value As Long, _
    ByRef password As Byte, ByVal bank As Long, ByVal index As Long) As Long
Public Declare Function hk_read_flash Lib "hkremote32.dll" Alias "hk_read_flash" (ByRef buffer As Byte, _
    ByVal start As Long, ByVal length As Long) As Long
Public Declare Function hk_write_flash Lib "hkremote32.dll" Alias "hk_write_flash" (ByRef buffer As Byte, _
    ByVal start As Long, ByVal length As Long) As Long
Public Declare Function hk_do_arithmetic Lib "hkremote32.dll" Alias "hk_do_arithmetic" (ByRef result As Long, _
    ByVal value1 As Long, ByVal value2 As Long, ByVal selector As Long) As Long
Public Declare Function hk_get_count Lib "hkremote32.dll" Alias "hk_get_count" (ByRef count As Long, _
    ByRef password As Byte) As Long
Public Declare Function hk_set_count Lib "hkremote32.dll" Alias "hk_set_count" (ByVal count As Long, _
    ByRef password As Byte) As Long
Public Declare Function hk_inc_count Lib "hkremote32.dll" Alias "hk_inc_count" (ByVal amount As Long, _
    ByRef password As Byte) As Long
Public Declare Function hk_dec_count Lib "hkremote32.dll" Alias "hk_dec_count" (ByVal amount As Long, _
    ByRef password As Byte) As Long
Public Declare Function hk_change_pwd Lib "hkremote32.dll" Alias "hk_change_pwd" (ByRef new_password As Byte, _
    ByRef password As Byte) As Long
Public Declare Function hk_change_wpwd Lib "hkremote32.dll" Alias "hk_change_wpwd" (ByRef new_password As Byte, _
    ByRef password As Byte) As Long
Public Declare Function hk_logout Lib "hkremote32.dll" Alias "hk_logout" () As Long
Public Declare Function hk_read_eblock Lib "hkremote32.dll" Alias "hk_read_eblock" (ByRef buffer As Byte, _
    ByRef password As Byte, ByVal block As Long, ByVal start As Long, ByVal length As Long) As Long
Public Declare Function hk_write_eblock Lib "hkremote32.dll" Alias "hk_write_eblock" (ByRef buffer As Byte, _
    ByRef password As Byte, ByVal block As Long, ByVal start As Long, ByVal length As Long) As Long
Public Declare Function hk_set_ID Lib "hkremote32.dll" Alias "hk_set_ID" (ByRef id As Byte, _
    ByRef password As Byte) As Long

' "-3 wrong password" and the like, worded as hkcli prints it.
Public Function HkMeaning(ByVal code As Long) As String
    Dim words As String
    Select Case code
        Case HK_OK: words = "success"
        Case HK_ERR_RANGE: words = "argument out of range, or not served for this key"
        Case HK_ERR_NO_KEY: words = "no key found"
        Case HK_ERR_TIMEOUT: words = "the key did not answer"
        Case HK_ERR_PASSWORD: words = "wrong password"
        Case HK_ERR_NOT_AVAIL: words = "not available on this key"
        Case HK_ERR_WRITE: words = "writing to the key failed"
        Case HK_ERR_REFUSED: words = "refused by the key server"
        Case HK_ERR_NO_CONN: words = "no connection to the key server"
        Case HK_ERR_NO_ANSWER: words = "no answer from the key server"
        Case HK_ERR_NOT_LOGGED: words = "not logged in"
        Case Else: words = "result of the key server"
    End Select
    HkMeaning = CStr(code) & " " & words
End Function

' A text for the library: its UTF-8 bytes and a terminating zero byte (an
' empty text is the terminator alone).  Pass the first element.
Public Function HkUtf8(ByVal text As String) As Byte()
    Dim n As Long, b() As Byte
    If Len(text) > 0 Then n = WideCharToMultiByte(CP_UTF8, 0, StrPtr(text), Len(text), 0, 0, 0, 0)
    ReDim b(0 To n)
    If n > 0 Then WideCharToMultiByte CP_UTF8, 0, StrPtr(text), Len(text), VarPtr(b(0)), n, 0, 0
    HkUtf8 = b
End Function

' The text in a text output: its bytes up to the first zero byte, or all of
' them when there is none (a full osign from a local key), read as UTF-8.
Public Function HkText(buffer() As Byte) As String
    Dim first As Long, n As Long, chars As Long, s As String
    first = LBound(buffer)
    n = 0
    Do While first + n <= UBound(buffer)
        If buffer(first + n) = 0 Then Exit Do
        n = n + 1
    Loop
    If n = 0 Then Exit Function
    chars = MultiByteToWideChar(CP_UTF8, 0, VarPtr(buffer(first)), n, 0, 0)
    s = String$(chars, vbNullChar)
    MultiByteToWideChar CP_UTF8, 0, VarPtr(buffer(first)), n, StrPtr(s), chars
    HkText = s
End Function
