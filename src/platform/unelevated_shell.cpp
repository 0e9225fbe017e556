#include "platform/unelevated_shell.h"

#include <QDesktopServices>

#ifdef Q_OS_WIN
#include <windows.h>
// Need windows.h first.
#include <exdisp.h>
#include <servprov.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>

#include "platform/debug_log.h"
#include "platform/elevation.h"
#endif

namespace qvarn {

#ifdef Q_OS_WIN
namespace {

// Owns one reference to a COM interface.
template <typename Interface>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() {
        if (_pointer != nullptr) {
            _pointer->Release();
        }
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;

    Interface* operator->() const { return _pointer; }
    Interface** out() { return &_pointer; }
    void** outVoid() { return reinterpret_cast<void**>(&_pointer); }

private:
    Interface* _pointer = nullptr;
};

// The scripting object of the desktop window's shell view, which belongs to Explorer and so
// to the signed-in user's unelevated token.
HRESULT desktopShell(ComPtr<IShellDispatch2>& shell) {
    ComPtr<IShellWindows> windows;
    HRESULT result = CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER,
                                      IID_IShellWindows, windows.outVoid());
    if (FAILED(result)) {
        return result;
    }
    VARIANT desktopFolder;
    VariantInit(&desktopFolder);
    desktopFolder.vt = VT_I4;
    desktopFolder.lVal = CSIDL_DESKTOP;
    VARIANT none;
    VariantInit(&none);
    long window = 0;
    ComPtr<IDispatch> desktop;
    result = windows->FindWindowSW(&desktopFolder, &none, SWC_DESKTOP, &window, SWFO_NEEDDISPATCH,
                                   desktop.out());
    if (result != S_OK) {
        // S_FALSE: no desktop window, as when Explorer is not the shell.
        return FAILED(result) ? result : E_FAIL;
    }
    ComPtr<IServiceProvider> services;
    ComPtr<IShellBrowser> browser;
    ComPtr<IShellView> view;
    ComPtr<IDispatch> background;
    ComPtr<IShellFolderViewDual> folderView;
    ComPtr<IDispatch> application;
    if (FAILED(result = desktop->QueryInterface(IID_IServiceProvider, services.outVoid())) ||
        FAILED(result = services->QueryService(SID_STopLevelBrowser, IID_IShellBrowser,
                                               browser.outVoid())) ||
        FAILED(result = browser->QueryActiveShellView(view.out())) ||
        FAILED(result =
                   view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background.outVoid())) ||
        FAILED(result =
                   background->QueryInterface(IID_IShellFolderViewDual, folderView.outVoid())) ||
        FAILED(result = folderView->get_Application(application.out()))) {
        return result;
    }
    return application->QueryInterface(IID_IShellDispatch2, shell.outVoid());
}

HRESULT executeInDesktopShell(const QString& target) {
    ComPtr<IShellDispatch2> shell;
    HRESULT result = desktopShell(shell);
    if (FAILED(result)) {
        return result;
    }
    BSTR file = SysAllocString(reinterpret_cast<const OLECHAR*>(target.utf16()));
    VARIANT none;
    VariantInit(&none);
    VARIANT show;
    VariantInit(&show);
    show.vt = VT_I4;
    show.lVal = SW_SHOWNORMAL;
    result = shell->ShellExecute(file, none, none, none, show);
    SysFreeString(file);
    return result;
}

}  // namespace

bool openLinkUnelevated(const QUrl& url) {
    // Qt's GUI thread has COM set up already (RPC_E_CHANGED_MODE then); either way it works.
    const HRESULT initialised = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const HRESULT result = executeInDesktopShell(url.toString(QUrl::FullyEncoded));
    if (SUCCEEDED(initialised)) {
        CoUninitialize();
    }
    if (SUCCEEDED(result)) {
        return true;
    }
    debugLog(QStringLiteral("[links] the desktop shell did not take the link (0x%1)")
                 .arg(static_cast<quint32>(result), 8, 16, QLatin1Char('0')));
    // Without the desktop's shell, a link may open directly only when that passes on no
    // administrator rights.
    return !processIsElevated() && QDesktopServices::openUrl(url);
}
#else
bool openLinkUnelevated(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}
#endif

}  // namespace qvarn
