{ The 29 operations of a Tessaril key-access library, declared argument by
  argument as in hkapi.h.

  Texts are UTF-8, as in every binding of the kit: the libraries pass text
  bytes through unchanged, so pass PAnsiChar(UTF8String(s)) for a text and
  read a text output with HkText.  Limits count bytes: a password holds 8
  bytes.

  Text inputs are PAnsiChar (zero-terminated); a text output is a buffer of
  HK_MAX_OUTPUT (513) bytes, the osign one of HK_OSIGN_SIZE (52: a full osign
  is 51 bytes, and a local key writes no terminator after it).  Byte buffers
  are PByte to the number of bytes the call names; hk_get_sign / hk_set_sign
  take HK_SIGN_SIZE (76, the whole sign area of a local key; a key server
  moves 75), and the sign and flash operations with start 0 move the whole
  76-byte area, so their buffers hold at least 76 bytes.  Integer outputs are
  var parameters.

  The libraries use the standard calling convention on 32-bit Windows; on
  64-bit Windows and 64-bit Linux the compilers take `stdcall` as the
  platform's one convention.  Only 32-bit x86 outside Windows has another
  one, the C convention, which Free Pascal is told below. }
unit HkApi;

{$IFDEF FPC}{$MODE DELPHI}{$ENDIF}
{$IF DEFINED(FPC) AND DEFINED(CPU386) AND NOT DEFINED(MSWINDOWS)}
{$MACRO ON}{$DEFINE stdcall:=cdecl}
{$IFEND}

interface

const
  { The key-access library: the network library (the key sits at a key
    server) as below, or the hybrid library (key server first, else a key on
    this machine): replace hkremote with hkhybrid. }
{$IFDEF MSWINDOWS}
{$IFDEF WIN64}
  HKLIB = 'hkremote64.dll';
{$ELSE}
  HKLIB = 'hkremote32.dll';
{$ENDIF}
{$ELSE}
  HKLIB = 'hkremote'; { libhkremote.so }
{$ENDIF}

  HK_OK = 1;
  HK_ERR_RANGE = 0;
  HK_ERR_NO_KEY = -1;
  HK_ERR_TIMEOUT = -2;
  HK_ERR_PASSWORD = -3;
  HK_ERR_NOT_AVAIL = -4;
  HK_ERR_WRITE = -5;
  HK_ERR_REFUSED = -6;
  HK_ERR_NO_CONN = -9;
  HK_ERR_NO_ANSWER = -10;
  HK_ERR_NOT_LOGGED = -11;

  HK_SIGN_SIZE = 76; { the whole sign (and flash) area on every build }
  HK_OSIGN_SIZE = 52; { 51 bytes of osign and a terminator }
  HK_MAX_OUTPUT = 513; { any other text output }

function hk_login(login_text: PAnsiChar): Integer; stdcall; external HKLIB;
function hk_get_model(model: PAnsiChar): Integer; stdcall; external HKLIB;
function hk_lock_ok: Integer; stdcall; external HKLIB;
function hk_get_id(id: PAnsiChar; password: PAnsiChar): Integer; stdcall; external HKLIB;
function hk_get_batch(batch: PAnsiChar; password: PAnsiChar): Integer; stdcall; external HKLIB;
function hk_set_batch(batch: PAnsiChar; password: PAnsiChar): Integer; stdcall; external HKLIB;
function hk_get_sign(sign: PByte; password: PAnsiChar): Integer; stdcall; external HKLIB;
function hk_set_sign(sign: PByte; password: PAnsiChar): Integer; stdcall; external HKLIB;
function hk_read_sign(buffer: PByte; password: PAnsiChar; start, length: Integer): Integer; stdcall;
  external HKLIB;
function hk_write_sign(buffer: PByte; password: PAnsiChar; start, length: Integer): Integer; stdcall;
  external HKLIB;
function hk_get_osign(osign: PAnsiChar; password: PAnsiChar): Integer; stdcall; external HKLIB;
function hk_set_osign(osign: PAnsiChar; password: PAnsiChar): Integer; stdcall; external HKLIB;
function hk_read_block(buffer: PByte; password: PAnsiChar; block, start, length: Integer): Integer; stdcall;
  external HKLIB;
function hk_write_block(buffer: PByte; password: PAnsiChar; block, start, length: Integer): Integer; stdcall;
  external HKLIB;
function hk_read_word(var value: Integer; password: PAnsiChar; bank, index: Integer): Integer; stdcall;
  external HKLIB;
function hk_write_word(value: Integer; password: PAnsiChar; bank, index: Integer): Integer; stdcall;
  external HKLIB;
function hk_read_flash(buffer: PByte; start, length: Integer): Integer; stdcall; external HKLIB;
function hk_write_flash(buffer: PByte; start, length: Integer): Integer; stdcall; external HKLIB;
function hk_do_arithmetic(var result: Integer; value1, value2, selector: Integer): Integer; stdcall;
  external HKLIB;
function hk_get_count(var count: Integer; password: PAnsiChar): Integer; stdcall; external HKLIB;
function hk_set_count(count: Integer; password: PAnsiChar): Integer; stdcall; external HKLIB;
function hk_inc_count(amount: Integer; password: PAnsiChar): Integer; stdcall; external HKLIB;
function hk_dec_count(amount: Integer; password: PAnsiChar): Integer; stdcall; external HKLIB;
function hk_change_pwd(new_password: PAnsiChar; password: PAnsiChar): Integer; stdcall; external HKLIB;
function hk_change_wpwd(new_password: PAnsiChar; password: PAnsiChar): Integer; stdcall; external HKLIB;
function hk_logout: Integer; stdcall; external HKLIB;
function hk_read_eblock(buffer: PByte; password: PAnsiChar; block, start, length: Integer): Integer; stdcall;
  external HKLIB;
function hk_write_eblock(buffer: PByte; password: PAnsiChar; block, start, length: Integer): Integer; stdcall;
  external HKLIB;
function hk_set_ID(id: PAnsiChar; password: PAnsiChar): Integer; stdcall; external HKLIB;

{ '-3 wrong password' and the like, worded as hkcli prints it. }
function HkMeaning(code: Integer): string;

{ A text output's bytes up to its terminator, or all size bytes when there is
  none (a full osign from a local key), read as UTF-8. }
function HkText(buffer: PAnsiChar; size: Integer): string;

implementation

uses SysUtils;

function HkText(buffer: PAnsiChar; size: Integer): string;
var
  n: Integer;
  raw: UTF8String;
begin
  n := 0;
  while (n < size) and (buffer[n] <> #0) do
    Inc(n);
  SetString(raw, buffer, n);
  Result := string(raw);
end;

function HkMeaning(code: Integer): string;
var
  words: string;
begin
  case code of
    HK_OK: words := 'success';
    HK_ERR_RANGE: words := 'argument out of range, or not served for this key';
    HK_ERR_NO_KEY: words := 'no key found';
    HK_ERR_TIMEOUT: words := 'the key did not answer';
    HK_ERR_PASSWORD: words := 'wrong password';
    HK_ERR_NOT_AVAIL: words := 'not available on this key';
    HK_ERR_WRITE: words := 'writing to the key failed';
    HK_ERR_REFUSED: words := 'refused by the key server';
    HK_ERR_NO_CONN: words := 'no connection to the key server';
    HK_ERR_NO_ANSWER: words := 'no answer from the key server';
    HK_ERR_NOT_LOGGED: words := 'not logged in';
  else
    words := 'result of the key server';
  end;
  Result := IntToStr(code) + ' ' + words;
end;

end.
