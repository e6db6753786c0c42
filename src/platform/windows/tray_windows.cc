// The notification icon lives on a hidden top-level window (a message-only
// window would miss the TaskbarCreated and end-of-session broadcasts). The
// menu is rebuilt from the item list each time it opens, so the tray event
// task changes plain data under a lock and never touches a window.
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/tray.h"
#include "platform/windows/wide.h"

namespace emberly::platform {

namespace {

// The Windows setup finds the running program by this class and stops it with
// WM_CLOSE before it replaces or removes it (packaging/windows/emberly.nsi):
// keep both as they are.
constexpr wchar_t kWindowClass[] = L"EmberlyTray";
constexpr UINT kIconMessage = WM_APP + 1;  // mouse events on the icon
constexpr UINT kApplyMessage = WM_APP + 2;  // icon or tooltip changed
constexpr UINT kQuitMessage = WM_APP + 3;
constexpr UINT kBalloonMessage = WM_APP + 4;  // notifications waiting
constexpr UINT kIconId = 1;
/// A menu item's command is this plus its TrayItem.
constexpr UINT kFirstCommand = 1000;

struct MenuEntry {
  TrayItem id = 0;  // 0: separator
  std::wstring title;
  bool check = false;
  bool checked = false;
  bool enabled = true;
};

class WinTray final : public Tray {
 public:
  explicit WinTray(const TrayHooks& hooks) : hooks_(hooks) {}

  void SetIcon() override {
    {
      std::lock_guard lock(mu_);
      wantIcon_ = true;
    }
    Post(kApplyMessage);
  }
  void SetTooltip(const std::string& text) override {
    {
      std::lock_guard lock(mu_);
      tip_ = win::Widen(text);
    }
    Post(kApplyMessage);
  }
  // Windows menus show no tooltips; the item tooltips are not shown.
  TrayItem AddItem(const std::string& title, const std::string&) override {
    return Add(title, false, false);
  }
  TrayItem AddCheckItem(const std::string& title, const std::string&, bool checked) override {
    return Add(title, true, checked);
  }
  void AddSeparator() override {
    std::lock_guard lock(mu_);
    entries_.push_back({});
  }
  void Disable(TrayItem item) override {
    std::lock_guard lock(mu_);
    if (auto* e = Find(item)) e->enabled = false;
  }
  void SetTitle(TrayItem item, const std::string& title) override {
    std::lock_guard lock(mu_);
    if (auto* e = Find(item)) e->title = win::Widen(title);
  }
  void SetChecked(TrayItem item, bool checked) override {
    std::lock_guard lock(mu_);
    if (auto* e = Find(item)) e->checked = checked;
  }
  void SetDefault(TrayItem item) override {
    std::lock_guard lock(mu_);
    default_ = item;
  }
  void Notify(const std::string& title, const std::string& text) override {
    {
      std::lock_guard lock(mu_);
      balloons_.push_back({win::Widen(title), win::Widen(text)});
    }
    Post(kBalloonMessage);
  }
  void Quit() override {
    {
      // Under the lock, so a session end waiting for it cannot miss it.
      std::lock_guard lock(quitMu_);
      if (quit_.exchange(true)) return;
    }
    Post(kQuitMessage);
    quitCv_.notify_all();
  }

  HWND hwnd = nullptr;
  UINT taskbarCreated = 0;

  LRESULT Handle(UINT msg, WPARAM w, LPARAM l) {
    if (msg == taskbarCreated && msg != 0) {
      // Explorer restarted (the icon is gone) or the taskbar's DPI changed
      // (the icon may stay): add it afresh, drawn for the DPI now in force.
      shown_ = true;
      Remove();
      if (icon_) DestroyIcon(icon_);
      icon_ = nullptr;
      Apply();
      return 0;
    }
    switch (msg) {
      case kApplyMessage:
        Apply();
        return 0;
      case kBalloonMessage:
        ShowBalloons();
        return 0;
      case kIconMessage:
        OnIcon(UINT(l));
        return 0;
      case WM_COMMAND: {
        UINT cmd = LOWORD(w);
        if (cmd > kFirstCommand && cmd <= kFirstCommand + UINT(count_))
          hooks_.click(TrayItem(cmd - kFirstCommand));
        return 0;
      }
      case WM_QUERYENDSESSION:
        return TRUE;
      case WM_ENDSESSION:
        if (w) EndSession();
        return 0;
      case WM_CLOSE:
        // A polite request to end (taskkill without /f): stop in order.
        hooks_.click(kTrayEndSession);
        return 0;
      case kQuitMessage:
        Remove();
        DestroyWindow(hwnd);
        return 0;
      case WM_DESTROY:
        Remove();
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, w, l);
  }

