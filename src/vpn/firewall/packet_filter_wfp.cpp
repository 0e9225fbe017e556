// The packet filter on Windows: the Windows Filtering Platform (not the Windows Firewall, whose
// outbound block lets out every program with an allow rule of its own, and which a security
// suite may switch off). Our rules live in our own provider and sublayer, the sublayer at the
// highest weight, as persistent filters that outlive the client and a reboot; rules marked for
// boot are added a second time as boot-time filters, in force before the filter engine starts.
// Every change is one transaction of the filter engine.

#include <QtGlobal>

#ifdef Q_OS_WIN
// Winsock first: windows.h would otherwise bring the old one.
#include <winsock2.h>

#include <windows.h>

#include <fwpmu.h>
#include <iphlpapi.h>
#include <netioapi.h>
#include <ws2tcpip.h>

#include <QHostAddress>
#include <memory>
#include <stdexcept>
#include <vector>
#endif

#include <QDir>
#include <QFileInfo>

#include "platform/system_info.h"
#include "vpn/firewall/packet_filter.h"

namespace qvarn {

#ifdef Q_OS_WIN
namespace {

// Identifiers and flags of the filtering platform that the MinGW headers lack, with the values
// of the Windows SDK (fwpmu.h, fwpmtypes.h).
namespace wfp {

// The connect layers decide on outbound traffic, the receive-accept layers on inbound. Each exists
// once per address family, so a rule for both directions and both families needs four filters.
constexpr GUID layerAleAuthConnectV4 = {
    0xc38d57d1, 0x05a7, 0x4c33, {0x90, 0x4f, 0x7f, 0xbc, 0xee, 0xe6, 0x0e, 0x82}};
constexpr GUID layerAleAuthConnectV6 = {
    0x4a72393b, 0x319f, 0x44bc, {0x84, 0xc3, 0xba, 0x54, 0xdc, 0xb3, 0xb6, 0xb4}};
constexpr GUID layerAleAuthRecvAcceptV4 = {
    0xe1cd9fe7, 0xf4b5, 0x4273, {0x96, 0xc0, 0x59, 0x2e, 0x48, 0x7b, 0x86, 0x50}};
constexpr GUID layerAleAuthRecvAcceptV6 = {
    0xa3b42c97, 0x9f04, 0x4672, {0xb8, 0x7e, 0xce, 0xe9, 0xc4, 0x83, 0x25, 0x7f}};
constexpr GUID conditionIpRemoteAddress = {
    0xb235ae9a, 0x1d64, 0x49b8, {0xa4, 0x4c, 0x5f, 0xf3, 0xd9, 0x09, 0x50, 0x45}};
constexpr GUID conditionIpLocalAddress = {
    0xd9ee00de, 0xc1ef, 0x4617, {0xbf, 0xe3, 0xff, 0xd8, 0xf5, 0xa0, 0x89, 0x57}};
constexpr GUID conditionIpRemotePort = {
    0xc35a604d, 0xd22b, 0x4e1a, {0x91, 0xb4, 0x68, 0xf6, 0x74, 0xee, 0x67, 0x4b}};
// Also FWPM_CONDITION_ICMP_TYPE, which the platform defines as this same field.
constexpr GUID conditionIpLocalPort = {
    0x0c1ba1af, 0x5765, 0x453f, {0xaf, 0x22, 0xa8, 0xf7, 0x91, 0xac, 0x77, 0x5b}};
constexpr GUID conditionIpProtocol = {
    0x3971ef2b, 0x623e, 0x4f9a, {0x8c, 0xb1, 0x6e, 0x79, 0xb8, 0x06, 0xb9, 0xa7}};
constexpr GUID conditionAleAppId = {
    0xd78e1e87, 0x8644, 0x4ea5, {0x94, 0x37, 0xd8, 0x09, 0xec, 0xef, 0xc9, 0x71}};
constexpr GUID conditionIpLocalInterface = {
    0x4cd62a49, 0x59c3, 0x4969, {0xb7, 0xf3, 0xbd, 0xa5, 0xd3, 0x28, 0x90, 0xa4}};
constexpr GUID conditionFlags = {
    0x632ce23b, 0x5167, 0x435c, {0x86, 0xd7, 0xe9, 0x03, 0x68, 0x4a, 0xa8, 0x0c}};

constexpr UINT32 filterFlagPersistent = 0x00000001;    // FWPM_FILTER_FLAG_PERSISTENT
constexpr UINT32 filterFlagBootTime = 0x00000002;      // FWPM_FILTER_FLAG_BOOTTIME
constexpr UINT32 providerFlagPersistent = 0x00000001;  // FWPM_PROVIDER_FLAG_PERSISTENT
constexpr UINT16 subLayerFlagPersistent = 0x0001;      // FWPM_SUBLAYER_FLAG_PERSISTENT

}  // namespace wfp

// Our own provider and sublayer: fixed keys, so a later run (and `qvarn --unblock`) finds the
// rules of an earlier one.
constexpr GUID kProviderKey = {
    0x5b1f3c2e, 0x8d4a, 0x4e61, {0x9a, 0x27, 0x3c, 0x51, 0xe0, 0x8b, 0x74, 0x19}};
constexpr GUID kSubLayerKey = {
    0x7c2e4d3f, 0x9e5b, 0x4f72, {0xab, 0x38, 0x4d, 0x62, 0xf1, 0x9c, 0x85, 0x2a}};

// Protocol numbers as the IP header carries them, which the protocol condition compares against.
constexpr UINT8 kTcp = 6;
constexpr UINT8 kUdp = 17;
constexpr UINT8 kIcmpV6 = 58;

// Returns the exception instead of throwing it, so both check() and ignoreMissing() can use it.
// The code is padded to eight hex digits: 5 reads as 0x00000005.
std::runtime_error failure(const char* call, DWORD code) {
    return std::runtime_error(QStringLiteral("%1 вернул 0x%2")
                                  .arg(call)
                                  .arg(code, 8, 16, QLatin1Char('0'))
                                  .toStdString());
}

// The platform's calls report failure through their return value; passing each one through here
// turns it into the exception that FilterEngine promises.
void check(const char* call, DWORD code) {
    if (code != ERROR_SUCCESS) {
        throw failure(call, code);
    }
}

bool sameGuid(const GUID& a, const GUID& b) {
    return IsEqualGUID(a, b);
}

std::wstring wide(const QString& text) {
    return text.toStdWString();
}

// Everything one filter's conditions point at, kept alive until the filter is added.
struct ConditionStore {
    std::vector<FWPM_FILTER_CONDITION0> conditions;
    // The conditions hold raw pointers to these values. Each value sits in its own heap block, so
    // its address stays the same when a vector grows and moves its elements.
    std::vector<std::unique_ptr<FWP_V4_ADDR_AND_MASK>> v4;
    std::vector<std::unique_ptr<FWP_V6_ADDR_AND_MASK>> v6;
    std::vector<std::unique_ptr<UINT64>> luids;
    // Allocated by the platform in fillConditions and released with its own function in the
    // destructor.
    FWP_BYTE_BLOB* appId = nullptr;

