// Test helper run under wine beside the program in tray mode.
//   tray_probe wait SECONDS   waits for the tray's hidden window
//   tray_probe click ITEM     sends what a click on menu item ITEM (1 = first) sends
//   tray_probe menu           opens the menu as a right click on the icon does
//   tray_probe close-menu     closes it again
//   tray_probe taskbar-created tells the tray that Explorer has restarted
//   tray_probe end-session    signs out as far as the tray can tell
//   tray_probe windows        lists the window classes, children indented
//   tray_probe balloon-click  sends what a click on the tray's notification sends
//   tray_probe version EXE    prints the version resource of EXE
//   tray_probe dialog         prints the texts shown in the open dialog (the setup's)
//   tray_probe press ID       presses the dialog's button ID (1: Next, Install, Finish)
//   tray_probe hold SECONDS   shows a tray window that will not close, for SECONDS
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kWindowClass[] = L"EmberlyTray";
constexpr UINT kFirstCommand = 1000;  // as the tray numbers its menu commands
constexpr UINT kIconMessage = WM_APP + 1;  // the icon's mouse events, as the tray takes them

int Wait(int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (FindWindowW(kWindowClass, nullptr)) {
      std::puts("tray window found");
      return 0;
    }
    Sleep(50);
  }
  std::puts("no tray window");
  return 1;
}

int Click(int item) {
  HWND w = FindWindowW(kWindowClass, nullptr);
  if (!w) return std::puts("no tray window"), 1;
  return PostMessageW(w, WM_COMMAND, kFirstCommand + UINT(item), 0) ? 0 : 1;
}

int Post(UINT msg, LPARAM l) {
  HWND w = FindWindowW(kWindowClass, nullptr);
  if (!w) return std::puts("no tray window"), 1;
  return PostMessageW(w, msg, 0, l) ? 0 : 1;
}

// As the system does at sign-out: asks, then tells, and the program may end
// any time after the second message has returned.
int EndSession() {
  HWND w = FindWindowW(kWindowClass, nullptr);
  if (!w) return std::puts("no tray window"), 1;
  if (!SendMessageW(w, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF))
    return std::puts("ending the session refused"), 1;
  SendMessageW(w, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  return 0;
}

BOOL CALLBACK ListOne(HWND w, LPARAM depth) {
  char name[256];
  if (GetClassNameA(w, name, sizeof name)) std::printf("%*s%s\n", int(depth) * 2, "", name);
  // Wine's stand-in tray keeps one child window per icon.
  if (depth == 0) EnumChildWindows(w, ListOne, 1);
  return TRUE;
}

void PrintString(const std::vector<char>& info, const wchar_t* name) {
  std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  wchar_t* text = nullptr;
  UINT len = 0;
  if (VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&text), &len) && text)
    std::printf("%ls=%ls\n", name, text);
}

int Version(const char* exe) {
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeA(exe, &handle);
  if (!size) return std::puts("no version resource"), 1;
  std::vector<char> info(size);
  if (!GetFileVersionInfoA(exe, 0, size, info.data())) return 1;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  if (VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &len) && fixed)
    std::printf("FixedFileVersion=%u.%u.%u.%u\n", unsigned(HIWORD(fixed->dwFileVersionMS)),
                unsigned(LOWORD(fixed->dwFileVersionMS)), unsigned(HIWORD(fixed->dwFileVersionLS)),
                unsigned(LOWORD(fixed->dwFileVersionLS)));
  for (const wchar_t* n : {L"FileDescription", L"ProductName", L"FileVersion", L"ProductVersion"})
    PrintString(info, n);
  HICON icon = HICON(LoadImageW(LoadLibraryExA(exe, nullptr, LOAD_LIBRARY_AS_DATAFILE), L"APP",
                                IMAGE_ICON, 192, 192, 0));
  std::printf("APP icon 192px=%s\n", icon ? "yes" : "no");
  return 0;
}

// The setup's wizard is a dialog of its own class; its pages are child
// dialogs, so the texts are found among all of its descendants.
BOOL CALLBACK PrintText(HWND w, LPARAM) {
  wchar_t text[512];
  if (IsWindowVisible(w) && GetWindowTextW(w, text, int(std::size(text))) > 0)
    std::printf("%ls\n", text);
  return TRUE;
}

int Dialog() {
  HWND d = FindWindowW(L"#32770", nullptr);
  if (!d) return std::puts("no dialog"), 1;
  PrintText(d, 0);
  EnumChildWindows(d, PrintText, 0);
  return 0;
}

// What a click on the button sends, without needing the window in front.
int Press(int id) {
  HWND d = FindWindowW(L"#32770", nullptr);
  if (!d) return std::puts("no dialog"), 1;
  HWND button = GetDlgItem(d, id);
  if (!button) return std::puts("no such button"), 1;
  return PostMessageW(d, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(button)) ? 0 : 1;
}

// A program that does not quit when asked: the tray's window, deaf to
// WM_CLOSE.
LRESULT CALLBACK Deaf(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  return msg == WM_CLOSE ? 0 : DefWindowProcW(w, msg, wp, lp);
}

int Hold(int seconds) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = Deaf;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kWindowClass;
  if (!RegisterClassW(&wc)) return 1;
  if (!CreateWindowExW(0, kWindowClass, L"Emberly", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                       wc.hInstance, nullptr))
    return 1;
  DWORD end = GetTickCount() + DWORD(seconds) * 1000;
  MSG msg;
  while (int(end - GetTickCount()) > 0) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(20);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc == 3 && !std::strcmp(argv[1], "wait")) return Wait(std::atoi(argv[2]));
  if (argc == 3 && !std::strcmp(argv[1], "click")) return Click(std::atoi(argv[2]));
  if (argc == 2 && !std::strcmp(argv[1], "menu")) return Post(kIconMessage, WM_RBUTTONUP);
  // The menu's own loop hands this to the window, whose default handling
  // ends the menu.
  if (argc == 2 && !std::strcmp(argv[1], "close-menu")) return Post(WM_CANCELMODE, 0);
  if (argc == 2 && !std::strcmp(argv[1], "taskbar-created"))
    return Post(RegisterWindowMessageW(L"TaskbarCreated"), 0);
  if (argc == 2 && !std::strcmp(argv[1], "end-session")) return EndSession();
  if (argc == 2 && !std::strcmp(argv[1], "windows")) return EnumWindows(ListOne, 0) ? 0 : 1;
  if (argc == 2 && !std::strcmp(argv[1], "balloon-click")) return Post(kIconMessage, NIN_BALLOONUSERCLICK);
  if (argc == 3 && !std::strcmp(argv[1], "version")) return Version(argv[2]);
  if (argc == 2 && !std::strcmp(argv[1], "dialog")) return Dialog();
  if (argc == 3 && !std::strcmp(argv[1], "press")) return Press(std::atoi(argv[2]));
  if (argc == 3 && !std::strcmp(argv[1], "hold")) return Hold(std::atoi(argv[2]));
  std::fputs("usage: tray_probe wait SECONDS | click ITEM | menu | close-menu | taskbar-created | end-session | windows | balloon-click | version EXE | dialog | press ID | hold SECONDS\n", stderr);
  return 2;
}