 private:
  TrayItem Add(const std::string& title, bool check, bool checked) {
    std::lock_guard lock(mu_);
    MenuEntry e;
    e.id = ++count_;
    e.title = win::Widen(title);
    e.check = check;
    e.checked = checked;
    entries_.push_back(std::move(e));
    return count_;
  }
  MenuEntry* Find(TrayItem item) {
    for (auto& e : entries_)
      if (e.id == item && item != 0) return &e;
    return nullptr;
  }
  void Post(UINT msg) {
    if (hwnd) PostMessageW(hwnd, msg, 0, 0);
  }

  void LoadIcon() {
    if (icon_) return;
    icon_ = HICON(LoadImageW(GetModuleHandleW(nullptr), L"APP", IMAGE_ICON,
                             GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                             LR_DEFAULTCOLOR));
    if (!icon_) icon_ = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
  }

  // Adds the icon, or brings it up to date. A failed add (no Explorer yet,
  // as early in a sign-in) is retried when TaskbarCreated arrives.
  void Apply() {
    NOTIFYICONDATAW nid{};
    {
      std::lock_guard lock(mu_);
      if (!wantIcon_ || quit_) return;
      nid.szTip[tip_.copy(nid.szTip, std::size(nid.szTip) - 1)] = L'\0';
    }
    LoadIcon();
    nid.cbSize = sizeof nid;
    nid.hWnd = hwnd;
    nid.uID = kIconId;
    nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    nid.uCallbackMessage = kIconMessage;
    nid.hIcon = icon_;
    if (shown_) {
      Shell_NotifyIconW(NIM_MODIFY, &nid);
    } else {
      shown_ = Shell_NotifyIconW(NIM_ADD, &nid) != FALSE;
    }
  }

  void Remove() {
    if (!shown_) return;
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = hwnd;
    nid.uID = kIconId;
    Shell_NotifyIconW(NIM_DELETE, &nid);
    shown_ = false;
  }

  // Each waiting notification as a balloon; a newer one replaces the one
  // showing (the system queues them as toasts where it has those).
  void ShowBalloons() {
    std::deque<std::pair<std::wstring, std::wstring>> waiting;
    {
      std::lock_guard lock(mu_);
      waiting.swap(balloons_);
    }
    for (const auto& [title, text] : waiting) {
      if (!shown_) Apply();
      NOTIFYICONDATAW nid{};
      nid.cbSize = sizeof nid;
      nid.hWnd = hwnd;
      nid.uID = kIconId;
      nid.uFlags = NIF_INFO;
      nid.dwInfoFlags = NIIF_WARNING;
      nid.szInfoTitle[title.copy(nid.szInfoTitle, std::size(nid.szInfoTitle) - 1)] = L'\0';
      nid.szInfo[text.copy(nid.szInfo, std::size(nid.szInfo) - 1)] = L'\0';
      const bool ok = shown_ && Shell_NotifyIconW(NIM_MODIFY, &nid) != FALSE;
      Trace(ok ? "balloon" : "balloon not shown", nid.szInfo);
    }
  }

