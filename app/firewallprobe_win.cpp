#include "firewallprobe_win.h"

#include "reachabilitychecklist.h"

#include <QCoreApplication>
#include <QDir>

#include <windows.h>
#include <netfw.h>

namespace {

// Releases a COM interface when it goes out of scope.
template<typename T>
struct ComPointer
{
    T *p = nullptr;
    ~ComPointer()
    {
        if (p)
            p->Release();
    }
    T **out() { return &p; }
    T *operator->() const { return p; }
};

struct Bstr
{
    BSTR text = nullptr;
    explicit Bstr(const QString &value) : text(SysAllocString(reinterpret_cast<const OLECHAR *>(value.utf16()))) { }
    Bstr() = default;
    ~Bstr() { SysFreeString(text); }
    QString toString() const { return text ? QString::fromWCharArray(text, int(SysStringLen(text))) : QString(); }
};

QString resultText(HRESULT result)
{
    return QStringLiteral("0x%1").arg(quint32(result), 8, 16, QLatin1Char('0'));
}

FirewallState unanswered(HRESULT result)
{
    FirewallState state;
    state.detail = resultText(result);
    return state;
}

} // namespace

FirewallState FirewallProbeWin::probe()
{
    // The probe runs on a pool thread of its own; COM is set up for the call.
    const HRESULT initialised = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    FirewallState state;
    {
        ComPointer<INetFwPolicy2> policy;
        HRESULT result = CoCreateInstance(__uuidof(NetFwPolicy2), nullptr, CLSCTX_INPROC_SERVER,
                                          __uuidof(INetFwPolicy2), reinterpret_cast<void **>(policy.out()));
        if (FAILED(result)) {
            state = unanswered(result);
        } else {
            state = FirewallState();
            state.kind = FirewallState::WindowsFirewall;
            long profiles = 0;
            bool on = true;
            if (SUCCEEDED(policy->get_CurrentProfileTypes(&profiles))) {
                on = false;
                for (NET_FW_PROFILE_TYPE2 profile : { NET_FW_PROFILE2_DOMAIN, NET_FW_PROFILE2_PRIVATE,
                                                      NET_FW_PROFILE2_PUBLIC }) {
                    VARIANT_BOOL enabled = VARIANT_FALSE;
                    if ((profiles & profile) && SUCCEEDED(policy->get_FirewallEnabled(profile, &enabled)))
                        on = on || enabled != VARIANT_FALSE;
                }
            }
            ComPointer<INetFwRules> rules;
            ComPointer<INetFwRule> rule;
            const Bstr name(QString::fromLatin1(ReachabilityChecklist::WindowsRuleName));
            HRESULT read = S_OK;
            if (!on) {
                state.opening = FirewallState::Open;
            } else if (FAILED(read = policy->get_Rules(rules.out()))) {
                state.opening = FirewallState::Unknown;
                state.detail = resultText(read);
            } else if (FAILED(read = rules->Item(name.text, rule.out()))) {
                // Only "not found" says the rule is missing; any other
                // failure leaves it unknown.
                if (read == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
                    state.opening = FirewallState::Closed;
                    state.closedIn = QStringList { QStringLiteral("missing") };
                } else {
                    state.opening = FirewallState::Unknown;
                    state.detail = resultText(read);
                }
            } else {
                VARIANT_BOOL enabled = VARIANT_FALSE;
                Bstr program;
                rule->get_Enabled(&enabled);
                rule->get_ApplicationName(&program.text);
                const QString own = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
                if (enabled == VARIANT_FALSE) {
                    state.opening = FirewallState::Closed;
                    state.closedIn = QStringList { QStringLiteral("disabled") };
                } else if (program.toString().compare(own, Qt::CaseInsensitive) != 0) {
                    // The rule lets another copy of the program through.
                    state.opening = FirewallState::Closed;
                    state.closedIn = QStringList { QStringLiteral("missing") };
                } else {
                    state.opening = FirewallState::Open;
                }
            }
        }
    }
    if (SUCCEEDED(initialised))
        CoUninitialize();
    return state;
}