    ConditionStore() = default;
    // A copy would free appId twice and point at values owned by the other store.
    ConditionStore(const ConditionStore&) = delete;
    ConditionStore& operator=(const ConditionStore&) = delete;
    ~ConditionStore() {
        if (appId) {
            FwpmFreeMemory0(reinterpret_cast<void**>(&appId));
        }
    }

    // The reference is valid only until the next add(), since push_back may move the vector.
    // Callers finish filling one condition before they ask for another.
    FWPM_FILTER_CONDITION0& add(const GUID& field, FWP_MATCH_TYPE match) {
        FWPM_FILTER_CONDITION0 condition{};
        condition.fieldKey = field;
        condition.matchType = match;
        conditions.push_back(condition);
        return conditions.back();
    }
};

enum class Family { v4, v6 };

// An address condition on `field` for "address/length"; false when the prefix is of the other
// family.
bool addAddress(const GUID& field, const QString& prefix, Family family, ConditionStore& store) {
    const QHostAddress parsed(prefix.section(QLatin1Char('/'), 0, 0));
    // The prefix must carry a length: without a slash this reads 0, which matches every address of
    // the family.
    const int length = prefix.section(QLatin1Char('/'), 1).toInt();
    const bool isV6 = parsed.protocol() == QAbstractSocket::IPv6Protocol;
    // Checked before a condition is added, so a prefix of the other family leaves the store
    // untouched.
    if (isV6 != (family == Family::v6)) {
        return false;
    }
    FWPM_FILTER_CONDITION0& condition = store.add(field, FWP_MATCH_EQUAL);
    if (isV6) {
        auto mask = std::make_unique<FWP_V6_ADDR_AND_MASK>();
        const Q_IPV6ADDR bytes = parsed.toIPv6Address();
        std::copy(std::begin(bytes.c), std::end(bytes.c), mask->addr);
        mask->prefixLength = static_cast<UINT8>(length);
        condition.conditionValue.type = FWP_V6_ADDR_MASK;
        // The raw pointer is taken before the move on the next line; moving the unique_ptr changes
        // the owner, not the address of the object.
        condition.conditionValue.v6AddrMask = mask.get();
        store.v6.push_back(std::move(mask));
    } else {
        auto mask = std::make_unique<FWP_V4_ADDR_AND_MASK>();
        // Both sides use host byte order here, so no swap is needed. The IPv6 branch copies its 16
        // bytes as they stand.
        mask->addr = parsed.toIPv4Address();
        mask->mask = length == 0 ? 0 : ~UINT32(0) << (32 - length);
        condition.conditionValue.type = FWP_V4_ADDR_MASK;
        condition.conditionValue.v4AddrMask = mask.get();
        store.v4.push_back(std::move(mask));
    }
    return true;
}

// The rule's conditions for one family. False when the rule cannot apply: to the other family,
// or to a program that is not there.
bool fillConditions(const FilterRule& rule, Family family, ConditionStore& store) {
    if (!rule.remotePrefix.isEmpty() &&
        !addAddress(wfp::conditionIpRemoteAddress, rule.remotePrefix, family, store)) {
        return false;
    }
    if (!rule.localPrefix.isEmpty() &&
        !addAddress(wfp::conditionIpLocalAddress, rule.localPrefix, family, store)) {
        return false;
    }
    // ICMPv6 exists only over IPv6; the IPv4 pass makes no filter for it.
    if (rule.protocol == FilterProtocol::icmpv6 && family != Family::v6) {
        return false;
    }
    if (rule.protocol != FilterProtocol::any) {
        FWPM_FILTER_CONDITION0& condition = store.add(wfp::conditionIpProtocol, FWP_MATCH_EQUAL);
        condition.conditionValue.type = FWP_UINT8;
        condition.conditionValue.uint8 = rule.protocol == FilterProtocol::tcp   ? kTcp
                                         : rule.protocol == FilterProtocol::udp ? kUdp
                                                                                : kIcmpV6;
    }
    // Ports are compared as 16-bit numbers in host byte order, so the value goes in unswapped.
    const auto addPort = [&](const GUID& field, int port) {
        FWPM_FILTER_CONDITION0& condition = store.add(field, FWP_MATCH_EQUAL);
        condition.conditionValue.type = FWP_UINT16;
        condition.conditionValue.uint16 = static_cast<UINT16>(port);
    };
    if (rule.remotePort > 0) {
        addPort(wfp::conditionIpRemotePort, rule.remotePort);
    }
    if (rule.localPort > 0) {
        addPort(wfp::conditionIpLocalPort, rule.localPort);
    }
    // Zero is a valid ICMP type, hence the test against -1 where the ports use 0 for any. The type
    // shares its field with the local port, and the platform treats several conditions on one
    // field as alternatives, so a rule must not set both.
    if (rule.icmpType >= 0) {
        addPort(wfp::conditionIpLocalPort, rule.icmpType);
    }
    if (!rule.application.isEmpty()) {
        // The filter engine names a program by its file, which must exist: a program not
        // installed yet (sing-box before its first staging) has nothing to let through.
        if (!QFileInfo::exists(rule.application)) {
            // No filter is made, and none appears by itself once the file exists: the rules have
            // to be applied again after the program is installed.
            return false;
        }
        // The call takes an ordinary Windows path and returns the identifier under which the
        // platform knows the program, allocated for us.
        const std::wstring path = wide(QDir::toNativeSeparators(rule.application));
        check("FwpmGetAppIdFromFileName0", FwpmGetAppIdFromFileName0(path.c_str(), &store.appId));
        FWPM_FILTER_CONDITION0& condition = store.add(wfp::conditionAleAppId, FWP_MATCH_EQUAL);
        condition.conditionValue.type = FWP_BYTE_BLOB_TYPE;
        condition.conditionValue.byteBlob = store.appId;
    }
    if (!rule.interfaceAlias.isEmpty()) {
        NET_LUID luid{};
        const std::wstring alias = wide(rule.interfaceAlias);
        // An adapter that does not exist makes this throw, which fails the whole change and not
        // just this rule.
        check("ConvertInterfaceAliasToLuid", ConvertInterfaceAliasToLuid(alias.c_str(), &luid));
        // A 64-bit condition value is passed by pointer, so the identifier needs storage that
        // lives as long as the store.
        auto value = std::make_unique<UINT64>(luid.Value);
        FWPM_FILTER_CONDITION0& condition =
            store.add(wfp::conditionIpLocalInterface, FWP_MATCH_EQUAL);
        condition.conditionValue.type = FWP_UINT64;
        condition.conditionValue.uint64 = value.get();
        store.luids.push_back(std::move(value));
    }
    if (rule.loopbackOnly) {
        // A flags match looks only at the bits given, so traffic with other flags set besides
        // loopback still matches.
        FWPM_FILTER_CONDITION0& condition = store.add(wfp::conditionFlags, FWP_MATCH_FLAGS_ALL_SET);
        condition.conditionValue.type = FWP_UINT32;
        condition.conditionValue.uint32 = FWP_CONDITION_FLAG_IS_LOOPBACK;
    }
    return true;
}

// A rule for both directions gets two layers, one for a single direction. The final block of
// everything, when marked for boot, thus becomes 2 families x 2 layers x 2 kinds = 8 filters.
std::vector<GUID> layersOf(const FilterRule& rule, Family family) {
    std::vector<GUID> layers;
    const bool v6 = family == Family::v6;
    if (rule.direction != FilterDirection::inbound) {
        layers.push_back(v6 ? wfp::layerAleAuthConnectV6 : wfp::layerAleAuthConnectV4);
    }
    if (rule.direction != FilterDirection::outbound) {
        layers.push_back(v6 ? wfp::layerAleAuthRecvAcceptV6 : wfp::layerAleAuthRecvAcceptV4);
    }
    return layers;
}

class WfpFilterEngine final : public FilterEngine {
public:
    // An open transaction is aborted before the session it belongs to is closed.
    ~WfpFilterEngine() override {
        if (_engine) {
            if (_inTransaction) {
                FwpmTransactionAbort0(_engine);
            }
            FwpmEngineClose0(_engine);
        }
    }