  // EMBERLY_TRAY_TRACE names a file that gets one line per balloon shown
  // (UTF-8): the test's view of what the system was handed.
  static void Trace(const char* what, const wchar_t* text) {
    wchar_t path[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"EMBERLY_TRAY_TRACE", path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    FILE* f = _wfopen(path, L"ab");
    if (!f) return;
    std::fprintf(f, "%s: %s\n", what, win::Narrow(text).c_str());
    std::fclose(f);
  }

  void OnIcon(UINT event) {
    if (event == NIN_BALLOONUSERCLICK) {
      // A click on a notification opens the dashboard, as a click on the icon does.
      TrayItem item;
      {
        std::lock_guard lock(mu_);
        item = default_;
      }
      if (item > 0) hooks_.click(item);
      return;
    }
    if (event == WM_RBUTTONUP || event == WM_CONTEXTMENU) {
      ShowMenu();
    } else if (event == WM_LBUTTONUP || event == WM_LBUTTONDBLCLK) {
      // A double click also ends in button-ups: one opening per gesture.
      DWORD now = GetTickCount();
      if (opened_ && now - lastOpen_ < GetDoubleClickTime()) return;
      opened_ = true;
      lastOpen_ = now;
      TrayItem item;
      {
        std::lock_guard lock(mu_);
        item = default_;
      }
      if (item > 0) hooks_.click(item);
    }
  }

  void ShowMenu() {
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    {
      std::lock_guard lock(mu_);
      for (const auto& e : entries_) {
        if (e.id == 0) {
          AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
          continue;
        }
        UINT flags = MF_STRING | (e.checked ? MF_CHECKED : 0) | (e.enabled ? 0 : MF_GRAYED);
        AppendMenuW(menu, flags, kFirstCommand + UINT(e.id), e.title.c_str());
      }
      if (default_ > 0) SetMenuDefaultItem(menu, kFirstCommand + UINT(default_), FALSE);
    }
    POINT pt{};
    GetCursorPos(&pt);
    // Without the foreground the menu would stay open when the user clicks
    // elsewhere; the WM_NULL afterwards lets a second click open it again.
    SetForegroundWindow(hwnd);
    UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    TrackPopupMenuEx(menu, align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, pt.x, pt.y, hwnd, nullptr);
    PostMessageW(hwnd, WM_NULL, 0, 0);
    DestroyMenu(menu);
  }

  // The system ends the process once this returns: stop in order first, as
  // the quit item does, within the time Windows grants.
  void EndSession() {
    hooks_.click(kTrayEndSession);
    std::unique_lock lock(quitMu_);
    quitCv_.wait_for(lock, std::chrono::seconds(10), [this] { return quit_.load(); });
  }

  const TrayHooks& hooks_;
  std::mutex mu_;  // guards the fields below up to shown_
  std::vector<MenuEntry> entries_;
  TrayItem count_ = 0;
  TrayItem default_ = 0;
  std::wstring tip_;
  bool wantIcon_ = false;
  std::deque<std::pair<std::wstring, std::wstring>> balloons_;  // title, text

  // The window's thread alone.
  bool shown_ = false;
  HICON icon_ = nullptr;
  bool opened_ = false;
  DWORD lastOpen_ = 0;

  std::atomic<bool> quit_{false};
  std::mutex quitMu_;
  std::condition_variable quitCv_;
};

LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_NCCREATE) {
    auto* tray = static_cast<WinTray*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
    tray->hwnd = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(tray));
  }
  auto* tray = reinterpret_cast<WinTray*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  return tray ? tray->Handle(msg, w, l) : DefWindowProcW(hwnd, msg, w, l);
}

}  // namespace

bool TrayAvailable() { return true; }

Status RunTray(const TrayHooks& hooks) {
  HINSTANCE inst = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = inst;
  wc.lpszClassName = kWindowClass;
  if (!RegisterClassExW(&wc)) return Fail("tray: " + win::ErrorText(GetLastError()));
  WinTray tray(hooks);
  tray.taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
  // Never shown; top-level so that broadcasts reach it.
  if (!CreateWindowExW(0, kWindowClass, L"Emberly", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                       inst, &tray))
    return Fail("tray: " + win::ErrorText(GetLastError()));
  if (hooks.ready) hooks.ready(tray);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (hooks.exit) hooks.exit();
  return {};
}

}  // namespace emberly::platform
