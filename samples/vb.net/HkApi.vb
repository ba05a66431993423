' The 29 operations of a Tessaril key-access library, declared argument by
' argument as in hkapi.h.
'
' Texts are UTF-8, as in every binding of the kit: the libraries pass text
' bytes through unchanged, text inputs are marshalled as UTF-8
' (UnmanagedType.LPUTF8Str, .NET Framework 4.7 and later) and text outputs
' arrive as bytes that HkText reads as UTF-8.  Limits count bytes: a password
' holds 8 bytes.
'
' Buffers: a text output is a Byte() of HK_MAX_OUTPUT (513) bytes, the osign
' one of HK_OSIGN_SIZE (52): a full osign is 51 bytes and a local key writes no
' terminator after it, so a StringBuilder (whose marshaller looks for the
' terminator) would read past its buffer.  Byte buffers are Byte() of the
' length the call names; hk_get_sign / hk_set_sign take HK_SIGN_SIZE (76, the
' whole sign area of a local key; a key server moves 75), and the sign and
' flash operations with start 0 move the whole 76-byte area, so their buffers
' hold at least 76 bytes.  Integer outputs are ByRef Integer.
Imports System.Runtime.InteropServices
Imports System.Text

Friend Module HkApi
    ' The key-access library.  Network library: hkremote64.dll (64-bit
    ' program) or hkremote32.dll (32-bit, "x86").  Hybrid library (key server
    ' first, else a key on this machine): hkhybrid64.dll or hkhybrid32.dll.
    ' The x86 configurations of TESSARIL.VBPROJ define HK32, and HkLibrary
    ' hkhybrid there defines HKHYBRID.
#If HK32 And HKHYBRID Then
    Public Const Library As String = "hkhybrid32.dll"
#ElseIf HK32 Then
    Public Const Library As String = "hkremote32.dll"
#ElseIf HKHYBRID Then
    Public Const Library As String = "hkhybrid64.dll"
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

    Public Const HK_SIGN_SIZE As Integer = 76 ' the whole sign (and flash) area on every build
    Public Const HK_OSIGN_SIZE As Integer = 52 ' 51 bytes of osign and a terminator
    Public Const HK_MAX_OUTPUT As Integer = 513 ' any other text output

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_login(<MarshalAs(UnmanagedType.LPUTF8Str)> ByVal login_text As String) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_get_model(<Out> ByVal model() As Byte) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_lock_ok() As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_get_id(<Out> ByVal id() As Byte,
                              <MarshalAs(UnmanagedType.LPUTF8Str)> ByVal password As String) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_get_batch(<Out> ByVal batch() As Byte,
                                 <MarshalAs(UnmanagedType.LPUTF8Str)> ByVal password As String) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_set_batch(<MarshalAs(UnmanagedType.LPUTF8Str)> ByVal batch As String,
                                 <MarshalAs(UnmanagedType.LPUTF8Str)> ByVal password As String) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_get_sign(<Out> ByVal sign() As Byte,
                                <MarshalAs(UnmanagedType.LPUTF8Str)> ByVal password As String) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_set_sign(<[In]> ByVal sign() As Byte,
                                <MarshalAs(UnmanagedType.LPUTF8Str)> ByVal password As String) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_read_sign(<Out> ByVal buffer() As Byte,
                                 <MarshalAs(UnmanagedType.LPUTF8Str)> ByVal password As String, ByVal start As Integer,
                                 ByVal length As Integer) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_write_sign(<[In]> ByVal buffer() As Byte,
                                  <MarshalAs(UnmanagedType.LPUTF8Str)> ByVal password As String, ByVal start As Integer,
                                  ByVal length As Integer) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_get_osign(<Out> ByVal osign() As Byte,
                                 <MarshalAs(UnmanagedType.LPUTF8Str)> ByVal password As String) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_set_osign(<MarshalAs(UnmanagedType.LPUTF8Str)> ByVal osign As String,
                                 <MarshalAs(UnmanagedType.LPUTF8Str)> ByVal password As String) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_read_block(<Out> ByVal buffer() As Byte,
                                  <MarshalAs(UnmanagedType.LPUTF8Str)> ByVal password As String, ByVal block As Integer,
                                  ByVal start As Integer, ByVal length As Integer) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_write_block(<[In]> ByVal buffer() As Byte,
                                   <MarshalAs(UnmanagedType.LPUTF8Str)> ByVal password As String,
                                   ByVal block As Integer, ByVal start As Integer, ByVal length As Integer) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_read_word(ByRef value As Integer, <MarshalAs(UnmanagedType.LPUTF8Str)> ByVal password As String,
                                 ByVal bank As Integer, ByVal index As Integer) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_write_word(ByVal value As Integer, <MarshalAs(UnmanagedType.LPUTF8Str)> ByVal password As String,
                                  ByVal bank As Integer, ByVal index As Integer) As Integer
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
    Public Function hk_get_count(ByRef count As Integer,
                                 <MarshalAs(UnmanagedType.LPUTF8Str)> ByVal password As String) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_set_count(ByVal count As Integer,
                                 <MarshalAs(UnmanagedType.LPUTF8Str)> ByVal password As String) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_inc_count(ByVal amount As Integer,
                                 <MarshalAs(UnmanagedType.LPUTF8Str)> ByVal password As String) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_dec_count(ByVal amount As Integer,
                                 <MarshalAs(UnmanagedType.LPUTF8Str)> ByVal password As String) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_change_pwd(<MarshalAs(UnmanagedType.LPUTF8Str)> ByVal new_password As String,
                                  <MarshalAs(UnmanagedType.LPUTF8Str)> ByVal password As String) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_change_wpwd(<MarshalAs(UnmanagedType.LPUTF8Str)> ByVal new_password As String,
                                   <MarshalAs(UnmanagedType.LPUTF8Str)> ByVal password As String) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_logout() As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_read_eblock(<Out> ByVal buffer() As Byte,
                                   <MarshalAs(UnmanagedType.LPUTF8Str)> ByVal password As String,
                                   ByVal block As Integer, ByVal start As Integer, ByVal length As Integer) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_write_eblock(<[In]> ByVal buffer() As Byte,
                                    <MarshalAs(UnmanagedType.LPUTF8Str)> ByVal password As String,
                                    ByVal block As Integer, ByVal start As Integer, ByVal length As Integer) As Integer
    End Function

    <DllImport(Library, CallingConvention:=CallingConvention.StdCall, CharSet:=CharSet.Ansi)>
    Public Function hk_set_ID(<MarshalAs(UnmanagedType.LPUTF8Str)> ByVal id As String,
                              <MarshalAs(UnmanagedType.LPUTF8Str)> ByVal password As String) As Integer
    End Function

    ' A text output's bytes up to its terminator, or all of them when there is
    ' none (a full osign from a local key), read as UTF-8.
    Public Function HkText(ByVal buffer() As Byte) As String
        Dim n As Integer = Array.IndexOf(buffer, CByte(0))
        Return Encoding.UTF8.GetString(buffer, 0, If(n < 0, buffer.Length, n))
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