    void begin() override {
        // The session is opened on first use and then kept for later changes.
        open();
        check("FwpmTransactionBegin0", FwpmTransactionBegin0(_engine, 0));
        // Set only after the call succeeded, so abort() does not act on a transaction that never
        // began.
        _inTransaction = true;
    }

    void removeOurs() override {
        // Filters go first: the platform refuses to delete a sublayer or provider that is still
        // referred to. The sublayer in turn refers to the provider, which therefore goes last.
        for (const UINT64 id : ourFilterIds()) {
            check("FwpmFilterDeleteById0", FwpmFilterDeleteById0(_engine, id));
        }
        // Finding nothing to delete is normal when no rules were in force, for example on the
        // first run.
        ignoreMissing("FwpmSubLayerDeleteByKey0", FwpmSubLayerDeleteByKey0(_engine, &kSubLayerKey),
                      FWP_E_SUBLAYER_NOT_FOUND);
        ignoreMissing("FwpmProviderDeleteByKey0", FwpmProviderDeleteByKey0(_engine, &kProviderKey),
                      FWP_E_PROVIDER_NOT_FOUND);
    }

    void addProviderAndSublayer() override {
        // The structures below keep plain pointers into these strings, so both must live until the
        // last call in this function. They are not const because the platform's fields want
        // writable pointers.
        std::wstring name = L"Qvarn";
        std::wstring description = L"Блокировка интернета без VPN";
        FWPM_PROVIDER0 provider{};
        provider.providerKey = kProviderKey;
        provider.displayData.name = name.data();
        provider.displayData.description = description.data();
        provider.flags = wfp::providerFlagPersistent;
        // The provider must exist before the sublayer that names it. Both are persistent because
        // persistent filters cannot rest on objects that vanish earlier.
        check("FwpmProviderAdd0", FwpmProviderAdd0(_engine, &provider, nullptr));

        GUID providerKey = kProviderKey;
        FWPM_SUBLAYER0 subLayer{};
        subLayer.subLayerKey = kSubLayerKey;
        subLayer.displayData.name = name.data();
        subLayer.displayData.description = description.data();
        subLayer.flags = wfp::subLayerFlagPersistent;
        subLayer.providerKey = &providerKey;
        // Above every other sublayer, so no other program's permit outranks our block.
        subLayer.weight = 0xFFFF;
        check("FwpmSubLayerAdd0", FwpmSubLayerAdd0(_engine, &subLayer, nullptr));
    }

