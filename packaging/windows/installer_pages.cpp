// Reads an installer's pages as a user sees them and steps through them, for
// the installer's tests under wine:
//
//   installer_pages.exe "WINDOW TITLE PREFIX" COMMAND_LINE
//
// starts COMMAND_LINE, then for each page the window whose title begins with
// the prefix shows (the uninstaller runs as a copy of itself, so the window,
// not the process, is followed) prints the page's controls, one a line:
//
//   page: Zevra filters 1.0.0 Setup
//   text: Choose the editors
//   tree: [x] Photoshop 2024 (64-bit)
//   radio: [ ] A 32-bit editor (the 32-bit modules)
//   end of page
//
// and reads one command from standard input: "next" presses the default
// button, "click TEXT" a button, radio button or check box by its text,
// "tick TEXT" toggles a tree entry. When the window is gone it prints
// "closed" and ends.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cwchar>
#include <iostream>
#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
    return bytes;
}

std::wstring Wide(const std::string& bytes) {
    if (bytes.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, bytes.c_str(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring text(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes.c_str(), static_cast<int>(bytes.size()), text.data(), size);
    return text;
}

// Line ends and tabs of a control's text as spaces: one control, one line.
std::wstring OneLine(std::wstring text) {
    std::wstring line;
    for (wchar_t each : text) {
        if (each == L'\r') continue;
        line += (each == L'\n' || each == L'\t') ? L' ' : each;
    }
    return line;
}

std::wstring WindowText(HWND window) {
    const LRESULT length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(text.size()), reinterpret_cast<LPARAM>(text.data()));
    text.resize(wcslen(text.c_str()));
    return text;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

struct Search {
    std::wstring prefix;
    HWND found = nullptr;
};

BOOL CALLBACK MatchTitle(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<Search*>(data);
    if (IsWindowVisible(window) && ClassOf(window) == L"#32770" && WindowText(window).rfind(search->prefix, 0) == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND FindInstallerWindow(const std::wstring& prefix) {
    Search search{prefix};
    EnumWindows(MatchTitle, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The page dialog inside the installer's window, which each page replaces.
HWND InnerPage(HWND window) { return FindWindowExW(window, nullptr, L"#32770", nullptr); }

BOOL CALLBACK CollectChild(HWND window, LPARAM data) {
    if (IsWindowVisible(window)) reinterpret_cast<std::vector<HWND>*>(data)->push_back(window);
    return TRUE;
}

std::vector<HWND> VisibleControls(HWND window) {
    std::vector<HWND> controls;
    EnumChildWindows(window, CollectChild, reinterpret_cast<LPARAM>(&controls));
    return controls;
}

// Tree view items live in the installer's memory: each is read through a
// buffer there. The installer is a 32-bit program, as this one is, so the
// structures agree.
class RemoteBuffer {
public:
    explicit RemoteBuffer(HWND window) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, process);
        if (process_) memory_ = VirtualAllocEx(process_, nullptr, kSize, MEM_COMMIT, PAGE_READWRITE);
    }
    ~RemoteBuffer() {
        if (memory_) VirtualFreeEx(process_, memory_, 0, MEM_RELEASE);
        if (process_) CloseHandle(process_);
    }
    RemoteBuffer(const RemoteBuffer&) = delete;
    RemoteBuffer& operator=(const RemoteBuffer&) = delete;

    bool Ready() const { return memory_ != nullptr; }

    // The item's text and whether its box is ticked.
    bool ReadItem(HWND tree, HTREEITEM item, std::wstring& text, bool& ticked) {
        auto* base = static_cast<char*>(memory_);
        TVITEMW query = {};
        query.mask = TVIF_TEXT | TVIF_STATE | TVIF_HANDLE;
        query.hItem = item;
        query.stateMask = TVIS_STATEIMAGEMASK;
        query.pszText = reinterpret_cast<wchar_t*>(base + sizeof(TVITEMW));
        query.cchTextMax = kTextChars;
        if (!WriteProcessMemory(process_, memory_, &query, sizeof(query), nullptr)) return false;
        if (!SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(memory_))) return false;
        TVITEMW answer = {};
        std::wstring buffer(kTextChars, L'\0');
        if (!ReadProcessMemory(process_, memory_, &answer, sizeof(answer), nullptr) ||
            !ReadProcessMemory(process_, base + sizeof(TVITEMW), buffer.data(), kTextChars * sizeof(wchar_t), nullptr)) {
            return false;
        }
        buffer[kTextChars - 1] = L'\0';
        text = buffer.c_str();
        // NSIS's state images: 1 an empty box, 2 a ticked one, 3 part-ticked.
        ticked = ((answer.state & TVIS_STATEIMAGEMASK) >> 12) == 2;
        return true;
    }

private:
    static constexpr int kTextChars = 512;
    static constexpr SIZE_T kSize = sizeof(TVITEMW) + kTextChars * sizeof(wchar_t);
    HANDLE process_ = nullptr;
    void* memory_ = nullptr;
};

struct TreeEntry {
    HTREEITEM item;
    std::wstring text;
    bool ticked;
};

std::vector<TreeEntry> TreeEntries(HWND tree) {
    std::vector<TreeEntry> entries;
    RemoteBuffer buffer(tree);
    if (!buffer.Ready()) return entries;
    auto item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
    while (item) {
        TreeEntry entry{item, {}, false};
        if (buffer.ReadItem(tree, item, entry.text, entry.ticked) && !entry.text.empty()) entries.push_back(entry);
        item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)));
    }
    return entries;
}

