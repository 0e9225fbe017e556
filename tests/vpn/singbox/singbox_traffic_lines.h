#pragma once

// What sing-box 1.x writes at level info while it carries traffic, in the forms it takes: with
// the time stamp of "timestamp": true, without it, and with the colours sing-box puts on its
// console output even when that is a pipe.

#include <QString>
#include <QStringList>

namespace qvarn::test {

// Written while it starts: they tell nothing about what the user visits.
inline const QStringList singBoxStartLines{
    "+0300 2025-05-01 12:00:00 INFO network: updated default interface Ethernet, index 7",
    "+0300 2025-05-01 12:00:00 INFO inbound/tun[tun-in]: started at qvarn0",
    "+0300 2025-05-01 12:00:00 \x1b[36mINFO\x1b[0m sing-box started (0.31s)",
};

// What the traffic lines below tell: where it went and which program sent it.
inline const QStringList singBoxTrafficTraces{
    "visited.example.org", "93.184.216.34",        "video.example.net",
    "203.0.113.50",        "dns-only.example.com", "colour.example.org",
    "198.51.100.60",       "chrome.exe",           "Telegram.exe",
};

// One line per kind of line that names a connection.
inline const QStringList singBoxTrafficLines{
    "+0300 2025-05-01 12:00:03 INFO [3161181920 0ms] inbound/tun[tun-in]: inbound connection "
    "from 172.19.0.1:52000",
    "+0300 2025-05-01 12:00:03 INFO [3161181920 0ms] inbound/tun[tun-in]: inbound connection to "
    "93.184.216.34:443",
    "+0300 2025-05-01 12:00:03 INFO [3161181920 1ms] router: found process path: C:\\Program "
    "Files\\Google\\Chrome\\Application\\chrome.exe",
    "+0300 2025-05-01 12:00:03 INFO [3161181920 2ms] outbound/vless[vless-out]: outbound "
    "connection to visited.example.org:443",
    "+0300 2025-05-01 12:00:04 INFO [1838422135 0ms] inbound/tun[tun-in]: inbound packet "
    "connection from 172.19.0.1:61234",
    "+0300 2025-05-01 12:00:04 INFO [1838422135 0ms] dns: exchanged dns-only.example.com. IN A "
    "203.0.113.50",
    "+0300 2025-05-01 12:00:04 DEBUG [1838422135 1ms] dns: cached video.example.net. IN AAAA",
    "+0300 2025-05-01 12:00:05 ERROR [2730459876 5.01s] connection: open outbound connection: "
    "dial tcp 198.51.100.60:443: i/o timeout",
    "INFO[0007] [912031737 0ms] outbound/vless[vless-out]: outbound packet connection to "
    "video.example.net:443",
    "+0300 2025-05-01 12:00:08 \x1b[36mINFO\x1b[0m [\x1b[38;5;222m4114974037\x1b[0m 0ms] "
    "outbound/vless[vless-out]: outbound connection to colour.example.org:443",
    "+0300 2025-05-01 12:00:09 INFO router: found process path: C:\\Users\\ann\\AppData\\Roaming\\"
    "Telegram Desktop\\Telegram.exe",
};

// A line sing-box writes after the traffic, to tell when all of it has been read.
inline const QString singBoxLastLine =
    "+0300 2025-05-01 12:00:10 WARN network: default interface changed";

inline QString singBoxOutput() {
    return (singBoxStartLines + singBoxTrafficLines + QStringList{singBoxLastLine}).join('\n') +
           '\n';
}

}  // namespace qvarn::test