    void addRule(const FilterRule& rule) override {
        for (const Family family : {Family::v4, Family::v6}) {
            for (const GUID& layer : layersOf(rule, family)) {
                addFilter(rule, family, layer, wfp::filterFlagPersistent);
                // Persistent and boot-time are exclusive flags of one filter, so a rule in force
                // in both phases needs a second filter with the same conditions.
                if (rule.bootTime) {
                    addFilter(rule, family, layer, wfp::filterFlagBootTime);
                }
            }
        }
    }

    void commit() override {
        _inTransaction = false;
        check("FwpmTransactionCommit0", FwpmTransactionCommit0(_engine));
    }

    void abort() noexcept override {
        // Harmless without a session or an open transaction. The result of the platform's call is
        // dropped because this function may not throw.
        if (_engine && _inTransaction) {
            FwpmTransactionAbort0(_engine);
        }
        _inTransaction = false;
    }

    bool hasOurs() override {
        open();
        FWPM_PROVIDER0* provider = nullptr;
        // The provider is asked for in place of the filters: it is added and removed in the same
        // transaction as they are, so its presence stands for theirs. This avoids walking through
        // the system's filters.
        const DWORD code = FwpmProviderGetByKey0(_engine, &kProviderKey, &provider);
        if (provider) {
            FwpmFreeMemory0(reinterpret_cast<void**>(&provider));
        }
        return code == ERROR_SUCCESS;
    }

private:
    void open() {
        if (_engine) {
            return;
        }
        FWPM_SESSION0 session{};
        // Not a dynamic session: our filters must outlive this process.
        session.txnWaitTimeoutInMSec = 5000;
        check("FwpmEngineOpen0",
              FwpmEngineOpen0(nullptr, RPC_C_AUTHN_WINNT, nullptr, &session, &_engine));
    }

