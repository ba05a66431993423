// What the five key tools share: the hybrid library loaded from the tool's
// own folder, login and logout, the password prompt, the data areas of each
// key model, hex and text formatting, and the tool window with its results.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "form_win32.h"
#include "hk_library.h"
#include "text_win32.h"

namespace keytools {

// ---- texts --------------------------------------------------------------------

// The key holds texts (ID, batch code, osign, passwords) as UTF-8, as every
// binding of the kit writes them, so a password set here matches the same
// password typed into any other program.
using hk::NarrowText;
using hk::WidenText;
// "1 success", "-3 wrong password", ...: every result is shown in words.
std::wstring ResultText(int result);
// "Read block 1: -3 wrong password".
std::wstring Outcome(const std::wstring& what, int result);

// ---- hex and text ---------------------------------------------------------------

// 16 bytes a line as hex pairs; with `offsets`, each line starts with its
// offset ("0000") and ends with the bytes as text.
std::wstring HexLines(const std::vector<uint8_t>& bytes, bool offsets);
// Pairs of hex digits; blanks and line ends between pairs are ignored.
bool ParseHex(const std::wstring& text, std::vector<uint8_t>* bytes, std::wstring* why);
// The bytes as text: printable characters as they are, others as '.'.
std::wstring Printable(const std::vector<uint8_t>& bytes);

// ---- data areas -----------------------------------------------------------------

enum class AreaKind { kBlock, kSign, kFlash, kEBlock };

struct KeyArea {
    std::wstring name;  // "Block 1", "Signature", "Flash", "Extended block 2"
    AreaKind kind;
    int number;  // block number; 0 for the signature and the flash
    int size;    // bytes that the operations reach (positions 1..size)
};

// The areas a key of the named model has, as the library's area tables lay
// them out for the mode that model name stands for (a name the library does
// not know is taken for a configured first-generation key).
std::vector<KeyArea> DataAreas(const std::string& model);

// ---- the key library ------------------------------------------------------------

// The tool's hold on the key library: the loaded DLL and its login, logged
// out when the tool ends.
class LibrarySession {
public:
    explicit LibrarySession(const char* loginText) : loginText_(loginText) {}
    ~LibrarySession() { Logout(); }
    LibrarySession(const LibrarySession&) = delete;
    LibrarySession& operator=(const LibrarySession&) = delete;

    // The hybrid library from the program's own folder (hkhybrid32.dll, or
    // hkhybrid64.dll in a 64-bit build).  False with the reason in words.
    bool Load(std::wstring* why);
    const hk::HkLibrary& Lib() const { return lib_; }

    // hk_login with the tool's name; the library may ask for the key
    // server's address first.
    int Login();
    // hk_logout after a successful login; 1 when nobody is logged in.
    int Logout();
    bool LoggedIn() const { return loggedIn_; }

    // Whole area into `bytes` (resized to the area).
    int Read(const KeyArea& area, const std::string& password, std::vector<uint8_t>* bytes) const;
    // `count` bytes into the area from 0-based `offset`.
    int Write(const KeyArea& area, const std::string& password, int offset, const uint8_t* bytes, int count) const;

private:
    hk::HkLibrary lib_;
    const char* loginText_;
    bool loggedIn_ = false;
};

// ---- the tool window -------------------------------------------------------------

// Control IDs every tool uses the same way, so that a person (or a test)
// finds them in every tool.
enum : int {
    kResultsId = 900,  // read-only box with one line per operation and its result in words
    kStatusId = 901,   // one line: what the tool did last
};

class TToolForm : public TForm {
public:
    // Creates the window and its controls (through CreateTool).
    virtual bool Build() = 0;
    // Creates the window with a heading and the results box at its bottom;
    // the tool adds its own controls between them (from y = 48 to
    // clientHeight - 168).
    bool CreateTool(const wchar_t* className,
                    const wchar_t* caption,
                    const wchar_t* heading,
                    int clientWidth,
                    int clientHeight);

    // Runs once the window is on the screen.
    virtual void Started() {}

    void Report(const std::wstring& line);
    void ClearReport();
    void Status(const std::wstring& text);

    // Asks for a password in a modal box; false when the user cancelled.
    bool AskPassword(const std::wstring& prompt, std::string* password);
    // OK/Cancel question; true for OK.
    bool Confirm(const std::wstring& text);

    // The read password: the empty one first, then the user's while the key
    // refuses it with "wrong password".  Returns the result of the last read
    // of the key ID, which is left in `id` on success.
    int FindReadPassword(LibrarySession& session, std::string* password, std::string* id);

    // Loads the key library into `session`; when it cannot be loaded, says
    // why and disables the tool's action button `actionId`.
    bool LoadKeyLibrary(LibrarySession& session, int actionId);

    // Logs in when not logged in yet; reports the outcome.  False when the
    // login failed (the tool then does nothing more).
    bool EnsureLogin(LibrarySession& session);

    // Label and field pairs: a label at (x, y), the control beside it.
    HWND AddLabel(int x, int y, int width, const wchar_t* text);
    HWND AddField(int id, int x, int y, int width, DWORD style = 0);
    HWND AddButton(int id, int x, int y, int width, const wchar_t* text);

protected:
    LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp) override;

    bool busy_ = false;  // an action is running
    HWND results_ = nullptr;
    HWND status_ = nullptr;
    int clientWidth_ = 0;
    int clientHeight_ = 0;
};

// The program around one tool window: COM, common controls, the
// application object, the window and its message loop.
int RunTool(HINSTANCE instance, const wchar_t* title, TToolForm& form);

}  // namespace keytools
