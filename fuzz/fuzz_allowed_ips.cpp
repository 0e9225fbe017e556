// The split-tunnel rewrite of the AllowedIPs lines of any configuration text.

#include <QStringList>

#include "fuzz_support.h"
#include "vpn/split/allowed_ips_rewrite.h"

using namespace qvarn;

namespace {

// Written out here rather than taken from the rewrite: the line begins with the key once
// leading blanks are gone.
bool isKeyLine(const QString& line) {
    qsizetype start = 0;
    while (start < line.size() && line.at(start).isSpace()) {
        ++start;
    }
    return QStringView(line).mid(start).startsWith(QLatin1String("AllowedIPs"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::Split input = fuzz::splitSelector(data, size);
    const QString text = fuzz::textOf(input.data, input.size);
    const QString value = input.selector % 2 == 0 ? QStringLiteral("0.0.0.0/0, ::/0")
                                                  : QStringLiteral("127.0.0.5/32");
    const QString replacement = "AllowedIPs = " + value;

    const QStringList before = text.split(u'\n');
    const QStringList after = replaceAllowedIPs(text, value).split(u'\n');
    bool anyReplaced = false;
    for (const QString& line : before) {
        anyReplaced = anyReplaced || isKeyLine(line);
    }
    // Every line but AllowedIPs is kept as it was, in its place; the key's lines carry the
    // new value; the line is added at the end when there was none.
    QVARN_FUZZ_CHECK(after.size() == before.size() + (anyReplaced ? 0 : 1), text);
    for (qsizetype i = 0; i < before.size(); ++i) {
        QVARN_FUZZ_CHECK(after[i] == (isKeyLine(before[i]) ? replacement : before[i]),
                         text + "\n---\n" + after[i]);
    }
    if (!anyReplaced) {
        QVARN_FUZZ_CHECK(after.last() == replacement, text);
    }
    QVARN_FUZZ_CHECK(
        replaceAllowedIPs(replaceAllowedIPs(text, value), value) == replaceAllowedIPs(text, value),
        text);
    return 0;
}
