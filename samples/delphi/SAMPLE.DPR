{ Tessaril key access from Delphi (or Free Pascal: fpc -Mdelphi SAMPLE.DPR):
  log in, read the key's model, ID and counter, write a data block and read
  it back, show what a wrong password gives, log out.

    SAMPLE [READ-PASSWORD [WRITE-PASSWORD [LOGIN-TEXT]]]

  The default passwords are empty, as on a fresh key; an argument given as ''
  is an empty password too.  Texts go to the library as UTF-8.  The library's
  name is HKLIB at the top of HkApi.pas. }
program SAMPLE;

{$IFDEF FPC}{$MODE DELPHI}{$ENDIF}
{$IFDEF MSWINDOWS}{$APPTYPE CONSOLE}{$ENDIF}

uses
  SysUtils,
  HkApi in 'HkApi.pas';

const
  LOGIN_TEXT = 'sample';
  READ_PASSWORD = ''; { a fresh key's passwords are empty }
  WRITE_PASSWORD = '';
  WRONG_PASSWORD = 'not-it'; { shows the result of a wrong password }

  BLOCK = 2; { data block 2, bytes 1..100 }
  BLOCK_TEXT: UTF8String = 'Tessaril sample';

{ Prints 'step: code meaning' for a failed call; True when it succeeded. }
function Check(const step: string; code: Integer): Boolean;
begin
  Result := code = HK_OK;
  if not Result then
    WriteLn(step, ': ', HkMeaning(code));
end;

{ Everything between login and logout; False when a call failed. }
function UseKey(const readPw, writePw: UTF8String): Boolean;
var
  text: array[0..HK_MAX_OUTPUT - 1] of AnsiChar;
  back: array[0..99] of Byte;
  count, r: Integer;
  readBack: UTF8String;
begin
  Result := False;
  if not Check('model', hk_get_model(text)) then Exit;
  WriteLn('model: ', HkText(@text[0], SizeOf(text)));
  if not Check('id', hk_get_id(text, PAnsiChar(readPw))) then Exit;
  WriteLn('id: ', HkText(@text[0], SizeOf(text)));
  count := 0;
  if not Check('counter', hk_get_count(count, PAnsiChar(readPw))) then Exit;
  WriteLn('counter: ', count);

  if not Check('block written', hk_write_block(PByte(PAnsiChar(BLOCK_TEXT)), PAnsiChar(writePw), BLOCK, 1,
    Length(BLOCK_TEXT))) then Exit;
  WriteLn('block written: ', Length(BLOCK_TEXT), ' bytes');
  if not Check('block read', hk_read_block(@back[0], PAnsiChar(readPw), BLOCK, 1, Length(BLOCK_TEXT))) then Exit;
  SetString(readBack, PAnsiChar(@back[0]), Length(BLOCK_TEXT));
  WriteLn('block read: ', string(readBack));

  r := hk_get_id(text, WRONG_PASSWORD);
  if r = HK_OK then
    WriteLn('wrong password: 1 accepted')
  else
    WriteLn('wrong password: ', HkMeaning(r));
  Result := r <> HK_OK;
end;

var
  readPw, writePw, loginText: UTF8String;
  login, logout: Integer;
  ok: Boolean;
begin
  readPw := READ_PASSWORD;
  writePw := WRITE_PASSWORD;
  loginText := LOGIN_TEXT;
  if ParamCount >= 1 then readPw := UTF8String(ParamStr(1));
  if ParamCount >= 2 then writePw := UTF8String(ParamStr(2));
  if ParamCount >= 3 then loginText := UTF8String(ParamStr(3));

  { Fails when no key server answers (network library), or when neither a
    server nor a key on this machine does (hybrid library). }
  login := hk_login(PAnsiChar(loginText));
  WriteLn('login: ', HkMeaning(login));
  if login <> HK_OK then
    Halt(1);

  ok := UseKey(readPw, writePw);
  logout := hk_logout;
  WriteLn('logout: ', HkMeaning(logout));
  if not ok or (logout <> HK_OK) then
    Halt(1);
end.