bool IsButtonKind(HWND control, LONG_PTR kind) {
    return (GetWindowLongPtrW(control, GWL_STYLE) & BS_TYPEMASK) == kind;
}

// An icon or bitmap static, whose "text" names its picture.
bool IsPicture(HWND control) {
    const LONG_PTR type = GetWindowLongPtrW(control, GWL_STYLE) & SS_TYPEMASK;
    return type == SS_ICON || type == SS_BITMAP;
}

void PrintControl(HWND control) {
    const std::wstring kind = ClassOf(control);
    const std::wstring text = OneLine(WindowText(control));
    if (kind == L"SysTreeView32") {
        for (const TreeEntry& entry : TreeEntries(control)) {
            std::printf("tree: [%s] %s\n", entry.ticked ? "x" : " ", Utf8(entry.text).c_str());
        }
    } else if (kind == L"ListBox") {
        const LRESULT count = SendMessageW(control, LB_GETCOUNT, 0, 0);
        for (LRESULT index = 0; index < count; ++index) {
            std::wstring item(static_cast<size_t>(SendMessageW(control, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0)) + 1, L'\0');
            SendMessageW(control, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(item.data()));
            std::printf("list: %s\n", Utf8(item.c_str()).c_str());
        }
    } else if (kind == L"Button" && (IsButtonKind(control, BS_AUTORADIOBUTTON) || IsButtonKind(control, BS_RADIOBUTTON))) {
        const bool on = SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED;
        std::printf("radio: [%s] %s\n", on ? "x" : " ", Utf8(text).c_str());
    } else if (kind == L"Button" && (IsButtonKind(control, BS_AUTOCHECKBOX) || IsButtonKind(control, BS_CHECKBOX))) {
        const bool on = SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED;
        std::printf("check: [%s] %s\n", on ? "x" : " ", Utf8(text).c_str());
    } else if (kind == L"Button") {
        if (!text.empty()) std::printf("button: %s%s\n", Utf8(text).c_str(), IsWindowEnabled(control) ? "" : " (disabled)");
    } else if (kind == L"Edit" || kind.rfind(L"RichEdit", 0) == 0) {
        std::printf("edit: %s\n", Utf8(text).c_str());
    } else if (!text.empty() && !IsPicture(control)) {
        std::printf("text: %s\n", Utf8(text).c_str());
    }
}

