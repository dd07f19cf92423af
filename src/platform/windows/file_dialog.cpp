/*
 * Runs the system's open dialog for files or a folder and returns the chosen paths as UTF-8. Both
 * public calls only prepare options and a filter; show() then enters COM, sets up the dialog,
 * blocks until it closes and reads the results. A cancelled dialog answers true with no paths, one
 * that could not be shown answers false.
 */
#include "platform/file_dialog.h"

#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "platform/windows/win_text.h"

namespace shiftover::platform {
namespace {

// COM for the calling thread (each dialog runs on a thread of its own), released after.
struct ComApartment {
    HRESULT result;
    ComApartment() : result(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComApartment() {
        // S_FALSE (COM already set up on this thread) succeeds too and needs its own release; a
        // failed call needs none.
        if (SUCCEEDED(result)) ::CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
};

// Owns one COM reference. Copying is deleted because two owners would release it twice. Calls fill
// p directly, so a second fill would leak the first reference.
template <typename T>
struct ComRef {
    T* p = nullptr;
    ComRef() = default;
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() {
        if (p != nullptr) p->Release();
    }
};

std::optional<std::string> file_system_path(IShellItem* item) {
    wchar_t* text = nullptr;
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &text)) || text == nullptr) return std::nullopt;
    std::string path = utf8_from_wide(text);
    ::CoTaskMemFree(text);
    return path;
}

// Shows the system's open dialog with the given options, at `start_folder` when given,
// then collects what was chosen.
DialogAnswer show(const std::string& title, FILEOPENDIALOGOPTIONS extra, const std::wstring& filter_name,
                  const std::wstring& filter_pattern, const std::optional<std::filesystem::path>& start_folder) {
    // Declared before the ComRef objects, so it is destroyed after them: interfaces must be
    // released before COM is.
    ComApartment com;
    // RPC_E_CHANGED_MODE means the thread already has COM in another mode, so the dialog is still
    // tried.
    if (FAILED(com.result) && com.result != RPC_E_CHANGED_MODE) return {false, {}};
    ComRef<IFileOpenDialog> dialog;
    if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog.p))))
        return {false, {}};
    FILEOPENDIALOGOPTIONS options = 0;
    dialog.p->GetOptions(&options);
    // Adds to the dialog's default options instead of replacing them. FOS_NOCHANGEDIR keeps
    // browsing from moving the process's current folder.
    dialog.p->SetOptions(options | extra | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR);
    const std::wstring wide_title = wide_from_utf8(title);
    dialog.p->SetTitle(wide_title.c_str());
    if (!filter_pattern.empty()) {
        const COMDLG_FILTERSPEC file_type{filter_name.c_str(), filter_pattern.c_str()};
        dialog.p->SetFileTypes(1, &file_type);
    }

    if (start_folder) {
        // A folder that cannot be reached leaves the dialog where the system would open it.
        ComRef<IShellItem> folder;
        if (SUCCEEDED(::SHCreateItemFromParsingName(start_folder->c_str(), nullptr, IID_PPV_ARGS(&folder.p))))
            dialog.p->SetFolder(folder.p);
    }

    const HRESULT shown = dialog.p->Show(nullptr);
    if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return {true, {}};
    if (FAILED(shown)) return {false, {}};

    DialogAnswer answer;
    ComRef<IShellItemArray> items;
    if (FAILED(dialog.p->GetResults(&items.p))) return answer;
    DWORD count = 0;
    items.p->GetCount(&count);
    for (DWORD i = 0; i < count; ++i) {
        ComRef<IShellItem> item;
        // An item that cannot be read is left out and the others are kept.
        if (FAILED(items.p->GetItemAt(i, &item.p))) continue;
        if (auto path = file_system_path(item.p)) answer.paths.push_back(std::move(*path));
    }
    return answer;
}

}  // namespace

DialogAnswer choose_files(const std::string& title, const std::string& filter_name,
                          const std::vector<std::string>& extensions,
                          const std::optional<std::filesystem::path>& start_folder) {
    std::wstring pattern;
    for (const auto& ext : extensions) {
        // "pdf" and "txt" give "*.pdf;*.txt", so extensions come without a dot. With none, the
        // pattern stays empty and show() sets no filter.
        if (!pattern.empty()) pattern += L';';
        pattern += L"*." + wide_from_utf8(ext);
    }
    return show(title, FOS_ALLOWMULTISELECT | FOS_FILEMUSTEXIST, wide_from_utf8(filter_name), pattern, start_folder);
}

DialogAnswer choose_folder(const std::string& title, const std::optional<std::filesystem::path>& start_folder) {
    return show(title, FOS_PICKFOLDERS, L"", L"", start_folder);
}

}  // namespace shiftover::platform