    static void ignoreMissing(const char* call, DWORD code, DWORD missing) {
        if (code != ERROR_SUCCESS && code != missing) {
            throw failure(call, code);
        }
    }

    // Picks out filters by our provider key and returns their ids, so that the caller deletes only
    // after the enumeration is closed.
    std::vector<UINT64> ourFilterIds() {
        HANDLE enumeration = nullptr;
        check("FwpmFilterCreateEnumHandle0",
              FwpmFilterCreateEnumHandle0(_engine, nullptr, &enumeration));
        std::vector<UINT64> ids;
        DWORD code = ERROR_SUCCESS;
        for (;;) {
            FWPM_FILTER0** entries = nullptr;
            UINT32 count = 0;
            // Reads pages of up to 256 entries; a shorter page is the last. 600 filters come as
            // 256, 256 and 88, while exactly 512 take a third call that returns none.
            code = FwpmFilterEnum0(_engine, enumeration, 256, &entries, &count);
            if (code != ERROR_SUCCESS) {
                break;
            }
            for (UINT32 index = 0; index < count; ++index) {
                const FWPM_FILTER0* filter = entries[index];
                // The provider is optional in a filter, so the pointer may be null.
                if (filter->providerKey && sameGuid(*filter->providerKey, kProviderKey)) {
                    ids.push_back(filter->filterId);
                }
            }
            if (entries) {
                // Each page is the platform's allocation and is released before the next is read;
                // the ids were copied out above.
                FwpmFreeMemory0(reinterpret_cast<void**>(&entries));
            }
            if (count < 256) {
                break;
            }
        }
        // The handle is closed before the code is checked, so a failed enumeration does not leak
        // it.
        FwpmFilterDestroyEnumHandle0(_engine, enumeration);
        check("FwpmFilterEnum0", code);
        return ids;
    }