void PrintPage(HWND window) {
    std::printf("page: %s\n", Utf8(WindowText(window)).c_str());
    RECT box = {};
    GetWindowRect(window, &box);
    std::printf("window: %ld %ld %ld %ld\n", box.left, box.top, box.right - box.left, box.bottom - box.top);
    for (HWND control : VisibleControls(window)) PrintControl(control);
    std::printf("end of page\n");
    std::fflush(stdout);
}

// Waits until the window shows a page other than `previous` and has settled:
// the same page for half a second with its default button enabled (the
// files page keeps it disabled while it works). Nothing when the window is gone.
HWND WaitForPage(const std::wstring& prefix, HWND previous) {
    HWND window = nullptr, page = nullptr;
    int steady = 0, absent = 0;
    for (int tick = 0; tick < 600; ++tick) {
        Sleep(100);
        window = FindInstallerWindow(prefix);
        if (!window) {
            if (++absent >= 30 && previous) return nullptr;
            continue;
        }
        absent = 0;
        HWND current = InnerPage(window);
        HWND next = GetDlgItem(window, IDOK);
        const bool ready = current && current != previous && next && IsWindowEnabled(next);
        steady = (ready && current == page) ? steady + 1 : 0;
        page = current;
        if (steady >= 5) return window;
    }
    return nullptr;
}

HWND ControlByText(HWND window, const std::wstring& text) {
    for (HWND control : VisibleControls(window)) {
        std::wstring label = OneLine(WindowText(control));
        std::wstring plain;
        for (wchar_t each : label) {
            if (each != L'&') plain += each;
        }
        if (plain == text) return control;
    }
    return nullptr;
}

// Selects the tree entry, as the arrow keys do (the page then describes
// it), and with `toggle` flips its box as the space bar does.
bool SelectEntry(HWND window, const std::wstring& text, bool toggle) {
    for (HWND control : VisibleControls(window)) {
        if (ClassOf(control) != L"SysTreeView32") continue;
        for (const TreeEntry& entry : TreeEntries(control)) {
            if (entry.text != text) continue;
            // From no selection, so that the page hears of it even when the
            // entry was already selected.
            SendMessageW(control, TVM_SELECTITEM, TVGN_CARET, 0);
            SendMessageW(control, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(entry.item));
            if (toggle) {
                PostMessageW(control, WM_KEYDOWN, VK_SPACE, 0);
                PostMessageW(control, WM_KEYUP, VK_SPACE, static_cast<LPARAM>(0xC0000001u));
            }
            return true;
        }
    }
    return false;
}

bool Obey(HWND window, const std::string& command) {
    if (command == "next") {
        PostMessageW(GetDlgItem(window, IDOK), BM_CLICK, 0, 0);
        return true;
    }
    if (command.rfind("click ", 0) == 0) {
        HWND control = ControlByText(window, Wide(command.substr(6)));
        if (!control) return false;
        SendMessageW(control, BM_CLICK, 0, 0);
        return true;
    }
    if (command.rfind("tick ", 0) == 0) return SelectEntry(window, Wide(command.substr(5)), true);
    if (command.rfind("select ", 0) == 0) return SelectEntry(window, Wide(command.substr(7)), false);
    return false;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: installer_pages.exe \"WINDOW TITLE PREFIX\" COMMAND_LINE\n");
        return 2;
    }
    const std::wstring prefix = argv[1];
    std::wstring commandLine = argv[2];
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
        std::fprintf(stderr, "could not start %s\n", Utf8(commandLine).c_str());
        return 1;
    }
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    HWND shown = nullptr;
    while (HWND window = WaitForPage(prefix, shown)) {
        // Each page's controls, settled; then what to do with it.
        Sleep(200);
        PrintPage(window);
        shown = InnerPage(window);
        for (std::string command; std::getline(std::cin, command);) {
            if (!Obey(window, command)) {
                std::fprintf(stderr, "no '%s' on this page\n", command.c_str());
                return 1;
            }
            if (command == "next") break;
            // A click or a tick changes this page: shown again.
            Sleep(300);
            PrintPage(window);
        }
    }
    std::printf("closed\n");
    return 0;
}
