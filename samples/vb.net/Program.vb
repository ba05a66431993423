' Tessaril key access from VB.NET: log in, read the key's model, ID and
' counter, write a data block and read it back, show what a wrong password
' gives, log out.
'
'   TESSARIL.EXE [READ-PASSWORD [WRITE-PASSWORD [LOGIN-TEXT]]]
'
' The default passwords are empty, as on a fresh key; an argument given as ""
' is an empty password too.  Texts go to the library as UTF-8.  The library's
' name is HkApi.Library (HkApi.vb).
Imports System.Text

Module Program
    Const LoginText As String = "sample"
    Const ReadPassword As String = "" ' a fresh key's passwords are empty
    Const WritePassword As String = ""
    Const WrongPassword As String = "not-it" ' shows the result of a wrong password

    Const Block As Integer = 2 ' data block 2, bytes 1..100
    Const BlockText As String = "Tessaril sample"

    ' Prints "step: code meaning" for a failed call; True when it succeeded.
    Function Check(ByVal stepName As String, ByVal code As Integer) As Boolean
        If code = HK_OK Then Return True
        Console.WriteLine(stepName & ": " & Meaning(code))
        Return False
    End Function

    ' Everything between login and logout; False when a call failed.
    Function UseKey(ByVal readPw As String, ByVal writePw As String) As Boolean
        Dim text(HK_MAX_OUTPUT - 1) As Byte
        If Not Check("model", hk_get_model(text)) Then Return False
        Console.WriteLine("model: " & HkText(text))
        text = New Byte(HK_MAX_OUTPUT - 1) {}
        If Not Check("id", hk_get_id(text, readPw)) Then Return False
        Console.WriteLine("id: " & HkText(text))
        Dim count As Integer = 0
        If Not Check("counter", hk_get_count(count, readPw)) Then Return False
        Console.WriteLine("counter: " & count)

        Dim data As Byte() = Encoding.UTF8.GetBytes(BlockText)
        If Not Check("block written", hk_write_block(data, writePw, Block, 1, data.Length)) Then Return False
        Console.WriteLine("block written: " & data.Length & " bytes")
        Dim back(data.Length - 1) As Byte
        If Not Check("block read", hk_read_block(back, readPw, Block, 1, back.Length)) Then Return False
        Console.WriteLine("block read: " & Encoding.UTF8.GetString(back))

        Dim r As Integer = hk_get_id(text, WrongPassword)
        Console.WriteLine("wrong password: " & If(r = HK_OK, "1 accepted", Meaning(r)))
        Return r <> HK_OK
    End Function

    Function Main(ByVal args As String()) As Integer
        Dim readPw As String = If(args.Length > 0, args(0), ReadPassword)
        Dim writePw As String = If(args.Length > 1, args(1), WritePassword)
        Dim login As String = If(args.Length > 2, args(2), LoginText)

        ' Fails when no key server answers (network library), or when neither a
        ' server nor a key on this machine does (hybrid library).
        Dim r As Integer = hk_login(login)
        Console.WriteLine("login: " & Meaning(r))
        If r <> HK_OK Then Return 1

        Dim ok As Boolean = UseKey(readPw, writePw)
        r = hk_logout()
        Console.WriteLine("logout: " & Meaning(r))
        Return If(ok AndAlso r = HK_OK, 0, 1)
    End Function
End Module