    void addFilter(const FilterRule& rule, Family family, const GUID& layer, UINT32 flags) {
        // Owns what the filter's conditions point at, so it must stay alive until FwpmFilterAdd0
        // returns.
        ConditionStore store;
        // A rule that does not fit this family or whose program is absent is skipped without an
        // error.
        if (!fillConditions(rule, family, store)) {
            return;
        }
        std::wstring name = wide(rule.name);
        GUID providerKey = kProviderKey;
        FWPM_FILTER0 filter{};
        filter.displayData.name = name.data();
        filter.flags = flags;
        filter.providerKey = &providerKey;
        filter.layerKey = layer;
        filter.subLayerKey = kSubLayerKey;
        // Given as an 8-bit value, the weight selects one of 16 ranges, 0 to 15, and the platform
        // orders the filters inside a range itself. A weight above 15 is not valid in this form.
        filter.weight.type = FWP_UINT8;
        filter.weight.uint8 = static_cast<UINT8>(rule.weight);
        filter.numFilterConditions = static_cast<UINT32>(store.conditions.size());
        filter.filterCondition = store.conditions.empty() ? nullptr : store.conditions.data();
        filter.action.type =
            rule.action == FilterAction::permit ? FWP_ACTION_PERMIT : FWP_ACTION_BLOCK;
        check("FwpmFilterAdd0", FwpmFilterAdd0(_engine, &filter, nullptr, nullptr));
    }

    HANDLE _engine = nullptr;
    bool _inTransaction = false;
};

}  // namespace

// Constructing the engine opens no session, so errors of the platform first show up in begin() or
// hasOurs().
std::unique_ptr<FilterEngine> systemFilterEngine(const SystemInfo&) {
    return std::make_unique<WfpFilterEngine>();
}

#else

std::unique_ptr<FilterEngine> systemFilterEngine(const SystemInfo& system) {
    // Without a folder the rules live in memory and are gone when the engine is destroyed.
    if (system.applicationSupportFolder().isEmpty()) {
        return fileFilterEngine(QString());
    }
    return fileFilterEngine(QDir(system.applicationSupportFolder()).filePath("packet-filter.json"));
}

#endif

}  // namespace qvarn
