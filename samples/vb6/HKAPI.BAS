Attribute VB_Name = "HkApi"
' The 29 operations of a Tessaril key-access library, declared argument by
' argument as in hkapi.h.  Visual Basic 6 programs are 32-bit, and the 32-bit
' libraries use the standard calling convention that Declare expects.
'
' The library: the network library hkremote32.dll (the key sits at a key
' server), or the hybrid library hkhybrid32.dll (key server first, else a key
' on this machine).  Declare needs the name as a literal, so to switch replace
' "hkremote32.dll" with "hkhybrid32.dll" in every line below (Edit, Replace)
' and in HK_LIBRARY.  The DLL must lie beside the program or on the PATH.
'
' Texts are passed ByVal As String; a text output needs a string of
' HK_MAX_OUTPUT characters made beforehand (String$(HK_MAX_OUTPUT, 0)).  Byte
' buffers are passed as their first element (ByRef b As Byte: b(0) of an array
' of the length the call names, HK_SIGN_SIZE for hk_get_sign / hk_set_sign).
' Integers are Long; an integer output is ByRef.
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

Public Const HK_SIGN_SIZE As Long = 75
Public Const HK_MAX_OUTPUT As Long = 513

Public Declare Function hk_login Lib "hkremote32.dll" (ByVal login_text As String) As Long
Public Declare Function hk_get_model Lib "hkremote32.dll" (ByVal model As String) As Long
Public Declare Function hk_lock_ok Lib "hkremote32.dll" () As Long
Public Declare Function hk_get_id Lib "hkremote32.dll" (ByVal id As String, ByVal password As String) As Long
Public Declare Function hk_get_batch Lib "hkremote32.dll" (ByVal batch As String, ByVal password As String) As Long
Public Declare Function hk_set_batch Lib "hkremote32.dll" (ByVal batch As String, ByVal password As String) As Long
Public Declare Function hk_get_sign Lib "hkremote32.dll" (ByRef sign As Byte, ByVal password As String) As Long
Public Declare Function hk_set_sign Lib "hkremote32.dll" (ByRef sign As Byte, ByVal password As String) As Long
Public Declare Function hk_read_sign Lib "hkremote32.dll" (ByRef buffer As Byte, ByVal password As String, _
    ByVal start As Long, ByVal length As Long) As Long
Public Declare Function hk_write_sign Lib "hkremote32.dll" (ByRef buffer As Byte, ByVal password As String, _
    ByVal start As Long, ByVal length As Long) As Long
Public Declare Function hk_get_osign Lib "hkremote32.dll" (ByVal osign As String, ByVal password As String) As Long
Public Declare Function hk_set_osign Lib "hkremote32.dll" (ByVal osign As String, ByVal password As String) As Long
Public Declare Function hk_read_block Lib "hkremote32.dll" (ByRef buffer As Byte, ByVal password As String, _
    ByVal block As Long, ByVal start As Long, ByVal length As Long) As Long
Public Declare Function hk_write_block Lib "hkremote32.dll" (ByRef buffer As Byte, ByVal password As String, _
    ByVal block As Long, ByVal start As Long, ByVal length As Long) As Long
Public Declare Function hk_read_word Lib "hkremote32.dll" (ByRef value As Long, ByVal password As String, _
    ByVal bank As Long, ByVal index As Long) As Long
Public Declare Function hk_write_word Lib "hkremote32.dll" (ByVal value As Long, ByVal password As String, _
    ByVal bank As Long, ByVal index As Long) As Long
Public Declare Function hk_read_flash Lib "hkremote32.dll" (ByRef buffer As Byte, ByVal start As Long, _
    ByVal length As Long) As Long
Public Declare Function hk_write_flash Lib "hkremote32.dll" (ByRef buffer As Byte, ByVal start As Long, _
    ByVal length As Long) As Long
Public Declare Function hk_do_arithmetic Lib "hkremote32.dll" (ByRef result As Long, ByVal value1 As Long, _
    ByVal value2 As Long, ByVal selector As Long) As Long
Public Declare Function hk_get_count Lib "hkremote32.dll" (ByRef count As Long, ByVal password As String) As Long
Public Declare Function hk_set_count Lib "hkremote32.dll" (ByVal count As Long, ByVal password As String) As Long
Public Declare Function hk_inc_count Lib "hkremote32.dll" (ByVal amount As Long, ByVal password As String) As Long
Public Declare Function hk_dec_count Lib "hkremote32.dll" (ByVal amount As Long, ByVal password As String) As Long
Public Declare Function hk_change_pwd Lib "hkremote32.dll" (ByVal new_password As String, _
    ByVal password As String) As Long
Public Declare Function hk_change_wpwd Lib "hkremote32.dll" (ByVal new_password As String, _
    ByVal password As String) As Long
Public Declare Function hk_logout Lib "hkremote32.dll" () As Long
Public Declare Function hk_read_eblock Lib "hkremote32.dll" (ByRef buffer As Byte, ByVal password As String, _
    ByVal block As Long, ByVal start As Long, ByVal length As Long) As Long
Public Declare Function hk_write_eblock Lib "hkremote32.dll" (ByRef buffer As Byte, ByVal password As String, _
    ByVal block As Long, ByVal start As Long, ByVal length As Long) As Long
Public Declare Function hk_set_ID Lib "hkremote32.dll" (ByVal id As String, ByVal password As String) As Long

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

' The text in a text output: up to its terminator.
Public Function HkText(ByVal buffer As String) As String
    Dim n As Long
    n = InStr(buffer, vbNullChar)
    If n > 0 Then HkText = Left$(buffer, n - 1) Else HkText = buffer
End Function
