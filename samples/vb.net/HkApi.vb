' The 29 operations of a Tessaril key-access library, declared argument by
' argument as in hkapi.h.
'
' Text inputs are String (sent as 8-bit characters), text outputs a
' StringBuilder of HK_MAX_OUTPUT characters, byte buffers Byte() of the length
' the call names (HK_SIGN_SIZE for hk_get_sign / hk_set_sign), integer outputs
' ByRef Integer.
Imports System.Runtime.InteropServices
Imports System.Text

Friend Module HkApi
    ' The key-access library.  Network library: hkremote64.dll (64-bit
    ' program) or hkremote32.dll (32-bit, "x86").  Hybrid library (key server
    ' first, else a key on this machine): hkhybrid64.dll or hkhybrid32.dll.
    ' The x86 configurations of TESSARIL.VBPROJ define HK32.
#If HK32 Then
    Public Const Library As String = "hkremote32.dll"
#Else
    Public Const Library As String = "hkremote64.dll"
#End If

    Public Const HK_OK As Integer = 1
    Public Const HK_ERR_RANGE As Integer = 0
    Public Const HK_ERR_NO_KEY As Integer = -1
    Public Const HK_ERR_TIMEOUT As Integer = -2
    Public Const HK_ERR_PASSWORD As Integer = -3
    Public Const HK_ERR_NOT_AVAIL As Integer = -4
    Public Const HK_ERR_WRITE As Integer = -5
    Public Const HK_ERR_REFUSED As Integer = -6
    Public Const HK_ERR_NO_CONN As Integer = -9
    Public Const HK_ERR_NO_ANSWER As Integer = -10
    Public Const HK_ERR_NOT_LOGGED As Integer = -11

    Public Const HK_SIGN_SIZE As Integer = 75
    Public Const HK_MAX_OUTPUT As Integer = 513

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_login(ByVal login_text As String) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_get_model(ByVal model As StringBuilder) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_lock_ok() As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_get_id(ByVal id As StringBuilder, ByVal password As String) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_get_batch(ByVal batch As StringBuilder, ByVal password As String) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_set_batch(ByVal batch As String, ByVal password As String) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_get_sign(<Out> ByVal sign() As Byte, ByVal password As String) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_set_sign(<[In]> ByVal sign() As Byte, ByVal password As String) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_read_sign(<Out> ByVal buffer() As Byte, ByVal password As String, ByVal start As Integer,
                                 ByVal length As Integer) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_write_sign(<[In]> ByVal buffer() As Byte, ByVal password As String, ByVal start As Integer,
                                  ByVal length As Integer) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_get_osign(ByVal osign As StringBuilder, ByVal password As String) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_set_osign(ByVal osign As String, ByVal password As String) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_read_block(<Out> ByVal buffer() As Byte, ByVal password As String, ByVal block As Integer,
                                  ByVal start As Integer, ByVal length As Integer) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_write_block(<[In]> ByVal buffer() As Byte, ByVal password As String, ByVal block As Integer,
                                   ByVal start As Integer, ByVal length As Integer) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_read_word(ByRef value As Integer, ByVal password As String, ByVal bank As Integer,
                                 ByVal index As Integer) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_write_word(ByVal value As Integer, ByVal password As String, ByVal bank As Integer,
                                  ByVal index As Integer) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_read_flash(<Out> ByVal buffer() As Byte, ByVal start As Integer,
                                  ByVal length As Integer) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_write_flash(<[In]> ByVal buffer() As Byte, ByVal start As Integer,
                                   ByVal length As Integer) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_do_arithmetic(ByRef result As Integer, ByVal value1 As Integer, ByVal value2 As Integer,
                                     ByVal selector As Integer) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_get_count(ByRef count As Integer, ByVal password As String) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_set_count(ByVal count As Integer, ByVal password As String) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_inc_count(ByVal amount As Integer, ByVal password As String) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_dec_count(ByVal amount As Integer, ByVal password As String) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_change_pwd(ByVal new_password As String, ByVal password As String) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_change_wpwd(ByVal new_password As String, ByVal password As String) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_logout() As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_read_eblock(<Out> ByVal buffer() As Byte, ByVal password As String, ByVal block As Integer,
                                   ByVal start As Integer, ByVal length As Integer) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_write_eblock(<[In]> ByVal buffer() As Byte, ByVal password As String, ByVal block As Integer,
                                    ByVal start As Integer, ByVal length As Integer) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_set_ID(ByVal id As String, ByVal password As String) As Integer
    End Function

    ' "-3 wrong password" and the like, worded as hkcli prints it.
    Public Function Meaning(ByVal code As Integer) As String
        Dim words As String
        Select Case code
            Case HK_OK : words = "success"
            Case HK_ERR_RANGE : words = "argument out of range, or not served for this key"
            Case HK_ERR_NO_KEY : words = "no key found"
            Case HK_ERR_TIMEOUT : words = "the key did not answer"
            Case HK_ERR_PASSWORD : words = "wrong password"
            Case HK_ERR_NOT_AVAIL : words = "not available on this key"
            Case HK_ERR_WRITE : words = "writing to the key failed"
            Case HK_ERR_REFUSED : words = "refused by the key server"
            Case HK_ERR_NO_CONN : words = "no connection to the key server"
            Case HK_ERR_NO_ANSWER : words = "no answer from the key server"
            Case HK_ERR_NOT_LOGGED : words = "not logged in"
            Case Else : words = "result of the key server"
        End Select
        Return code.ToString() & " " & words
    End Function
End Module
